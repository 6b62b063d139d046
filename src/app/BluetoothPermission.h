#pragma once

#include <QObject>

#include <functional>
#include <memory>

enum class PermissionStatus { Undetermined, Granted, Denied };

// Where the Bluetooth permission comes from. Start-up takes it as a parameter, so its
// three outcomes can be driven by a fake.
class BluetoothPermissionSource
{
public:
    virtual ~BluetoothPermissionSource() = default;
    // The current status for access to Bluetooth (not advertising).
    virtual PermissionStatus check() = 0;
    // Asks the user; `answered` runs once on the GUI thread when the answer is in, unless
    // `context` is gone by then. The answer itself is read with a fresh check().
    virtual void request(QObject *context, std::function<void()> answered) = 0;
};

// Qt's QBluetoothPermission where the toolkit has it (6.5 and later); otherwise a source
// that answers Granted, which is what Qt answers on Linux.
std::unique_ptr<BluetoothPermissionSource> createBluetoothPermissionSource();
