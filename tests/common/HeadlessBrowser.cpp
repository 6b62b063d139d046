/*
 * Runs Chromium without a window as a child process and drives it over the DevTools protocol
 * through a WebSocket. start() launches it in a throwaway folder, learns its port from a file in
 * the profile, connects and attaches to the page; call() and what is built on it need that
 * session. A command waits in a nested event loop while onTextMessage() sorts incoming messages
 * into replies by id and a queue of events. Failures leave their text in m_lastError, which the
 * next command clears. stop() takes everything down again, and start() runs it first and after a
 * failure.
 */
#include "HeadlessBrowser.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The header of the DER element at pos: false unless it is whole inside der.
bool derElement(const QByteArray &der, qsizetype pos, qsizetype *headerLength,
                qsizetype *contentLength)
{
    // The smallest element is a tag byte and one length byte.
    if (pos < 0 || pos + 2 > der.size())
        return false;
    qsizetype length = static_cast<uchar>(der[pos + 1]);
    qsizetype header = 2;
    // With the high bit clear the byte is the length itself. With it set, the low seven bits count
    // the length bytes that follow: 30 82 01 0A has two, giving a length of 266 and a header of 4
    // bytes.
    if (length & 0x80) {
        const int bytes = length & 0x7f;
        // A count of zero is the indefinite length, which DER does not allow; more than four bytes
        // is far beyond the size of a certificate.
        if (bytes == 0 || bytes > 4 || pos + 2 + bytes > der.size())
            return false;
        length = 0;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | static_cast<uchar>(der[pos + 2 + i]);
        header += bytes;
    }
    // Subtracting avoids a sum that could overflow, and the checks above keep the right side from
    // going below zero. The outputs are written only after this, so a failure leaves them
    // untouched.
    if (length > der.size() - pos - header)
        return false;
    *headerLength = header;
    *contentLength = length;
    return true;
}

// The certificate's SubjectPublicKeyInfo exactly as it was signed. Taken from the certificate's
// own bytes rather than re-encoded from the key, since the browser hashes those bytes.
QByteArray subjectPublicKeyInfo(const QByteArray &certificate)
{
    qsizetype header = 0;
    qsizetype length = 0;
    // Certificate, then its first element tbsCertificate, both SEQUENCEs to step into.
    if (!derElement(certificate, 0, &header, &length))
        return {};
    qsizetype pos = header;
    if (!derElement(certificate, pos, &header, &length))
        return {};
    // Adding only the header steps into an element; adding header and content, as below, steps
    // over it.
    pos += header;
    // An explicit version ([0]) comes first in every certificate but version 1.
    if (pos < certificate.size() && static_cast<uchar>(certificate[pos]) == 0xa0) {
        if (!derElement(certificate, pos, &header, &length))
            return {};
        pos += header + length;
    }
    // serialNumber, signature, issuer, validity, subject.
    for (int skip = 0; skip < 5; ++skip) {
        // The fields are passed by position, without a look at their tags; the order is fixed by
        // the certificate format.
        if (!derElement(certificate, pos, &header, &length))
            return {};
        pos += header + length;
    }
    // The key information is a SEQUENCE, tag 0x30, so any other tag means that the walk did not
    // arrive where it should.
    if (!derElement(certificate, pos, &header, &length) ||
        static_cast<uchar>(certificate[pos]) != 0x30)
        return {};
    // Header included, as the hash is taken over the whole element and not just its content.
    return certificate.mid(pos, header + length);
}

// Joins the two parts of a protocol error: message "A" with data "B" becomes "A (B)", and without
// data just "A".
QString describeError(const QJsonObject &error)
{
    QString text = error.value(QLatin1String("message")).toString();
    const QString data = error.value(QLatin1String("data")).toString();
    if (!data.isEmpty())
        text += QLatin1String(" (") + data + QLatin1Char(')');
    return text;
}

} // namespace

HeadlessBrowser::HeadlessBrowser(QObject *parent) : QObject(parent) {}

HeadlessBrowser::~HeadlessBrowser()
{
    stop();
}

