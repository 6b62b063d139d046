#include "MainWindow.h"

#include "BluetoothServer.h"
#include "CommandParser.h"
#include "PlatformInputSink.h"
#include "PlatformScreenGrabber.h"
#include "ScreenFrameSource.h"
#include "StatusRows.h"
#include "WifiServer.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

template <class... Ts> struct Overloaded : Ts...
{
    using Ts::operator()...;
};

constexpr auto serverReady = "SERVER_READY\n";

QLabel *makeLabel(QWidget *parent, const char *text, const char *style)
{
    auto *label = new QLabel(parent);
    label->setText(QString::fromUtf8(text));
    label->setStyleSheet(QString::fromLatin1(style));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : MainWindow(MainWindowServices{}, parent) {}

MainWindow::MainWindow(MainWindowServices services, QWidget *parent)
    : QMainWindow(parent),
      inputSink(services.inputSink ? std::move(services.inputSink) : createPlatformInputSink()),
      input(*inputSink), autostartStore(services.autostartStore ? std::move(services.autostartStore)
                                                                : createPlatformAutostartStore())
{
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(360, 220);
    setWindowTitle(QStringLiteral("Kelvo Remote Server"));

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    statusLabel = makeLabel(central, StatusRows::start.status, StatusRows::start.statusStyle);
    infoLabel = makeLabel(central, StatusRows::start.info, StatusStyle::detail);
    ipLabel = makeLabel(central, "IP: Offline", StatusStyle::detail);
    ipLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    macLabel = makeLabel(central, "MAC: Offline", StatusStyle::detail);
    macLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    layout->addWidget(statusLabel);
    layout->addWidget(infoLabel);
    layout->addWidget(ipLabel);
    layout->addWidget(macLabel);
    layout->addStretch(0);
    setCentralWidget(central);

    buildTrayIcon();
    wireTransports(services);

    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
    const auto actions = trayMenu->actions();
    connect(actions.first(), &QAction::triggered, this, [this] { restoreWindow(); });
    connect(actions.last(), &QAction::triggered, qApp, &QCoreApplication::quit);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (wifiServer)
            wifiServer->stopServer();
        if (bluetoothServer)
            bluetoothServer->stopServer();
    });
}

void MainWindow::buildTrayIcon()
{
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(QIcon(QString::fromLatin1(StatusRows::start.trayIcon)));
    trayIcon->setToolTip(QString::fromLatin1(StatusRows::start.trayTooltip));

    trayMenu = new QMenu(this);
    trayMenu->addAction(QStringLiteral("Restore"));
    QAction *autoStart = trayMenu->addAction(QStringLiteral("Start with Windows"));
    autoStart->setCheckable(true);
    // Connected only after the initial state is set, so building the window never writes it.
    autoStart->setChecked(autostartStore->contains());
    connect(autoStart, &QAction::toggled, this, &MainWindow::setAutoStart);
    QAction *about = trayMenu->addAction(QStringLiteral("About"));
    connect(about, &QAction::triggered, this, &MainWindow::showAboutDialog);
    trayMenu->addSeparator();
    trayMenu->addAction(QStringLiteral("Quit"));

    trayIcon->setContextMenu(trayMenu);
    trayIcon->setVisible(true);
}

void MainWindow::wireTransports(MainWindowServices &services)
{
    bluetoothServer = services.makeBluetoothServer ? services.makeBluetoothServer(this)
                                                   : new BluetoothServer(this);
    connect(bluetoothServer, &BluetoothServer::clientConnected, this, [this] {
        bluetoothConnected = true;
        showStatusRow(StatusRows::bluetoothConnected);
    });
    connect(bluetoothServer, &BluetoothServer::clientDisconnected, this, [this] {
        leftButtonHeld = false;
        bluetoothConnected = false;
        showStatusRow(wifiConnected ? StatusRows::wifiConnected
                                    : StatusRows::bluetoothDisconnected);
    });
    connect(bluetoothServer, &BluetoothServer::messageReceived, this,
            &MainWindow::handleIncomingCoordinates);

    wifiServer = new WifiServer(services.wifiPort, this, services.discoveryPort);
    wifiServer->setFrameSource(std::make_unique<ScreenFrameSource>(
        services.screenGrabber ? std::move(services.screenGrabber)
                               : createPlatformScreenGrabber()));
    connect(wifiServer, &WifiServer::clientConnected, this, [this] {
        wifiConnected = true;
        showStatusRow(StatusRows::wifiConnected);
    });
    connect(wifiServer, &WifiServer::clientDisconnected, this, [this] {
        leftButtonHeld = false;
        wifiConnected = false;
        showStatusRow(bluetoothConnected ? StatusRows::bluetoothConnected
                                         : StatusRows::wifiDisconnected);
    });
    connect(wifiServer, &WifiServer::messageReceived, this, &MainWindow::handleIncomingCoordinates);
    connect(wifiServer, &WifiServer::displayIP, this,
            [this](const QString &ipText) { ipLabel->setText(QStringLiteral("IP: ") + ipText); });
    connect(bluetoothServer, &BluetoothServer::displayBluetoothID, this, [this](const QString &id) {
        macLabel->setText(QStringLiteral("Bluetooth MAC Address: ") + id);
    });

    // Both announce their addresses while starting, so every connection is made first.
    bluetoothServer->startServer();
    wifiServer->startServer();
}

