#pragma once

#include <string>

// Defines and deletes RandR monitors of an X server by hand, as `xrandr --setmonitor` and
// `--delmonitor` do: on one Xvfb screen this lays out monitors of different sizes, and plugs and
// unplugs them while clients watch. Kept apart from Qt so that Xlib's macros never meet Qt's
// headers. An empty display name means DISPLAY.

// A monitor `name` at (x, y) of width x height. With `takeOutput` it takes over the screen's
// first output, whose own whole-screen monitor then goes away.
bool setRandrMonitor(const std::string &displayName, const std::string &name, int x, int y,
                     int width, int height, bool primary, bool takeOutput);
bool deleteRandrMonitor(const std::string &displayName, const std::string &name);