// Base64 of the SHA-256 over the key information, the form in which Chromium's
// --ignore-certificate-errors-spki-list takes a key. Empty when the certificate cannot be walked,
// as with a null one.
QString HeadlessBrowser::spkiPin(const QSslCertificate &certificate)
{
    const QByteArray spki = subjectPublicKeyInfo(certificate.toDer());
    if (spki.isEmpty())
        return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toBase64());
}

bool HeadlessBrowser::start(QString *error, const QStringList &extraArguments)
{
    // Drops whatever an earlier start() left, so the object can be started again.
    stop();
    // The order matters: the log is read and the text put together before stop(), which removes
    // the folder with the log. stop() may also send a command that clears m_lastError, and why can
    // be a reference to that very string.
    const auto fail = [&](const QString &why) {
        const QByteArray log = browserLog();
        if (error)
            *error = why + (log.isEmpty() ? QString()
                                          : QLatin1String("\n") + QString::fromLocal8Bit(log));
        stop();
        return false;
    };

    const QString program =
        qEnvironmentVariable("REMOTE_CHROMIUM", QStringLiteral("/usr/bin/chromium"));
    if (!QFileInfo(program).isExecutable())
        return fail(QStringLiteral("no browser at %1 (Debian package chromium)").arg(program));
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return fail(QStringLiteral("no temporary folder: ") + m_dir->errorString());
    const QString profile = profilePath();

    // Whatever the browser keeps outside its profile (caches, an NSS database in the home
    // folder) lands in the same throwaway folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_dir->filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       m_dir->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir->filePath(QStringLiteral("cache")));
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(program);
    // Port 0 lets the browser choose a free port, so several can run side by side; it is read back
    // from the profile below. The caller's arguments follow the defaults, and the page to open
    // comes last.
    m_process.setArguments(
        QStringList{QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                    QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                    QStringLiteral("--no-default-browser-check"),
                    QStringLiteral("--user-data-dir=") + profile,
                    QStringLiteral("--remote-debugging-port=0"),
                    QStringLiteral("--window-size=390,844")} +
        extraArguments + QStringList{QStringLiteral("about:blank")});
    m_process.setStandardInputFile(QProcess::nullDevice());
    // Both output streams go to one file, which browserLog() can read at any time and which,
    // unlike a pipe, does not fill up when nobody reads it.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_dir->filePath(QStringLiteral("browser.log")));
    // A group of its own, so that stop() reaches every helper process the browser forks; and
    // a kill signal when the test process dies, which no destructor would see.
    m_process.setChildProcessModifier([] {
        // Runs in the child between fork and exec, where only plain system calls are in order. The
        // zeros make the child the leader of a new group numbered by its own process id.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return fail(QStringLiteral("could not start %1: %2").arg(program, m_process.errorString()));
    // Kept apart from m_process, whose processId() falls back to 0 once the main process has
    // ended, while helpers in the group may still be alive.
    m_processGroup = m_process.processId();

    // The browser writes its port and its endpoint's path here once it listens.
    static const QRegularExpression activePort(
        QStringLiteral("^([0-9]+)\n(/devtools/browser/[0-9a-f-]{36})\\s*$"));
    QRegularExpressionMatch match;
    const QDeadlineTimer deadline(20000);
    // The file may be missing or only partly written at first. The pattern asks for the complete
    // 36-character id, so an incomplete file does not match and is read again on the next round.
    for (;;) {
        QFile file(profile + QStringLiteral("/DevToolsActivePort"));
        if (file.open(QIODevice::ReadOnly)) {
            match = activePort.match(QString::fromLatin1(file.readAll()));
            if (match.hasMatch())
                break;
        }
        if (m_process.state() == QProcess::NotRunning)
            return fail(QStringLiteral("the browser exited before it listened"));
        if (deadline.hasExpired())
            return fail(QStringLiteral("the browser wrote no DevToolsActivePort in 20 s"));
        // Waits in an event loop, not in a sleep, so that QProcess can notice the browser's exit
        // and state() above stays current.
        pause(20);
    }
    const QUrl endpoint(
        QStringLiteral("ws://127.0.0.1:%1%2").arg(match.captured(1), match.captured(2)));
    if (!connectTo(endpoint, 10000))
        return fail(
            QStringLiteral("could not connect to %1: %2").arg(endpoint.toString(), m_lastError));

    // The page the browser opens at start; discovery reports it whether or not it exists yet.
    send(QStringLiteral("Target.setDiscoverTargets"), {{QStringLiteral("discover"), true}}, {},
         10000);
    if (!m_lastError.isEmpty())
        return fail(m_lastError);
    QString targetId;
    // Other kinds of target are taken off the queue and passed over until one of type page
    // appears; each wait has its own 10 seconds.
    for (QJsonObject created; targetId.isEmpty();) {
        if (!waitForEvent(QStringLiteral("Target.targetCreated"), 10000, &created))
            return fail(m_lastError);
        const QJsonObject info = created.value(QLatin1String("targetInfo")).toObject();
        if (info.value(QLatin1String("type")).toString() == QLatin1String("page"))
            targetId = info.value(QLatin1String("targetId")).toString();
    }
    send(QStringLiteral("Target.setDiscoverTargets"), {{QStringLiteral("discover"), false}}, {},
         10000);
    // Targets reported in the meantime would otherwise stay queued as if they were events of the
    // test.
    m_events.clear();
    // Flat mode: the page's session shares this connection, its messages marked with its id.
    const QJsonObject attached = send(
        QStringLiteral("Target.attachToTarget"),
        {{QStringLiteral("targetId"), targetId}, {QStringLiteral("flatten"), true}}, {}, 10000);
    // From here on call() has a page to address and onTextMessage() keeps this session's events.
    m_sessionId = attached.value(QLatin1String("sessionId")).toString();
    if (m_sessionId.isEmpty())
        return fail(QStringLiteral("Target.attachToTarget: ") + m_lastError);
    // The browser sends no Page events until asked to, and navigate() waits for one of them.
    call(QStringLiteral("Page.enable"));
    if (!m_lastError.isEmpty())
        return fail(m_lastError);
    return true;
}

bool HeadlessBrowser::connectTo(const QUrl &endpoint, int timeoutMs)
{
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &HeadlessBrowser::onTextMessage);
    // A change of connection wakes the same loops as a message does, so a command waiting for its
    // reply notices a closed connection at once and not only at its timeout.
    const auto wake = [this] { emit messageArrived(QPrivateSignal()); };
    connect(m_socket, &QWebSocket::connected, this, wake);
    connect(m_socket, &QWebSocket::disconnected, this, wake);
    m_socket->open(endpoint);
    const QDeadlineTimer deadline(timeoutMs);
    while (m_socket->state() != QAbstractSocket::ConnectedState) {
        // Being unconnected after open() means that the attempt has failed, so there is no use in
        // waiting out the deadline.
        if (deadline.hasExpired() || m_socket->state() == QAbstractSocket::UnconnectedState) {
            m_lastError = m_socket->errorString();
            return false;
        }
        QEventLoop loop;
        // A failed attempt need not emit either of the signals connected above, so the state is
        // looked at again every 50 ms at the latest.
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        connect(this, &HeadlessBrowser::messageArrived, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Goes from gentle to forceful: ask the browser to close, wait, kill the process, kill its group,
// and only then remove the folder. Each step is skipped when there is nothing for it, so calling
// this twice or after a start() that failed halfway does no harm.
void HeadlessBrowser::stop()
{
    if (m_socket) {
        // The result is ignored: the browser may close the connection before it answers, and the
        // steps below deal with one that does not go.
        if (m_socket->state() == QAbstractSocket::ConnectedState)
            send(QStringLiteral("Browser.close"), {}, {}, 3000);
        m_socket->abort();
        delete m_socket;
        m_socket = nullptr;
    }
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Helpers outlive the browser's main process for a moment; the group, made by start(), is
    // only ours. Its number cannot be reused while any member is left.
    if (m_processGroup > 0) {
        ::kill(-static_cast<pid_t>(m_processGroup), SIGKILL);
        // A kill signal takes effect a moment later; the profile goes only once nothing writes.
        const QDeadlineTimer deadline(5000);
        while (livingProcessesInGroup(m_processGroup) > 0 && !deadline.hasExpired())
            QThread::msleep(10);
        m_processGroup = 0;
    }
    if (m_dir) {
        // Saved before the folder goes, so browserLog() still has the log after stop().
        m_finalLog = browserLog();
        m_dir.reset();
    }
    m_sessionId.clear();
    m_replies.clear();
    m_events.clear();
}

// True only once start() has attached to the page, and false as soon as the connection is lost,
// even if the process lives on.
bool HeadlessBrowser::isRunning() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState &&
           !m_sessionId.isEmpty();
}

int HeadlessBrowser::livingProcessesInGroup(qint64 group)
{
    int living = 0;
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this open, and other folders have no such file
        // to read; both are passed over.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
        const QByteArray stat = file.readAll();
        // Cutting after the last parenthesis makes the fields countable: "42 (a (b) c) S 1 40"
        // leaves "S", "1", "40", so the state is at 0 and the group at 2.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // Zombies (Z) and dead processes (X) write nothing any more. A zombie stays listed until
        // its parent collects it, so counting it could hold stop() up for its full 5 seconds.
        if (fields.size() > 2 && fields.at(2).toLongLong() == group && fields.at(0) != "Z" &&
            fields.at(0) != "X")
            ++living;
    }
    return living;
}

QString HeadlessBrowser::profilePath() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("profile")) : QString();
}

