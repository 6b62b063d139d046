#pragma once

#include <QObject>

#include <atomic>
#include <memory>

// Wakes the thread that owns this object from any other thread: notify() there, woken() here.
// Wake-ups that come while one is pending merge into it. It carries no data: what the other
// thread left behind is picked up under the lock that guards it.
//
// Where threads are checked for races, the wake-up itself is seen by the checker (a pipe on
// POSIX systems), unlike an event posted through Qt's own locks.
class ThreadWakeup : public QObject
{
    Q_OBJECT

public:
    explicit ThreadWakeup(QObject *parent = nullptr);
    ~ThreadWakeup() override;

    // Thread-safe.
    void notify();

signals:
    void woken();

private:
    struct Channel;
    std::unique_ptr<Channel> m_channel;
    std::atomic<bool> m_pending{false};
};
