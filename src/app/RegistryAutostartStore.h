/*
 * Turns autostart on and off through one named registry value: enable() writes it, disable()
 * removes it and contains() looks for it.
 */
#pragma once

#include "AutostartStore.h"

// The per-user "Run" key, reached through native-format settings.
class RegistryAutostartStore final : public AutostartStore
{
public:
    static constexpr auto runKey =
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr auto valueName = "KelvoRemoteServer";

    bool contains() const override;
    void enable(const QString &programPath) override;
    void disable() override;
};
