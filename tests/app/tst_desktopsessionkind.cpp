// Which desktop the program drives, read from its environment.

#include "DesktopSessionKind.h"

#include <QTest>

Q_DECLARE_METATYPE(DesktopSessionKind)
Q_DECLARE_METATYPE(WaylandInputWay)

class TestDesktopSessionKind : public QObject
{
    Q_OBJECT

private slots:
    void desktopSessionKind_environment_kind_data();
    void desktopSessionKind_environment_kind();
    void waylandInputWay_whatDesktopOffers_way_data();
    void waylandInputWay_whatDesktopOffers_way();
};

void TestDesktopSessionKind::desktopSessionKind_environment_kind_data()
{
    QTest::addColumn<QString>("sessionType");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QString>("x11Display");
    QTest::addColumn<DesktopSessionKind>("kind");

    using K = DesktopSessionKind;
    QTest::newRow("GNOME on Wayland, with Xwayland") << "wayland"
                                                     << "wayland-0"
                                                     << ":0" << K::Wayland;
    QTest::newRow("Wayland session type alone") << "wayland"
                                                << ""
                                                << "" << K::Wayland;
    QTest::newRow("X11 session") << "x11"
                                 << ""
                                 << ":0" << K::X11;
    QTest::newRow("X11 session with a nested compositor's name") << "x11"
                                                                 << "wayland-1"
                                                                 << ":0" << K::X11;
    QTest::newRow("terminal session on a Wayland desktop") << "tty"
                                                           << "wayland-0"
                                                           << ":1" << K::Wayland;
    QTest::newRow("no session type, Xvfb") << ""
                                           << ""
                                           << ":99" << K::X11;
    QTest::newRow("no session type, a compositor") << ""
                                                   << "wayland-0"
                                                   << "" << K::Wayland;
    QTest::newRow("nothing at all") << ""
                                    << ""
                                    << "" << K::None;
    QTest::newRow("a text console") << "tty"
                                    << ""
                                    << "" << K::None;
}

void TestDesktopSessionKind::desktopSessionKind_environment_kind()
{
    QFETCH(QString, sessionType);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, x11Display);
    QFETCH(DesktopSessionKind, kind);
    QCOMPARE(desktopSessionKind(sessionType, waylandDisplay, x11Display), kind);
}

void TestDesktopSessionKind::waylandInputWay_whatDesktopOffers_way_data()
{
    QTest::addColumn<bool>("virtualDevices");
    QTest::addColumn<WaylandInputWay>("way");
    QTest::newRow("GNOME, KDE Plasma: the portal") << false << WaylandInputWay::Portal;
    QTest::newRow("sway and its kin: the compositor, whatever the portal says")
        << true << WaylandInputWay::VirtualDevices;
}

void TestDesktopSessionKind::waylandInputWay_whatDesktopOffers_way()
{
    QFETCH(bool, virtualDevices);
    QFETCH(WaylandInputWay, way);
    QCOMPARE(waylandInputWay(virtualDevices), way);
}

QTEST_GUILESS_MAIN(TestDesktopSessionKind)
#include "tst_desktopsessionkind.moc"
