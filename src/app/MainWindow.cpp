#include "MainWindow.h"

#include "AccessSwitches.h"
#include "ApprovalDialog.h"
#include "BluetoothServer.h"
#include "PhoneApproval.h"
#include "PlatformInputSink.h"
#include "PlatformScreenGrabber.h"
#include "QSettingsStore.h"
#include "RemoteController.h"
#include "ScreenFrameSource.h"
#include "ScreenMenu.h"
#include "StatusRows.h"
#include "TrustedPhonesDialog.h"
#include "WifiServer.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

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
      settings(services.settings ? std::move(services.settings)
                                 : std::make_unique<QSettingsStore>()),
      approvalPrompt(services.approvalPrompt ? std::move(services.approvalPrompt)
                                             : std::make_unique<ApprovalDialog>()),
      autostartStore(services.autostartStore ? std::move(services.autostartStore)
                                             : createPlatformAutostartStore()),
      notificationArea(services.notificationArea ? std::move(services.notificationArea)
                                                 : &QSystemTrayIcon::isSystemTrayAvailable)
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

    screenSelection = std::make_shared<ScreenSelection>(
        ScreenMenu::storedChoice(*settings),
        [](const std::string &line) { qWarning().noquote() << QString::fromStdString(line); });
    inputSink->aimAbsoluteMovesAt(screenSelection);

    buildTrayIcon();
    wireTransports(services);
    addControlActions();
    screenMenu = new ScreenMenu(services.monitorLists ? services.monitorLists()
                                                      : createPlatformMonitorList(),
                                screenSelection, *settings, trayMenu);
    trayMenu->addSeparator();
    trayMenu->addMenu(screenMenu);
    trayMenu->addSeparator();
    trayMenu->addAction(QStringLiteral("Quit"));

    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
    const auto actions = trayMenu->actions();
    connect(actions.first(), &QAction::triggered, this, [this] { bringToFront(); });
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

    trayIcon->setContextMenu(trayMenu);
    trayIcon->setVisible(true);
}

void MainWindow::wireTransports(MainWindowServices &services)
{
    controller = new RemoteController(*inputSink, this);
    approval = new PhoneApproval(*settings, *approvalPrompt, &PhoneApproval::Clock::now, this);
    controller->setApproval(approval);
    connect(controller, &RemoteController::phoneConnected, this, &MainWindow::showPhoneConnected);
    connect(controller, &RemoteController::phoneDisconnected, this,
            &MainWindow::showPhoneDisconnected);

    bluetoothServer = services.makeBluetoothServer ? services.makeBluetoothServer(this)
                                                   : new BluetoothServer(this);
    connect(bluetoothServer, &BluetoothServer::linkOpened, controller,
            &RemoteController::attachLink);

    wifiServer = new WifiServer(services.wifiPort, this, services.discoveryPort);
    // Each stream grabs on threads of its own, through a grabber of its own.
    std::function<std::unique_ptr<ScreenGrabber>()> grabbers = services.screenGrabbers;
    if (!grabbers)
        grabbers = createPlatformScreenGrabber;
    wifiServer->setFrameSourceFactory([grabbers, selection = screenSelection] {
        return std::make_unique<ScreenFrameSource>(grabbers(), createFrameEncoder(), selection);
    });
    connect(wifiServer, &WifiServer::linkOpened, controller, &RemoteController::attachLink);
    // A phone still waiting for the user's answer never keeps a trusted phone out.
    const auto mayReplace = [this](PhoneLink *holder, PhoneLink *newcomer) {
        return approval->mayReplace(holder, newcomer);
    };
    wifiServer->setReplacePolicy(mayReplace);
    bluetoothServer->setReplacePolicy(mayReplace);
    controller->setStreamControl({[this](bool enable) { wifiServer->setStreamingEnabled(enable); },
                                  [this](int profile) { wifiServer->configureStream(profile); }});

    connect(wifiServer, &WifiServer::displayIP, this,
            [this](const QString &ipText) { ipLabel->setText(QStringLiteral("IP: ") + ipText); });
    connect(bluetoothServer, &BluetoothServer::displayBluetoothID, this, [this](const QString &id) {
        macLabel->setText(QStringLiteral("Bluetooth MAC Address: ") + id);
    });

    switches = new AccessSwitches(*settings, *wifiServer, *bluetoothServer, *controller, this);
    connect(switches, &AccessSwitches::wifiSwitchedOff, this,
            [this] { ipLabel->setText(QStringLiteral("IP: Offline")); });
    connect(switches, &AccessSwitches::bluetoothSwitchedOff, this,
            [this] { macLabel->setText(QStringLiteral("MAC: Offline")); });
    // Both announce their addresses while starting, so every connection is made first.
    switches->start();
}

