#include "BluetoothServer.h"
#include "FakeMonitorList.h"
#include "FakePhoneLink.h"
#include "LinkProvider.h"
#include "MainWindow.h"
#include "MessageBoxCloser.h"
#include "RecordingInputSink.h"
#include "RemoteController.h"
#include "RemoteService.h"
#include "StatusRows.h"
#include "WifiServer.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

namespace {

class FakeAutostartStore final : public AutostartStore
{
public:
    explicit FakeAutostartStore(bool present) : present(present) {}
    bool contains() const override { return present; }
    void enable(const QString &programPath) override
    {
        present = true;
        writes << QStringLiteral("enable ") + programPath;
    }
    void disable() override
    {
        present = false;
        writes << QStringLiteral("disable");
    }
    bool present;
    QStringList writes;
};

// Hands batches on to a recording that outlives the window, so the window's last
// injections (in its destructor) can still be looked at.
class ForwardingSink final : public InputSink
{
public:
    explicit ForwardingSink(InputSink &target) : target(target) {}
    void send(std::span<const InputRecord> batch, InputOrigin origin) override
    {
        target.send(batch, origin);
    }
    InputSink &target;
};

// A browser's way in that only says where it is.
class AddressOnlyBrowserTransport final : public LinkProvider
{
public:
    explicit AddressOnlyBrowserTransport(QObject *parent)
        : LinkProvider(PhoneLink::Kind::Browser, 1, QStringLiteral("Browser connected from:"),
                       parent)
    {}
    bool startServer() override
    {
        emit addressShown(QStringLiteral("https://192.168.100.200:8443/"));
        return true;
    }
    void stopServer() override {}
};

struct Fixture
{
    RecordingInputSink recorded;
    RecordingInputSink *sink = &recorded;
    FakeAutostartStore *autostart = nullptr;
    MemorySettingsStore *settings = nullptr;
    std::unique_ptr<RemoteService> service;
    std::unique_ptr<MainWindow> window;

    explicit Fixture(bool autostartPresent = false, bool notificationArea = true,
                     std::function<std::unique_ptr<MonitorList>()> monitorLists = {},
                     std::map<QString, QVariant> storedSettings = {}, bool withBrowser = false)
    {
        RemoteServices services;
        if (withBrowser)
            services.makeBrowserServer = [](SettingsStore &, FrameSourceFactory, QObject *parent) {
                return new AddressOnlyBrowserTransport(parent);
            };
        services.inputSink = std::make_unique<ForwardingSink>(recorded);
        services.wifiPort = 0;
        services.discoveryPort = 0;
        auto memory = std::make_unique<MemorySettingsStore>();
        memory->values = std::move(storedSettings);
        settings = memory.get();
        services.settings = std::move(memory);
        service = std::make_unique<RemoteService>(std::move(services));

        MainWindowServices windowServices;
        // Two monitors of different sizes, the primary second in the platform's order.
        windowServices.monitorLists = monitorLists ? std::move(monitorLists) : [] {
            auto list = std::make_unique<FakeMonitorList>();
            list->layout = {{"DP-2", {1920, 56, 1280, 1024}, false},
                            {"DP-1", {0, 0, 1920, 1080}, true}};
            return std::unique_ptr<MonitorList>(std::move(list));
        };
        auto store = std::make_unique<FakeAutostartStore>(autostartPresent);
        autostart = store.get();
        windowServices.autostartStore = std::move(store);
        windowServices.notificationArea = [notificationArea] { return notificationArea; };
        window = std::make_unique<MainWindow>(*service, std::move(windowServices));
        service->start();
    }

