#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>

class QSslCertificate;
class QWebSocket;

// A headless Chromium driven through the DevTools protocol, for tests that use a page as a
// phone's browser would: touch, an input method's text, keys, pixels. One page (the one the
// browser opens at start, attached with a flat session), commands that look synchronous (they spin
// an event loop until their reply), events kept until a test waits for them.
//
// The browser runs in a profile folder of its own that goes with it, in a process group of its
// own that is killed with it, and is killed too if the test process dies first. What it prints
// is kept in browserLog() for a failing test to show, not in the test's output.
class HeadlessBrowser : public QObject
{
    Q_OBJECT

public:
    explicit HeadlessBrowser(QObject *parent = nullptr);
    ~HeadlessBrowser() override;

    // The value --ignore-certificate-errors-spki-list takes for a certificate: base64 of the
    // SHA-256 of its DER SubjectPublicKeyInfo. Trusting one key this way keeps every other
    // check of the browser in place.
    static QString spkiPin(const QSslCertificate &certificate);

    // Starts /usr/bin/chromium (or $REMOTE_CHROMIUM) with a 390x844 window plus extraArguments,
    // and attaches to its blank page. On failure says why in *error (the browser's log included).
    bool start(QString *error, const QStringList &extraArguments = {});
    // Closes the browser (politely, then by force) and removes its profile. Safe to repeat.
    void stop();
    bool isRunning() const;
    // The browser's process, also the number of its process group; 0 when not started.
    qint64 processId() const { return m_processGroup; }
    // How many processes of that group have not exited yet (those only waiting to be reaped
    // are not counted).
    static int livingProcessesInGroup(qint64 group);
    // The profile folder given to the browser; empty when not started.
    QString profilePath() const;

    // Sends a command to the page and waits for its reply: its result with lastError() empty,
    // or an empty object with lastError() telling the protocol's error, a timeout or a lost
    // browser.
    QJsonObject call(const QString &method, const QJsonObject &params = {}, int timeoutMs = 10000);
    // Takes the oldest event of that method not taken yet, waiting for one if there is none.
    bool waitForEvent(const QString &method, int timeoutMs, QJsonObject *params = nullptr);
    QString lastError() const { return m_lastError; }
    // Everything the browser printed on stdout and stderr so far.
    QByteArray browserLog() const;

    // Loads url and waits for its load event. False (see lastError()) when the load fails, a
    // certificate the browser does not trust included.
    bool navigate(const QUrl &url, int timeoutMs = 10000);
    // The value of a JavaScript expression in the page (promises awaited); undefined, with
    // lastError() set, if it throws.
    QJsonValue evaluate(const QString &expression);
    // Polls a JavaScript expression until it is truthy.
    bool waitFor(const QString &jsCondition, int timeoutMs);
    // A phone's screen: CSS size, device pixel ratio, mobile layout and touch events.
    bool setMobileViewport(int width, int height, double devicePixelRatio);

    enum class TouchType { Start, Move, End, Cancel };
    // One touch event with the fingers that are down after it, in CSS pixels; a finger keeps
    // its place in the list as its identity. End and Cancel lift every finger and take none.
    bool touch(TouchType type, const QList<QPointF> &points);
    bool tap(QPointF at);
    bool twoFingerTap(QPointF first, QPointF second);
    // Down at from, steps moves to to, msPerStep apart, up.
    bool swipe(QPointF from, QPointF to, int steps = 10, int msPerStep = 16);
    // Two fingers down, both moved by offset in steps, up.
    bool twoFingerSwipe(QPointF first, QPointF second, QPointF offset, int steps = 10,
                        int msPerStep = 16);
    // Down at at, still for ms, up: a long press.
    bool hold(QPointF at, int ms);
    // Down at from, still for holdMs, then moved to to in steps, up: a press and drag.
    bool holdAndDrag(QPointF from, QPointF to, int holdMs, int steps = 10, int msPerStep = 16);

    // Commits text as an input method does, into the focused element.
    bool insertText(const QString &text);
    // A key down and up: Enter, Backspace, Tab, Escape, Delete, ArrowLeft/Right/Up/Down.
    bool pressKey(const QString &key);
    // The page as shown, in device pixels; null on failure.
    QImage screenshot();

    // Runs the event loop for ms, so the browser's messages keep arriving.
    static void pause(int ms);

signals:
    // Any message from the browser, or the connection's end: wakes whatever waits.
    void messageArrived(QPrivateSignal);

private:
    struct Event
    {
        QString method;
        QJsonObject params;
    };

    bool connectTo(const QUrl &endpoint, int timeoutMs);
    QJsonObject send(const QString &method, const QJsonObject &params, const QString &sessionId,
                     int timeoutMs);
    bool spinUntil(const std::function<bool()> &done, int timeoutMs);
    bool moveFingers(const QList<QPointF> &starts, QPointF offset, int steps, int msPerStep);
    void onTextMessage(const QString &message);

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_process;
    qint64 m_processGroup = 0;
    QWebSocket *m_socket = nullptr;
    QString m_sessionId;
    int m_nextId = 1;
    QHash<int, QJsonObject> m_replies;
    QList<Event> m_events;
    QString m_lastError;
    QByteArray m_finalLog;
};
