#include "DesktopBackend.h"

#include "PlatformDesktopBackend.h"

std::unique_ptr<DesktopBackend> DesktopBackend::create(QObject *parent)
{
    return std::make_unique<PlatformDesktopBackend>(parent);
}
