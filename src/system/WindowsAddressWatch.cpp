#include "WindowsAddressWatch.h"

#include "PollingAddressWatch.h"

// winsock2.h must come first: the IP Helper's headers build on its types.
#include <winsock2.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <QDebug>
#include <QMetaObject>

namespace {

void CALLBACK onInterfaceChange(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE)
{
    static_cast<WindowsAddressWatch *>(context)->notifyFromAnyThread();
}

void CALLBACK onAddressChange(PVOID context, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE)
{
    static_cast<WindowsAddressWatch *>(context)->notifyFromAnyThread();
}

} // namespace

WindowsAddressWatch::WindowsAddressWatch(QObject *parent) : AddressWatch(parent)
{
    HANDLE interfaceHandle = nullptr;
    if (NotifyIpInterfaceChange(AF_UNSPEC, &onInterfaceChange, this, FALSE, &interfaceHandle) ==
        NO_ERROR)
        m_interfaceHandle = interfaceHandle;
    HANDLE addressHandle = nullptr;
    if (NotifyUnicastIpAddressChange(AF_UNSPEC, &onAddressChange, this, FALSE, &addressHandle) ==
        NO_ERROR)
        m_addressHandle = addressHandle;
}

// CancelMibChangeNotify2 waits for a callback already running, so none reaches a dead object.
WindowsAddressWatch::~WindowsAddressWatch()
{
    if (m_interfaceHandle)
        CancelMibChangeNotify2(static_cast<HANDLE>(m_interfaceHandle));
    if (m_addressHandle)
        CancelMibChangeNotify2(static_cast<HANDLE>(m_addressHandle));
}

void WindowsAddressWatch::notifyFromAnyThread()
{
    QMetaObject::invokeMethod(
        this, [this] { emit changed(); }, Qt::QueuedConnection);
}

// Wine, for one, gives no notifications: the interfaces are looked at every second instead.
std::unique_ptr<AddressWatch> createPlatformAddressWatch()
{
    auto watch = std::make_unique<WindowsAddressWatch>();
    if (watch->isWatching())
        return watch;
    qDebug() << "Address changes: the system gives no notifications; the addresses are looked "
                "at every second.";
    return std::make_unique<PollingAddressWatch>();
}
