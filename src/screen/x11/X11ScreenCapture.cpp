#include "X11ScreenCapture.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace {

// Xlib reports protocol errors through one process-wide callback whose default ends the
// process. While a trap is alive the errors of our own requests are only recorded here. The
// callback is process-wide, so captures on two threads (two streams' workers, a test beside
// a server) take turns at trapping.
std::mutex trapMutex;
int trappedErrorCode = 0;

int recordError(Display *, XErrorEvent *event)
{
    trappedErrorCode = event->error_code;
    return 0;
}

class ErrorTrap
{
public:
    ErrorTrap() : m_lock(trapMutex), m_previous(XSetErrorHandler(recordError))
    {
        trappedErrorCode = 0;
    }
    ~ErrorTrap() { XSetErrorHandler(m_previous); }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;
    bool failed() const { return trappedErrorCode != 0; }

private:
    std::lock_guard<std::mutex> m_lock;
    XErrorHandler m_previous;
};

bool isLittleEndianHost()
{
    const unsigned int probe = 1;
    return *reinterpret_cast<const unsigned char *>(&probe) == 1;
}

// The layout the scaler and the encoder read: bytes blue, green, red, padding.
bool isBgrx(const XImage *image)
{
    return image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
           image->green_mask == 0xff00 && image->blue_mask == 0xff &&
           (image->byte_order == LSBFirst) == isLittleEndianHost();
}

// A RENDER picture and the pixmap under it go together.
void freePictureAndPixmap(Display *display, Picture &picture, Pixmap &pixmap)
{
    if (picture)
        XRenderFreePicture(display, picture);
    if (pixmap)
        XFreePixmap(display, pixmap);
    picture = 0;
    pixmap = 0;
}

// One image the server writes into: a shared-memory segment, or plain client memory.
struct CaptureImage
{
    XImage *image = nullptr;
    XShmSegmentInfo shm{};
    bool usingShm = false;
    // The segment as a pixmap the server draws into (RENDER), made on first use: a scale
    // the server makes lands straight in the segment, with no copy of it to read back.
    Pixmap sharedPixmap = 0;
    Picture sharedPicture = 0;

    bool fits(int width, int height) const
    {
        return image && image->width == width && image->height == height;
    }

    bool createShared(Display *display, Visual *visual, int depth, int width, int height)
    {
        image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                &shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!image)
            return false;
        const std::size_t size =
            static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
        shm.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (shm.shmid < 0) {
            discardShared(display);
            return false;
        }
        shm.shmaddr = static_cast<char *>(shmat(shm.shmid, nullptr, 0));
        if (shm.shmaddr == reinterpret_cast<char *>(-1)) {
            shm.shmaddr = nullptr;
            shmctl(shm.shmid, IPC_RMID, nullptr);
            discardShared(display);
            return false;
        }
        image->data = shm.shmaddr;
        shm.readOnly = False;
        bool attached = false;
        {
            // A server on another machine refuses the attach with an error, not a status.
            ErrorTrap trap;
            const Status status = XShmAttach(display, &shm);
            XSync(display, False);
            attached = status && !trap.failed();
        }
        // Marked for removal now, so the segment goes with the last detach even if this
        // process dies.
        shmctl(shm.shmid, IPC_RMID, nullptr);
        if (!attached) {
            discardShared(display);
            return false;
        }
        usingShm = true;
        return true;
    }

    void discardShared(Display *display)
    {
        if (!image)
            return;
        freePictureAndPixmap(display, sharedPicture, sharedPixmap);
        if (usingShm) {
            XShmDetach(display, &shm);
            XSync(display, False);
        }
        if (shm.shmaddr)
            shmdt(shm.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
        shm = {};
        usingShm = false;
    }

    bool createPlain(Display *display, Visual *visual, int depth, int width, int height)
    {
        image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                             static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
        if (!image)
            return false;
        image->data = static_cast<char *>(std::malloc(
            static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height)));
        if (!image->data) {
            XDestroyImage(image);
            image = nullptr;
            return false;
        }
        return true;
    }

    void release(Display *display)
    {
        if (usingShm)
            discardShared(display);
        else if (image)
            XDestroyImage(image); // frees the malloc'd pixels too
        image = nullptr;
    }
};

} // namespace

