#pragma once

#include <QHash>
#include <QHostAddress>

#include <chrono>

// Decides which discovery requests get a reply, so that the responder cannot be turned into a
// reflector: at most a few replies a second to one address (a phone asks once or twice), and a
// bounded number a second to everybody, which also bounds what spoofed sources can cost.
class ReplyRateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int perAddressPerSecond = 5;
    static constexpr int totalPerSecond = 100;

    // Whether a request from `sender` at `now` may be answered; counts it when it may.
    bool allow(const QHostAddress &sender, Clock::time_point now);

private:
    struct Window
    {
        Clock::time_point start;
        int replies = 0;
    };
    // Counts within the current second; a new second starts afresh, so this holds at most the
    // senders answered within one second.
    static bool take(Window &window, int limit, Clock::time_point now);

    Window m_total;
    QHash<QHostAddress, Window> m_senders;
};