    WifiServer *wifi() const { return service->findChild<WifiServer *>(); }
    RemoteController *controller() const { return &service->controller(); }
    BluetoothServer *bluetooth() const { return service->findChild<BluetoothServer *>(); }
    QSystemTrayIcon *tray() const { return window->findChild<QSystemTrayIcon *>(); }
    QAction *action(const QString &text) const
    {
        for (QAction *a : window->findChild<QMenu *>()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    QLabel *label(int index) const
    {
        return window->centralWidget()->findChildren<QLabel *>().at(index);
    }
    // Connects a phone over loopback and waits until the server holds it.
    std::unique_ptr<QTcpSocket> connectPhone()
    {
        auto phone = std::make_unique<QTcpSocket>();
        QSignalSpy connected(wifi(), &WifiServer::linkOpened);
        phone->connectToHost(QHostAddress::LocalHost, wifi()->serverPort());
        phone->write("CLIENT_HELLO\n");
        if (!connected.wait(5000))
            return nullptr;
        // Its greeting is read here, so what comes next is the test's own.
        QByteArray greeting;
        if (!QTest::qWaitFor([&] { return (greeting += phone->readAll()) == "SERVER_READY\n"; },
                             5000))
            return nullptr;
        return phone;
    }
    // Waits until the sink has been given `count` batches in all.
    bool waitForBatches(std::size_t count)
    {
        return QTest::qWaitFor([&] { return sink->batches.size() >= count; }, 5000);
    }
};

QByteArray readUntil(QTcpSocket &socket, const QByteArray &wanted)
{
    QByteArray received;
    // Both ends live in this thread: let the event loop move the server's bytes.
    for (int i = 0; i < 250 && !received.contains(wanted); ++i) {
        QTest::qWait(20);
        received += socket.readAll();
    }
    return received;
}

QImage pictureOf(const QIcon &icon)
{
    return icon.pixmap(32, 32).toImage();
}

InputRecord leftDown()
{
    return InputRecord::mouse({0, 0, 0, MouseFlag::LeftDown});
}
InputRecord leftUp()
{
    return InputRecord::mouse({0, 0, 0, MouseFlag::LeftUp});
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No adapter on the build machines: the Bluetooth transport says so once per window.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!No Bluetooth adapter)")));
    }

