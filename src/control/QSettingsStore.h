#pragma once

#include "SettingsStore.h"

#include <QSettings>

// The user's settings file of the program (on Linux under $XDG_CONFIG_HOME/Kelvo Labs/, on
// Windows in the registry under HKEY_CURRENT_USER\Software\Kelvo Labs), written at once.
class QSettingsStore : public SettingsStore
{
public:
    QSettingsStore();

    QVariant value(const QString &key, const QVariant &fallback) const override;
    void setValue(const QString &key, const QVariant &value) override;

private:
    QSettings m_settings;
};