QByteArray HeadlessBrowser::browserLog() const
{
    if (!m_dir)
        return m_finalLog;
    QFile file(m_dir->filePath(QStringLiteral("browser.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject HeadlessBrowser::call(const QString &method, const QJsonObject &params, int timeoutMs)
{
    // send() takes an empty session id to mean the browser itself, so without this check a page
    // command would go to the wrong place.
    if (m_sessionId.isEmpty()) {
        m_lastError = method + QLatin1String(": no page (start() failed or was not called)");
        return {};
    }
    return send(method, params, m_sessionId, timeoutMs);
}

QJsonObject HeadlessBrowser::send(const QString &method, const QJsonObject &params,
                                  const QString &sessionId, int timeoutMs)
{
    // Cleared first, so that callers can judge by m_lastError afterwards. The returned object
    // cannot tell them, as many commands succeed with an empty result.
    m_lastError.clear();
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        m_lastError = method + QLatin1String(": not connected to the browser");
        return {};
    }
    // The numbers keep rising for as long as the object lives, across restarts too. A reply that
    // comes after its timeout thus stays unclaimed until stop() and is not taken for the answer to
    // a later command.
    const int id = m_nextId++;
    QJsonObject message{{QStringLiteral("id"), id},
                        {QStringLiteral("method"), method},
                        {QStringLiteral("params"), params}};
    if (!sessionId.isEmpty())
        message.insert(QStringLiteral("sessionId"), sessionId);
    m_socket->sendTextMessage(
        QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));

    if (!spinUntil([&] { return m_replies.contains(id); }, timeoutMs)) {
        // The wait ends early when the connection goes, so the socket's state tells a lost browser
        // from a slow one.
        m_lastError = method + (m_socket->state() == QAbstractSocket::ConnectedState
                                    ? QStringLiteral(": no reply in %1 ms").arg(timeoutMs)
                                    : QStringLiteral(": the browser closed the connection"));
        return {};
    }
    const QJsonObject reply = m_replies.take(id);
    if (reply.contains(QLatin1String("error"))) {
        m_lastError = method + QLatin1String(": ") +
                      describeError(reply.value(QLatin1String("error")).toObject());
        return {};
    }
    return reply.value(QLatin1String("result")).toObject();
}

// Tests the condition before the deadline, so something that has already arrived counts even with
// no time left. The nested loop keeps the rest of the thread running, such as a test's own server
// that the page is loading from.
bool HeadlessBrowser::spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired() || !m_socket ||
            m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        QEventLoop loop;
        // At least 1 ms, as the remaining time may have dropped to 0 since the check above.
        QTimer::singleShot(std::max<qint64>(deadline.remainingTime(), 1), &loop, &QEventLoop::quit);
        // Every message wakes the loop, whether or not it is the awaited one; the condition is
        // then tested again. The connection ends with the loop object.
        connect(this, &HeadlessBrowser::messageArrived, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void HeadlessBrowser::onTextMessage(const QString &text)
{
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    // An id marks the reply to a command; a method without an id marks an event.
    if (message.contains(QLatin1String("id"))) {
        m_replies.insert(message.value(QLatin1String("id")).toInt(), message);
    } else if (message.contains(QLatin1String("method"))) {
        const QString session = message.value(QLatin1String("sessionId")).toString();
        // Only our page's events, and the browser's own; not those of the start-up page.
        if (session.isEmpty() || session == m_sessionId)
            m_events.append({message.value(QLatin1String("method")).toString(),
                             message.value(QLatin1String("params")).toObject()});
    }
    // Emitted after the message is stored, so whoever wakes up finds it.
    emit messageArrived(QPrivateSignal());
}

bool HeadlessBrowser::waitForEvent(const QString &method, int timeoutMs, QJsonObject *params)
{
    qsizetype found = -1;
    const auto arrived = [&] {
        // Takes the oldest event of that name, including one that came before this call. Events of
        // other names stay queued for later calls.
        for (qsizetype i = 0; i < m_events.size(); ++i) {
            if (m_events.at(i).method == method) {
                found = i;
                return true;
            }
        }
        return false;
    };
    if (!spinUntil(arrived, timeoutMs)) {
        m_lastError = QStringLiteral("no %1 event in %2 ms").arg(method).arg(timeoutMs);
        return false;
    }
    // Removing it makes a second wait for the same name look for the next event. The index still
    // holds, as nothing touches the queue once the condition has come true.
    const Event event = m_events.takeAt(found);
    if (params)
        *params = event.params;
    return true;
}

bool HeadlessBrowser::navigate(const QUrl &url, int timeoutMs)
{
    // A load event left from an earlier page must not stand for this one.
    m_events.removeIf(
        [](const Event &event) { return event.method == QLatin1String("Page.loadEventFired"); });
    const QJsonObject result =
        call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url.toString()}}, timeoutMs);
    if (!m_lastError.isEmpty())
        return false;
    // A page that cannot be reached, for example because the connection is refused, is no protocol
    // error: the command succeeds and carries the reason in errorText.
    const QString failure = result.value(QLatin1String("errorText")).toString();
    if (!failure.isEmpty()) {
        m_lastError = url.toString() + QLatin1String(": ") + failure;
        return false;
    }
    // This wait has a timeout of its own, so the whole call can take up to twice timeoutMs.
    return waitForEvent(QStringLiteral("Page.loadEventFired"), timeoutMs);
}