    void windowIsFixedWithoutMaximize()
    {
        Fixture f;
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Kelvo Remote Server"));
        QCOMPARE(f.window->minimumSize(), QSize(360, 220));
        QCOMPARE(f.window->maximumSize(), QSize(360, 220));
        QVERIFY(!(f.window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!f.window->isVisible()); // showing is start-up's decision
    }

    void browserAddress_fitsTheFixedWindow_andOpensPairingOnClick_data()
    {
        QTest::addColumn<bool>("withBrowser");
        QTest::newRow("with a browser's way in") << true;
        QTest::newRow("without one") << false;
    }

    void browserAddress_fitsTheFixedWindow_andOpensPairingOnClick()
    {
        QFETCH(bool, withBrowser);
        Fixture f(false, true, {}, {}, withBrowser);
        QCOMPARE(f.window->minimumSize(), QSize(360, 220));
        QCOMPARE(f.window->maximumSize(), QSize(360, 220));
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QLabel *browser = f.label(4);
        QCOMPARE(browser->isVisible(), withBrowser);
        if (!withBrowser)
            return;
        QCOMPARE(browser->text(), QStringLiteral("Browser: https://192.168.100.200:8443/"));
        QCOMPARE(browser->textInteractionFlags(), Qt::TextSelectableByMouse);
        // Every line whole, inside the window, none over another.
        const QRect inside = f.window->centralWidget()->rect();
        for (int i = 0; i < 5; ++i) {
            QLabel *line = f.label(i);
            QVERIFY2(inside.contains(line->geometry()), qPrintable(line->text()));
            QVERIFY2(line->height() >= line->sizeHint().height(), qPrintable(line->text()));
            QVERIFY2(line->width() >= line->sizeHint().width(), qPrintable(line->text()));
            if (i > 0)
                QVERIFY(f.label(i - 1)->geometry().bottom() < line->geometry().top());
        }
        QVERIFY(f.window->findChildren<QAbstractButton *>().isEmpty());

        QSignalSpy asked(f.window.get(), &MainWindow::connectBrowserRequested);
        QTest::mouseClick(browser, Qt::LeftButton, {}, browser->rect().center());
        QCOMPARE(asked.size(), 1);
        // A drag that selects the address to copy it opens nothing.
        QTest::mousePress(browser, Qt::LeftButton, {}, QPoint(2, browser->height() / 2));
        QMouseEvent drag(QEvent::MouseMove, QPointF(browser->width() - 2, browser->height() / 2),
                         browser->mapToGlobal(QPointF(browser->width() - 2, browser->height() / 2)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(browser, &drag);
        QTest::mouseRelease(browser, Qt::LeftButton, {},
                            QPoint(browser->width() - 2, browser->height() / 2));
        QVERIFY(browser->hasSelectedText());
        QCOMPARE(asked.size(), 1);
    }

    void startRowAndAddressLines()
    {
        Fixture f;
        QCOMPARE(f.label(0)->text(), QStringLiteral("Disconnected"));
        QCOMPARE(f.label(0)->styleSheet(), QString::fromLatin1(StatusStyle::red));
        QCOMPARE(f.label(1)->text(), QStringLiteral("Waiting for phone connection..."));
        QCOMPARE(f.label(1)->styleSheet(), QString::fromLatin1(StatusStyle::detail));
        // The Wi-Fi transport announced itself while starting.
        QCOMPARE(f.label(2)->text(), QStringLiteral("IP: ") + f.wifi()->addressText());
        QCOMPARE(f.label(3)->text(), QStringLiteral("MAC: Offline"));
        QCOMPARE(f.label(2)->textInteractionFlags(), Qt::TextSelectableByMouse);
        QCOMPARE(f.label(3)->textInteractionFlags(), Qt::TextSelectableByMouse);
        QVERIFY(!(f.label(0)->textInteractionFlags() & Qt::TextSelectableByMouse));
        QCOMPARE(f.tray()->toolTip(), QStringLiteral("Remote Server: Disconnected"));
        QCOMPARE(pictureOf(f.tray()->icon()), pictureOf(QIcon(QString::fromLatin1(TrayIcon::red))));

        emit f.bluetooth()->addressShown(QStringLiteral("00:AA:01:00:00:00"));
        QCOMPARE(f.label(3)->text(), QStringLiteral("Bluetooth MAC Address: 00:AA:01:00:00:00"));
        emit f.wifi()->addressShown(QStringLiteral("Wi-Fi Server failed on port:8080\nin use"));
        QCOMPARE(f.label(2)->text(),
                 QStringLiteral("IP: Wi-Fi Server failed on port:8080\nin use"));
    }

    void statusRows_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("tooltip");
        const QString btRow = QStringLiteral("Connected (Bluetooth)");
        const QString wifiRow = QStringLiteral("Connected (Wi-Fi)");
        const QString down = QStringLiteral("Disconnected");
        QTest::newRow("bt connects") << "bt+" << btRow << "Phone actively connected"
                                     << "Remote Server: Connected (Bluetooth)";
        QTest::newRow("bt leaves") << "bt+ bt-" << down << "Waiting for phone connection..."
                                   << "Remote Server: Disconnected";
        QTest::newRow("wifi connects") << "wifi+" << wifiRow << "Phone connected via Wi-Fi"
                                       << "Remote Server: Connected (Wi-Fi)";
        QTest::newRow("wifi leaves") << "wifi+ wifi-" << down << "Waiting for connection..."
                                     << "Remote Server: Disconnected";
        QTest::newRow("newer link shown") << "wifi+ bt+" << btRow << "Phone actively connected"
                                          << "Remote Server: Connected (Bluetooth)";
        // A phone still connected over the other link keeps the window green.
        QTest::newRow("wifi leaves, bt stays")
            << "bt+ wifi+ wifi-" << btRow << "Phone actively connected"
            << "Remote Server: Connected (Bluetooth)";
        QTest::newRow("bt leaves, wifi stays")
            << "wifi+ bt+ bt-" << wifiRow << "Phone connected via Wi-Fi"
            << "Remote Server: Connected (Wi-Fi)";
        QTest::newRow("both leave") << "wifi+ bt+ bt- wifi-" << down << "Waiting for connection..."
                                    << "Remote Server: Disconnected";
    }
    void statusRows()
    {
        QFETCH(QString, events);
        QFETCH(QString, status);
        QFETCH(QString, info);
        QFETCH(QString, tooltip);
        Fixture f;
        FakePhoneLink bluetooth(PhoneLink::Kind::Bluetooth);
        FakePhoneLink wifi(PhoneLink::Kind::Wifi);
        for (const QString &event : events.split(u' ')) {
            FakePhoneLink &link = event.startsWith(QStringLiteral("bt")) ? bluetooth : wifi;
            if (event.endsWith(u'+'))
                f.controller()->attachLink(&link);
            else
                link.hangUp();
        }
        const bool connected = status.startsWith(QStringLiteral("Connected"));
        QCOMPARE(f.label(0)->text(), status);
        QCOMPARE(f.label(0)->styleSheet(),
                 QString::fromLatin1(connected ? StatusStyle::green : StatusStyle::red));
        QCOMPARE(f.label(1)->text(), info);
        QCOMPARE(f.tray()->toolTip(), tooltip);
        QCOMPARE(pictureOf(f.tray()->icon()),
                 pictureOf(
                     QIcon(QString::fromLatin1(connected ? TrayIcon::lightGreen : TrayIcon::red))));
    }

    // A phone turned away because another holds the place is told so, and the window says it too.
    void secondPhone_turnedAway_theWindowSaysSo()
    {
        Fixture f;
        auto first = f.connectPhone();
        QVERIFY(first);
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, f.wifi()->serverPort());
        second.write("CLIENT_HELLO\n");
        QTRY_COMPARE(second.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(f.label(0)->text(), QStringLiteral("Connected (Wi-Fi)"));
        QCOMPARE(f.label(1)->text(), QStringLiteral("In use: turned away Wi-Fi 127.0.0.1"));
        // The next change of status shows its own row again.
        first->abort();
        QTRY_COMPARE(f.label(1)->text(), QStringLiteral("Waiting for connection..."));
    }

    void minimiseAndCloseHideToTrayAndTrayBringsBack()
    {
        Fixture f;
        MainWindow &w = *f.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        w.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(w.isHidden());

        emit f.tray()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());

        emit f.tray()->activated(QSystemTrayIcon::Trigger); // a click on a shown window hides it
        QVERIFY(w.isHidden());
        emit f.tray()->activated(QSystemTrayIcon::Context); // the menu only
        emit f.tray()->activated(QSystemTrayIcon::MiddleClick);
        QVERIFY(w.isHidden());
        emit f.tray()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(w.isVisible());

        QVERIFY(w.close());
        QVERIFY(w.isHidden());
        f.action(QStringLiteral("Restore"))->trigger();
        QVERIFY(w.isVisible());
        f.action(QStringLiteral("Restore"))->trigger(); // already shown: stays shown
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
    }

    void withoutNotificationArea_minimiseStaysInTaskBar()
    {
        Fixture f(false, false);
        MainWindow &w = *f.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.setWindowState(Qt::WindowMinimized);
        QTest::qWait(50);
        QVERIFY(!w.isHidden());
        QVERIFY(w.isMinimized());
        f.action(QStringLiteral("Restore"))->trigger();
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
    }

    void screenMenu_listsMonitorsPrimaryFirst_andKeepsTheChoice()
    {
        Fixture f;
        QMenu *screen = f.action(QStringLiteral("Screen"))->menu();
        QVERIFY(screen);
        emit screen->aboutToShow();
        QStringList texts;
        QStringList checked;
        for (QAction *a : screen->actions()) {
            texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
            if (a->isChecked())
                checked << a->text();
        }
        QCOMPARE(texts, (QStringList{"DP-1 (1920 x 1080)", "DP-2 (1280 x 1024)", "|",
                                     "All monitors", "Follow the pointer"}));
        // Nothing chosen yet: the primary is shown, and opening the menu writes nothing.
        QCOMPARE(checked, QStringList{"DP-1 (1920 x 1080)"});
        QVERIFY(f.settings->values.empty());

        const struct
        {
            const char *entry;
            const char *stored;
        } choices[] = {{"DP-2 (1280 x 1024)", "monitor:DP-2"},
                       {"All monitors", "all"},
                       {"Follow the pointer", "pointer"},
                       {"DP-1 (1920 x 1080)", "monitor:DP-1"}};
        for (const auto &choice : choices) {
            for (QAction *a : screen->actions()) {
                if (a->text() == QLatin1String(choice.entry))
                    a->trigger();
            }
            QCOMPARE(f.settings->values[QStringLiteral("screen/choice")].toString(),
                     QString::fromLatin1(choice.stored));
            emit screen->aboutToShow();
            QStringList nowChecked;
            for (QAction *a : screen->actions()) {
                if (a->isChecked())
                    nowChecked << a->text();
            }
            QCOMPARE(nowChecked, QStringList{QString::fromLatin1(choice.entry)});
        }
    }

    void screenMenu_startsFromTheStoredChoice()
    {
        Fixture f(false, true, {}, {{QStringLiteral("screen/choice"), QStringLiteral("all")}});
        QMenu *screen = f.action(QStringLiteral("Screen"))->menu();
        emit screen->aboutToShow();
        QStringList checked;
        for (QAction *a : screen->actions()) {
            if (a->isChecked())
                checked << a->text();
        }
        QCOMPARE(checked, QStringList{"All monitors"});
    }

    void screenMenu_withoutMonitorList_saysThePortalChooses()
    {
        Fixture f(false, true, [] { return std::unique_ptr<MonitorList>(); });
        QMenu *screen = f.action(QStringLiteral("Screen"))->menu();
        emit screen->aboutToShow();
        QCOMPARE(screen->actions().size(), 1);
        QCOMPARE(screen->actions().front()->text(),
                 QStringLiteral("Chosen in the desktop's screen sharing dialog"));
        QVERIFY(!screen->actions().front()->isEnabled());
    }

    void trayMenuOrder()
    {
        Fixture f;
        QStringList texts;
        for (QAction *a : f.window->findChild<QMenu *>()->actions())
            texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
        QCOMPARE(texts, (QStringList{"Restore", "Start with Windows", "About", "|", "Wi-Fi control",
                                     "Bluetooth control", "Allow screen viewing", "|",
                                     "Ask before a new phone takes control",
                                     "New phones refused for a minute", "Trusted phones...", "|",
                                     "Screen", "|", "Quit"}));
        // The note stands only while questions are paused.
        QVERIFY(!f.action(QStringLiteral("New phones refused for a minute"))->isVisible());
        // The switches start on, the question off, and building the menu writes nothing.
        for (const char *on : {"Wi-Fi control", "Bluetooth control", "Allow screen viewing"})
            QVERIFY(f.action(QString::fromLatin1(on))->isChecked());
        QVERIFY(!f.action(QStringLiteral("Ask before a new phone takes control"))->isChecked());
        QVERIFY(f.settings->values.empty());
        QCOMPARE(f.tray()->contextMenu(), f.window->findChild<QMenu *>());
    }

    void autostartActionReflectsStoreAndWritesOnlyOnToggle_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("absent") << false;
        QTest::newRow("present") << true;
    }
    void autostartActionReflectsStoreAndWritesOnlyOnToggle()
    {
        QFETCH(bool, present);
        Fixture f(present);
        QAction *action = f.action(QStringLiteral("Start with Windows"));
        QVERIFY(action->isCheckable());
        QCOMPARE(action->isChecked(), present);
        QVERIFY(f.autostart->writes.isEmpty()); // building the window writes nothing

        action->toggle();
        action->toggle();
        const QString enable = QStringLiteral("enable ") + QCoreApplication::applicationFilePath();
        QCOMPARE(f.autostart->writes,
                 present ? (QStringList{"disable", enable}) : (QStringList{enable, "disable"}));
    }