struct X11ScreenCapture::State
{
    std::string displayName;
    Transfer transfer = Transfer::SharedMemoryIfOffered;
    Display *display = nullptr;
    bool openAttempted = false;
    Window root = 0;
    Visual *visual = nullptr;
    int depth = 0;
    bool shmOffered = false;
    bool shmPixmapsOffered = false;
    bool layoutRefused = false;

    std::array<CaptureImage, slotCount> slots;

    // RENDER: the root window as a picture (its children included), composited scaled into a
    // pixmap of the output size, which is then read like the root.
    bool renderChecked = false;
    bool renderOffered = false;
    Picture rootPicture = 0;
    Pixmap scaledPixmap = 0;
    Picture scaledPicture = 0;
    int scaledWidth = 0;
    int scaledHeight = 0;

    // What each slot holds, so that a capture can read again only the rows drawn on since.
    struct SlotContent
    {
        bool valid = false;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        RowSpans stale; // rows of the root window drawn on since the slot's capture
        // The size the server scaled the rectangle to; 0 when read at full size.
        int outputWidth = 0;
        int outputHeight = 0;
        RowSpans staleOutput; // rows of a scaled picture drawn over since
    };
    std::array<SlotContent, slotCount> contents;

    // DAMAGE: one notification each time the root's damaged region stops being empty; the
    // region is emptied at every capture, and what it held goes to each slot's stale rows.
    Damage damage = 0;
    XserverRegion damageParts = 0;
    int damageEventBase = 0;
    // Drawn on somewhere since the last capture began, with no rectangles to tell where.
    bool damaged = true;
    // Where the root was drawn on since the last capture began, as far as collected; a capture
    // of one monitor is not redone for drawing on another.
    std::vector<XRectangle> damagedParts;
    static constexpr std::size_t damagedPartsLimit = 64;

    ~State()
    {
        if (!display)
            return;
        for (CaptureImage &slot : slots)
            slot.release(display);
        releaseScaled();
        if (rootPicture)
            XRenderFreePicture(display, rootPicture);
        if (damage)
            XDamageDestroy(display, damage);
        if (damageParts)
            XFixesDestroyRegion(display, damageParts);
        XCloseDisplay(display);
    }

    bool open()
    {
        if (display)
            return true;
        // One attempt only: a tick every 16 ms must not keep knocking on a missing server.
        if (openAttempted)
            return false;
        openAttempted = true;
        display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
        if (!display)
            return false;
        const int screen = DefaultScreen(display);
        root = RootWindow(display, screen);
        visual = DefaultVisual(display, screen);
        depth = DefaultDepth(display, screen);
        shmOffered = transfer == Transfer::SharedMemoryIfOffered && XShmQueryExtension(display);
        if (shmOffered) {
            int major = 0;
            int minor = 0;
            Bool pixmaps = False;
            shmPixmapsOffered = XShmQueryVersion(display, &major, &minor, &pixmaps) && pixmaps &&
                                XShmPixmapFormat(display) == ZPixmap;
        }
        watchDamage();
        return true;
    }

    void watchDamage()
    {
        int errorBase = 0;
        int major = 1;
        int minor = 1;
        int fixesEventBase = 0;
        // Both extensions want their versions asked before their first request; subtracting
        // damage takes XFixes regions.
        if (!XDamageQueryExtension(display, &damageEventBase, &errorBase) ||
            !XDamageQueryVersion(display, &major, &minor) ||
            !XFixesQueryExtension(display, &fixesEventBase, &errorBase))
            return;
        int fixesMajor = 2;
        int fixesMinor = 0;
        XFixesQueryVersion(display, &fixesMajor, &fixesMinor);
        ErrorTrap trap;
        damage = XDamageCreate(display, root, XDamageReportNonEmpty);
        damageParts = XFixesCreateRegion(display, nullptr, 0);
        XSync(display, False);
        if (trap.failed()) {
            damage = 0;
            damageParts = 0;
        }
    }

