#include "PhoneLink.h"

PhoneLink::PhoneLink(Kind kind, QString peer, QObject *parent)
    : QObject(parent), m_kind(kind), m_peer(std::move(peer))
{
    m_heard.start();
}

bool PhoneLink::hasGoneSilent(std::chrono::milliseconds bound) const
{
    return m_heard.elapsed() >= bound.count() && sendingStalledFor(bound);
}

void PhoneLink::markClosed()
{
    if (m_closed)
        return;
    m_closed = true;
    emit closed();
}

QString PhoneLink::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Wifi:
        return QStringLiteral("Wi-Fi");
    case Kind::Bluetooth:
        return QStringLiteral("Bluetooth");
    case Kind::Browser:
        return QStringLiteral("Browser");
    }
    return {};
}