    void wifiSwitch_offRefusesAndSaysOffline_onServesAgain()
    {
        Fixture f;
        auto phone = f.connectPhone();
        QVERIFY(phone);
        QAction *wifi = f.action(QStringLiteral("Wi-Fi control"));
        wifi->setChecked(false);
        // The phone is told goodbye; nobody listens any more; the window says so.
        QCOMPARE(readUntil(*phone, "\n"), QByteArray("SERVER_DISCONNECT\n"));
        QCOMPARE(f.label(2)->text(), QStringLiteral("IP: Offline"));
        QVERIFY(!f.wifi()->currentLink());
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, f.wifi()->serverPort());
        QVERIFY(!refused.waitForConnected(1000));
        QCOMPARE(f.settings->value(QStringLiteral("control/wifi"), true).toBool(), false);
        // Discovery sends nobody to a port that is not held.
        QUdpSocket asker;
        QVERIFY(asker.bind(QHostAddress::LocalHost, 0));
        asker.writeDatagram("DISCOVER_REMOTE_SERVER", QHostAddress::LocalHost,
                            f.wifi()->discoveryPort());
        QTest::qWait(300);
        QVERIFY(!asker.hasPendingDatagrams());

        wifi->setChecked(true);
        QVERIFY(f.label(2)->text().startsWith(QStringLiteral("IP: ")));
        QVERIFY(f.label(2)->text() != QStringLiteral("IP: Offline"));
        auto next = f.connectPhone();
        QVERIFY(next);
    }

