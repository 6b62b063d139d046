#pragma once

#include "AutostartStore.h"

// An XDG autostart entry: a desktop file in $XDG_CONFIG_HOME/autostart/ (or
// ~/.config/autostart/) that desktop sessions run at logon.
class XdgAutostartStore final : public AutostartStore
{
public:
    static constexpr auto fileName = "kelvo-remote-server.desktop";

    // `directory` is the autostart folder; tests point it at a temporary one.
    explicit XdgAutostartStore(const QString &directory = defaultDirectory());

    bool contains() const override;
    void enable(const QString &programPath) override;
    void disable() override;

    QString entryPath() const;
    static QString defaultDirectory();
    // The Exec= value that runs `programPath` with "--minimized", quoted and escaped by
    // the desktop-entry rules.
    static QString execValue(const QString &programPath);

private:
    QString m_directory;
};
