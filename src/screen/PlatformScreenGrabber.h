#pragma once

#include "ScreenGrabber.h"

#include <memory>

// The grabber of the platform the program was built for (GDI on Windows, X11 elsewhere).
// Creating it opens nothing: the platform is reached on the first grab.
std::unique_ptr<ScreenGrabber> createPlatformScreenGrabber();
