#include "BrowserTransport.h"

// This build has no TLS and WebSocket toolkit for the browser's way in.
LinkProvider *createPlatformBrowserServer(SettingsStore &, FrameSourceFactory, QObject *)
{
    return nullptr;
}

void showBrowserPairing(LinkProvider *, QWidget *) {}