// Switches for each way in and for asking about new phones, remembered across starts.
void MainWindow::addControlActions()
{
    addSwitch(QStringLiteral("Wi-Fi control"), switches->wifi(),
              [this](bool on) { switches->setWifi(on); });
    addSwitch(QStringLiteral("Bluetooth control"), switches->bluetooth(),
              [this](bool on) { switches->setBluetooth(on); });
    addSwitch(QStringLiteral("Allow screen viewing"), switches->screenViewing(),
              [this](bool on) { switches->setScreenViewing(on); });
    trayMenu->addSeparator();
    addSwitch(QStringLiteral("Ask before a new phone takes control"),
              approval->asksBeforeNewPhone(),
              [this](bool on) { approval->setAsksBeforeNewPhone(on); });
    QAction *paused = trayMenu->addAction(QString::fromLatin1(questionsPausedText));
    paused->setEnabled(false);
    paused->setVisible(approval->questionsPaused());
    connect(approval, &PhoneApproval::questionsPausedChanged, this, [this, paused](bool on) {
        paused->setVisible(on);
        if (on)
            trayIcon->showMessage(windowTitle(),
                                  QStringLiteral("Three new phones were denied within a minute: "
                                                 "new phones are refused for a minute."),
                                  QSystemTrayIcon::Warning);
    });
    QAction *trusted = trayMenu->addAction(QStringLiteral("Trusted phones..."));
    connect(trusted, &QAction::triggered, this, [this] {
        TrustedPhonesDialog dialog(*approval, this);
        dialog.exec();
    });
}

QAction *MainWindow::addSwitch(const QString &text, bool on, std::function<void(bool)> toggled)
{
    QAction *action = trayMenu->addAction(text);
    action->setCheckable(true);
    // Connected only after the state is set, so building the menu writes nothing.
    action->setChecked(on);
    connect(action, &QAction::toggled, this, std::move(toggled));
    return action;
}

MainWindow::~MainWindow()
{
    if (trayIcon) {
        disconnect(trayIcon, nullptr, this, nullptr);
        trayIcon->setVisible(false);
        delete trayIcon;
        trayIcon = nullptr;
    }
    if (trayMenu) {
        screenMenu = nullptr; // goes with the tray menu
        delete trayMenu;
        trayMenu = nullptr;
    }
    // Connections are cut first so that no status handler runs on a window being torn down.
    if (controller)
        disconnect(controller, nullptr, this, nullptr);
    // Each transport's phone ends with it, and the controller lets go of what it held.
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
    // Before the input sink it injects through and the prompt it asks through.
    delete switches;
    switches = nullptr;
    delete controller;
    controller = nullptr;
    delete approval;
    approval = nullptr;
}

void MainWindow::showPhoneConnected(PhoneLink::Kind kind)
{
    if (kind == PhoneLink::Kind::Bluetooth) {
        bluetoothConnected = true;
        showStatusRow(StatusRows::bluetoothConnected);
    } else {
        wifiConnected = true;
        showStatusRow(StatusRows::wifiConnected);
    }
}

// A phone still connected over the other link keeps the window green.
void MainWindow::showPhoneDisconnected(PhoneLink::Kind kind)
{
    if (kind == PhoneLink::Kind::Bluetooth) {
        bluetoothConnected = false;
        showStatusRow(wifiConnected ? StatusRows::wifiConnected
                                    : StatusRows::bluetoothDisconnected);
    } else {
        wifiConnected = false;
        showStatusRow(bluetoothConnected ? StatusRows::bluetoothConnected
                                         : StatusRows::wifiDisconnected);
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

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    if (isHidden() || isMinimized())
        bringToFront();
    else
        hide();
}

void MainWindow::bringToFront()
{
    showNormal();
    activateWindow();
    raise();
}

void MainWindow::changeEvent(QEvent *event)
{
    // Hidden, it could only come back through the tray: without one it stays in the task bar.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && notificationArea()) {
        hide();
        event->ignore();
        return;
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The application does not quit on its last window closing, so this only hides it, to the
    // tray. Without a tray nothing could bring the window back: closing it quits, saying goodbye
    // to a connected phone on the way.
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && !notificationArea())
        QCoreApplication::quit();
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
