// The end-to-end tests' desktop portal on the session bus: approves every remote-desktop
// session at once and hands it to mutter (see MutterPortal). A small control object lets the
// test count the open sessions and end them from the compositor's side.
//
//   mutter-portal [--connector NAME]     (default: Meta-0, mutter's first virtual monitor)

#include "MutterPortal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

class PortalControl : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kelvo.TestPortalControl")

public:
    explicit PortalControl(MutterPortal &portal) : m_portal(portal) {}

public slots:
    Q_SCRIPTABLE int SessionCount() const { return m_portal.sessionCount(); }
    Q_SCRIPTABLE void StopSessionsInCompositor() { m_portal.stopSessionsInCompositor(); }

private:
    MutterPortal &m_portal;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption connector(QStringLiteral("connector"),
                                       QStringLiteral("The monitor to cast."),
                                       QStringLiteral("name"), QStringLiteral("Meta-0"));
    parser.addOption(connector);
    parser.process(app);

    QDBusConnection bus = QDBusConnection::sessionBus();
    MutterPortal portal(bus, parser.value(connector));
    // As the portal 1.17 and later with its GNOME back-end 45 and later.
    TestPortal::Config config = portal.config();
    config.clipboard = true;
    portal.setConfig(config);
    PortalControl control(portal);
    if (!bus.registerObject(QStringLiteral("/org/kelvo/TestPortalControl"), &control,
                            QDBusConnection::ExportScriptableSlots) ||
        !portal.registerOn(bus)) {
        std::fprintf(stderr, "mutter-portal: could not take the portal's name on the bus\n");
        return 1;
    }
    std::fprintf(stderr, "mutter-portal: ready\n");
    return app.exec();
}

#include "mutter_portal_main.moc"
