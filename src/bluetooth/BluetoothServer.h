#pragma once

#include "LinkProvider.h"

#include <QString>

#include <memory>

class BluetoothListener;
class BluetoothPhoneLink;
class BluetoothStack;
class ThrottledWarning;

// The phone's Bluetooth way in: makes the adapter discoverable, listens on the Serial Port
// service, and holds one phone at a time.
class BluetoothServer : public LinkProvider
{
    Q_OBJECT

public:
    // Connections that have not yet spoken, held at once; past that the oldest is let go.
    static constexpr int maxArrivals = 4;

    // On the platform's stack: Qt Bluetooth, or none where the toolkit lacks it.
    explicit BluetoothServer(QObject *parent = nullptr);
    // On the given stack; tests pass one built on loopback TCP sockets.
    explicit BluetoothServer(std::unique_ptr<BluetoothStack> stack, QObject *parent = nullptr);
    ~BluetoothServer() override;

    bool startServer() override;
    void stopServer() override;
    // How long a new connection may stay without a complete line (10 s unless a test says so).
    void setFirstLineTimeout(int ms) { firstLineTimeoutMs = ms; }

signals:
    void displayBluetoothID(const QString &idText);

protected:
    void arrivalCrowdedOut(PhoneLink *oldest) override;

private slots:
    void onNewConnection();

private:
    std::unique_ptr<BluetoothStack> stack;
    BluetoothListener *server = nullptr;
    int firstLineTimeoutMs;
    // What peers can make the server say over and over is said once, then counted.
    ThrottledWarning *overlongWarning;
    ThrottledWarning *notAPhoneWarning;
};
