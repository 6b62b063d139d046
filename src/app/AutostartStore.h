#pragma once

#include <QString>

#include <memory>

// The one persistent setting: whether the desktop session starts the program, minimised,
// at logon. Only the entry's presence counts; its content is never read back.
class AutostartStore
{
public:
    virtual ~AutostartStore() = default;
    virtual bool contains() const = 0;
    // Writes the entry anew for the executable at `programPath`, replacing any old one.
    virtual void enable(const QString &programPath) = 0;
    // Removes the entry; nothing happens when there is none.
    virtual void disable() = 0;
};

std::unique_ptr<AutostartStore> createPlatformAutostartStore();
