// The Bluetooth way to the server, for builds with Qt Bluetooth.

#include "ClientRunner.h"

#include "BluetoothServiceFinder.h"
#include "RfcommLink.h"

#include <QBluetoothDeviceInfo>

bool ClientRunner::bluetoothAvailable()
{
    return true;
}

// The search comes first because the RFCOMM channel is known only from the service record; the
// link is opened from the serviceFound handler and then joins the common path in onConnected().
void ClientRunner::connectOverBluetooth()
{
    const QBluetoothAddress adapter(m_options.bluetoothAdapter);
    const QBluetoothAddress device(m_options.bluetoothDevice);
    auto *finder = new BluetoothServiceFinder(adapter, this);
    m_rfcomm = RfcommLink::create(adapter, this);
    connect(finder, &BluetoothServiceFinder::failed, this, [this](const QString &why) {
        print(QStringLiteral("error: %1").arg(why));
        finish(ConnectionFailed);
    });
    connect(finder, &BluetoothServiceFinder::serviceFound, this,
            [this](const QBluetoothServiceInfo &service) {
                // The connection timeout can end the run while the search is still going on, and a
                // late result must not open a link after that.
                if (m_finished)
                    return;
                print(QStringLiteral("service: %1 on RFCOMM channel %2")
                          .arg(service.serviceName())
                          .arg(service.serverChannel()));
                const QString peer = QStringLiteral("%1 RFCOMM channel %2")
                                         .arg(service.device().address().toString())
                                         .arg(service.serverChannel());
                // The handler is attached before open() so that the connected signal cannot be
                // missed, and it asks for the device only once the link is up.
                connect(m_rfcomm, &RfcommLink::connected, this,
                        [this, peer] { onConnected(m_rfcomm->device(), peer); });
                m_rfcomm->open(service);
            });
    connect(m_rfcomm, &RfcommLink::failed, this, [this](const QString &why) {
        print(QStringLiteral("error: %1").arg(why));
        finish(ConnectionFailed);
    });
    connect(m_rfcomm, &RfcommLink::closedByPeer, this, &ClientRunner::onLinkClosed);

    // One timeout covers both the search and the connecting, since m_link stays null through both.
    failConnectionAfterTimeout();
    print(QStringLiteral("search: Serial Port service on %1").arg(device.toString()));
    // find() can emit failed before it returns, so the handlers above must already be connected.
    finder->find(device);
}
