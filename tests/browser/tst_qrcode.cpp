/*
 * Compares the images made by QrCode::render() with the symbol that libqrencode builds for the
 * same text. The image is read back module by module through moduleColour(), which also notices
 * modules that are blurred or out of place, and isFinder() builds on it to recognise the corner
 * patterns. Further tests check that the symbol grows with the text up to the largest version, and
 * that input which cannot be drawn gives a null image.
 */
#include "QrCode.h"

#include <QTest>

#include <qrencode.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

const QByteArray
    pairingAddress("https://192.0.2.7:8443/#q7Vd0m1ZbU2x-Jc9_rT4aWk3LsQe8YfHnGpXoR5iN6E");

// The colour of module (x, y) of the symbol, 0 or 255; -1 when its pixels are not all alike.
int moduleColour(const QImage &image, int moduleSize, int quiet, int x, int y)
{
    // The quiet zone is counted in modules, not pixels: with 4 of them at 6 pixels each, module
    // (0, 0) begins at pixel 24.
    const int left = (quiet + x) * moduleSize;
    const int top = (quiet + y) * moduleSize;
    // Pixels are read as single bytes, which is right only for an 8-bit format. The caller checks
    // for Format_Grayscale8 before it comes here.
    const int colour = image.constScanLine(top)[left];
    for (int row = top; row < top + moduleSize; ++row) {
        for (int column = left; column < left + moduleSize; ++column) {
            if (image.constScanLine(row)[column] != colour)
                return -1;
        }
    }
    return colour == 0 || colour == 255 ? colour : -1;
}

// A finder pattern whose top-left module is (x0, y0): a dark ring, a light ring, a dark core.
bool isFinder(const QImage &image, int moduleSize, int quiet, int x0, int y0)
{
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            // The distance from the centre (3, 3), by the larger of the two offsets, gives square
            // rings: 3 is the outer dark ring, 2 the light one, 1 and 0 the dark core. Module (1,
            // 3) has distance 2 and must be light.
            const int ring = std::max(std::abs(x - 3), std::abs(y - 3));
            const int expected = ring == 2 ? 255 : 0;
            if (moduleColour(image, moduleSize, quiet, x0 + x, y0 + y) != expected)
                return false;
        }
    }
    return true;
}

// The encoder allocates the symbol itself, so it has to go back through QRcode_free() and not
// delete.
struct QrRelease
{
    void operator()(QRcode *code) const { QRcode_free(code); }
};

} // namespace

class TestQrCode : public QObject
{
    Q_OBJECT

private slots:
    void render_symbolOfTheEncoder_data();
    void render_symbolOfTheEncoder();
    void render_longerTextMakesALargerSymbol();
    void render_nothingToShow_data();
    void render_nothingToShow();
};

void TestQrCode::render_symbolOfTheEncoder_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("moduleSize");
    QTest::addColumn<int>("quiet");

    QTest::newRow("pairing address, defaults") << pairingAddress << 6 << 4;
    QTest::newRow("one pixel a module, no quiet zone") << QByteArray("A") << 1 << 0;
    QTest::newRow("IPv6 address") << QByteArray("https://[2001:db8::5]:8443/#AbC-_") << 3 << 2;
    QTest::newRow("long text") << QByteArray(600, 'x') << 2 << 4;
}