MainWindow::~MainWindow()
{
    if (leftButtonHeld) {
        releaseLeftButton();
        leftButtonHeld = false;
    }
    if (trayIcon) {
        disconnect(trayIcon, nullptr, this, nullptr);
        trayIcon->setVisible(false);
        delete trayIcon;
        trayIcon = nullptr;
    }
    if (trayMenu) {
        delete trayMenu;
        trayMenu = nullptr;
    }
    // Connections are cut first so that no status handler runs on a window being torn down.
    if (wifiServer) {
        disconnect(wifiServer, nullptr, this, nullptr);
        wifiServer->stopServer();
        delete wifiServer;
        wifiServer = nullptr;
    }
    if (bluetoothServer) {
        disconnect(bluetoothServer, nullptr, this, nullptr);
        bluetoothServer->stopServer();
        delete bluetoothServer;
        bluetoothServer = nullptr;
    }
}

void MainWindow::showStatusRow(const StatusRow &row)
{
    statusLabel->setText(QString::fromUtf8(row.status));
    statusLabel->setStyleSheet(QString::fromLatin1(row.statusStyle));
    infoLabel->setText(QString::fromUtf8(row.info));
    trayIcon->setIcon(QIcon(QString::fromLatin1(row.trayIcon)));
    trayIcon->setToolTip(QString::fromUtf8(row.trayTooltip));
}

void MainWindow::handleIncomingCoordinates(const QString &coordMessage)
{
    using namespace Command;
    std::visit(Overloaded{
                   [](const Ignored &) {},
                   [this](const StreamStart &) {
                       if (wifiServer)
                           wifiServer->setStreamingEnabled(true);
                   },
                   [this](const StreamStop &) {
                       if (wifiServer)
                           wifiServer->setStreamingEnabled(false);
                   },
                   [this](const Hello &) {
                       const QString reply = QString::fromLatin1(serverReady);
                       if (bluetoothServer)
                           bluetoothServer->sendMessage(reply);
                       if (wifiServer)
                           wifiServer->sendMessage(reply);
                   },
                   [this](const Disconnect &) {
                       if (bluetoothServer)
                           bluetoothServer->disconnectClient();
                       if (wifiServer)
                           wifiServer->disconnectClient();
                   },
                   [this](const MoveAbsolute &c) { moveAbsolute(c.x, c.y); },
                   [this](const PressLeft &) {
                       if (!leftButtonHeld) {
                           pressLeftButton();
                           leftButtonHeld = true;
                       }
                   },
                   [this](const ReleaseLeft &) {
                       if (leftButtonHeld) {
                           releaseLeftButton();
                           leftButtonHeld = false;
                       }
                   },
                   [this](const KeyCombo &c) { sendKeyCombo(c.combo); },
                   [this](const MoveRelative &c) { moveRelative(c.dx, c.dy); },
                   [this](const ConfigureStream &c) {
                       if (wifiServer)
                           wifiServer->configureStream(c.profile);
                   },
                   [this](const Scroll &c) { scrollWheel(c.delta, c.horizontal); },
                   [this](const Click &c) {
                       clickButton(c.button);
                       if (c.button == MouseButton::Left)
                           leftButtonHeld = false;
                   },
                   [this](const TypeText &c) { typeText(c.text); },
                   [this](const NamedKey &c) { sendNamedKey(c.name); },
                   [this](const TypeCharacter &c) { typeCharacter(c.ch); },
               },
               parseCommand(coordMessage));
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    if (isHidden() || isMinimized())
        restoreWindow();
    else
        hide();
}

void MainWindow::restoreWindow()
{
    showNormal();
    activateWindow();
    raise();
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        hide();
        event->ignore();
        return;
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The application does not quit on its last window closing, so this only hides it.
    QMainWindow::closeEvent(event);
}

void MainWindow::setAutoStart(bool enable)
{
    if (enable)
        autostartStore->enable(QCoreApplication::applicationFilePath());
    else
        autostartStore->disable();
}

void MainWindow::showAboutDialog()
{
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("About Remote Server"));
    const QPixmap logo(QStringLiteral(":/resources/Icons/Company_Logo.png"));
    if (!logo.isNull())
        box.setIconPixmap(logo.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    box.setTextFormat(Qt::RichText);
    box.setText(QStringLiteral(
        "<h3>Devedizoz & Id-Ar Aduvev Evozaz v1.0.0</h3>"
        "<p><b>Company:</b> Kelvo Labs</p>"
        "<hr>"
        "<p><b>Lead developer:</b> Mira Okafor</p>"
        "<p><b>Quality assurance and testing:</b><br>"
        "&nbsp;&nbsp;\u2022 Jonas Lindqvist<br>"
        "&nbsp;&nbsp;\u2022 Priya Raman<br>"
        "&nbsp;&nbsp;\u2022 Tom\u00e1s Herrera</p>"
        "<p style=\"color: #888888; font-size: 11px;\">\u00a9 2026 Kelvo Labs. All rights "
        "reserved.</p>"));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}
