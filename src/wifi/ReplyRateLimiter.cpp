#include "ReplyRateLimiter.h"

namespace {
constexpr std::chrono::seconds window{1};
} // namespace

bool ReplyRateLimiter::take(Window &w, int limit, Clock::time_point now)
{
    if (now - w.start >= window) {
        w.start = now;
        w.replies = 0;
    }
    if (w.replies >= limit)
        return false;
    ++w.replies;
    return true;
}

bool ReplyRateLimiter::allow(const QHostAddress &sender, Clock::time_point now)
{
    if (now - m_total.start >= window)
        m_senders.clear();
    Window probe = m_total;
    if (!take(probe, totalPerSecond, now))
        return false;
    if (!take(m_senders[sender], perAddressPerSecond, now))
        return false;
    m_total = probe;
    return true;
}
