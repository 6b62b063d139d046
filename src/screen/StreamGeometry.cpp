#include "StreamGeometry.h"

StreamSettings streamSettingsFor(int streamProfile)
{
    if (streamProfile != 0)
        return {QSize(1920, 1080), 80, true};
    return {QSize(960, 540), 50, false};
}

QSize streamOutputSize(QSize source, QSize box)
{
    if (source.isEmpty() || box.isEmpty())
        return {};
    // Single precision on purpose: the phone app lays out the sizes this arithmetic gives,
    // and double precision can land one pixel away at a truncation boundary.
    const float aspect = static_cast<float>(source.width()) / static_cast<float>(source.height());
    const int height = static_cast<int>(static_cast<float>(box.width()) / aspect);
    if (height > box.height())
        return {static_cast<int>(static_cast<float>(box.height()) * aspect), box.height()};
    return {box.width(), height};
}

QRect physicalSourceRect(QRect logical, double devicePixelRatio)
{
    const auto scaled = [devicePixelRatio](int v) {
        return static_cast<int>(static_cast<double>(v) * devicePixelRatio);
    };
    return {scaled(logical.x()), scaled(logical.y()), scaled(logical.width()),
            scaled(logical.height())};
}
