#pragma once

class LinkProvider;
class QObject;
class SettingsStore;

// The browser's way in where the build has one (an HTTPS page and its WebSocket), else null.
LinkProvider *createPlatformBrowserServer(SettingsStore &settings, QObject *parent);
