/*
 * Carries the link over a QBluetoothSocket and translates its signals into those of RfcommLink.
 * m_connected divides the two phases: errors before the connection become failed(), and a
 * disconnect after it becomes closedByPeer(). close() removes the handlers for good, so one object
 * serves one connection.
 */
#include "QtRfcommLink.h"

#include <QBluetoothServiceInfo>
#include <QBluetoothSocket>

RfcommLink *RfcommLink::create(const QBluetoothAddress &localAdapter, QObject *parent)
{
    return new QtRfcommLink(localAdapter, parent);
}

QtRfcommLink::QtRfcommLink(const QBluetoothAddress &localAdapter, QObject *parent)
    : RfcommLink(parent), m_localAdapter(localAdapter),
      m_socket(new QBluetoothSocket(QBluetoothServiceInfo::RfcommProtocol, this))
{
    connect(m_socket, &QBluetoothSocket::connected, this, [this] {
        m_connected = true;
        emit connected();
    });
    // Errors after the connection are not passed on here; the end of the link is reported through
    // disconnected.
    connect(m_socket, &QBluetoothSocket::errorOccurred, this, [this] {
        if (!m_connected)
            emit failed(m_socket->errorString());
    });
    connect(m_socket, &QBluetoothSocket::disconnected, this, [this] {
        if (m_connected)
            emit closedByPeer();
    });
}

void QtRfcommLink::open(const QBluetoothServiceInfo &service)
{
    // Qt's socket offers no way to choose the adapter a link leaves from.
    if (!m_localAdapter.isNull()) {
        emit failed(QStringLiteral("this platform cannot choose the local adapter"));
        return;
    }
    m_socket->connectToService(service, QIODevice::ReadWrite);
}

// Not null from construction on, so the pointer does not show whether the link is up.
QIODevice *QtRfcommLink::device() const
{
    return m_socket;
}

void QtRfcommLink::close()
{
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->disconnectFromService();
}
