#pragma once

#include <QObject>

#include <memory>

// Tells when the computer's network addresses or interfaces may have changed (an address added
// or removed, a link up or down). It says nothing of what changed: whoever listens reads the
// addresses again. Several changes close together may come as one signal or as several.
class AddressWatch : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~AddressWatch() override = default;

signals:
    void changed();
};

// The platform's own: the kernel's routing messages on Linux, the IP Helper's change
// notifications on Windows, a look at the interfaces every second elsewhere and wherever the
// platform's own is refused.
std::unique_ptr<AddressWatch> createPlatformAddressWatch();
