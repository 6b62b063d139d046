// Soak run of the built server: on a private 1920x1080 Xvfb display showing a desktop-like
// picture, the built client tool streams at the high profile while input lines go through it
// and their effect is timed on the X server. Midway the client reads slowly for a while, then
// vanishes (SIGKILL) and a new client takes over. Prints frames per second, input latency
// percentiles and the server's memory, and fails on a crash, a lost connection, lost input,
// a broken frame or memory that keeps growing.
//
//   soak_driver --server <KelvoRemoteServer> --client <remote-client> --seconds <n>
//               [--fixtures <folder>]

#include "ClientProcess.h"
#include "DesktopPicture.h"
#include "InputProbeLoop.h"
#include "ProcessStatus.h"
#include "ScreenAnimator.h"
#include "ServerProcess.h"
#include "X11Display.h"
#include "X11EventRecorder.h"
#include "XvfbServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Shared by the virtual display, the picture and the input loop's target mapping, which must agree
// or the pointer would not land where a round expects it.
const QSize screenSize(1920, 1080);

// Flushes after the line so that progress shows at once even when stdout is a pipe or a file.
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Runs the event loop until done() holds or the time is up; returns done().
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    // The condition and the deadline are polled together every 5 ms while events keep flowing, so
    // timers and process output are still served during a wait.
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    check.start();
    loop.exec();
    // Asked once more after the loop, so a condition that came true just as the time ran out still
    // counts as met.
    return done();
}

// A wait whose condition never holds, so it lasts the full time but, unlike a sleep, keeps the
// event loop running.
void spin(int ms)
{
    waitFor([] { return false; }, ms);
}

// Nearest-rank percentile of sorted values.
double percentile(const QList<double> &sorted, double p)
{
    if (sorted.isEmpty())
        return 0;
    // With 10 values, p95 gives a rank of ceil(9.5) = 10, so index 9, the largest. The clamp keeps
    // a rank of 0 from becoming index -1.
    const auto rank = qsizetype(std::ceil(p / 100.0 * double(sorted.size())));
    return sorted.at(std::clamp<qsizetype>(rank - 1, 0, sorted.size() - 1));
}

