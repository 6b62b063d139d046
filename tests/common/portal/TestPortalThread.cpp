#include "TestPortalThread.h"

#include <QDBusConnection>
#include <QUuid>

TestPortalThread::TestPortalThread(const QString &address, const TestPortal::Config &config)
    : m_connectionName(QStringLiteral("test-portal-") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    m_thread.setObjectName(QStringLiteral("test portal"));
    m_thread.start();
    m_portal = new TestPortal;
    m_portal->setConfig(config);
    m_portal->moveToThread(&m_thread);
    run([this, address](TestPortal &portal) {
        m_registered = portal.registerOn(QDBusConnection::connectToBus(address, m_connectionName));
    });
}

TestPortalThread::~TestPortalThread()
{
    // A thread that finishes deletes what was left to it with deleteLater().
    m_portal->deleteLater();
    m_thread.quit();
    m_thread.wait();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void TestPortalThread::run(const std::function<void(TestPortal &)> &work)
{
    QMetaObject::invokeMethod(
        m_portal, [this, &work] { work(*m_portal); }, Qt::BlockingQueuedConnection);
}
