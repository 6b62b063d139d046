#pragma once

#include <QString>

// The desktop portal's bus name and object, and the interface that both the session and its
// clipboard call.
namespace PortalNames {

inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString clipboardInterface = QStringLiteral("org.freedesktop.portal.Clipboard");

} // namespace PortalNames