QJsonValue HeadlessBrowser::evaluate(const QString &expression)
{
    // By value, the result arrives as JSON and not as a handle to an object in the page. With
    // awaitPromise a promise is waited for and yields what it resolves to.
    const QJsonObject result =
        call(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), expression},
                                                  {QStringLiteral("returnByValue"), true},
                                                  {QStringLiteral("awaitPromise"), true}});
    if (!m_lastError.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    // A script that throws still gives a successful reply, so the exception is turned into
    // m_lastError here.
    if (result.contains(QLatin1String("exceptionDetails"))) {
        const QJsonObject details = result.value(QLatin1String("exceptionDetails")).toObject();
        const QString description = details.value(QLatin1String("exception"))
                                        .toObject()
                                        .value(QLatin1String("description"))
                                        .toString();
        // A thrown Error has a description; a thrown plain string has none, and the general text
        // stands in for it.
        m_lastError =
            expression + QLatin1String(" threw: ") +
            (description.isEmpty() ? details.value(QLatin1String("text")).toString() : description);
        return QJsonValue(QJsonValue::Undefined);
    }
    // An expression that yields undefined has no value in the reply and gives Undefined here as
    // well; an empty m_lastError tells this from a failure.
    return result.value(QLatin1String("result")).toObject().value(QLatin1String("value"));
}

