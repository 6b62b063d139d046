#pragma once

#include <QString>

// mutter's own remote-desktop and screen-cast D-Bus names, which the tests' portal and the
// reference clients call.
namespace MutterNames {

inline const QString remoteDesktopService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
inline const QString remoteDesktopSession =
    QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
inline const QString screenCastService = QStringLiteral("org.gnome.Mutter.ScreenCast");
inline const QString screenCastSession = QStringLiteral("org.gnome.Mutter.ScreenCast.Session");
inline const QString screenCastStream = QStringLiteral("org.gnome.Mutter.ScreenCast.Stream");

// mutter's cursor modes: 0 hidden, 1 embedded, 2 metadata.
constexpr quint32 mutterCursorHidden = 0;
constexpr quint32 mutterCursorEmbedded = 1;

} // namespace MutterNames
