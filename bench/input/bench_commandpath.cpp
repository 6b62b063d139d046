// The command path without its transport: command lines run by the controller for a phone's
// link, as for every line from the phone, into a recording sink. Prints lines per
// second and the time per line for a realistic mix and for each kind of line on its own, next
// to parsing alone, so later changes can be compared within one run.

#include "CommandParser.h"
#include "FakePhoneLink.h"
#include "RecordingInputSink.h"
#include "RemoteController.h"

#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// What a phone sends in a session: mostly small relative moves, then clicks, wheel turns,
// keys and now and then a line of text.
QStringList realisticMix(int count)
{
    QRandomGenerator random(42);
    const QStringList keys{"KEY:ENTER", "KEY:BACKSPACE", "KEY:VOLUME_UP", "KEY:MEDIA_PLAY",
                           "KEY:a",     "KEY:LEFT",      "KEY:ESC"};
    const QStringList combos{"COMBO:CTRL+C", "COMBO:CTRL+V", "COMBO:ALT+TAB",
                             "COMBO:CTRL+SHIFT+ESC", "COMBO:WIN+D"};
    const QStringList texts{"TEXT:Hello there", "TEXT:see you at 5, ok?",
                            "TEXT:https://example.org/a/b?c=d",
                            QStringLiteral("TEXT:caf\u00e9 \u20ac3 \U0001F600")};
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int kind = random.bounded(100);
        if (kind < 70)
            lines << QStringLiteral("MOUSE:%1,%2")
                         .arg(random.bounded(-30, 31))
                         .arg(random.bounded(-30, 31));
        else if (kind < 74)
            lines << QStringLiteral("ABS:%1,%2")
                         .arg(random.generateDouble())
                         .arg(random.generateDouble());
        else if (kind < 82)
            lines << (random.bounded(4) == 0 ? "BTN:RIGHT" : "BTN:LEFT");
        else if (kind < 88)
            lines << QStringLiteral("SCROLL:%1").arg(random.bounded(2) ? 120 : -120);
        else if (kind < 93)
            lines << keys[random.bounded(keys.size())];
        else if (kind < 96)
            lines << combos[random.bounded(combos.size())];
        else
            lines << texts[random.bounded(texts.size())];
    }
    return lines;
}

struct Result
{
    double linesPerSecond = 0;
    double nanosecondsPerLine = 0;
    double recordsPerLine = 0;
};

// Runs the lines round after round for at least the given time; the sink is emptied after
// every round, so memory stays flat.
template <typename Work> Result measure(const QStringList &lines, Work work)
{
    RecordingInputSink sink;
    RemoteController controller(sink);
    FakePhoneLink phone;
    controller.attachLink(&phone);
    std::size_t records = 0;
    long long done = 0;
    const Clock::time_point start = Clock::now();
    Clock::duration elapsed{};
    do {
        for (const QString &line : lines)
            work(line, controller, phone);
        for (const auto &batch : sink.batches)
            records += batch.size();
        sink.batches.clear();
        sink.origins.clear();
        done += lines.size();
        elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(100));
    const double seconds = std::chrono::duration<double>(elapsed).count();
    return {done / seconds, seconds * 1e9 / done, double(records) / done};
}

// The two variants take turns, and each keeps its best round: on a shared machine the best
// is the figure least disturbed by other work.
void report(const char *name, const QStringList &lines)
{
    volatile std::size_t sink = 0;
    Result parseOnly;
    Result full;
    for (int round = 0; round < 7; ++round) {
        const Result p =
            measure(lines, [&sink](const QString &line, RemoteController &, FakePhoneLink &) {
                sink = sink + parseCommand(line).index();
            });
        const Result f =
            measure(lines, [](const QString &line, RemoteController &controller,
                              FakePhoneLink &phone) { controller.execute(&phone, line); });
        if (round == 0 || p.nanosecondsPerLine < parseOnly.nanosecondsPerLine)
            parseOnly = p;
        if (round == 0 || f.nanosecondsPerLine < full.nanosecondsPerLine)
            full = f;
    }
    std::printf("%-14s controller %10.0f lines/s %7.1f ns/line %5.2f records/line | "
                "parse only %10.0f lines/s %7.1f ns/line | build share %4.0f%%\n",
                name, full.linesPerSecond, full.nanosecondsPerLine, full.recordsPerLine,
                parseOnly.linesPerSecond, parseOnly.nanosecondsPerLine,
                100.0 * (full.nanosecondsPerLine - parseOnly.nanosecondsPerLine) /
                    full.nanosecondsPerLine);
}

QStringList repeat(const QString &line, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << line;
    return lines;
}

} // namespace

int main()
{
    std::printf("command path: lines run by the controller into a recording sink\n");
    report("mix", realisticMix(10000));
    report("relative move", repeat("MOUSE:10,-4", 10000));
    report("click", repeat("BTN:LEFT", 10000));
    report("named key", repeat("KEY:VOLUME_UP", 10000));
    report("combo", repeat("COMBO:CTRL+SHIFT+ESC", 10000));
    report("text 30 chars", repeat("TEXT:the quick brown fox jumps over", 10000));
    report("text 8 KiB", repeat("TEXT:" + QString(8192, QChar(u'x')), 50));
    return 0;
}
