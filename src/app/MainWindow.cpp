#include "MainWindow.h"

#include "AccessSwitches.h"
#include "AddressLabel.h"
#include "LinkProvider.h"
#include "PhoneApproval.h"
#include "RemoteController.h"
#include "RemoteService.h"
#include "StatusRows.h"
#include "TrayMenu.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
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

MainWindow::MainWindow(RemoteService &service, MainWindowServices services, QWidget *parent)
    : QMainWindow(parent), service(service),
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
    // The browser's address fits in the window's fixed size as a fifth line; a click on it opens
    // what the tray's entry opens.
    auto *browserAddress = new AddressLabel(central);
    browserAddress->setText(QStringLiteral("Browser: Offline"));
    browserAddress->setStyleSheet(QString::fromLatin1(StatusStyle::detail));
    browserAddress->setAlignment(Qt::AlignCenter);
    browserAddress->setToolTip(QString::fromUtf8(TrayMenu::connectBrowserText));
    browserAddress->setVisible(service.transport(PhoneLink::Kind::Browser) != nullptr);
    connect(browserAddress, &AddressLabel::clicked, this, &MainWindow::connectBrowserRequested);
    browserLabel = browserAddress;

    layout->addWidget(statusLabel);
    layout->addWidget(infoLabel);
    layout->addWidget(ipLabel);
    layout->addWidget(macLabel);
    layout->addWidget(browserLabel);
    desktopNoticeLabel = makeLabel(central, "", StatusStyle::detail);
    desktopNoticeLabel->setStyleSheet(QString::fromLatin1(StatusStyle::detail) +
                                      QStringLiteral(" color: #E53935;"));
    desktopNoticeLabel->setWordWrap(true);
    desktopNoticeLabel->setVisible(false);
    layout->addWidget(desktopNoticeLabel);
    layout->addStretch(0);
    setCentralWidget(central);

    trayMenu = new TrayMenu(
        service, *autostartStore,
        services.monitorLists ? services.monitorLists() : createPlatformMonitorList(), this);
    connect(trayMenu, &TrayMenu::restoreRequested, this, &MainWindow::bringToFront);
    connect(trayMenu, &TrayMenu::toggleRequested, this, &MainWindow::toggleShown);
    connect(trayMenu, &TrayMenu::aboutRequested, this, &MainWindow::showAboutDialog);
    connect(trayMenu, &TrayMenu::connectBrowserRequested, this,
            &MainWindow::connectBrowserRequested);

    connect(&service.controller(), &RemoteController::phoneConnected, this,
            &MainWindow::showPhoneConnected);
    connect(&service.controller(), &RemoteController::phoneDisconnected, this,
            &MainWindow::showPhoneDisconnected);
    showAddresses();
}

// Each way in says where phones find it when it starts, and the window shows it; a way switched
// off shows as offline.
void MainWindow::showAddresses()
{
    const auto labelOf = [this](PhoneLink::Kind kind) -> std::pair<QLabel *, QString> {
        switch (kind) {
        case PhoneLink::Kind::Wifi:
            return {ipLabel, QStringLiteral("IP: ")};
        case PhoneLink::Kind::Bluetooth:
            return {macLabel, QStringLiteral("Bluetooth MAC Address: ")};
        case PhoneLink::Kind::Browser:
            return {browserLabel, QStringLiteral("Browser: ")};
        }
        return {nullptr, {}};
    };
    for (LinkProvider *transport : service.transports()) {
        const auto [label, prefix] = labelOf(transport->kind());
        connect(transport, &LinkProvider::addressShown, label,
                [label, prefix](const QString &text) { label->setText(prefix + text); });
        // The phone turned away is told why; so is the user here, until the status changes.
        connect(transport, &LinkProvider::turnedAway, infoLabel,
                [this, kind = transport->kind()](const QString &peer) {
                    infoLabel->setText(QStringLiteral("In use: turned away %1")
                                           .arg(PhoneApproval::phoneName(kind, peer)));
                });
    }
    connect(&service.switches(), &AccessSwitches::switchedOff, this, [this](PhoneLink::Kind kind) {
        switch (kind) {
        case PhoneLink::Kind::Wifi:
            ipLabel->setText(QStringLiteral("IP: Offline"));
            break;
        case PhoneLink::Kind::Bluetooth:
            macLabel->setText(QStringLiteral("MAC: Offline"));
            break;
        case PhoneLink::Kind::Browser:
            browserLabel->setText(QStringLiteral("Browser: Offline"));
            break;
        }
    });
}

MainWindow::~MainWindow()
{
    // Nothing the service still says reaches a window being torn down.
    disconnect(&service.controller(), nullptr, this, nullptr);
    for (LinkProvider *transport : service.transports())
        disconnect(transport, nullptr, this, nullptr);
    disconnect(&service.switches(), nullptr, this, nullptr);
    delete trayMenu;
    trayMenu = nullptr;
}

namespace {

const StatusRow &connectedRow(PhoneLink::Kind kind)
{
    switch (kind) {
    case PhoneLink::Kind::Bluetooth:
        return StatusRows::bluetoothConnected;
    case PhoneLink::Kind::Browser:
        return StatusRows::browserConnected;
    case PhoneLink::Kind::Wifi:
        break;
    }
    return StatusRows::wifiConnected;
}

const StatusRow &disconnectedRow(PhoneLink::Kind kind)
{
    switch (kind) {
    case PhoneLink::Kind::Bluetooth:
        return StatusRows::bluetoothDisconnected;
    case PhoneLink::Kind::Browser:
        return StatusRows::browserDisconnected;
    case PhoneLink::Kind::Wifi:
        break;
    }
    return StatusRows::wifiDisconnected;
}

} // namespace

void MainWindow::showPhoneConnected(PhoneLink::Kind kind)
{
    connectedKinds.insert(kind);
    showStatusRow(connectedRow(kind));
}

// A phone still connected over another link keeps the window green.
void MainWindow::showPhoneDisconnected(PhoneLink::Kind kind)
{
    connectedKinds.erase(kind);
    for (PhoneLink::Kind other :
         {PhoneLink::Kind::Wifi, PhoneLink::Kind::Bluetooth, PhoneLink::Kind::Browser}) {
        if (connectedKinds.count(other)) {
            showStatusRow(connectedRow(other));
            return;
        }
    }
    showStatusRow(disconnectedRow(kind));
}

void MainWindow::showStatusRow(const StatusRow &row)
{
    statusLabel->setText(QString::fromUtf8(row.status));
    statusLabel->setStyleSheet(QString::fromLatin1(row.statusStyle));
    infoLabel->setText(QString::fromUtf8(row.info));
    trayMenu->showStatus(row);
}

void MainWindow::toggleShown()
{
    if (isHidden() || isMinimized())
        bringToFront();
    else
        hide();
}

void MainWindow::showDesktopNotice(const QString &notice)
{
    desktopNoticeLabel->setText(notice);
    desktopNoticeLabel->setVisible(!notice.isEmpty());
    // Room for the few wrapped lines it takes, only while there is one: on a desktop that lets
    // nothing be driven, where the window has more to say than its usual rows.
    setFixedSize(360, notice.isEmpty() ? baseHeight : baseHeight + 90);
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
