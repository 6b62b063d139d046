/*
 * Checks that scaling a picture in parts gives the same bytes as scaling it in one go with
 * scaleArgb. One test hands source rows to ArgbRowScaler band by band, as if they were still
 * arriving; another changes some source rows and rescales only the target rows that
 * targetRowsReading names. Both compare the output row by row with a whole-picture result, using
 * noise as the source so that a misplaced or stale row shows. A further test covers the calls
 * ArgbRowScaler must refuse.
 */
#include "ArgbScaler.h"

#include <QSize>
#include <QTest>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The same seed gives the same bytes on each run, so a failure can be repeated; different seeds
// give pictures that differ.
std::vector<std::uint8_t> noise(std::size_t bytes, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> pixels(bytes);
    for (std::uint8_t &byte : pixels)
        byte = static_cast<std::uint8_t>(random());
    return pixels;
}

} // namespace

class TestArgbScaler : public QObject
{
    Q_OBJECT

private slots:
    void rowScaler_bandByBand_matchesTheWholePicture_data();
    void rowScaler_bandByBand_matchesTheWholePicture();
    void rowScaler_anotherPictureMidway_isRefused();
    void changedRows_rescaledAlone_matchTheWholePicture_data();
    void changedRows_rescaledAlone_matchTheWholePicture();
};

void TestArgbScaler::rowScaler_bandByBand_matchesTheWholePicture_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<bool>("averaging");
    QTest::addColumn<int>("bandRows");
    // The screens and profiles the stream meets, odd sizes and bands, and enlarging.
    QTest::newRow("4K to 1080p, 2 MiB bands")
        << QSize(3840, 2160) << QSize(1920, 1080) << true << 136;
    QTest::newRow("4K to 540p") << QSize(3840, 2160) << QSize(960, 540) << true << 136;
    QTest::newRow("1440p to 1080p") << QSize(2560, 1440) << QSize(1920, 1080) << true << 204;
    QTest::newRow("1440p to 540p, dropping")
        << QSize(2560, 1440) << QSize(960, 540) << false << 204;
    QTest::newRow("odd sizes, odd bands") << QSize(1001, 777) << QSize(333, 259) << true << 37;
    QTest::newRow("a row at a time") << QSize(640, 360) << QSize(427, 240) << true << 1;
    QTest::newRow("enlarging") << QSize(1280, 720) << QSize(1920, 1080) << true << 91;
    // The band is taller than the source, so the loop cuts it to 181 rows and makes a single call.
    QTest::newRow("one band") << QSize(321, 181) << QSize(160, 90) << true << 1000;
}

void TestArgbScaler::rowScaler_bandByBand_matchesTheWholePicture()
{
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(bool, averaging);
    QFETCH(int, bandRows);
    // Four bytes per pixel and no padding between rows. The wide type also carries over to the row
    // offsets computed from it.
    const std::ptrdiff_t sourceLine = std::ptrdiff_t(source.width()) * 4;
    const std::ptrdiff_t targetLine = std::ptrdiff_t(target.width()) * 4;
    const std::vector<std::uint8_t> picture =
        noise(static_cast<std::size_t>(sourceLine * source.height()), 1);
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(targetLine * target.height()));
    QVERIFY(scaleArgb(picture.data(), sourceLine, source.width(), source.height(), whole.data(),
                      targetLine, target.width(), target.height(), averaging));

    // Rows not yet arrived hold other pixels: reading one of them changes the result.
    std::vector<std::uint8_t> arriving = noise(picture.size(), 2);
    std::vector<std::uint8_t> banded(whole.size());
    ArgbRowScaler scaler(banded.data(), targetLine, target.width(), target.height(), averaging);
    for (int top = 0; top < source.height(); top += bandRows) {
        // The last band may be shorter: 2160 rows in bands of 136 leave 120 for the sixteenth.
        const int rows = std::min(bandRows, source.height() - top);
        std::memcpy(arriving.data() + top * sourceLine, picture.data() + top * sourceLine,
                    static_cast<std::size_t>(rows * sourceLine));
        // The last argument is the number of rows present from the top, not the size of this band:
        // 136, then 272, and finally 2160 for a 4K source.
        QVERIFY(scaler.sourceRowsArrived(arriving.data(), sourceLine, source.width(),
                                         source.height(), top + rows));
    }
    QVERIFY(scaler.finished());
    for (int y = 0; y < target.height(); ++y) {
        if (std::memcmp(banded.data() + y * targetLine, whole.data() + y * targetLine,
                        static_cast<std::size_t>(targetLine)) != 0)
            QFAIL(qPrintable(QStringLiteral("output row %1 differs").arg(y)));
    }
}

void TestArgbScaler::rowScaler_anotherPictureMidway_isRefused()
{
    const QSize source(64, 64);
    std::vector<std::uint8_t> first = noise(64 * 64 * 4, 3);
    // Same content at another address: the refusal below shows that a picture is recognised by its
    // buffer, not by its pixels.
    std::vector<std::uint8_t> second = first;
    std::vector<std::uint8_t> output(32 * 32 * 4);
    ArgbRowScaler scaler(output.data(), 32 * 4, 32, 32, true);
    // Only 20 of 64 rows are announced, so the scaler is still midway when the other pictures are
    // offered.
    QVERIFY(scaler.sourceRowsArrived(first.data(), 64 * 4, 64, 64, 20));
    QVERIFY(!scaler.sourceRowsArrived(second.data(), 64 * 4, 64, 64, 64));
    // The buffer is the right one this time, but a height of 48 instead of 64 also makes it
    // another picture.
    QVERIFY(!scaler.sourceRowsArrived(first.data(), 64 * 4, 64, 48, 48));
    QVERIFY(!scaler.finished());
    // A target without width is refused on the first call, even though the complete source is
    // there.
    QVERIFY(!ArgbRowScaler(output.data(), 32 * 4, 0, 32, true)
                 .sourceRowsArrived(first.data(), 64 * 4, 64, 64, 64));
}

