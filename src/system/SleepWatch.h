#pragma once

#include <QObject>

#include <memory>

// Tells when the computer is about to sleep and when it has woken up.
class SleepWatch : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~SleepWatch() override = default;

    // What had to be done before sleeping is done: the computer may sleep now, without waiting
    // any longer for this program.
    virtual void readyToSleep() {}

signals:
    void aboutToSleep();
    void wokeUp();
};

// The platform's own: logind's signal on the system bus on Linux, the power broadcast on
// Windows; elsewhere one that never says anything.
std::unique_ptr<SleepWatch> createPlatformSleepWatch();
