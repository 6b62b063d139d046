/*
 * Supplies the Windows sink, which opens no connection and needs no fallback.
 */
#include "PlatformInputSink.h"

#include "WindowsInputSink.h"

std::unique_ptr<InputSink> createPlatformInputSink()
{
    return std::make_unique<WindowsInputSink>();
}
