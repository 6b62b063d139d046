/*
 * Searches one remote device for a usable Serial Port record and reports the outcome as
 * serviceFound or failed. find() rejects an unusable adapter or device address before it starts
 * the agent; after that the agent's finished or errorOccurred signal closes the search. These
 * paths share m_done, which is not reset, so an object serves one search and another search needs
 * a new object.
 */
#include "BluetoothServiceFinder.h"

#include <QBluetoothServiceDiscoveryAgent>
#include <QBluetoothUuid>

BluetoothServiceFinder::BluetoothServiceFinder(const QBluetoothAddress &localAdapter,
                                               QObject *parent)
    : QObject(parent), m_agent(new QBluetoothServiceDiscoveryAgent(localAdapter, this))
{
    connect(m_agent, &QBluetoothServiceDiscoveryAgent::finished, this,
            &BluetoothServiceFinder::onFinished);
    connect(m_agent, &QBluetoothServiceDiscoveryAgent::errorOccurred, this,
            [this](QBluetoothServiceDiscoveryAgent::Error) {
                // The agent may signal both an error and finished for one search; the first to
                // arrive sets m_done and the later one is dropped.
                if (m_done)
                    return;
                m_done = true;
                emit failed(
                    QStringLiteral("service search failed: %1").arg(m_agent->errorString()));
            });
}

void BluetoothServiceFinder::find(const QBluetoothAddress &device)
{
    if (m_agent->error() != QBluetoothServiceDiscoveryAgent::NoError) {
        // An adapter address that names no local adapter is reported at construction.
        m_done = true;
        emit failed(QStringLiteral("service search failed: %1").arg(m_agent->errorString()));
        return;
    }
    if (!m_agent->setRemoteAddress(device)) {
        m_done = true;
        emit failed(QStringLiteral("cannot search %1 from this adapter").arg(device.toString()));
        return;
    }
    m_agent->setUuidFilter(QBluetoothUuid(QBluetoothUuid::ServiceClassUuid::SerialPort));
    // Only a full search reads the records themselves, and with them the RFCOMM channel.
    m_agent->start(QBluetoothServiceDiscoveryAgent::FullDiscovery);
}

std::optional<QBluetoothServiceInfo>
BluetoothServiceFinder::pickSerialPortService(const QList<QBluetoothServiceInfo> &records)
{
    const QBluetoothUuid serialPort(QBluetoothUuid::ServiceClassUuid::SerialPort);
    for (const QBluetoothServiceInfo &record : records) {
        // The agent already filters by this class, but the function is static and accepts whatever
        // list a caller passes, so it checks again.
        if (!record.serviceClassUuids().contains(serialPort))
            continue;
        if (record.socketProtocol() != QBluetoothServiceInfo::RfcommProtocol)
            continue;
        // A record without a channel yields -1 and fails the range test. Channels 0, 31 and 5, in
        // that order, select the record with 5.
        const int channel = record.serverChannel();
        if (channel >= 1 && channel <= 30)
            return record;
    }
    return std::nullopt;
}

void BluetoothServiceFinder::onFinished()
{
    if (m_done)
        return;
    m_done = true;
    const auto service = pickSerialPortService(m_agent->discoveredServices());
    if (service)
        emit serviceFound(*service);
    else
        emit failed(QStringLiteral("no Serial Port service with an RFCOMM channel on %1")
                        .arg(m_agent->remoteAddress().toString()));
}
