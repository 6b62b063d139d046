#pragma once

#include "AutostartStore.h"

// An XDG autostart entry: a desktop file in $XDG_CONFIG_HOME/autostart/ (or
// ~/.config/autostart/) that desktop sessions run at logon.
class XdgAutostartStore final : public AutostartStore
{
public:
    // Named after the application id, as the menu entry is, so that desktops match the two.
    static constexpr auto fileName = "com.kelvolabs.RemoteServer.desktop";
    // The name earlier versions wrote; still recognised, and removed when the entry changes.
    static constexpr auto legacyFileName = "kelvo-remote-server.desktop";

    // `directory` is the autostart folder; tests point it at a temporary one.
    explicit XdgAutostartStore(const QString &directory = defaultDirectory());

    bool contains() const override;
    void enable(const QString &programPath) override;
    void disable() override;

    QString entryPath() const;
    QString legacyEntryPath() const;
    static QString defaultDirectory();
    // The Exec= value that runs `programPath` with "--minimized", quoted and escaped by
    // the desktop-entry rules.
    static QString execValue(const QString &programPath);

private:
    QString m_directory;
};