// Takes a copy, so the caller's order survives the sort. An even count yields the upper of the two
// middle values: four values give index 2.
qint64 median(QList<qint64> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double megabytes(qint64 kib)
{
    return double(kib) / 1024.0;
}

// A failed check is printed and counted but does not stop the run, so one run can report several
// failures. The failure count later decides the exit code.
class Verdicts
{
public:
    void check(bool ok, const QString &what)
    {
        say(QStringLiteral("%1: %2").arg(ok ? QStringLiteral("PASS") : QStringLiteral("FAIL"),
                                         what));
        ++(ok ? m_passed : m_failed);
    }
    int passed() const { return m_passed; }
    int failed() const { return m_failed; }

private:
    int m_passed = 0;
    int m_failed = 0;
};

// Frames a client received over one phase of the run.
struct StreamPhase
{
    // The counters start at minus the client's totals and end() adds the totals of that moment,
    // which leaves the difference. A client at 120 frames starts the phase at -120, and if it ends
    // at 500 the phase holds 380.
    StreamPhase(QString phaseName, const ClientProcess &client, qint64 nowMs)
        : name(std::move(phaseName)), startMs(nowMs), frames(-client.frames()),
          bytes(-client.frameBytes())
    {}
    void end(const ClientProcess &client, qint64 nowMs)
    {
        endMs = nowMs;
        frames += client.frames();
        bytes += client.frameBytes();
    }

    QString name;
    qint64 startMs = 0;
    qint64 endMs = 0;
    int frames = 0; // the client's count at the start subtracted
    qint64 bytes = 0;

    // Valid after end(), since the rates divide by the time between startMs and endMs.
    QString describe() const
    {
        const double seconds = double(endMs - startMs) / 1000.0;
        return QStringLiteral("%1: %2 s, %3 frames, %4 frames/s, %5 MB/s")
            .arg(name)
            .arg(seconds, 0, 'f', 1)
            .arg(frames)
            .arg(frames / seconds, 0, 'f', 1)
            .arg(double(bytes) / seconds / 1e6, 0, 'f', 1);
    }
};

class SoakRun
{
public:
    SoakRun(QString server, QString client, int seconds, QString fixtures)
        : m_serverBinary(std::move(server)), m_clientBinary(std::move(client)), m_seconds(seconds),
          m_fixtures(std::move(fixtures))
    {}

    // Returns 0 when the checks passed, 1 when one failed, and 2 when the display, the ports or
    // the server could not be made ready and nothing was measured.
    int run();

private:
    int finish();
    bool setUpDisplay();
    std::unique_ptr<ClientProcess> connectStreamingClient(const QString &name);
    StreamPhase streamWithInput(ClientProcess &client, const QString &name, int ms);
    StreamPhase readSlowly(ClientProcess &client, int ms);
    void pauseInput();
    bool serverAlive(const QString &when);
    void sampleMemory();
    void reportMemory();
    void reportLatency();

    QString m_serverBinary;
    QString m_clientBinary;
    int m_seconds;
    QString m_fixtures;

    // Members are destroyed in reverse order, so the virtual display goes last, after the objects
    // that draw on it, and m_input goes before the m_pointer it refers to.
    XvfbServer m_xvfb{screenSize.width(), screenSize.height()};
    std::unique_ptr<X11Display> m_pointer;
    // A corner of the screen that keeps changing, as a clock or a video would, so that the
    // stream has a new frame for every tick even while no input moves the pointer. The top
    // right: the server's own window (shown, as there is no notification area) is top left.
    std::unique_ptr<ScreenAnimator> m_animator;
    X11EventRecorder m_recorder;
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<InputProbeLoop> m_input;
    Verdicts m_verdicts;
    QElapsedTimer m_clock;
    QTimer m_memoryTimer;
    QList<std::pair<qint64, qint64>> m_resident; // (ms since start, KiB)
    // Set at the first sign that the server has gone, so that its end is described once although
    // several later checks ask again.
    bool m_serverLost = false;
};

bool SoakRun::setUpDisplay()
{
    // The virtual display has to be up before the picture is painted and the other X objects are
    // made, as they connect to it.
    if (!m_xvfb.startAndExport()) {
        say(QStringLiteral("error: Xvfb did not start"));
        return false;
    }
    const QImage picture = desktopPicture(screenSize, m_fixtures);
    if (!showOnRoot(picture)) {
        say(QStringLiteral("error: no desktop picture of %1x%2 in %3, or the root window could "
                           "not be painted")
                .arg(screenSize.width())
                .arg(screenSize.height())
                .arg(m_fixtures));
        return false;
    }
    // Spans x 1500 to 1820 and y 60 to 240, clear of the recorder window, which begins at y 940.
    m_animator = std::make_unique<ScreenAnimator>(QRect(1500, 60, 320, 180));
    m_animator->start();
    m_pointer = std::make_unique<X11Display>();
    // A small window in a corner holds the focus and records the keys, as an editor would.
    if (!m_animator->isOpen() || !m_pointer->isOpen() ||
        !m_recorder.start(nullptr, 1560, 940, 320, 120)) {
        say(QStringLiteral("error: could not open the display"));
        return false;
    }
    say(QStringLiteral("display %1, %2x%3, picture from %4")
            .arg(QString::fromStdString(m_xvfb.displayName()))
            .arg(screenSize.width())
            .arg(screenSize.height())
            .arg(m_fixtures));
    return true;
}

std::unique_ptr<ClientProcess> SoakRun::connectStreamingClient(const QString &name)
{
    // The old client's close may still be on its way to the server, which refuses a second
    // client until then: a few attempts, each ending at once when refused.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        auto client = std::make_unique<ClientProcess>(m_clientBinary);
        if (!client->start({"--profile", "1", "--stream", "--stdin", "--until-closed"}))
            return nullptr;
        // Ends at the first frame or when the client exits. A frame shows that the whole path
        // works, which a running process alone would not.
        waitFor([&] { return client->frames() > 0 || !client->isRunning(); }, 20000);
        if (client->frames() > 0) {
            say(QStringLiteral("%1: connected, streaming (attempt %2)").arg(name).arg(attempt));
            return client;
        }
        // Lets the failed client finish, so that the output printed next holds its reason for
        // ending.
        client->waitForFinished(5000);
        say(QStringLiteral("%1: attempt %2 failed: %3")
                .arg(name)
                .arg(attempt)
                .arg(client->lines().join(QStringLiteral(" | "))));
        // The pause grows with the attempts, from 200 ms to 1000 ms, to give the server time to
        // notice that the old client is gone.
        spin(200 * attempt);
    }
    return nullptr;
}