// Checked against the encoder's own matrix, module by module, and for what every QR symbol has:
// three finders in the right corners, the timing rows between them and a white margin.
void TestQrCode::render_symbolOfTheEncoder()
{
    QFETCH(QByteArray, text);
    QFETCH(int, moduleSize);
    QFETCH(int, quiet);

    // The row with 6 and 4 goes through the short call, which checks the default arguments too. If
    // those defaults change, this condition and that row must change with them.
    const QImage image = moduleSize == 6 && quiet == 4 ? QrCode::render(text)
                                                       : QrCode::render(text, moduleSize, quiet);
    QVERIFY(!image.isNull());
    QCOMPARE(image.format(), QImage::Format_Grayscale8);

    // Version 0 asks for the smallest symbol that fits. Level, mode and case sensitivity must be
    // the ones render() uses, or the two matrices differ although both are valid.
    const std::unique_ptr<QRcode, QrRelease> code(
        QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    QVERIFY(code);
    const int modules = code->width;
    QCOMPARE(image.width(), (modules + 2 * quiet) * moduleSize);
    QCOMPARE(image.height(), image.width());
    // A symbol of version v is 17 + 4 * v modules wide, from 21 for version 1 to 177 for version
    // 40.
    QCOMPARE((modules - 17) % 4, 0);

    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit of a module's byte tells dark from light; the other bits are the
            // encoder's own marks and must be masked off.
            const int expected = (code->data[y * modules + x] & 1) ? 0 : 255;
            QCOMPARE(moduleColour(image, moduleSize, quiet, x, y), expected);
        }
    }

    QVERIFY(isFinder(image, moduleSize, quiet, 0, 0));
    QVERIFY(isFinder(image, moduleSize, quiet, modules - 7, 0));
    QVERIFY(isFinder(image, moduleSize, quiet, 0, modules - 7));
    // The lower right corner has no finder, so an image that was turned or mirrored is caught
    // here.
    QVERIFY(!isFinder(image, moduleSize, quiet, modules - 7, modules - 7));
    for (int i = 0; i < 8; ++i) {
        // The separators: light modules along the finders' inner sides.
        QCOMPARE(moduleColour(image, moduleSize, quiet, 7, i), 255);
        QCOMPARE(moduleColour(image, moduleSize, quiet, i, 7), 255);
        QCOMPARE(moduleColour(image, moduleSize, quiet, modules - 8, i), 255);
        QCOMPARE(moduleColour(image, moduleSize, quiet, i, modules - 8), 255);
    }
    // The timing lines run between the separators and are dark at even positions. In a symbol 21
    // modules wide, i goes from 8 to 12: dark, light, dark, light, dark.
    for (int i = 8; i < modules - 8; ++i) {
        const int expected = i % 2 == 0 ? 0 : 255;
        QCOMPARE(moduleColour(image, moduleSize, quiet, i, 6), expected);
        QCOMPARE(moduleColour(image, moduleSize, quiet, 6, i), expected);
    }

    // Without a quiet zone the margin is 0 and no pixel counts as part of it, so the loop then
    // checks nothing.
    const int margin = quiet * moduleSize;
    for (int y = 0; y < image.height(); ++y) {
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const bool inMargin = x < margin || y < margin || x >= image.width() - margin ||
                                  y >= image.height() - margin;
            if (inMargin && line[x] != 255)
                QFAIL(qPrintable(QStringLiteral("margin not white at %1,%2").arg(x).arg(y)));
        }
    }
}

void TestQrCode::render_longerTextMakesALargerSymbol()
{
    // At one pixel a module and no margin, the width of the image is the number of modules.
    const QImage small = QrCode::render("A", 1, 0);
    const QImage address = QrCode::render(pairingAddress, 1, 0);
    const QImage large = QrCode::render(QByteArray(1000, 'x'), 1, 0);
    QCOMPARE(small.width(), 21);
    QVERIFY(address.width() > small.width());
    QVERIFY(large.width() > address.width());
    // Version 40 at level M, full to the last byte.
    QCOMPARE(QrCode::render(QByteArray(2331, 'x'), 1, 0).width(), 177);
}

void TestQrCode::render_nothingToShow_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("moduleSize");
    QTest::addColumn<int>("quiet");

    // Version 40 at level M holds 2331 bytes.
    QTest::newRow("too long for any symbol") << QByteArray(2332, 'x') << 6 << 4;
    QTest::newRow("far too long") << QByteArray(100'000, 'x') << 6 << 4;
    QTest::newRow("empty") << QByteArray() << 6 << 4;
    // The length of 14 keeps the NUL and the "b" behind it. The encoder takes a C string and would
    // stop after twelve characters, giving a symbol that reads as a different text.
    QTest::newRow("holds a NUL") << QByteArray("https://x/#a\0b", 14) << 6 << 4;
    QTest::newRow("no pixels a module") << pairingAddress << 0 << 4;
    QTest::newRow("negative margin") << pairingAddress << 6 << -1;
    // Even the smallest symbol would be (21 + 2 * 4) * 1000 = 29'000 pixels wide here.
    QTest::newRow("larger than the largest image") << pairingAddress << 1000 << 4;
    // Twice this margin no longer fits an int, so the width cannot be worked out in that type. The
    // row expects a null image and not one of a wrapped size.
    QTest::newRow("margin overflowing") << pairingAddress << 6 << std::numeric_limits<int>::max();
}

void TestQrCode::render_nothingToShow()
{
    QFETCH(QByteArray, text);
    QFETCH(int, moduleSize);
    QFETCH(int, quiet);

    QVERIFY(QrCode::render(text, moduleSize, quiet).isNull());
}

// QImage works without a window system, so the test can run where there is no display.
QTEST_GUILESS_MAIN(TestQrCode)
#include "tst_qrcode.moc"
