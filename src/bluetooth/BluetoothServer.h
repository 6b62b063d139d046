#pragma once

#include <QObject>
#include <QString>

#include <memory>

class BluetoothLink;
class BluetoothListener;
class BluetoothStack;

// The phone's Bluetooth way in: makes the adapter discoverable, listens on the Serial Port
// service, holds one phone's link and hands each of its command lines on.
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
    void sendMessage(const QString &message);
    void disconnectClient();

signals:
    void clientConnected();
    void clientDisconnected();
    void messageReceived(const QString &message);
    void displayBluetoothID(const QString &idText);

private slots:
    void onNewConnection();
    void onClientReadyRead();
    void onClientDisconnected();

private:
    void writeFarewell(BluetoothLink *link);
    void detach(BluetoothLink *link);

    std::unique_ptr<BluetoothStack> stack;
    BluetoothListener *server = nullptr;
    BluetoothLink *clientSocket = nullptr;
};
