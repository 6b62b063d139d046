#pragma once

// Input latency as a user feels it: from a phone's "ABS:" line until the X server reports the
// pointer there. Shared by the benchmarks that time input while the stream runs.

#include "X11Display.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QPoint>
#include <QRandomGenerator>
#include <QSize>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <functional>
#include <poll.h>
#include <utility>
#include <vector>

// Tells when the X server has moved the pointer: its raw motion events (XInput 2.2, which the
// root window gets wherever the pointer is) on a connection of its own, waited for in poll().
// Asking for the position in a loop instead made the probe a busy process of its own, which the
// scheduler then held back behind the very threads being measured.
class PointerWatcher
{
public:
    PointerWatcher() : m_display(XOpenDisplay(nullptr))
    {
        int event = 0;
        int error = 0;
        int major = 2;
        int minor = 2;
        if (!m_display ||
            !XQueryExtension(m_display, "XInputExtension", &m_opcode, &event, &error) ||
            XIQueryVersion(m_display, &major, &minor) != Success) {
            close();
            return;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawMotion);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
        XSync(m_display, False);
    }
    ~PointerWatcher() { close(); }
    PointerWatcher(const PointerWatcher &) = delete;
    PointerWatcher &operator=(const PointerWatcher &) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // Motion reported before now is of no interest to the next round.
    void forget()
    {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }

    // Waits for the next motion the X server reports, until `timeoutMs` on `clock` at most;
    // returns when it came on `clock` in nanoseconds, or -1.
    qint64 nextMotion(const QElapsedTimer &clock, int timeoutMs)
    {
        for (;;) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == GenericEvent && event.xcookie.extension == m_opcode)
                    return clock.nsecsElapsed();
            }
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0)
                return -1;
            pollfd descriptor{ConnectionNumber(m_display), POLLIN, 0};
            poll(&descriptor, 1, static_cast<int>(left));
        }
    }

private:
    void close()
    {
        if (m_display)
            XCloseDisplay(m_display);
        m_display = nullptr;
    }

    Display *m_display;
    int m_opcode = 0;
};

// Times rounds of one absolute move each: from writing the line until the X server reports a
// motion that left the pointer there.
class InputProbe
{
public:
    InputProbe(std::function<bool(const QByteArray &)> send, X11Display &display,
               PointerWatcher &watcher, QSize screen)
        : m_send(std::move(send)), m_display(display), m_watcher(watcher), m_screen(screen)
    {}

    std::vector<double> run(int rounds, int *lost)
    {
        std::vector<double> latencies;
        for (int i = 0; i < rounds; ++i) {
            QPoint target;
            QByteArray line;
            do {
                const QByteArray x =
                    QByteArray::number(0.05 + 0.9 * m_random.generateDouble(), 'f', 4);
                const QByteArray y =
                    QByteArray::number(0.05 + 0.9 * m_random.generateDouble(), 'f', 4);
                // The platform's absolute mapping, as the server applies it.
                const auto absolute = [](const QByteArray &f) {
                    return qint64(f.toFloat() * 65535.0f);
                };
                target = QPoint(int(absolute(x) * m_screen.width() / 65536),
                                int(absolute(y) * m_screen.height() / 65536));
                line = "ABS:" + x + ',' + y;
            } while (target == m_display.position());
            m_watcher.forget();
            QElapsedTimer clock;
            clock.start();
            m_send(line);
            qint64 arrived = -1;
            for (qint64 reported; (reported = m_watcher.nextMotion(clock, 5000)) >= 0;) {
                if (m_display.position() == target) {
                    arrived = reported;
                    break;
                }
            }
            if (arrived >= 0)
                latencies.push_back(double(arrived) / 1e6);
            else
                ++*lost;
            // A busy phone: some 40 rounds a second.
            QThread::msleep(25);
        }
        return latencies;
    }

private:
    std::function<bool(const QByteArray &)> m_send;
    X11Display &m_display;
    PointerWatcher &m_watcher;
    QSize m_screen;
    QRandomGenerator m_random{20240612};
};
