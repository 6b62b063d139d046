#include "BluetoothPermission.h"

#include <QTimer>

namespace {

// Toolkits before 6.5 have no permission API; on the desktop platforms they run on,
// Bluetooth needs no run-time grant.
class GrantedBluetoothPermissionSource final : public BluetoothPermissionSource
{
public:
    PermissionStatus check() override { return PermissionStatus::Granted; }

    void request(QObject *context, std::function<void()> answered) override
    {
        QTimer::singleShot(0, context, std::move(answered));
    }
};

} // namespace

std::unique_ptr<BluetoothPermissionSource> createBluetoothPermissionSource()
{
    return std::make_unique<GrantedBluetoothPermissionSource>();
}