    void switchesRemembered_offAtStart()
    {
        auto settings = std::make_unique<MemorySettingsStore>();
        settings->setValue(QStringLiteral("control/wifi"), false);
        settings->setValue(QStringLiteral("control/bluetooth"), false);
        RemoteServices services;
        services.inputSink = std::make_unique<RecordingInputSink>();
        services.wifiPort = 0;
        services.discoveryPort = 0;
        services.settings = std::move(settings);
        RemoteService service(std::move(services));
        MainWindowServices windowServices;
        windowServices.autostartStore = std::make_unique<FakeAutostartStore>(false);
        MainWindow window(service, std::move(windowServices));
        service.start();
        QCOMPARE(window.centralWidget()->findChildren<QLabel *>().at(2)->text(),
                 QStringLiteral("IP: Offline"));
        QCOMPARE(window.centralWidget()->findChildren<QLabel *>().at(3)->text(),
                 QStringLiteral("MAC: Offline"));
        QVERIFY(!service.findChild<WifiServer *>()->currentLink());
    }

    void screenViewingSwitch_offIgnoresStartAndStopsTheStream()
    {
        Fixture f;
        auto phone = f.connectPhone();
        QVERIFY(phone);
        auto *timer = f.wifi()->findChild<QTimer *>(QStringLiteral("streamTimer"));
        QVERIFY(timer);
        phone->write("STREAM:START\n");
        QTRY_VERIFY(timer->isActive());
        f.action(QStringLiteral("Allow screen viewing"))->setChecked(false);
        QVERIFY(!timer->isActive());
        phone->write("STREAM:START\n");
        phone->write("MOUSE:1,1\n");
        QVERIFY(f.waitForBatches(1)); // the line after it has been run
        QVERIFY(!timer->isActive());
        f.action(QStringLiteral("Allow screen viewing"))->setChecked(true);
        phone->write("STREAM:START\n");
        QTRY_VERIFY(timer->isActive());
    }