StreamPhase SoakRun::streamWithInput(ClientProcess &client, const QString &name, int ms)
{
    StreamPhase phase(name, client, m_clock.elapsed());
    m_input->setClient(&client);
    // The timeout is the normal end of a phase. The condition becomes true early when the client
    // or the server has died, which the caller's checks then report.
    waitFor([&] { return !client.isRunning() || !m_server->isRunning(); }, ms);
    // Clears the loop's pointer to this client, which the caller may destroy later, and settles
    // the last round before the phase's totals are taken.
    pauseInput();
    phase.end(client, m_clock.elapsed());
    return phase;
}

StreamPhase SoakRun::readSlowly(ClientProcess &client, int ms)
{
    StreamPhase phase(QStringLiteral("client A, slow reader (stopped 250 ms of every 350 ms)"),
                      client, m_clock.elapsed());
    bool suspended = false;
    QTimer toggle;
    // The timer restarts itself with the length of the state just entered: 100 ms running, then
    // 250 ms stopped, so the client reads for 100 of every 350 ms. No input is sent meanwhile, so
    // these delays stay out of the latency figures.
    QObject::connect(&toggle, &QTimer::timeout, [&] {
        suspended = !suspended;
        client.setSuspended(suspended);
        toggle.start(suspended ? 250 : 100);
    });
    toggle.start(100);
    waitFor([&] { return !client.isRunning() || !m_server->isRunning(); }, ms);
    toggle.stop();
    // The phase can end while the client is stopped, and without this it would stay stopped and
    // the wait for new frames after it would fail.
    client.setSuspended(false);
    phase.end(client, m_clock.elapsed());
    return phase;
}

void SoakRun::pauseInput()
{
    m_input->setClient(nullptr);
    // Waits a second longer than the loop's own limit, so a round without effect is counted as
    // lost by the loop before this gives up.
    waitFor([&] { return !m_input->busy(); }, InputProbeLoop::lostAfterMs + 1000);
}

bool SoakRun::serverAlive(const QString &when)
{
    const bool alive = m_server->isRunning();
    if (!alive && !m_serverLost) {
        m_serverLost = true;
        say(QStringLiteral("the server ended %1: %2").arg(when, m_server->exitDescription()));
    }
    return alive;
}

void SoakRun::sampleMemory()
{
    const qint64 kib = ProcessStatus::residentKb(m_server->pid());
    // A reading of 0 or less is no measurement, and keeping it would pull the medians down.
    if (kib > 0)
        m_resident.append({m_clock.elapsed(), kib});
}

void SoakRun::reportMemory()
{
    QStringList series;
    qint64 nextMs = 0;
    // Thins the samples, taken every 250 ms, to one per 2 s: after one at 5000 ms, the next
    // printed is the first at 7000 ms or later.
    for (const auto &[ms, kib] : m_resident) {
        if (ms < nextMs)
            continue;
        series.append(QString::number(megabytes(kib), 'f', 0));
        nextMs = ms + 2000;
    }
    say(QStringLiteral("server RSS over time (MB, every 2 s): %1").arg(series.join(' ')));

    // Steady growth shows as the last third of the run sitting well above the first.
    QList<qint64> first;
    QList<qint64> last;
    if (!m_resident.isEmpty()) {
        // The thirds are cut by time, not by number of samples. With samples from 1000 to 61000
        // ms, the first third ends at 21000 and the last begins at 41000; what lies between is
        // ignored.
        const qint64 begin = m_resident.first().first;
        const qint64 span = m_resident.last().first - begin;
        for (const auto &[ms, kib] : m_resident) {
            if (ms - begin <= span / 3)
                first.append(kib);
            else if (ms - begin >= 2 * span / 3)
                last.append(kib);
        }
    }
    const qint64 firstMedian = median(first);
    const qint64 lastMedian = median(last);
    // Allows 16 MB or a fifth of the first median, whichever is more: a server at 60 MB may grow
    // by 16, one at 200 MB by 40. The fixed part keeps ordinary variation in a small server from
    // failing the run.
    const qint64 allowance = std::max<qint64>(16 * 1024, firstMedian / 5);
    // Too few samples fail the check rather than pass it: a single one lands in the first third
    // and leaves the last empty.
    m_verdicts.check(!first.isEmpty() && !last.isEmpty() && lastMedian <= firstMedian + allowance,
                     QStringLiteral("server memory does not keep growing: median RSS %1 MB in "
                                    "the first third, %2 MB in the last")
                         .arg(megabytes(firstMedian), 0, 'f', 1)
                         .arg(megabytes(lastMedian), 0, 'f', 1));
}

