/*
 * A 1 ms timer drives two states: in flight, where tick() compares the pointer's place with the
 * target, and idle, where it lets the gap pass and then sends a round. One round is in flight at a
 * time, so a pointer that reaches the target can be put down to that round's absolute line.
 * setClient() starts the timer, and an idle tick without a client stops it.
 */
#include "InputProbeLoop.h"

#include "ClientProcess.h"
#include "X11Display.h"

namespace {

// Pause between the end of one round and the next: about 30 rounds a second, a busy phone.
constexpr int roundGapMs = 25;

const char *const keyNames[] = {"LEFT", "RIGHT", "UP", "DOWN"};
// Text typed by the rounds: plain, and characters the keyboard layout has no key for.
const char *const words[] = {"soak", "Grüße", "naïve", "x=1;", "東京", "€5"};

} // namespace

InputProbeLoop::InputProbeLoop(X11Display &pointer, QSize screen, QObject *parent)
    : QObject(parent), m_pointer(pointer), m_screen(screen)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, &InputProbeLoop::tick);
    m_idleSince.start();
}

void InputProbeLoop::setClient(ClientProcess *client)
{
    m_client = client;
    if (client)
        m_timer.start();
}

void InputProbeLoop::tick()
{
    if (m_inFlight) {
        if (m_pointer.position() == m_target) {
            m_latenciesMs.append(double(m_sentAt.nsecsElapsed()) / 1e6);
            m_inFlight = false;
            m_idleSince.start();
        } else if (m_sentAt.elapsed() > lostAfterMs) {
            ++m_lost;
            m_inFlight = false;
            m_idleSince.start();
        }
        return;
    }
    if (!m_client) {
        // The timer stops here, past the in-flight branch, so that a round already sent still gets
        // its result.
        m_timer.stop();
        return;
    }
    if (m_idleSince.elapsed() >= roundGapMs)
        sendRound();
}

void InputProbeLoop::sendRound()
{
    m_client->send(ordinaryLine());

    // A target away from where the pointer is, in the platform's absolute mapping.
    QPoint target;
    QString line;
    // A target equal to the pointer's place would count as reached at once and record a false
    // latency near zero.
    do {
        // The target is computed from the rounded text that the line carries: 0.5000 gives 32767,
        // which on a width of 1920 is pixel 959.
        const QString x = QString::number(0.05 + 0.9 * m_random.generateDouble(), 'f', 4);
        const QString y = QString::number(0.05 + 0.9 * m_random.generateDouble(), 'f', 4);
        const auto absolute = [](const QString &fraction) {
            return qint64(fraction.toFloat() * 65535.0f);
        };
        target = QPoint(int(absolute(x) * m_screen.width() / 65536),
                        int(absolute(y) * m_screen.height() / 65536));
        line = QStringLiteral("ABS:%1,%2").arg(x, y);
    } while (target == m_target || target == m_pointer.position());

    m_target = target;
    m_inFlight = true;
    m_sentAt.start();
    m_client->send(line);
    m_linesSent += 2;
}

QString InputProbeLoop::ordinaryLine()
{
    switch (m_random.bounded(3)) {
    case 0:
        // bounded(41) yields 0 to 40, so a step runs from -20 to 20.
        return QStringLiteral("MOUSE:%1,%2")
            .arg(int(m_random.bounded(41)) - 20)
            .arg(int(m_random.bounded(41)) - 20);
    case 1:
        return QStringLiteral("KEY:%1").arg(QLatin1String(keyNames[m_random.bounded(4)]));
    default: {
        const QString word = QString::fromUtf8(words[m_random.bounded(int(std::size(words)))]);
        m_typed += word;
        return QStringLiteral("TEXT:") + word;
    }
    }
}