    void aboutBox()
    {
        Fixture f;
        QString text;
        QSize iconSize;
        auto *timer = new QTimer(f.window.get());
        connect(timer, &QTimer::timeout, [&, timer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            timer->stop();
            QCOMPARE(box->windowTitle(), QStringLiteral("About Remote Server"));
            QCOMPARE(box->textFormat(), Qt::RichText);
            QCOMPARE(box->standardButtons(), QMessageBox::Ok);
            text = box->text();
            iconSize = box->iconPixmap().size();
            box->button(QMessageBox::Ok)->click();
        });
        timer->start(5);
        f.action(QStringLiteral("About"))->trigger();
        QVERIFY(text.startsWith(QStringLiteral("<h3>Devedizoz & Id-Ar Aduvev Evozaz v1.0.0</h3>")));
        QVERIFY(text.contains(QStringLiteral("<hr>")));
        QCOMPARE(text.count(QStringLiteral("&nbsp;&nbsp;\u2022 ")), 3);
        QCOMPARE(iconSize, QSize(64, 64));
    }

    // The window runs no command itself: a phone's lines reach the controller and its sink.
    void desktopNotice_oneLineShown_phonesStillTaken()
    {
        Fixture f;
        const QString notice = QStringLiteral("This desktop lets no program move the pointer");
        const QSize plain = f.window->maximumSize();
        f.window->showDesktopNotice(notice);
        QLabel *shown = nullptr;
        for (QLabel *label : f.window->centralWidget()->findChildren<QLabel *>()) {
            if (label->text() == notice)
                shown = label;
        }
        QVERIFY(shown);
        QVERIFY(shown->isVisibleTo(f.window.get()));
        QVERIFY(shown->wordWrap());
        QVERIFY(f.window->maximumSize().height() > plain.height());
        // The notice refuses nothing: a phone still connects and its lines still reach the sink.
        const auto phone = f.connectPhone();
        QVERIFY(phone);
        phone->write("MOUSE:3,4\n");
        QVERIFY(f.waitForBatches(1));
        // Gone again, the window is as it was.
        f.window->showDesktopNotice(QString());
        QVERIFY(!shown->isVisibleTo(f.window.get()));
        QCOMPARE(f.window->maximumSize(), plain);
    }

