#include "BluetoothPermission.h"

#include <QCoreApplication>
#include <QPermissions>

namespace {

QBluetoothPermission accessOnly()
{
    QBluetoothPermission permission;
    permission.setCommunicationModes(QBluetoothPermission::Access);
    return permission;
}

class QtBluetoothPermissionSource final : public BluetoothPermissionSource
{
public:
    PermissionStatus check() override
    {
        switch (qApp->checkPermission(accessOnly())) {
        case Qt::PermissionStatus::Granted:
            return PermissionStatus::Granted;
        case Qt::PermissionStatus::Denied:
            return PermissionStatus::Denied;
        case Qt::PermissionStatus::Undetermined:
            break;
        }
        return PermissionStatus::Undetermined;
    }

    void request(QObject *context, std::function<void()> answered) override
    {
        qApp->requestPermission(
            accessOnly(), context,
            [answered = std::move(answered)](const QPermission &) { answered(); });
    }
};

} // namespace

std::unique_ptr<BluetoothPermissionSource> createBluetoothPermissionSource()
{
    return std::make_unique<QtBluetoothPermissionSource>();
}
