#include "QtBluetoothLink.h"

#include <QBluetoothAddress>
#include <QBluetoothSocket>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QSocketNotifier>
#include <QThread>

QtBluetoothLink::QtBluetoothLink(QBluetoothSocket *socket, QObject *parent)
    : BluetoothLink(parent), socket(socket)
{
    socket->setParent(this);
    connect(socket, &QBluetoothSocket::disconnected, this, &BluetoothLink::disconnected);
}

QIODevice *QtBluetoothLink::device() const
{
    return socket;
}

QString QtBluetoothLink::peerAddress() const
{
    return socket->peerAddress().toString();
}

void QtBluetoothLink::disconnectFromService()
{
    socket->disconnectFromService();
}

bool QtBluetoothLink::waitForBytesWritten(int msecs)
{
    // QBluetoothSocket has no blocking wait of its own (QIODevice's answers false at once), and on
    // BlueZ its buffered bytes only leave from the write notifier it owns, which needs the event
    // loop. The farewell is written while the loop is ending or already gone, so without this it
    // would be dropped by the close that follows. Activate that notifier here instead, bounded by
    // msecs and without running anyone else's events.
    const QDeadlineTimer deadline(msecs);
    while (socket->bytesToWrite() > 0 &&
           socket->state() == QBluetoothSocket::SocketState::ConnectedState) {
        bool activated = false;
        const auto notifiers = socket->findChildren<QSocketNotifier *>(Qt::FindDirectChildrenOnly);
        for (QSocketNotifier *notifier : notifiers) {
            if (notifier->type() != QSocketNotifier::Write || !notifier->isEnabled())
                continue;
            QEvent ready(QEvent::SockAct);
            QCoreApplication::sendEvent(notifier, &ready);
            activated = true;
        }
        if (!activated || deadline.hasExpired())
            break;
        if (socket->bytesToWrite() > 0)
            QThread::msleep(1); // the link's send buffer is full: let the radio drain it
    }
    return socket->bytesToWrite() == 0;
}
