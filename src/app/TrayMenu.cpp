/*
 * Builds the tray icon and its menu and keeps them in step with the service. Switches go straight
 * to the service's AccessSwitches and PhoneApproval or to the autostart store, while restoring,
 * toggling, About and connecting a browser leave as signals for others to handle. Status rows and
 * the questions-paused signal come the other way and change the icon, the tooltip and a notice in
 * the menu.
 */
#include "TrayMenu.h"

#include "AccessSwitches.h"
#include "PhoneApproval.h"
#include "RemoteService.h"
#include "ScreenMenu.h"
#include "StatusRows.h"
#include "TrustedPhonesDialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

// The window owns both this object and the menu; the service and the autostart store are kept by
// reference and must outlive this object.
TrayMenu::TrayMenu(RemoteService &service, AutostartStore &autostart,
                   std::unique_ptr<MonitorList> monitors, QWidget *window)
    : QObject(window), m_service(service), m_autostart(autostart), m_window(window),
      m_icon(new QSystemTrayIcon(this)), m_menu(new QMenu(window))
{
    m_icon->setIcon(QIcon(QString::fromLatin1(StatusRows::start.trayIcon)));
    m_icon->setToolTip(QString::fromLatin1(StatusRows::start.trayTooltip));

    connect(m_menu->addAction(QStringLiteral("Restore")), &QAction::triggered, this,
            &TrayMenu::restoreRequested);
    QAction *autoStart = m_menu->addAction(QStringLiteral("Start with Windows"));
    autoStart->setCheckable(true);
    // Connected only after the initial state is set, so building the menu never writes it.
    autoStart->setChecked(m_autostart.contains());
    // The path stored is where the program runs from at the moment of ticking.
    connect(autoStart, &QAction::toggled, this, [this](bool enable) {
        if (enable)
            m_autostart.enable(QCoreApplication::applicationFilePath());
        else
            m_autostart.disable();
    });
    connect(m_menu->addAction(QStringLiteral("About")), &QAction::triggered, this,
            &TrayMenu::aboutRequested);
    m_menu->addSeparator();

    addSwitches();

    m_screenMenu = new ScreenMenu(std::move(monitors), m_service.screenSelection(),
                                  m_service.settings(), m_menu);
    m_menu->addSeparator();
    m_menu->addMenu(m_screenMenu);
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("Quit")), &QAction::triggered, qApp,
            &QCoreApplication::quit);

    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other reasons, such as the right click's Context, do not toggle the window.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    emit toggleRequested();
            });
    m_icon->setContextMenu(m_menu);
    m_icon->setVisible(true);
}

// Takes the icon down first, since it refers to the menu without owning it. The menu is the
// window's child, and deleting it here also takes it off the window's list, so it is not deleted
// twice.
TrayMenu::~TrayMenu()
{
    m_icon->setVisible(false);
    delete m_icon;
    m_screenMenu = nullptr; // goes with the menu
    delete m_menu;
}

// Switches for each way in and for asking about new phones, remembered across starts.
void TrayMenu::addSwitches()
{
    AccessSwitches &switches = m_service.switches();
    // A way in that the service has no transport for gets no entry. The handler outlives this
    // function, which works because it refers to the service's own switches and holds a copy of
    // the kind.
    const auto addTransportSwitch = [&](PhoneLink::Kind kind, const QString &text) {
        if (!m_service.transport(kind))
            return;
        addSwitch(text, switches.isOn(kind),
                  [&switches, kind](bool on) { switches.setOn(kind, on); });
    };
    addTransportSwitch(PhoneLink::Kind::Wifi, QStringLiteral("Wi-Fi control"));
    addTransportSwitch(PhoneLink::Kind::Bluetooth, QStringLiteral("Bluetooth control"));
    addTransportSwitch(PhoneLink::Kind::Browser, QStringLiteral("Browser control"));
    addSwitch(QStringLiteral("Allow screen viewing"), switches.screenViewing(),
              [&switches](bool on) { switches.setScreenViewing(on); });
    if (m_service.transport(PhoneLink::Kind::Browser))
        connect(m_menu->addAction(QString::fromUtf8(connectBrowserText)), &QAction::triggered, this,
                &TrayMenu::connectBrowserRequested);
    m_menu->addSeparator();

    PhoneApproval &approval = m_service.approval();
    addSwitch(QStringLiteral("Ask before a new phone takes control"), approval.asksBeforeNewPhone(),
              [&approval](bool on) { approval.setAsksBeforeNewPhone(on); });
    // A greyed notice, not a command, visible only while questions are paused. The state is read
    // once here, and the signal below keeps it current.
    QAction *paused = m_menu->addAction(QString::fromLatin1(questionsPausedText));
    paused->setEnabled(false);
    paused->setVisible(approval.questionsPaused());
    connect(&approval, &PhoneApproval::questionsPausedChanged, this, [this, paused](bool on) {
        paused->setVisible(on);
        // The message appears when a pause begins; its end only hides the notice.
        if (on)
            showMessage(m_window->windowTitle(),
                        QStringLiteral("Three new phones were denied within a minute: new "
                                       "phones are refused for a minute."),
                        QSystemTrayIcon::Warning);
    });
    connect(m_menu->addAction(QStringLiteral("Trusted phones...")), &QAction::triggered, this,
            [this] {
                // exec() holds this handler until the dialog closes, so the dialog can live on the
                // stack.
                TrustedPhonesDialog dialog(m_service.approval(), m_window);
                dialog.exec();
            });
}

QAction *TrayMenu::addSwitch(const QString &text, bool on, std::function<void(bool)> toggled)
{
    QAction *action = m_menu->addAction(text);
    action->setCheckable(true);
    // Connected only after the state is set, so building the menu writes nothing.
    action->setChecked(on);
    connect(action, &QAction::toggled, this, std::move(toggled));
    return action;
}

// Uses only the row's two tray fields; the label texts and styles are left to the window.
void TrayMenu::showStatus(const StatusRow &row)
{
    m_icon->setIcon(QIcon(QString::fromLatin1(row.trayIcon)));
    m_icon->setToolTip(QString::fromUtf8(row.trayTooltip));
}

void TrayMenu::showMessage(const QString &title, const QString &text,
                           QSystemTrayIcon::MessageIcon icon)
{
    m_icon->showMessage(title, text, icon);
}
