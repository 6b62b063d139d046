#include "X11ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// Xlib reports protocol errors through one process-wide callback whose default ends the
// process. While a trap is alive the errors of our own requests are only recorded here.
int trappedErrorCode = 0;

int recordError(Display *, XErrorEvent *event)
{
    trappedErrorCode = event->error_code;
    return 0;
}

class ErrorTrap
{
public:
    ErrorTrap() : m_previous(XSetErrorHandler(recordError)) { trappedErrorCode = 0; }
    ~ErrorTrap() { XSetErrorHandler(m_previous); }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;
    bool failed() const { return trappedErrorCode != 0; }

private:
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
    bool layoutRefused = false;

    XImage *image = nullptr;
    XShmSegmentInfo shm{};
    bool usingShm = false;

    ~State()
    {
        releaseImage();
        if (display)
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
        return true;
    }

    bool createSharedImage(int width, int height)
    {
        image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                &shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!image)
            return false;
        const std::size_t size =
            static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
        shm.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (shm.shmid < 0) {
            discardSharedImage();
            return false;
        }
        shm.shmaddr = static_cast<char *>(shmat(shm.shmid, nullptr, 0));
        if (shm.shmaddr == reinterpret_cast<char *>(-1)) {
            shm.shmaddr = nullptr;
            shmctl(shm.shmid, IPC_RMID, nullptr);
            discardSharedImage();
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
            discardSharedImage();
            return false;
        }
        usingShm = true;
        return true;
    }

    void discardSharedImage()
    {
        if (!image)
            return;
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

    bool createPlainImage(int width, int height)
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

    void releaseImage()
    {
        if (usingShm)
            discardSharedImage();
        else if (image)
            XDestroyImage(image); // frees the malloc'd pixels too
        image = nullptr;
    }

    bool prepare(int width, int height)
    {
        if (image && image->width == width && image->height == height)
            return true;
        if (layoutRefused)
            return false;
        releaseImage();
        if (shmOffered && !createSharedImage(width, height))
            shmOffered = false; // e.g. a remote server: plain requests from now on
        if (!image && !createPlainImage(width, height))
            return false;
        if (!isBgrx(image)) {
            // The server's pixel layout does not change: stop trying instead of building a
            // segment on every tick.
            releaseImage();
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

X11ScreenCapture::Pixels X11ScreenCapture::capture(int x, int y, int width, int height)
{
    State &s = *m_state;
    if (width <= 0 || height <= 0 || !s.open() || !s.prepare(width, height))
        return {};
    bool captured = false;
    {
        // A rectangle reaching outside the root window comes back as BadMatch.
        ErrorTrap trap;
        if (s.usingShm)
            captured = XShmGetImage(s.display, s.root, s.image, x, y, AllPlanes);
        else
            captured = XGetSubImage(s.display, s.root, x, y, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height), AllPlanes, ZPixmap, s.image, 0,
                                    0) != nullptr;
        captured = captured && !trap.failed();
    }
    if (!captured)
        return {};
    return {reinterpret_cast<const std::uint8_t *>(s.image->data), s.image->bytes_per_line, width,
            height};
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
    return m_state->usingShm;
}
