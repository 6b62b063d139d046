// Which characters of a text are typed as keys, which are pasted and which are dropped, for a
// layout that has keys for ASCII only, with a clipboard, with a desktop that types any keysym
// itself, and with neither.

#include "TypingPlan.h"

#include <QTest>

Q_DECLARE_METATYPE(std::vector<TypingRun>)
Q_DECLARE_METATYPE(Unkeyed)

namespace {

bool asciiHasKey(char32_t codePoint)
{
    return codePoint >= 0x20 && codePoint < 0x7f;
}

TypingRun keys(const char32_t *text)
{
    return {TypingRun::Way::Keys, text};
}
TypingRun paste(const char32_t *text)
{
    return {TypingRun::Way::Paste, text};
}
TypingRun drop(const char32_t *text)
{
    return {TypingRun::Way::Drop, text};
}

QString describe(const std::vector<TypingRun> &runs)
{
    QStringList words;
    for (const TypingRun &run : runs) {
        const char *way = run.way == TypingRun::Way::Keys    ? "keys"
                          : run.way == TypingRun::Way::Paste ? "paste"
                                                             : "drop";
        words << QStringLiteral("%1(%2)").arg(
            QLatin1String(way), QString::fromUcs4(run.text.data(), qsizetype(run.text.size())));
    }
    return words.join(QLatin1Char(' '));
}

} // namespace

class TestTypingPlan : public QObject
{
    Q_OBJECT

private slots:
    void planTyping_runs_data();
    void planTyping_runs();
};

void TestTypingPlan::planTyping_runs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Unkeyed>("unkeyed");
    QTest::addColumn<std::vector<TypingRun>>("runs");

    QTest::newRow("empty") << QString() << Unkeyed::Paste << std::vector<TypingRun>{};
    QTest::newRow("all on the layout: keys only")
        << QStringLiteral("Hello, World 42!") << Unkeyed::Paste
        << std::vector<TypingRun>{keys(U"Hello, World 42!")};
    QTest::newRow("none on the layout: one paste")
        << QStringLiteral("\u65e5\u672c\u8a9e") << Unkeyed::Paste
        << std::vector<TypingRun>{paste(U"\u65e5\u672c\u8a9e")};
    QTest::newRow("a run between keys is one piece, in its place")
        << QStringLiteral("ab\u00e9\u00e8cd") << Unkeyed::Paste
        << std::vector<TypingRun>{keys(U"ab"), paste(U"\u00e9\u00e8"), keys(U"cd")};
    QTest::newRow("alternating") << QStringLiteral("\u00e9a\u00e8b\u00ea") << Unkeyed::Paste
                                 << std::vector<TypingRun>{paste(U"\u00e9"), keys(U"a"),
                                                           paste(U"\u00e8"), keys(U"b"),
                                                           paste(U"\u00ea")};
    QTest::newRow("a character beyond the basic plane")
        << (QStringLiteral("x") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("y"))
        << Unkeyed::Paste << std::vector<TypingRun>{keys(U"x"), paste(U"\U0001F600"), keys(U"y")};
    QTest::newRow("no clipboard: dropped in place, keys still typed")
        << QStringLiteral("ab\u00e9\u00e8cd\u00ea") << Unkeyed::Drop
        << std::vector<TypingRun>{keys(U"ab"), drop(U"\u00e9\u00e8"), keys(U"cd"), drop(U"\u00ea")};
    QTest::newRow("no clipboard, keys only: nothing dropped")
        << QStringLiteral("abc") << Unkeyed::Drop << std::vector<TypingRun>{keys(U"abc")};
    QTest::newRow("a desktop that types any keysym: all keys, in one run")
        << QStringLiteral("ab\u00e9\u65e5cd") << Unkeyed::Keysym
        << std::vector<TypingRun>{keys(U"ab\u00e9\u65e5cd")};
}

void TestTypingPlan::planTyping_runs()
{
    QFETCH(QString, text);
    QFETCH(Unkeyed, unkeyed);
    QFETCH(std::vector<TypingRun>, runs);
    const QList<uint> codePoints = text.toUcs4();
    const std::u32string ucs4(codePoints.begin(), codePoints.end());
    const std::vector<TypingRun> planned = planTyping(ucs4, asciiHasKey, unkeyed);
    QCOMPARE(describe(planned), describe(runs));
    QVERIFY(planned == runs);
}

QTEST_APPLESS_MAIN(TestTypingPlan)
#include "tst_typingplan.moc"
