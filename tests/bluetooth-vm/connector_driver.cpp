// Starts one BluetoothConnector on the default adapter and runs until it is killed or the time
// limit passes, so the guest test can watch its log while a phone answers on another adapter.
#include "BluetoothConnector.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int limitSeconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 120;

    BluetoothConnector connector;
    connector.startDiscovery();
    // The connector never reports success to its owner, so only a bound keeps this from hanging.
    QTimer::singleShot(limitSeconds * 1000, &app, [] { QCoreApplication::exit(2); });
    return app.exec();
}
