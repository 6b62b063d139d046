#pragma once

#include "ApprovalPrompt.h"
#include "PhoneLink.h"
#include "SettingsStore.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <map>

// Decides which phones may drive this PC. Off by default: every phone is allowed, as the phone
// app expects. On, a phone from an address not yet trusted is held back while the user is asked,
// one question at a time: allowed once, always (its address is remembered), or denied (its
// link is closed and its address refused for ten minutes). The phone's own machine is trusted
// unless the settings say otherwise, since local tools and tests rely on it.
class PhoneApproval : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    static constexpr std::chrono::minutes refusalPeriod{10};

    // Settings keys.
    static constexpr char askKey[] = "approval/askBeforeNewPhone";
    static constexpr char trustedKey[] = "approval/trustedPhones";
    static constexpr char trustThisComputerKey[] = "approval/trustThisComputer";

    enum class Verdict {
        Allowed, // runs at once
        Waiting, // held back until the user answers: allowed() or denied() follows
        Refused, // denied a short while ago: close it
    };

    PhoneApproval(SettingsStore &settings, ApprovalPrompt &prompt, Now now = &Clock::now,
                  QObject *parent = nullptr);

    bool asksBeforeNewPhone() const;
    void setAsksBeforeNewPhone(bool ask);

    // Trusted phones as "<link> <address>", for example "Wi-Fi 192.168.1.20".
    QStringList trustedPhones() const;
    void forget(const QString &phone);

    Verdict admit(PhoneLink *link);
    // The link has left: its question goes with it.
    void withdraw(PhoneLink *link);

    // The phone's address as it is trusted and refused: IPv4 addresses without their IPv6 form.
    static QString phoneName(PhoneLink::Kind kind, const QString &peer);

signals:
    void allowed(PhoneLink *link);
    void denied(PhoneLink *link);

private:
    bool isThisComputer(const PhoneLink *link) const;
    void askNext();
    void answer(ApprovalPrompt::Answer answer);

    SettingsStore &m_settings;
    ApprovalPrompt &m_prompt;
    Now m_now;
    std::deque<QPointer<PhoneLink>> m_waiting; // the front one is being asked about
    bool m_asking = false;
    std::map<QString, Clock::time_point> m_refusedUntil;
};