void SoakRun::reportLatency()
{
    QList<double> sorted = m_input->latenciesMs();
    std::sort(sorted.begin(), sorted.end());
    say(QStringLiteral("input latency (line written to the client until the pointer moved), "
                       "%1 rounds: p50 %2 ms, p95 %3 ms, p99 %4 ms, max %5 ms")
            .arg(sorted.size())
            .arg(percentile(sorted, 50), 0, 'f', 1)
            .arg(percentile(sorted, 95), 0, 'f', 1)
            .arg(percentile(sorted, 99), 0, 'f', 1)
            .arg(sorted.isEmpty() ? 0.0 : sorted.last(), 0, 'f', 1));
    // A run without a timed round fails as well, since no losses among no rounds would prove
    // nothing.
    m_verdicts.check(!sorted.isEmpty() && m_input->lostRounds() == 0,
                     QStringLiteral("every input round took effect (%1 lines sent, %2 lost)")
                         .arg(m_input->linesSent())
                         .arg(m_input->lostRounds()));
}

int SoakRun::run()
{
    m_clock.start();
    if (!setUpDisplay())
        return 2;
    // The server needs these ports, and a previous run may still hold them, so this waits up to
    // two minutes before giving up.
    if (!ServerProcess::waitForFreePorts(120000)) {
        say(QStringLiteral("error: ports 8080/8888 stay taken"));
        return 2;
    }
    m_server = std::make_unique<ServerProcess>(m_serverBinary);
    m_server->setQuiet(true);
    if (!m_server->start() || !m_server->waitUntilAnswering(30000)) {
        say(QStringLiteral("error: the server did not come up: %1")
                .arg(QString::fromUtf8(m_server->log())));
        return 2;
    }
    m_input = std::make_unique<InputProbeLoop>(*m_pointer, screenSize);
    // Connected here but started once client A streams, so that memory taken during startup does
    // not lower the first third's median.
    QObject::connect(&m_memoryTimer, &QTimer::timeout, [this] { sampleMemory(); });
    say(QStringLiteral("soak: %1 s, server pid %2").arg(m_seconds).arg(m_server->pid()));

    // A run of 60 s gives client A 27 s of streaming with input and 9 s of slow reading; client B
    // gets what is left.
    const int total = m_seconds * 1000;
    QList<StreamPhase> phases;

    // Phase 1: a phone streaming and typing.
    auto first = connectStreamingClient(QStringLiteral("client A"));
    m_verdicts.check(first != nullptr, QStringLiteral("client A connects and streams"));
    if (!first)
        return finish();
    m_memoryTimer.start(250);
    phases.append(
        streamWithInput(*first, QStringLiteral("client A, stream and input"), total * 45 / 100));
    // serverAlive() stands first in the condition so that it runs, and can report the server's
    // end, even when the client has gone too.
    m_verdicts.check(serverAlive(QStringLiteral("while client A streamed")) && first->isRunning() &&
                         !first->hasLine("closed: the server closed the connection"),
                     QStringLiteral("client A keeps its connection while streaming"));

    // Phase 2: the same phone reading slowly; then it must get whole frames again.
    phases.append(readSlowly(*first, total * 15 / 100));
    // Thirty more frames are asked for, as one or two could be left over from before the pause
    // rather than show a stream that flows again.
    const int framesAfterSlow = first->frames();
    const bool resumed =
        waitFor([&] { return first->frames() >= framesAfterSlow + 30 || !first->isRunning(); },
                20000) &&
        first->isRunning();
    m_verdicts.check(serverAlive(QStringLiteral("while client A read slowly")) && resumed,
                     QStringLiteral("frames flow again after the slow reading"));

    // Phase 3: the phone vanishes without closing, mid-stream; another one comes.
    const int framesBeforeKill = first->frames();
    // A fresh frame just before the kill shows that the server is still sending, so the connection
    // breaks in the middle of a stream and not in a quiet moment.
    waitFor([&] { return first->frames() > framesBeforeKill; }, 5000);
    m_verdicts.check(first->frames() > framesBeforeKill,
                     QStringLiteral("client A is mid-stream when it is killed"));
    // The process ends here but the object stays, because its frame and error counts are read with
    // the figures below.
    first->killHard();
    first->waitForFinished(5000);
    auto second = connectStreamingClient(QStringLiteral("client B"));
    m_verdicts.check(serverAlive(QStringLiteral("after client A vanished")) && second != nullptr,
                     QStringLiteral("a new client is accepted after one vanished"));
    if (second) {
        // The clock also counts setup and the waits between phases, so the rest can be short or
        // negative. Client B still gets a quarter of the run: with 50 of 60 s gone, 15 s instead
        // of 10.
        const qint64 left = total - m_clock.elapsed();
        phases.append(streamWithInput(*second, QStringLiteral("client B, stream and input"),
                                      int(std::max<qint64>(left, total / 4))));
        m_verdicts.check(serverAlive(QStringLiteral("while client B streamed")) &&
                             second->isRunning() &&
                             !second->hasLine("closed: the server closed the connection"),
                         QStringLiteral("client B keeps its connection while streaming"));
    }
    // Sampling ends before the server is told to stop, so that memory released on the way out does
    // not hide growth.
    m_memoryTimer.stop();

    // Figures.
    for (const StreamPhase &phase : phases)
        say(phase.describe());
    reportLatency();
    const int badFrames = first->badFrames() + (second ? second->badFrames() : 0);
    const QStringList errors = first->errors() + (second ? second->errors() : QStringList());
    m_verdicts.check(
        badFrames == 0 && errors.isEmpty(),
        QStringLiteral("every frame decodes, no protocol error (%1 bad, %2 errors%3)")
            .arg(badFrames)
            .arg(errors.size())
            .arg(errors.isEmpty() ? QString() : QStringLiteral(": ") + errors.first()));
    const QString expectedText = m_input->typedText();
    // Typed text is not timed by the rounds, so the last words may still be on their way.
    // Comparing the whole string catches missing, repeated and reordered characters alike.
    waitFor([&] { return QString::fromStdString(m_recorder.text()) == expectedText; }, 10000);
    m_verdicts.check(QString::fromStdString(m_recorder.text()) == expectedText,
                     QStringLiteral("the focused window got all %1 characters of text, in order")
                         .arg(expectedText.size()));
    // Has to be read while the server process exists, so it comes before terminate().
    const qint64 peak = ProcessStatus::peakResidentKb(m_server->pid());
    say(QStringLiteral("server peak resident memory (VmHWM): %1 MB")
            .arg(megabytes(peak), 0, 'f', 1));
    reportMemory();

    // The end, as a service manager ends it: the phone hears the farewell first.
    const bool serverWasUp = serverAlive(QStringLiteral("before the end"));
    // terminate() is skipped for a server that is already gone, and the check then fails.
    const bool exitedCleanly = serverWasUp && m_server->terminate();
    m_verdicts.check(exitedCleanly,
                     QStringLiteral("the server ends on SIGTERM with exit code 0 (%1)")
                         .arg(m_server->exitDescription()));
    if (second) {
        second->closeInput();
        // The client's output is searched after it has ended, so that the farewell and the close
        // are both there if they came.
        second->waitForFinished(10000);
        const auto farewell = second->indexOf(QStringLiteral("line: SERVER_DISCONNECT"));
        const auto closed =
            second->indexOf(QStringLiteral("closed: the server closed the connection"));
        // Both lines have to be present and in this order. A close that was not found has a
        // negative index, which fails the comparison just as a wrong order does.
        m_verdicts.check(farewell >= 0 && farewell < closed && second->exitCode() == 0,
                         QStringLiteral("client B reads SERVER_DISCONNECT before the close"));
    }

    return finish();
}

