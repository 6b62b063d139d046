#pragma once

#include "Protocol.h"

#include <QString>
#include <QStringList>

#include <optional>

// What one run of the command-line client does, as chosen on its command line.
struct ClientOptions
{
    bool discover = false;
    QString discoverAddress; // empty: broadcast
    quint16 discoveryPort = Protocol::defaultDiscoveryPort;
    int discoverTimeoutMs = 2000;

    QString bluetoothDevice;  // non-empty: connect over Bluetooth RFCOMM instead of TCP
    QString bluetoothAdapter; // empty: the default adapter

    QString host;
    bool hostGiven = false;
    QString bindAddress; // empty: the system's choice
    quint16 port = Protocol::defaultCommandPort;
    bool portGiven = false;
    int connectTimeoutMs = 5000;
    bool hello = true;
    int handshakeTimeoutMs = 3000;

    std::optional<int> profile;
    bool stream = false;
    QStringList commands;
    bool readStdin = false;
    int delayMs = 0;

    QString saveFramesDir;
    int maxFrames = 0;
    double durationSeconds = 0;
    bool untilClosed = false;
    int lingerMs = 500;
    int readDelayMs = 0;

    // Whether anything is to be done over a connection (otherwise discovery alone is asked for).
    bool wantsConnection() const
    {
        return !discover || !bluetoothDevice.isEmpty() || hostGiven || portGiven ||
               !commands.isEmpty() || readStdin || stream || profile || maxFrames > 0 ||
               durationSeconds > 0 || untilClosed || readDelayMs > 0 || !saveFramesDir.isEmpty();
    }
};