    bool damagedSinceCapture(const DesktopRect *area)
    {
        if (!display || !damage)
            return true;
        XEvent event;
        bool notified = false;
        while (XCheckTypedEvent(display, damageEventBase + XDamageNotify, &event))
            notified = true;
        if (!area) {
            damaged = damaged || notified;
            return damaged || !damagedParts.empty();
        }
        // Where it was drawn on is only known once the parts are taken from the server.
        if (notified)
            collectDamage(true);
        if (damaged)
            return true;
        for (const XRectangle &part : damagedParts) {
            if (part.x < area->x + area->width && part.x + part.width > area->x &&
                part.y < area->y + area->height && part.y + part.height > area->y)
                return true;
        }
        return false;
    }

    // Takes what the server collected since the last time: each slot's rows drawn on, and,
    // with `remember`, the parts themselves until the next capture.
    void collectDamage(bool remember)
    {
        XDamageSubtract(display, damage, None, damageParts);
        int count = 0;
        XRectangle *parts = XFixesFetchRegion(display, damageParts, &count);
        for (SlotContent &content : contents) {
            if (!content.valid)
                continue;
            for (int i = 0; i < count; ++i) {
                const XRectangle &part = parts[i];
                if (part.x < content.x + content.width && part.x + part.width > content.x)
                    content.stale.add(part.y, part.y + part.height);
            }
        }
        if (remember) {
            for (int i = 0; i < count && !damaged; ++i) {
                if (damagedParts.size() >= damagedPartsLimit)
                    damaged = true; // too scattered to keep: counts as drawn on everywhere
                else
                    damagedParts.push_back(parts[i]);
            }
        }
        if (parts)
            XFree(parts);
    }

    // Called right before the pixels are read: whatever is drawn from here on is reported anew.
    void restartDamage()
    {
        if (!damage)
            return;
        XEvent event;
        while (XCheckTypedEvent(display, damageEventBase + XDamageNotify, &event)) {
        }
        collectDamage(false);
        damagedParts.clear();
        damaged = false;
    }

    // The X server is single-threaded: while it copies a frame it handles no other client,
    // the input this program injects included. A large rectangle is read in bands of at most
    // this many bytes, so that other requests get in between.
    static constexpr std::size_t bandBytes = 2 * 1024 * 1024;

    // Each band's request goes out as soon as the band before it has arrived, and only then is
    // the arrived band handed on: the caller works on it while the server writes the next.
    // Never more than one request waits, so the server still turns to other clients between
    // bands. Through XCB, as Xlib only has the request that waits for its own reply.
    bool readShared(CaptureImage &target, int x, int y, const RowSpans &rows,
                    const RowsArrived &rowsArrived)
    {
        XImage *image = target.image;
        const std::ptrdiff_t bytesPerLine = image->bytes_per_line;
        const int rowsPerBand =
            std::max(1, static_cast<int>(bandBytes / static_cast<std::size_t>(bytesPerLine)));
        std::vector<RowSpans::Span> bands;
        for (const RowSpans::Span &span : rows.spans()) {
            for (int top = span.top; top < span.bottom; top += rowsPerBand)
                bands.push_back({top, std::min(top + rowsPerBand, span.bottom)});
        }
        if (bands.empty())
            return true;
        xcb_connection_t *connection = XGetXCBConnection(display);
        const auto request = [&](const RowSpans::Span &band) {
            return xcb_shm_get_image(
                connection, static_cast<xcb_drawable_t>(root), static_cast<std::int16_t>(x),
                static_cast<std::int16_t>(y + band.top), static_cast<std::uint16_t>(image->width),
                static_cast<std::uint16_t>(band.bottom - band.top), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                static_cast<xcb_shm_seg_t>(target.shm.shmseg),
                static_cast<std::uint32_t>(band.top * bytesPerLine));
        };
        const Pixels picture{reinterpret_cast<std::uint8_t *>(image->data), bytesPerLine,
                             image->width, image->height};
        xcb_shm_get_image_cookie_t pending = request(bands.front());
        for (std::size_t i = 0; i < bands.size(); ++i) {
            // A rectangle reaching outside the root window comes back as an error here.
            xcb_generic_error_t *error = nullptr;
            xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(connection, pending, &error);
            const bool read =
                reply && !error && reply->size == (bands[i].bottom - bands[i].top) * bytesPerLine;
            std::free(reply);
            std::free(error);
            if (!read)
                return false;
            if (i + 1 < bands.size()) {
                pending = request(bands[i + 1]);
                xcb_flush(connection);
            }
            if (rowsArrived)
                rowsArrived(picture, bands[i].bottom);
        }
        return true;
    }