int SoakRun::finish()
{
    say(QStringLiteral("soak took %1 s").arg(double(m_clock.elapsed()) / 1000.0, 0, 'f', 1));
    say(QStringLiteral("%1 passed, %2 failed").arg(m_verdicts.passed()).arg(m_verdicts.failed()));
    return m_verdicts.failed() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Soak run of the built server."));
    parser.addHelpOption();
    parser.addOptions({
        {"server", "The built server.", "path"},
        {"client", "The built client tool.", "path"},
        {"seconds", "Length of the run (at least 10).", "n", "60"},
        {"fixtures", "Folder with desktop-1080p.png.", "folder",
         QStringLiteral(REMOTE_FIXTURES_DIR)},
    });
    parser.process(app);
    // Text that is not a number becomes 0 and is refused by the same test as a run that is too
    // short.
    const int seconds = parser.value("seconds").toInt();
    if (!parser.isSet("server") || !parser.isSet("client") || seconds < 10) {
        std::fprintf(stderr, "soak_driver: --server, --client and --seconds (>= 10) are needed\n");
        return 2;
    }
    // Declared after the application object, so its timers and processes are destroyed while that
    // still exists.
    SoakRun run(parser.value("server"), parser.value("client"), seconds, parser.value("fixtures"));
    return run.run();
}
