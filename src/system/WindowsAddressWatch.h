#pragma once

#include "AddressWatch.h"

// The IP Helper's notifications: an interface's parameters changing (NotifyIpInterfaceChange)
// and a unicast address added, removed or changed (NotifyUnicastIpAddressChange). They arrive
// on a thread of the system's and are passed to this object's thread.
class WindowsAddressWatch : public AddressWatch
{
    Q_OBJECT

public:
    explicit WindowsAddressWatch(QObject *parent = nullptr);
    ~WindowsAddressWatch() override;

    // Whether the system gives either notification; without them nothing is ever reported.
    bool isWatching() const { return m_interfaceHandle || m_addressHandle; }
    // Posted from the system's thread.
    void notifyFromAnyThread();

private:
    void *m_interfaceHandle = nullptr;
    void *m_addressHandle = nullptr;
};