bool HeadlessBrowser::waitFor(const QString &jsCondition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The double negation accepts any truthy value, such as an element, and sends back a plain
    // boolean. The parentheses make it cover all of the condition: without them "a || b" would
    // become "!!a || b".
    const QString expression = QLatin1String("!!(") + jsCondition + QLatin1Char(')');
    for (;;) {
        // An exception counts as false and the condition is tried again, so it may name things the
        // page has not defined yet. The last such error goes into the message below.
        if (evaluate(expression).toBool())
            return true;
        // Looked at only after an evaluation, so the condition is tried at least once, whatever
        // the timeout.
        if (deadline.hasExpired() || !isRunning()) {
            m_lastError =
                QStringLiteral("still false after %1 ms: %2%3")
                    .arg(timeoutMs)
                    .arg(jsCondition, m_lastError.isEmpty()
                                          ? QString()
                                          : QLatin1String(" (") + m_lastError + QLatin1Char(')'));
            return false;
        }
        pause(25);
    }
}

bool HeadlessBrowser::setMobileViewport(int width, int height, double devicePixelRatio)
{
    call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
         {{QStringLiteral("width"), width},
          {QStringLiteral("height"), height},
          {QStringLiteral("deviceScaleFactor"), devicePixelRatio},
          {QStringLiteral("mobile"), true}});
    if (!m_lastError.isEmpty())
        return false;
    // The metrics above change only the layout; touch input is switched on separately.
    call(QStringLiteral("Emulation.setTouchEmulationEnabled"),
         {{QStringLiteral("enabled"), true}, {QStringLiteral("maxTouchPoints"), 5}});
    return m_lastError.isEmpty();
}