    bool readPlain(CaptureImage &target, int x, int y, const RowSpans &rows)
    {
        for (const RowSpans::Span &span : rows.spans()) {
            if (!XGetSubImage(display, root, x, y + span.top,
                              static_cast<unsigned>(target.image->width),
                              static_cast<unsigned>(span.bottom - span.top), AllPlanes, ZPixmap,
                              target.image, 0, span.top))
                return false;
        }
        return true;
    }

    void releaseScaled()
    {
        freePictureAndPixmap(display, scaledPicture, scaledPixmap);
        scaledWidth = 0;
        scaledHeight = 0;
    }

    bool prepareRender()
    {
        if (!renderChecked) {
            renderChecked = true;
            int eventBase = 0;
            int errorBase = 0;
            XRenderPictFormat *format = nullptr;
            if (XRenderQueryExtension(display, &eventBase, &errorBase) &&
                (format = XRenderFindVisualFormat(display, visual))) {
                XRenderPictureAttributes attributes{};
                attributes.subwindow_mode = IncludeInferiors;
                ErrorTrap trap;
                rootPicture =
                    XRenderCreatePicture(display, root, format, CPSubwindowMode, &attributes);
                XRenderSetPictureFilter(display, rootPicture, FilterNearest, nullptr, 0);
                XSync(display, False);
                renderOffered = !trap.failed();
            }
        }
        return renderOffered;
    }

    bool prepareScaledPixmap(int width, int height)
    {
        if (scaledPixmap && scaledWidth == width && scaledHeight == height)
            return true;
        releaseScaled();
        XRenderPictFormat *format = XRenderFindVisualFormat(display, visual);
        scaledPixmap = XCreatePixmap(display, root, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), static_cast<unsigned>(depth));
        scaledPicture = XRenderCreatePicture(display, scaledPixmap, format, 0, nullptr);
        scaledWidth = width;
        scaledHeight = height;
        return true;
    }

    // The slot's segment as a RENDER picture, or 0 where the server cannot draw into it.
    Picture sharedPictureOf(CaptureImage &slot)
    {
        if (slot.sharedPicture || !slot.usingShm || !shmPixmapsOffered)
            return slot.sharedPicture;
        XRenderPictFormat *format = XRenderFindVisualFormat(display, visual);
        if (!format)
            return 0;
        ErrorTrap trap;
        Pixmap pixmap = XShmCreatePixmap(
            display, root, slot.shm.shmaddr, &slot.shm, static_cast<unsigned>(slot.image->width),
            static_cast<unsigned>(slot.image->height), static_cast<unsigned>(depth));
        Picture picture = XRenderCreatePicture(display, pixmap, format, 0, nullptr);
        XSync(display, False);
        if (trap.failed()) {
            // Not offered after all: the pixmap and copy path from now on.
            freePictureAndPixmap(display, picture, pixmap);
            XSync(display, False);
            shmPixmapsOffered = false;
            return 0;
        }
        slot.sharedPixmap = pixmap;
        slot.sharedPicture = picture;
        return picture;
    }

    bool prepare(CaptureImage &slot, int width, int height)
    {
        if (slot.fits(width, height))
            return true;
        if (layoutRefused)
            return false;
        slot.release(display);
        if (shmOffered && !slot.createShared(display, visual, depth, width, height))
            shmOffered = false; // e.g. a remote server: plain requests from now on
        if (!slot.image && !slot.createPlain(display, visual, depth, width, height))
            return false;
        if (!isBgrx(slot.image)) {
            // The server's pixel layout does not change: stop trying instead of building a
            // segment on every tick.
            slot.release(display);
            layoutRefused = true;
            return false;
        }
        return true;
    }
};

