/*
 * Records the key and button input that reaches one window, for callers on another thread to read
 * back. start() sets up the connection, window, input context and wake pipe, and launches run()
 * last. From then on the recording thread alone uses the connection, until stop() wakes it through
 * the pipe and joins it. The mutex guards just the event list; the reading methods work on a copy
 * that events() takes under the lock.
 */
#include "X11EventRecorder.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

namespace {

std::string keysymName(KeySym keysym)
{
    // Xlib builds the names of Unicode keysyms on the heap and never frees them.
    if ((keysym & 0xFF000000) == 0x01000000) {
        char name[16];
        // Keysym 0x010020AC becomes "U20AC". At most six hex digits remain after the mask, so the
        // buffer is large enough.
        std::snprintf(name, sizeof name, "U%04lX", keysym & 0x00FFFFFF);
        return name;
    }
    const char *name = XKeysymToString(keysym);
    return name ? name : "";
}

} // namespace

X11EventRecorder::~X11EventRecorder()
{
    stop();
}

bool X11EventRecorder::start(const char *displayName, int x, int y, int width, int height)
{
    // The input method converts to the locale's encoding; the recorder reports UTF-8.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    XSetLocaleModifiers("");

    m_display = XOpenDisplay(displayName);
    if (!m_display)
        return false;
    const int screen = DefaultScreen(m_display);
    if (width <= 0 || height <= 0) {
        width = DisplayWidth(m_display, screen);
        height = DisplayHeight(m_display, screen);
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask =
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    m_window =
        XCreateWindow(m_display, RootWindow(m_display, screen), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWEventMask, &attributes);

    XIM im = XOpenIM(m_display, nullptr, nullptr, nullptr);
    if (im) {
        m_im = im;
        m_ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                         m_window, XNFocusWindow, m_window, nullptr);
    }
    // Also true when XOpenIM failed, since m_ic is then still null. stop() checks each handle, so
    // it can clean up a half-finished start.
    if (!m_ic) {
        stop();
        return false;
    }

    XMapRaised(m_display, m_window);
    // The focus can only be given to a viewable window; setting it before MapNotify has arrived
    // could fail with BadMatch.
    for (XEvent event;;) {
        XWindowEvent(m_display, m_window, StructureNotifyMask, &event);
        if (event.type == MapNotify)
            break;
    }
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    // Xlib reads its keymap at the first key lookup and only then asks for notice of changes,
    // in a request that waits in its buffer until the queue has been read: keycodes remapped
    // meanwhile would be read with stale symbols for good. A long-lived client has long done
    // this when text arrives; the recorder does it before anything is typed.
    XkbKeycodeToKeysym(m_display, 0, 0, 0);
    XSync(m_display, False);

    if (pipe(m_wakeFds) != 0) {
        stop();
        return false;
    }
    // Started last, because run() uses the connection, the input context and the pipe without
    // checking them.
    m_thread = std::thread([this] { run(); });
    return true;
}

void X11EventRecorder::stop()
{
    // The thread must end before anything it uses is released. Every handle is reset afterwards,
    // so a second call, such as the destructor's, does nothing. Recorded events stay readable.
    if (m_thread.joinable()) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t written = write(m_wakeFds[1], &wake, 1);
        m_thread.join();
    }
    for (int &fd : m_wakeFds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    if (m_ic)
        XDestroyIC(static_cast<XIC>(m_ic));
    if (m_im)
        XCloseIM(static_cast<XIM>(m_im));
    m_ic = nullptr;
    m_im = nullptr;
    if (m_display) {
        if (m_window)
            XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    m_display = nullptr;
    m_window = 0;
}

void X11EventRecorder::run()
{
    pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wakeFds[0], POLLIN, 0}};
    for (;;) {
        // Xlib may already hold events in its own queue, where poll() cannot see them. Draining
        // the queue before each wait keeps them from being stuck until more data arrives.
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            // The input method sees each event first; one it consumes, such as a step in a compose
            // sequence, is not recorded.
            if (XFilterEvent(&event, None))
                continue;
            Event recorded;
            switch (event.type) {
            case MappingNotify:
                // What every client does: the next lookup then reads the new keymap.
                XRefreshKeyboardMapping(&event.xmapping);
                continue;
            case KeyPress:
            case KeyRelease: {
                recorded.type = event.type == KeyPress ? Event::Type::KeyDown : Event::Type::KeyUp;
                recorded.detail = event.xkey.keycode;
                // Index 0 is the unshifted symbol: with Shift held, the A key is recorded as
                // keysym "a" while its text is "A".
                recorded.keysym = keysymName(XLookupKeysym(&event.xkey, 0));
                if (event.type == KeyPress) {
                    char buffer[64];
                    KeySym keysym = 0;
                    Status status = 0;
                    const int length = Xutf8LookupString(static_cast<XIC>(m_ic), &event.xkey,
                                                         buffer, sizeof buffer, &keysym, &status);
                    // For any other status the text stays empty. On XBufferOverflow in particular,
                    // length is the size needed, not the number of bytes in the buffer.
                    if (status == XLookupChars || status == XLookupBoth)
                        recorded.text.assign(buffer, static_cast<std::size_t>(length));
                }
                break;
            }
            case ButtonPress:
            case ButtonRelease:
                recorded.type =
                    event.type == ButtonPress ? Event::Type::ButtonDown : Event::Type::ButtonUp;
                recorded.detail = event.xbutton.button;
                break;
            default:
                continue;
            }
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(recorded));
        }
        // A signal can interrupt the wait; the loop then looks at the queue again and goes back to
        // waiting.
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & POLLIN)
            return;
    }
}

std::vector<X11EventRecorder::Event> X11EventRecorder::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::string X11EventRecorder::text() const
{
    std::string text;
    for (const Event &event : events())
        text += event.text;
    return text;
}

std::vector<std::string> X11EventRecorder::keyLog() const
{
    std::vector<std::string> log;
    for (const Event &event : events()) {
        if (event.type == Event::Type::KeyDown)
            log.push_back("press " + event.keysym);
        else if (event.type == Event::Type::KeyUp)
            log.push_back("release " + event.keysym);
    }
    return log;
}

std::vector<unsigned int> X11EventRecorder::buttonPresses() const
{
    std::vector<unsigned int> buttons;
    for (const Event &event : events()) {
        if (event.type == Event::Type::ButtonDown)
            buttons.push_back(event.detail);
    }
    return buttons;
}

void X11EventRecorder::clear()
{
    // Recording goes on, so input still on its way from the server is added after the list has
    // been emptied.
    std::lock_guard lock(m_mutex);
    m_events.clear();
}
