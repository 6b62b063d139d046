#pragma once

#include <string>
#include <sys/types.h>

// A private Xvfb server for one test process, on a display number drawn from its process id
// (Xvfb tells through -displayfd when it is ready), with -noreset, so the pointer does not jump
// back to the centre when the last client disconnects. Plain POSIX: it can start before
// QApplication.
class XvfbServer
{
public:
    XvfbServer(int width = 1920, int height = 1080, int depth = 24);
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // Starts the server and waits until it accepts clients. Returns false on failure.
    bool start();
    void stop();
    // ":N", empty before a successful start.
    const std::string &displayName() const { return m_display; }
    // The server's process, -1 when not running.
    pid_t pid() const { return m_pid; }
    // Starts the server and exports DISPLAY for everything started after.
    bool startAndExport();

private:
    bool startOn(int display);

    int m_width;
    int m_height;
    int m_depth;
    pid_t m_pid = -1;
    std::string m_display;
};

// Starts a private Xvfb of the given size for the rest of main() and points DISPLAY at it, or
// leaves main() with 1.
#define REMOTE_XVFB_START_IN_MAIN(width, height)                                                   \
    XvfbServer xvfb(width, height);                                                                \
    if (!xvfb.startAndExport()) {                                                                  \
        fprintf(stderr, "could not start Xvfb\n");                                                 \
        return 1;                                                                                  \
    }

// A QtTest main for tests that need a real X display: starts a private Xvfb of the given
// size, points DISPLAY at it and runs the test object on the xcb platform.
#define REMOTE_XVFB_TEST_MAIN(TestObject, width, height)                                           \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        REMOTE_XVFB_START_IN_MAIN(width, height)                                                   \
        qputenv("QT_QPA_PLATFORM", "xcb");                                                         \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

// The same for tests whose own process draws nothing: the display is for the X clients they
// drive or start (an input sink, the built server), so no GUI application is made.
#define REMOTE_XVFB_CORE_TEST_MAIN(TestObject, width, height)                                      \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        REMOTE_XVFB_START_IN_MAIN(width, height)                                                   \
        QCoreApplication app(argc, argv);                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
