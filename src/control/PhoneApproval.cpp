#include "PhoneApproval.h"

#include <QDebug>
#include <QHostAddress>

namespace {

QString kindName(PhoneLink::Kind kind)
{
    return kind == PhoneLink::Kind::Wifi ? QStringLiteral("Wi-Fi") : QStringLiteral("Bluetooth");
}

} // namespace

PhoneApproval::PhoneApproval(SettingsStore &settings, ApprovalPrompt &prompt, Now now,
                             QObject *parent)
    : QObject(parent), m_settings(settings), m_prompt(prompt), m_now(std::move(now))
{}

bool PhoneApproval::asksBeforeNewPhone() const
{
    return m_settings.value(QLatin1String(askKey), false).toBool();
}

void PhoneApproval::setAsksBeforeNewPhone(bool ask)
{
    m_settings.setValue(QLatin1String(askKey), ask);
}

QStringList PhoneApproval::trustedPhones() const
{
    return m_settings.value(QLatin1String(trustedKey), QStringList()).toStringList();
}

void PhoneApproval::forget(const QString &phone)
{
    QStringList trusted = trustedPhones();
    trusted.removeAll(phone);
    m_settings.setValue(QLatin1String(trustedKey), trusted);
}

QString PhoneApproval::phoneName(PhoneLink::Kind kind, const QString &peer)
{
    QString address = peer;
    if (kind == PhoneLink::Kind::Wifi) {
        bool isIPv4 = false;
        const QHostAddress parsed(peer);
        const quint32 v4 = parsed.toIPv4Address(&isIPv4);
        address = isIPv4 ? QHostAddress(v4).toString() : parsed.toString();
    }
    return kindName(kind) + QLatin1Char(' ') + address;
}

bool PhoneApproval::isThisComputer(const PhoneLink *link) const
{
    if (link->kind() != PhoneLink::Kind::Wifi ||
        !m_settings.value(QLatin1String(trustThisComputerKey), true).toBool())
        return false;
    // Only the machine's own address: other loopback addresses stand for other hosts in tests.
    bool isIPv4 = false;
    const QHostAddress peer(link->peer());
    const quint32 v4 = peer.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(v4) == QHostAddress(QHostAddress::LocalHost)
                  : peer == QHostAddress(QHostAddress::LocalHostIPv6);
}

PhoneApproval::Verdict PhoneApproval::admit(PhoneLink *link)
{
    const QString name = phoneName(link->kind(), link->peer());
    const auto refused = m_refusedUntil.find(name);
    if (refused != m_refusedUntil.end()) {
        if (m_now() < refused->second)
            return Verdict::Refused;
        m_refusedUntil.erase(refused);
    }
    if (!asksBeforeNewPhone() || isThisComputer(link) || trustedPhones().contains(name))
        return Verdict::Allowed;
    m_waiting.emplace_back(link);
    askNext();
    return Verdict::Waiting;
}

void PhoneApproval::withdraw(PhoneLink *link)
{
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (*it != link)
            continue;
        const bool beingAsked = it == m_waiting.begin() && m_asking;
        m_waiting.erase(it);
        if (beingAsked) {
            m_asking = false;
            m_prompt.cancel();
            askNext();
        }
        return;
    }
}

void PhoneApproval::askNext()
{
    while (!m_waiting.empty() && !m_waiting.front())
        m_waiting.pop_front();
    if (m_asking || m_waiting.empty())
        return;
    m_asking = true;
    PhoneLink *link = m_waiting.front();
    m_prompt.ask({link->kind(), phoneName(link->kind(), link->peer()).section(u' ', 1)},
                 [this](ApprovalPrompt::Answer a) { answer(a); });
}

void PhoneApproval::answer(ApprovalPrompt::Answer answer)
{
    if (!m_asking || m_waiting.empty())
        return;
    m_asking = false;
    const QPointer<PhoneLink> link = m_waiting.front();
    m_waiting.pop_front();
    if (link) {
        const QString name = phoneName(link->kind(), link->peer());
        qInfo().noquote() << QStringLiteral("New phone %1: %2.")
                                 .arg(name, answer == ApprovalPrompt::Answer::AlwaysAllow
                                                ? QStringLiteral("always allowed")
                                            : answer == ApprovalPrompt::Answer::AllowOnce
                                                ? QStringLiteral("allowed once")
                                                : QStringLiteral("denied"));
        switch (answer) {
        case ApprovalPrompt::Answer::AlwaysAllow: {
            QStringList trusted = trustedPhones();
            if (!trusted.contains(name))
                trusted.append(name);
            m_settings.setValue(QLatin1String(trustedKey), trusted);
            emit allowed(link);
            break;
        }
        case ApprovalPrompt::Answer::AllowOnce:
            emit allowed(link);
            break;
        case ApprovalPrompt::Answer::Deny:
            m_refusedUntil[name] = m_now() + refusalPeriod;
            emit denied(link);
            break;
        }
    }
    askNext();
}
