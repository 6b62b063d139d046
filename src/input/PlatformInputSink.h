#pragma once

#include "InputSink.h"

#include <memory>

// The sink that injects into this platform's desktop: SendInput on Windows, XTest on X11.
// Never null; when the desktop cannot be reached it logs one warning and returns a sink that
// injects nothing.
std::unique_ptr<InputSink> createPlatformInputSink();
