#pragma once

#include "DesktopBackend.h"

// The platform's own input sink and grabber, which share nothing: SendInput and GDI on
// Windows, XTest and MIT-SHM on X11 (or the sink that injects nothing, with its warning, when
// no X display can be reached).
class PlatformDesktopBackend : public DesktopBackend
{
    Q_OBJECT

public:
    explicit PlatformDesktopBackend(QObject *parent = nullptr);

    std::unique_ptr<InputSink> takeInputSink() override { return std::move(m_inputSink); }
    std::unique_ptr<ScreenGrabber> makeScreenGrabber() override;

private:
    std::unique_ptr<InputSink> m_inputSink;
};
