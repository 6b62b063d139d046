#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class BluetoothListener;
class BluetoothPhoneLink;
class BluetoothStack;
class PhoneLink;
class ThrottledWarning;

// The phone's Bluetooth way in: makes the adapter discoverable, listens on the Serial Port
// service, and holds one phone at a time, handed out as a link (linkOpened).
class BluetoothServer : public QObject
{
    Q_OBJECT

public:
    // On the platform's stack: Qt Bluetooth, or none where the toolkit lacks it.
    explicit BluetoothServer(QObject *parent = nullptr);
    // On the given stack; tests pass one built on loopback TCP sockets.
    explicit BluetoothServer(std::unique_ptr<BluetoothStack> stack, QObject *parent = nullptr);
    ~BluetoothServer() override;

    void startServer();
    void stopServer();
    // The phone's link while one is connected.
    PhoneLink *currentLink() const;

signals:
    void linkOpened(PhoneLink *link);
    void displayBluetoothID(const QString &idText);

private slots:
    void onNewConnection();

private:
    void onLinkClosed(BluetoothPhoneLink *link);

    std::unique_ptr<BluetoothStack> stack;
    BluetoothListener *server = nullptr;
    QPointer<BluetoothPhoneLink> clientLink;
    // What peers can make the server say over and over is said once, then counted.
    ThrottledWarning *duplicateWarning;
    ThrottledWarning *overlongWarning;
};