    void wifiPhoneLinesReachTheSink()
    {
        Fixture f;
        auto phone = f.connectPhone();
        QVERIFY(phone);
        phone->write("MOUSE:10,-4\nunknown command\nBTN:RIGHT\n");
        QVERIFY(f.waitForBatches(2));
        QCOMPARE(f.sink->batches[0],
                 (std::vector<InputRecord>{InputRecord::mouse({19, -8, 0, MouseFlag::Move})}));
        QCOMPARE(f.sink->batches[1].size(), size_t(2));
    }

    void helloFromBluetoothIsAnsweredOnEveryLink()
    {
        Fixture f;
        auto phone = f.connectPhone();
        QVERIFY(phone);
        FakePhoneLink bluetooth(PhoneLink::Kind::Bluetooth);
        f.controller()->attachLink(&bluetooth);
        bluetooth.receive(QStringLiteral("CLIENT_HELLO"));
        QCOMPARE(bluetooth.sent, QByteArrayList{"SERVER_READY"});
        QCOMPARE(readUntil(*phone, "\n"), QByteArray("SERVER_READY\n"));
    }

    void disconnectCommandDropsBothLinks()
    {
        Fixture f;
        auto phone = f.connectPhone();
        QVERIFY(phone);
        FakePhoneLink bluetooth(PhoneLink::Kind::Bluetooth);
        f.controller()->attachLink(&bluetooth);
        phone->write("CLIENT_DISCONNECT\n");
        QTRY_COMPARE(phone->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(bluetooth.drops, 1);
        QCOMPARE(f.label(1)->text(), QStringLiteral("Waiting for connection..."));
    }

    void destructorReleasesHeldButton()
    {
        Fixture f;
        auto phone = f.connectPhone();
        QVERIFY(phone);
        phone->write("MOUSE:DOWN\n");
        QVERIFY(f.waitForBatches(1));
        f.window.reset();
        f.service.reset();
        QCOMPARE(f.sink->batches,
                 (std::vector<std::vector<InputRecord>>{{leftDown()}, {leftUp()}}));
    }

    // Runs the event loop to its end, so it comes last. (Closing without a notification area
    // quits the same way: the process test closes the built program's window.)
    void quitRunsShutdownHandlerAndSaysFarewell()
    {
        Fixture f;
        auto phone = f.connectPhone();
        QVERIFY(phone);
        QTimer::singleShot(0, f.action(QStringLiteral("Quit")), &QAction::trigger);
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(readUntil(*phone, "\n"), QByteArray("SERVER_DISCONNECT\n"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
