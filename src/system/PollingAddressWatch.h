#pragma once

#include "AddressWatch.h"
#include "PhoneAddress.h"

class QTimer;

// For a platform that reports nothing itself: the interfaces' addresses looked at every second
// and compared with the last look.
class PollingAddressWatch : public AddressWatch
{
    Q_OBJECT

public:
    static constexpr int intervalMs = 1000;

    explicit PollingAddressWatch(QObject *parent = nullptr);

private:
    void look();

    QTimer *m_timer;
    QList<QHostAddress> m_last;
};
