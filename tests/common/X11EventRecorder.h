#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

// A window on an X display that records the key and button events it receives, as a real
// client would see them: it holds the input focus, reads each key press as text through the
// input method (Xutf8LookupString) and refreshes its keymap on every MappingNotify. Its own
// thread reads the events as they come, so a test may block while injecting.
class X11EventRecorder
{
public:
    struct Event
    {
        enum class Type { KeyDown, KeyUp, ButtonDown, ButtonUp };
        Type type = Type::KeyDown;
        unsigned int detail = 0; // button number or keycode
        std::string keysym;      // name of the key's unshifted keysym, key events only
        std::string text;        // UTF-8 text of a key press
    };

    X11EventRecorder() = default;
    ~X11EventRecorder();
    X11EventRecorder(const X11EventRecorder &) = delete;
    X11EventRecorder &operator=(const X11EventRecorder &) = delete;

    // Opens the display (the environment's when null), maps a window covering the given area
    // (the whole screen when width or height is 0), gives it the focus and starts recording.
    bool start(const char *displayName = nullptr, int x = 0, int y = 0, int width = 0,
               int height = 0);
    void stop();

    std::vector<Event> events() const;
    // The text of all key presses so far, in order.
    std::string text() const;
    // "press NAME" / "release NAME" for every key event, in order.
    std::vector<std::string> keyLog() const;
    std::vector<unsigned int> buttonPresses() const;
    void clear();

private:
    void run();

    Display *m_display = nullptr;
    unsigned long m_window = 0;
    void *m_im = nullptr;
    void *m_ic = nullptr;
    int m_wakeFds[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};
