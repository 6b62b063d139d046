/*
 * Tries X11 first and falls back to NullInputSink, so callers never get null.
 */
#include "PlatformInputSink.h"

#include "NullInputSink.h"
#include "X11InputSink.h"

#include <QDebug>

std::unique_ptr<InputSink> createPlatformInputSink()
{
    // A failed open() leaves no display connection behind.
    if (auto sink = X11InputSink::open())
        return sink;
    qWarning() << "No X display with the XTest extension: remote input is disabled";
    return std::make_unique<NullInputSink>();
}
