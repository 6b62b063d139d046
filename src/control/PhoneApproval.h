#pragma once

#include "ApprovalPrompt.h"
#include "PhoneLink.h"
#include "SettingsKeys.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <map>

// Decides which phones may drive this PC. Off by default: every phone is allowed, as the phone
// app expects. On, a phone from an address not yet trusted is held back while the user is asked:
// allowed once, always (its address is remembered), or denied (its link is closed and its
// address refused for ten minutes). A question closed unanswered, or left for a minute, denies
// that link. One question at a time: an unknown phone that comes while one is asked is refused
// without a question, and after three denials within a minute no question is put for a minute,
// so a stranger cannot keep putting questions until a stray click lands. The phone's own
// machine is trusted unless the settings say otherwise, since local tools and tests rely on it.
class PhoneApproval : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    static constexpr std::chrono::minutes refusalPeriod{10};
    static constexpr std::chrono::seconds questionTimeout{60};
    // Denials (answered or not) that pause the questions, within what time, and for how long.
    static constexpr int denialsBeforePause = 3;
    static constexpr std::chrono::minutes denialWindow{1};
    static constexpr std::chrono::minutes pausePeriod{1};

    // Settings keys.
    static constexpr const char *askKey = Settings::askBeforeNewPhone.name;
    static constexpr const char *trustedKey = Settings::trustedPhones.name;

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
    // Whether `newcomer` may take the place of `holder` on the same transport: a trusted phone
    // over one still waiting for the user's answer.
    bool mayReplace(const PhoneLink *holder, const PhoneLink *newcomer) const;
    // No question is put after three denials within a minute, for a minute.
    bool questionsPaused() const;
    // For tests: how long a question stands before it counts as denied.
    void setQuestionTimeout(std::chrono::milliseconds timeout);

    // The phone's address as it is trusted and refused: IPv4 addresses without their IPv6 form.
    static QString phoneName(PhoneLink::Kind kind, const QString &peer);

signals:
    void allowed(PhoneLink *link);
    void denied(PhoneLink *link);
    // Questions are paused, or put again.
    void questionsPausedChanged(bool paused);

private:
    bool isThisComputer(const PhoneLink *link) const;
    bool isTrusted(const PhoneLink *link) const;
    bool isRefused(const QString &name);
    void answer(ApprovalPrompt::Answer answer);
    void countDenial();

    SettingsStore &m_settings;
    ApprovalPrompt &m_prompt;
    Now m_now;
    QPointer<PhoneLink> m_asked;
    QTimer m_questionTimer;
    std::map<QString, Clock::time_point> m_refusedUntil;
    std::deque<Clock::time_point> m_recentDenials;
    Clock::time_point m_pausedUntil{};
    QTimer m_pauseEnd;
};
