#include "BrowserTransport.h"

#include "BrowserPairingDialog.h"
#include "BrowserServer.h"
#include "SettingsKeys.h"

#include <QStandardPaths>

LinkProvider *createPlatformBrowserServer(SettingsStore &settings, FrameSourceFactory frameSources,
                                          QObject *parent)
{
    const int port = Settings::read(settings, Settings::browserPort);
    // Beside the settings: the certificate, its key and the pairing secret, the user's alone.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                              QStringLiteral("/browser");
    auto *server = new BrowserServer(port >= 0 && port < 65536 ? quint16(port) : quint16(8443),
                                     directory, parent);
    server->setFrameSourceFactory(std::move(frameSources));
    return server;
}

void showBrowserPairing(LinkProvider *transport, QWidget *parent)
{
    auto *server = qobject_cast<BrowserServer *>(transport);
    if (!server)
        return;
    BrowserPairingDialog dialog(*server, parent);
    dialog.exec();
}