bool HeadlessBrowser::touch(TouchType type, const QList<QPointF> &points)
{
    // Indexed by the enumerator's value, so the order here has to follow that of TouchType.
    static const char *const names[] = {"touchStart", "touchMove", "touchEnd", "touchCancel"};
    const QString name = QLatin1String(names[static_cast<int>(type)]);
    QJsonArray touchPoints;
    // The protocol wants an empty list when the touch ends or is cancelled, so points is not used
    // then and all fingers lift together.
    if (type == TouchType::Start || type == TouchType::Move) {
        // A finger is known by its place in the list, so a move has to give the fingers in the
        // same order as the start did.
        for (qsizetype i = 0; i < points.size(); ++i)
            touchPoints.append(QJsonObject{{QStringLiteral("x"), points.at(i).x()},
                                           {QStringLiteral("y"), points.at(i).y()},
                                           {QStringLiteral("id"), static_cast<int>(i)}});
    }
    call(QStringLiteral("Input.dispatchTouchEvent"),
         {{QStringLiteral("type"), name}, {QStringLiteral("touchPoints"), touchPoints}});
    return m_lastError.isEmpty();
}

// If the start fails, the end is not sent and m_lastError keeps the reason. The other gestures
// stop at the first failure in the same way.
bool HeadlessBrowser::tap(QPointF at)
{
    return touch(TouchType::Start, {at}) && touch(TouchType::End, {});
}

bool HeadlessBrowser::twoFingerTap(QPointF first, QPointF second)
{
    return touch(TouchType::Start, {first, second}) && touch(TouchType::End, {});
}

bool HeadlessBrowser::swipe(QPointF from, QPointF to, int steps, int msPerStep)
{
    return touch(TouchType::Start, {from}) && moveFingers({from}, to - from, steps, msPerStep) &&
           touch(TouchType::End, {});
}

bool HeadlessBrowser::twoFingerSwipe(QPointF first, QPointF second, QPointF offset, int steps,
                                     int msPerStep)
{
    return touch(TouchType::Start, {first, second}) &&
           moveFingers({first, second}, offset, steps, msPerStep) && touch(TouchType::End, {});
}

bool HeadlessBrowser::hold(QPointF at, int ms)
{
    if (!touch(TouchType::Start, {at}))
        return false;
    // No event is sent while the finger rests, but the thread's event loop goes on running.
    pause(ms);
    return touch(TouchType::End, {});
}

