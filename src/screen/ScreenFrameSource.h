#pragma once

#include "FrameEncoder.h"
#include "FrameSource.h"
#include "ScreenGrabber.h"

#include <QImage>
#include <QRect>
#include <memory>

// Frames of the primary screen: grabs it scaled into the profile's box, encodes the picture
// as JPEG and wraps it as a screen frame. The image is kept between ticks and only
// re-created when the output size changes.
class ScreenFrameSource : public FrameSource
{
public:
    explicit ScreenFrameSource(std::unique_ptr<ScreenGrabber> grabber);
    QByteArray nextFrame(int streamProfile) override;

    // The physical rectangle a tick grabs: the primary screen, or the grabber's whole
    // desktop when the toolkit has no screen or the grabber sees a picture of its own.
    QRect sourceRect() const;

private:
    std::unique_ptr<ScreenGrabber> m_grabber;
    FrameEncoder m_encoder;
    QImage m_image;
};
