// The built server as a user meets it: started on a private X display, a second start,
// a start after a crash, a minimised start, and the end through SIGTERM.

#include "XvfbServer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>

namespace {

// Top-level windows of the display, looked up by title as a user would see them.
class Display11
{
public:
    Display11() : m_display(XOpenDisplay(nullptr)) {}
    ~Display11()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }

    Window findMapped(const QString &title) const
    {
        Window root = DefaultRootWindow(m_display);
        Window parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
            return 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            char *name = nullptr;
            if (XFetchName(m_display, children[i], &name) && name) {
                if (QString::fromUtf8(name) == title)
                    found = children[i];
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    bool waitForMapped(const QString &title, int timeoutMs = 15000) const
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (findMapped(title))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // What a window manager's close button sends.
    void requestClose(Window window) const
    {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

private:
    Display *m_display;
};

const QString mainTitle = QStringLiteral("Kelvo Remote Server");

} // namespace

class AppProcessTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home; // private TMPDIR and config folder: no clash with a running copy

    std::unique_ptr<QProcess> startServer(const QStringList &arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(REMOTE_SERVER_BINARY), arguments);
        return process;
    }

    static bool endWithSigterm(QProcess &process)
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

private slots:
    void secondStartShowsAlreadyRunningAndExitsZero()
    {
        Display11 x;
        QVERIFY(x.isOpen());
        auto first = startServer();
        QVERIFY(x.waitForMapped(mainTitle));

        auto second = startServer({QStringLiteral("--minimized")});
        QVERIFY(x.waitForMapped(QStringLiteral("Already Running")));
        x.requestClose(x.findMapped(QStringLiteral("Already Running")));
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);

        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(x.findMapped(mainTitle));
        QVERIFY(endWithSigterm(*first));
    }

    void segmentOfKilledInstanceDoesNotBlock()
    {
        Display11 x;
        auto crashed = startServer();
        QVERIFY(x.waitForMapped(mainTitle));
        crashed->kill();
        QVERIFY(crashed->waitForFinished(5000));
        QTRY_VERIFY(!x.findMapped(mainTitle));

        auto next = startServer();
        QVERIFY(x.waitForMapped(mainTitle));
        QVERIFY(!x.findMapped(QStringLiteral("Already Running")));
        QVERIFY(endWithSigterm(*next));
    }

    void minimizedStartShowsNoWindow()
    {
        Display11 x;
        auto minimized = startServer({QStringLiteral("--minimized")});
        QVERIFY(minimized->waitForStarted());
        // Give it every chance to map a window it should not map.
        QTest::qWait(1500);
        QCOMPARE(minimized->state(), QProcess::Running);
        QVERIFY(!x.findMapped(mainTitle));
        QVERIFY(endWithSigterm(*minimized));

        auto shown = startServer({QStringLiteral("--minimized=yes")});
        QVERIFY(x.waitForMapped(mainTitle));
        QVERIFY(endWithSigterm(*shown));
    }
};

int main(int argc, char **argv)
{
    XvfbServer xvfb(1280, 800);
    if (!xvfb.startAndExport()) {
        fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    AppProcessTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appprocess.moc"