// The changed rows run from changedTop up to but not including changedBottom, so 999 and 1000 mean
// the single row 999.
void TestArgbScaler::changedRows_rescaledAlone_matchTheWholePicture_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<bool>("averaging");
    QTest::addColumn<int>("changedTop");
    QTest::addColumn<int>("changedBottom");
    QTest::newRow("4K to 1080p, a window")
        << QSize(3840, 2160) << QSize(1920, 1080) << true << 701 << 1333;
    QTest::newRow("4K to 1080p, one odd row")
        << QSize(3840, 2160) << QSize(1920, 1080) << true << 999 << 1000;
    QTest::newRow("1440p to 1080p, one row")
        << QSize(2560, 1440) << QSize(1920, 1080) << true << 500 << 501;
    QTest::newRow("1440p to 1080p, top edge")
        << QSize(2560, 1440) << QSize(1920, 1080) << true << 0 << 3;
    QTest::newRow("1440p to 1080p, bottom edge")
        << QSize(2560, 1440) << QSize(1920, 1080) << true << 1437 << 1440;
    QTest::newRow("odd sizes") << QSize(1001, 777) << QSize(333, 259) << true << 100 << 117;
    QTest::newRow("enlarging, one row")
        << QSize(1280, 720) << QSize(1920, 1080) << true << 361 << 362;
    // At seven times the height, source row 30 covers target rows 210 to 216, and blending with
    // neighbouring rows can carry the change further.
    QTest::newRow("enlarging a lot, one row")
        << QSize(100, 60) << QSize(700, 420) << true << 30 << 31;
    QTest::newRow("dropping, one row") << QSize(2560, 1440) << QSize(960, 540) << false << 3 << 4;
}

void TestArgbScaler::changedRows_rescaledAlone_matchTheWholePicture()
{
    // A picture scaled once, then some of its source rows drawn on: scaling again only the
    // target rows those rows reach gives what scaling the new picture whole gives.
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(bool, averaging);
    QFETCH(int, changedTop);
    QFETCH(int, changedBottom);
    const std::ptrdiff_t sourceLine = std::ptrdiff_t(source.width()) * 4;
    const std::ptrdiff_t targetLine = std::ptrdiff_t(target.width()) * 4;
    std::vector<std::uint8_t> picture =
        noise(static_cast<std::size_t>(sourceLine * source.height()), 4);
    std::vector<std::uint8_t> updated(static_cast<std::size_t>(targetLine * target.height()));
    // This fills the target with the old picture. Rows outside the later span keep these values,
    // so a span that is too narrow leaves stale rows for the final comparison to find.
    QVERIFY(scaleArgb(picture.data(), sourceLine, source.width(), source.height(), updated.data(),
                      targetLine, target.width(), target.height(), averaging));

    const std::vector<std::uint8_t> drawn =
        noise(static_cast<std::size_t>(sourceLine * (changedBottom - changedTop)), 5);
    std::memcpy(picture.data() + changedTop * sourceLine, drawn.data(), drawn.size());
    // The span is computed from the heights alone, without the averaging flag, so it has to
    // suffice for both ways of scaling.
    const RowSpans::Span rows =
        targetRowsReading(changedTop, changedBottom, source.height(), target.height());
    QVERIFY(rows.top < rows.bottom);
    // A few rows at most beyond those the change covers.
    const double scale = double(target.height()) / source.height();
    // Keeps the span from passing merely by covering the whole target. For one changed row from 4K
    // to 1080p the limit is 0.5 + 3 + 4 = 7.5, so at most 7 rows.
    QVERIFY(rows.bottom - rows.top <= (changedBottom - changedTop) * scale + 6 * scale + 4);
    // Takes the complete source and target with their full sizes; the span only selects which
    // target rows are written, in place.
    QVERIFY(scaleArgbRows(picture.data(), sourceLine, source.width(), source.height(),
                          updated.data(), targetLine, target.width(), target.height(), rows.top,
                          rows.bottom, averaging));

    std::vector<std::uint8_t> whole(updated.size());
    QVERIFY(scaleArgb(picture.data(), sourceLine, source.width(), source.height(), whole.data(),
                      targetLine, target.width(), target.height(), averaging));
    // Comparing row by row lets the failure name the first wrong row, to be set against the span
    // that was scaled.
    for (int y = 0; y < target.height(); ++y) {
        if (std::memcmp(updated.data() + y * targetLine, whole.data() + y * targetLine,
                        static_cast<std::size_t>(targetLine)) != 0)
            QFAIL(qPrintable(QStringLiteral("output row %1 differs; rows %2 to %3 were scaled")
                                 .arg(y)
                                 .arg(rows.top)
                                 .arg(rows.bottom)));
    }
}

QTEST_APPLESS_MAIN(TestArgbScaler)
#include "tst_argbscaler.moc"
