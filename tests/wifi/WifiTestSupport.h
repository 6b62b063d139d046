#pragma once

#include "LogCapture.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

// Runs the event loop until done() holds, checking after every event, or until the timeout.
// For loops of many short exchanges: QTRY_* sleeps in steps of 50 ms whenever its first pass of
// the event loop does not settle the condition, which with Qt 6.8 is most of the time on
// loopback, and turned 1,200 connections into 72 s.
template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const QDeadlineTimer deadline(timeout);
    QTimer wake; // the blocking wait below returns at least this often
    wake.start(std::chrono::milliseconds(5));
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Collects everything a socket receives while the event loop runs.
class ReceivedBytes : public QObject
{
public:
    explicit ReceivedBytes(QIODevice *device) : m_device(device)
    {
        connect(device, &QIODevice::readyRead, this, [this] { data += m_device->readAll(); });
    }
    QByteArray data;

private:
    QIODevice *m_device;
};

// A TCP client on loopback; returns null when the connection could not be made.
inline std::unique_ptr<QTcpSocket> connectClient(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

// A phone on loopback that has spoken ("CLIENT_HELLO") and read its greeting, so that what
// arrives next is the test's own; null when either failed.
inline std::unique_ptr<QTcpSocket> connectGreetedPhone(quint16 port)
{
    auto socket = connectClient(port);
    if (!socket)
        return nullptr;
    socket->write("CLIENT_HELLO\n");
    // The server may run in this thread: its answer needs the event loop.
    QByteArray reply;
    (void)QTest::qWaitFor(
        [&] {
            reply += socket->read(13 - reply.size());
            return reply.size() == 13;
        },
        5000);
    if (reply != "SERVER_READY\n")
        return nullptr;
    return socket;
}

// A port that nothing listens on right now, found by letting the system pick one.
inline quint16 unusedTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}
