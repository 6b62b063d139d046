#pragma once

#include <QRect>
#include <QSize>

// What one stream profile asks of a tick: the box the picture must fit, the JPEG quality
// and whether scaling averages (smooth) or drops pixels (cheap).
struct StreamSettings
{
    QSize box;
    int jpegQuality = 0;
    bool averaging = true;
};

// streamProfile 1 (or any non-zero value) is the high profile, 0 the low one.
StreamSettings streamSettingsFor(int streamProfile);

// The largest size inside `box` with the aspect ratio of `source`, in single precision and
// truncated (1366x768 gives 1920x1079).
// An empty size when `source` or `box` is empty.
QSize streamOutputSize(QSize source, QSize box);

// A screen's logical geometry in physical pixels: each coordinate times the device pixel
// ratio, truncated toward zero.
QRect physicalSourceRect(QRect logical, double devicePixelRatio);
