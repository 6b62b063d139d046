#include "AccessSwitches.h"

#include "LinkProvider.h"
#include "RemoteController.h"

#include <QDebug>

AccessSwitches::AccessSwitches(SettingsStore &settings, RemoteController &controller,
                               QObject *parent)
    : QObject(parent), m_settings(settings), m_controller(controller)
{}

void AccessSwitches::addTransport(LinkProvider &transport, const Settings::Key<bool> &key)
{
    m_transports.push_back({&transport, key});
}

const AccessSwitches::Transport *AccessSwitches::find(PhoneLink::Kind kind) const
{
    for (const Transport &t : m_transports) {
        if (t.provider->kind() == kind)
            return &t;
    }
    return nullptr;
}

bool AccessSwitches::isOn(PhoneLink::Kind kind) const
{
    const Transport *t = find(kind);
    return t && Settings::read(m_settings, t->key);
}

bool AccessSwitches::screenViewing() const
{
    return Settings::read(m_settings, Settings::screenViewing);
}

void AccessSwitches::start()
{
    m_controller.setScreenViewingAllowed(screenViewing());
    for (const Transport &t : m_transports) {
        if (Settings::read(m_settings, t.key))
            t.provider->startServer();
        else
            emit switchedOff(t.provider->kind());
    }
}

void AccessSwitches::setOn(PhoneLink::Kind kind, bool on)
{
    const Transport *t = find(kind);
    if (!t || on == isOn(kind))
        return;
    Settings::write(m_settings, t->key, on);
    if (on) {
        t->provider->startServer();
        return;
    }
    qDebug().noquote() << PhoneLink::kindName(kind) + QStringLiteral(" control switched off.");
    t->provider->stopServer();
    emit switchedOff(kind);
}

void AccessSwitches::setScreenViewing(bool on)
{
    Settings::write(m_settings, Settings::screenViewing, on);
    m_controller.setScreenViewingAllowed(on);
}
