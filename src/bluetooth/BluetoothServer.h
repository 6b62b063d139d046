#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class BluetoothListener;
class BluetoothPhoneLink;
class BluetoothStack;
class PhoneLink;
class ThrottledWarning;

// The phone's Bluetooth way in: makes the adapter discoverable, listens on the Serial Port
// service, and holds one phone at a time, handed out as a link (linkOpened). A connection becomes
// the phone only once its first line is a command; until then it holds no place.
class BluetoothServer : public QObject
{
    Q_OBJECT

public:
    // Connections that have not yet spoken, held at once; past that the oldest is let go.
    static constexpr int maxArrivals = 4;
    // Whether a phone that has just spoken may take the place of the one holding it; without
    // one, the holder always keeps it.
    using ReplacePolicy = std::function<bool(PhoneLink *holder, PhoneLink *newcomer)>;

    // On the platform's stack: Qt Bluetooth, or none where the toolkit lacks it.
    explicit BluetoothServer(QObject *parent = nullptr);
    // On the given stack; tests pass one built on loopback TCP sockets.
    explicit BluetoothServer(std::unique_ptr<BluetoothStack> stack, QObject *parent = nullptr);
    ~BluetoothServer() override;

    void startServer();
    void stopServer();
    // The phone's link while one is connected.
    PhoneLink *currentLink() const;
    void setReplacePolicy(ReplacePolicy policy) { replacePolicy = std::move(policy); }
    // How long a new connection may stay without a complete line (10 s unless a test says so).
    void setFirstLineTimeout(int ms) { firstLineTimeoutMs = ms; }

signals:
    void linkOpened(PhoneLink *link);
    void displayBluetoothID(const QString &idText);

private slots:
    void onNewConnection();

private:
    void onSpoke(BluetoothPhoneLink *link);
    void onLinkClosed(BluetoothPhoneLink *link);

    std::unique_ptr<BluetoothStack> stack;
    BluetoothListener *server = nullptr;
    QPointer<BluetoothPhoneLink> clientLink;
    // Connections not yet known to be phones, oldest first.
    std::vector<BluetoothPhoneLink *> arrivals;
    ReplacePolicy replacePolicy;
    int firstLineTimeoutMs;
    // What peers can make the server say over and over is said once, then counted.
    ThrottledWarning *duplicateWarning;
    ThrottledWarning *overlongWarning;
    ThrottledWarning *notAPhoneWarning;
};