X11ScreenCapture::X11ScreenCapture(std::string displayName, Transfer transfer)
    : m_state(std::make_unique<State>())
{
    m_state->displayName = std::move(displayName);
    m_state->transfer = transfer;
}

X11ScreenCapture::~X11ScreenCapture() = default;

X11ScreenCapture::Pixels X11ScreenCapture::capture(int x, int y, int width, int height, int slot,
                                                   const RowsArrived &rowsArrived,
                                                   RowSpans *changedRows)
{
    State &s = *m_state;
    if (slot < 0 || slot >= slotCount || width <= 0 || height <= 0 || !s.open())
        return {};
    CaptureImage &target = s.slots[static_cast<std::size_t>(slot)];
    State::SlotContent &content = s.contents[static_cast<std::size_t>(slot)];
    if (!target.fits(width, height))
        content.valid = false;
    if (!s.prepare(target, width, height))
        return {};
    const bool sameRectangle = content.valid && content.outputWidth == 0 && content.x == x &&
                               content.y == y && content.width == width && content.height == height;
    s.restartDamage();
    // Without DAMAGE nothing tells what changed: every row is read.
    const RowSpans rows = changedRows && sameRectangle && s.damage
                              ? content.stale.within(y, y + height)
                              : RowSpans::all(height);
    const bool whole = rows.covers(height);
    content.valid = false;
    bool captured = false;
    {
        // A rectangle reaching outside the root window comes back as BadMatch.
        ErrorTrap trap;
        captured = target.usingShm ? s.readShared(target, x, y, rows, whole ? rowsArrived : nullptr)
                                   : s.readPlain(target, x, y, rows);
        captured = captured && !trap.failed();
    }
    if (!captured) {
        s.damaged = true;
        return {};
    }
    content = {true, x, y, width, height, {}, 0, 0, {}};
    if (changedRows)
        *changedRows = rows;
    const Pixels picture{reinterpret_cast<std::uint8_t *>(target.image->data),
                         target.image->bytes_per_line, width, height};
    if (rowsArrived && whole && !target.usingShm)
        rowsArrived(picture, height);
    return picture;
}

void X11ScreenCapture::markStale(int slot, int top, int bottom)
{
    if (slot < 0 || slot >= slotCount)
        return;
    State::SlotContent &content = m_state->contents[static_cast<std::size_t>(slot)];
    if (!content.valid)
        return;
    if (content.outputWidth > 0)
        content.staleOutput.add(std::max(top, 0), std::min(bottom, content.outputHeight));
    else
        content.stale.add(content.y + std::max(top, 0),
                          content.y + std::min(bottom, content.height));
}

