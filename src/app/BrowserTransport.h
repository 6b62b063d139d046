#pragma once

#include "FrameSource.h"

class LinkProvider;
class QObject;
class QWidget;
class SettingsStore;

// The browser's way in where the build has one (an HTTPS page and its WebSocket), else null.
LinkProvider *createPlatformBrowserServer(SettingsStore &settings, FrameSourceFactory frameSources,
                                          QObject *parent);
// Shows how to connect a browser (the address, its QR code, the certificate's fingerprint) for
// the browser's way in `transport`; nothing where the build has none.
void showBrowserPairing(LinkProvider *transport, QWidget *parent);
