#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRandomGenerator>
#include <QSize>
#include <QTimer>

class ClientProcess;
class X11Display;

// Sends a phone's input lines through a streaming client and times their effect. Each round is
// one ordinary line (a relative move, a key or some text) and then an absolute move; the
// latency of a round is the time from writing the absolute move to the client until the X
// pointer stands where that line puts it.
class InputProbeLoop : public QObject
{
    Q_OBJECT

public:
    // A round whose pointer move has not shown after this long counts as lost input.
    static constexpr int lostAfterMs = 5000;

    InputProbeLoop(X11Display &pointer, QSize screen, QObject *parent = nullptr);

    // The client to send through; null stops sending (a round in flight is still timed).
    void setClient(ClientProcess *client);
    // Whether a round still waits for its effect.
    bool busy() const { return m_inFlight; }

    const QList<double> &latenciesMs() const { return m_latenciesMs; }
    int lostRounds() const { return m_lost; }
    int linesSent() const { return m_linesSent; }
    // The text of every "TEXT:" line sent, in order: what the focused window must receive.
    const QString &typedText() const { return m_typed; }

private:
    void tick();
    void sendRound();
    QString ordinaryLine();

    X11Display &m_pointer;
    QSize m_screen;
    ClientProcess *m_client = nullptr;
    QTimer m_timer;
    QRandomGenerator m_random{20240612};
    QElapsedTimer m_sentAt;
    QElapsedTimer m_idleSince;
    bool m_inFlight = false;
    QPoint m_target{-1, -1};
    QList<double> m_latenciesMs;
    int m_lost = 0;
    int m_linesSent = 0;
    QString m_typed;
};
