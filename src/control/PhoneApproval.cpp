#include "PhoneApproval.h"

#include <QDebug>
#include <QHostAddress>

PhoneApproval::PhoneApproval(SettingsStore &settings, ApprovalPrompt &prompt, Now now,
                             QObject *parent)
    : QObject(parent), m_settings(settings), m_prompt(prompt), m_now(std::move(now))
{
    m_questionTimer.setSingleShot(true);
    m_questionTimer.setInterval(questionTimeout);
    m_questionTimer.callOnTimeout(this, [this] {
        m_prompt.cancel();
        answer(ApprovalPrompt::Answer::Dismissed);
    });
    m_pauseEnd.setSingleShot(true);
    m_pauseEnd.callOnTimeout(this, [this] { emit questionsPausedChanged(false); });
}

void PhoneApproval::setQuestionTimeout(std::chrono::milliseconds timeout)
{
    m_questionTimer.setInterval(timeout);
}

bool PhoneApproval::questionsPaused() const
{
    return m_now() < m_pausedUntil;
}

bool PhoneApproval::asksBeforeNewPhone() const
{
    return Settings::read(m_settings, Settings::askBeforeNewPhone);
}

void PhoneApproval::setAsksBeforeNewPhone(bool ask)
{
    Settings::write(m_settings, Settings::askBeforeNewPhone, ask);
}

QStringList PhoneApproval::trustedPhones() const
{
    return Settings::readList(m_settings, Settings::trustedPhones);
}

void PhoneApproval::forget(const QString &phone)
{
    QStringList trusted = trustedPhones();
    trusted.removeAll(phone);
    Settings::write(m_settings, Settings::trustedPhones, trusted);
}

QString PhoneApproval::phoneName(PhoneLink::Kind kind, const QString &peer)
{
    QString address = peer;
    if (kind != PhoneLink::Kind::Bluetooth) {
        bool isIPv4 = false;
        const QHostAddress parsed(peer);
        const quint32 v4 = parsed.toIPv4Address(&isIPv4);
        address = isIPv4 ? QHostAddress(v4).toString() : parsed.toString();
    }
    return PhoneLink::kindName(kind) + QLatin1Char(' ') + address;
}

bool PhoneApproval::isThisComputer(const PhoneLink *link) const
{
    if (link->kind() == PhoneLink::Kind::Bluetooth ||
        !Settings::read(m_settings, Settings::trustThisComputer))
        return false;
    // Only the machine's own address: other loopback addresses stand for other hosts in tests.
    bool isIPv4 = false;
    const QHostAddress peer(link->peer());
    const quint32 v4 = peer.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(v4) == QHostAddress(QHostAddress::LocalHost)
                  : peer == QHostAddress(QHostAddress::LocalHostIPv6);
}

bool PhoneApproval::isTrusted(const PhoneLink *link) const
{
    return isThisComputer(link) || trustedPhones().contains(phoneName(link->kind(), link->peer()));
}

bool PhoneApproval::isRefused(const QString &name)
{
    const auto refused = m_refusedUntil.find(name);
    if (refused == m_refusedUntil.end())
        return false;
    if (m_now() < refused->second)
        return true;
    m_refusedUntil.erase(refused);
    return false;
}

PhoneApproval::Verdict PhoneApproval::admit(PhoneLink *link)
{
    if (isRefused(phoneName(link->kind(), link->peer())))
        return Verdict::Refused;
    if (!asksBeforeNewPhone() || isTrusted(link))
        return Verdict::Allowed;
    // Nobody is asked about a second phone while one question stands, or while paused.
    if (m_asked || questionsPaused())
        return Verdict::Refused;
    m_asked = link;
    m_questionTimer.start();
    m_prompt.ask({link->kind(), phoneName(link->kind(), link->peer()).section(u' ', 1)},
                 [this](ApprovalPrompt::Answer a) { answer(a); });
    return Verdict::Waiting;
}

bool PhoneApproval::mayReplace(const PhoneLink *holder, const PhoneLink *newcomer) const
{
    return holder && holder == m_asked && isTrusted(newcomer);
}

void PhoneApproval::withdraw(PhoneLink *link)
{
    if (!link || link != m_asked)
        return;
    m_asked = nullptr;
    m_questionTimer.stop();
    m_prompt.cancel();
}

void PhoneApproval::answer(ApprovalPrompt::Answer answer)
{
    m_questionTimer.stop();
    const QPointer<PhoneLink> link = std::exchange(m_asked, nullptr);
    if (!link)
        return;
    const QString name = phoneName(link->kind(), link->peer());
    switch (answer) {
    case ApprovalPrompt::Answer::AlwaysAllow: {
        qInfo().noquote() << QStringLiteral("New phone %1: always allowed.").arg(name);
        QStringList trusted = trustedPhones();
        if (!trusted.contains(name))
            trusted.append(name);
        Settings::write(m_settings, Settings::trustedPhones, trusted);
        emit allowed(link);
        break;
    }
    case ApprovalPrompt::Answer::AllowOnce:
        qInfo().noquote() << QStringLiteral("New phone %1: allowed once.").arg(name);
        emit allowed(link);
        break;
    case ApprovalPrompt::Answer::Deny:
        qInfo().noquote() << QStringLiteral("New phone %1: denied.").arg(name);
        m_refusedUntil[name] = m_now() + refusalPeriod;
        countDenial();
        emit denied(link);
        break;
    case ApprovalPrompt::Answer::Dismissed:
        // Closed or left unanswered: that link goes, the address may ask again later.
        qInfo().noquote() << QStringLiteral("New phone %1: not answered, closed.").arg(name);
        countDenial();
        emit denied(link);
        break;
    }
}

void PhoneApproval::countDenial()
{
    const Clock::time_point now = m_now();
    m_recentDenials.push_back(now);
    while (m_recentDenials.front() + denialWindow <= now)
        m_recentDenials.pop_front();
    if (int(m_recentDenials.size()) < denialsBeforePause)
        return;
    m_recentDenials.clear();
    m_pausedUntil = now + pausePeriod;
    m_pauseEnd.start(pausePeriod);
    qInfo().noquote() << QStringLiteral("Three new phones denied within a minute: no new phone "
                                        "is asked about for a minute.");
    emit questionsPausedChanged(true);
}