X11ScreenCapture::Pixels X11ScreenCapture::captureNearest(int x, int y, int sourceWidth,
                                                          int sourceHeight, int width, int height,
                                                          int slot, RowSpans *changedRows)
{
    State &s = *m_state;
    if (slot < 0 || slot >= slotCount || sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 ||
        height <= 0 || !s.open() || !s.prepareRender())
        return {};
    CaptureImage &target = s.slots[static_cast<std::size_t>(slot)];
    State::SlotContent &content = s.contents[static_cast<std::size_t>(slot)];
    if (!target.fits(width, height))
        content.valid = false;
    if (!s.prepare(target, width, height))
        return {};
    // Drawn straight into the slot's segment where the server can; else into a pixmap of the
    // server's, copied over after.
    const Picture direct = s.sharedPictureOf(target);
    if (!direct && !s.prepareScaledPixmap(width, height))
        return {};
    const bool sameShape = content.valid && content.x == x && content.y == y &&
                           content.width == sourceWidth && content.height == sourceHeight &&
                           content.outputWidth == width && content.outputHeight == height;
    s.restartDamage();
    RowSpans rows = RowSpans::all(height);
    if (changedRows && sameShape && s.damage) {
        // An output row shows the source row its centre falls in; a row to spare either side
        // covers the rounding of the server's fixed-point transform.
        rows = content.staleOutput;
        const RowSpans drawnOn = content.stale.within(y, y + sourceHeight);
        for (const RowSpans::Span &span : drawnOn.spans()) {
            const RowSpans::Span scaled =
                RowSpans::scaledRowsOf(span.top, span.bottom, sourceHeight, height, 0);
            rows.add(scaled.top, scaled.bottom);
        }
    }
    content.valid = false;
    // Each output pixel's centre, carried back into the source rectangle, picks the source
    // pixel it falls in.
    XTransform transform{};
    transform.matrix[0][0] = XDoubleToFixed(double(sourceWidth) / width);
    transform.matrix[0][2] = XDoubleToFixed(x);
    transform.matrix[1][1] = XDoubleToFixed(double(sourceHeight) / height);
    transform.matrix[1][2] = XDoubleToFixed(y);
    transform.matrix[2][2] = XDoubleToFixed(1);
    bool captured = true;
    {
        ErrorTrap trap;
        XRenderSetPictureTransform(s.display, s.rootPicture, &transform);
        // Rows composited alone come out as they would in a whole picture: the source position
        // of each is the same transform of its place in the output.
        for (const RowSpans::Span &span : rows.spans()) {
            const unsigned spanHeight = static_cast<unsigned>(span.bottom - span.top);
            XRenderComposite(s.display, PictOpSrc, s.rootPicture, None,
                             direct ? direct : s.scaledPicture, 0, span.top, 0, 0, 0, span.top,
                             static_cast<unsigned>(width), spanHeight);
            if (direct)
                continue;
            if (target.usingShm && rows.covers(height))
                captured = XShmGetImage(s.display, s.scaledPixmap, target.image, 0, 0, AllPlanes);
            else
                captured = XGetSubImage(s.display, s.scaledPixmap, 0, span.top,
                                        static_cast<unsigned>(width), spanHeight, AllPlanes,
                                        ZPixmap, target.image, 0, span.top) != nullptr;
            if (!captured)
                break;
        }
        // The reply comes after the drawing is done.
        if (direct)
            XSync(s.display, False);
        captured = captured && !trap.failed();
    }
    if (!captured) {
        s.damaged = true;
        return {};
    }
    content = {true, x, y, sourceWidth, sourceHeight, {}, width, height, {}};
    if (changedRows)
        *changedRows = rows;
    return {reinterpret_cast<std::uint8_t *>(target.image->data), target.image->bytes_per_line,
            width, height};
}

DesktopRect X11ScreenCapture::rootRect()
{
    State &s = *m_state;
    if (!s.open())
        return {};
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    ErrorTrap trap;
    if (!XGetGeometry(s.display, s.root, &root, &x, &y, &width, &height, &border, &depth) ||
        trap.failed())
        return {};
    return {0, 0, static_cast<int>(width), static_cast<int>(height)};
}

bool X11ScreenCapture::usesSharedMemory() const
{
    for (const CaptureImage &slot : m_state->slots) {
        if (slot.image)
            return slot.usingShm;
    }
    return false;
}

bool X11ScreenCapture::damagedSinceLastCapture()
{
    return m_state->damagedSinceCapture(nullptr);
}

bool X11ScreenCapture::damagedSinceLastCapture(const DesktopRect &area)
{
    return m_state->damagedSinceCapture(&area);
}

Display *X11ScreenCapture::display()
{
    return m_state->open() ? m_state->display : nullptr;
}
