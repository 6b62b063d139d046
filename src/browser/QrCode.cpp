#include "QrCode.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace {

struct QrCodeRelease
{
    void operator()(QRcode *code) const { QRcode_free(code); }
};

} // namespace

QImage QrCode::render(const QByteArray &text, int moduleSize, int quietModules)
{
    // The encoder reads a C string: a NUL would silently cut the text short.
    if (text.isEmpty() || text.contains('\0') || moduleSize < 1 || quietModules < 0 ||
        moduleSize > maxSide || quietModules > maxSide)
        return {};
    // Case-sensitive 8-bit text: the secret in the address is base64, where case matters.
    const std::unique_ptr<QRcode, QrCodeRelease> code(
        QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code)
        return {};

    const qint64 side = (qint64(code->width) + 2 * qint64(quietModules)) * moduleSize;
    if (side > maxSide)
        return {};
    QImage image(static_cast<int>(side), static_cast<int>(side), QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    image.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each module is its colour; the others say what part of the symbol it is.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            const int left = (quietModules + x) * moduleSize;
            const int top = (quietModules + y) * moduleSize;
            for (int row = top; row < top + moduleSize; ++row)
                std::fill_n(image.scanLine(row) + left, moduleSize, uchar(0));
        }
    }
    return image;
}
