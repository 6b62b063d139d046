#include "PollingAddressWatch.h"

#include <QTimer>

PollingAddressWatch::PollingAddressWatch(QObject *parent)
    : AddressWatch(parent), m_timer(new QTimer(this)),
      m_last(PhoneAddress::served(PhoneAddress::readInterfaces()))
{
    connect(m_timer, &QTimer::timeout, this, &PollingAddressWatch::look);
    m_timer->start(intervalMs);
}

void PollingAddressWatch::look()
{
    QList<QHostAddress> now = PhoneAddress::served(PhoneAddress::readInterfaces());
    if (now == m_last)
        return;
    m_last = std::move(now);
    emit changed();
}