bool HeadlessBrowser::holdAndDrag(QPointF from, QPointF to, int holdMs, int steps, int msPerStep)
{
    if (!touch(TouchType::Start, {from}))
        return false;
    // The finger stays still for this time before the first move, so the page sees a long press
    // and then a drag.
    pause(holdMs);
    return moveFingers({from}, to - from, steps, msPerStep) && touch(TouchType::End, {});
}

bool HeadlessBrowser::moveFingers(const QList<QPointF> &starts, QPointF offset, int steps,
                                  int msPerStep)
{
    // At least one step, so that the move is made at all and the division below has no zero under
    // it.
    steps = std::max(steps, 1);
    for (int step = 1; step <= steps; ++step) {
        pause(msPerStep);
        QList<QPointF> points;
        // Each position is worked out from the start and not from the previous one, so rounding
        // does not add up and the last step lands on the full offset. An offset of 100 in 4 steps
        // gives 25, 50, 75 and 100. All fingers shift alike and keep their distance.
        for (const QPointF &start : starts)
            points.append(start + offset * (double(step) / steps));
        if (!touch(TouchType::Move, points))
            return false;
    }
    return true;
}

bool HeadlessBrowser::insertText(const QString &text)
{
    // The text goes in as a whole, as from an input method, without key events for its characters;
    // pressKey() is there for those.
    call(QStringLiteral("Input.insertText"), {{QStringLiteral("text"), text}});
    return m_lastError.isEmpty();
}

bool HeadlessBrowser::pressKey(const QString &key)
{
    struct Key
    {
        const char *name;
        int virtualKey;
        const char *text;
    };
    static const Key keys[] = {
        {"Enter", 13, "\r"}, {"Backspace", 8, ""},   {"Tab", 9, ""},
        {"Escape", 27, ""},  {"Delete", 46, ""},     {"ArrowLeft", 37, ""},
        {"ArrowUp", 38, ""}, {"ArrowRight", 39, ""}, {"ArrowDown", 40, ""},
    };
    for (const Key &k : keys) {
        if (key != QLatin1String(k.name))
            continue;
        const QString text = QString::fromLatin1(k.text);
        // Only a key that produces text is sent as keyDown, with that text; in this table it is
        // Enter with its "\r". The others go as rawKeyDown, which types nothing.
        QJsonObject down{{QStringLiteral("type"), text.isEmpty() ? QStringLiteral("rawKeyDown")
                                                                 : QStringLiteral("keyDown")},
                         {QStringLiteral("key"), key},
                         {QStringLiteral("code"), key},
                         {QStringLiteral("windowsVirtualKeyCode"), k.virtualKey}};
        if (!text.isEmpty())
            down.insert(QStringLiteral("text"), text);
        call(QStringLiteral("Input.dispatchKeyEvent"), down);
        if (!m_lastError.isEmpty())
            return false;
        // The same object serves for the release: insert() replaces the type, and the text goes,
        // as it belongs to the press alone.
        down.insert(QStringLiteral("type"), QStringLiteral("keyUp"));
        down.remove(QStringLiteral("text"));
        call(QStringLiteral("Input.dispatchKeyEvent"), down);
        return m_lastError.isEmpty();
    }
    m_lastError = QLatin1String("pressKey: no such key: ") + key;
    return false;
}

QImage HeadlessBrowser::screenshot()
{
    const QJsonObject result = call(QStringLiteral("Page.captureScreenshot"),
                                    {{QStringLiteral("format"), QStringLiteral("png")}});
    if (!m_lastError.isEmpty())
        return {};
    const QImage image = QImage::fromData(
        QByteArray::fromBase64(result.value(QLatin1String("data")).toString().toLatin1()), "PNG");
    // Data that does not decode returns a null image too, so m_lastError is set to give this case
    // a reason as well.
    if (image.isNull())
        m_lastError = QStringLiteral("Page.captureScreenshot: not a PNG");
    return image;
}

void HeadlessBrowser::pause(int ms)
{
    if (ms <= 0)
        return;
    // Waits without blocking the thread: socket messages, process notices and other timers are
    // still handled in the meantime.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
