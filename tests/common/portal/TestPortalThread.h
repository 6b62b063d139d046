#pragma once

#include "TestPortal.h"

#include <QThread>

#include <functional>
#include <memory>

// A TestPortal with a bus connection and a thread of its own, the way a portal is a process of
// its own: a client that waits for a reply cannot stall it.
class TestPortalThread
{
public:
    // Connects to the bus at `address` and registers the portal there.
    explicit TestPortalThread(const QString &address, const TestPortal::Config &config = {});
    ~TestPortalThread();
    TestPortalThread(const TestPortalThread &) = delete;
    TestPortalThread &operator=(const TestPortalThread &) = delete;

    bool isRegistered() const { return m_registered; }
    // Its configuration and record are safe to use from any thread.
    TestPortal &portal() { return *m_portal; }
    // Runs `work` on the portal's thread and waits for it.
    void run(const std::function<void(TestPortal &)> &work);

private:
    QThread m_thread;
    TestPortal *m_portal = nullptr;
    QString m_connectionName;
    bool m_registered = false;
};
