#pragma once

#include <QHostAddress>
#include <QString>

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

// Places for attempts that have proven nothing yet (a TLS handshake, a request not yet read, a
// link before its secret), bounded per address and in total, so that one peer holds only its
// share and nobody can hold them all: a newcomer takes the place of the oldest attempt of its
// own address when that address has used its share, else of the oldest of all when every place
// is taken. Plain bookkeeping: whoever holds the attempts lets the one named go.
template <typename Attempt> class AttemptSlots
{
public:
    AttemptSlots(int perAddress, int total) : m_perAddress(perAddress), m_total(total) {}

    // The address an attempt is counted under: an IPv4 peer on a dual-stack port is the same
    // peer as on an IPv4 one, whatever its interface.
    static QString addressOf(const QHostAddress &peer)
    {
        bool isIpv4 = false;
        const quint32 ipv4 = peer.toIPv4Address(&isIpv4);
        if (isIpv4)
            return QHostAddress(ipv4).toString();
        QHostAddress plain = peer;
        plain.setScopeId({});
        return plain.toString();
    }

    // Gives `attempt` from `address` a place; returns the attempt whose place it took, if any.
    std::optional<Attempt> take(Attempt attempt, const QString &address)
    {
        std::optional<Attempt> displaced;
        auto oldest = std::find_if(m_places.begin(), m_places.end(),
                                   [&](const Place &p) { return p.address == address; });
        if (oldest != m_places.end() && countFrom(address) >= m_perAddress) {
            displaced = oldest->attempt;
            m_places.erase(oldest);
        } else if (static_cast<int>(m_places.size()) >= m_total) {
            displaced = m_places.front().attempt;
            m_places.pop_front();
        }
        m_places.push_back({attempt, address});
        return displaced;
    }

    // Gives `attempt`'s place back; false when it held none.
    bool release(Attempt attempt)
    {
        const auto it = std::find_if(m_places.begin(), m_places.end(),
                                     [&](const Place &p) { return p.attempt == attempt; });
        if (it == m_places.end())
            return false;
        m_places.erase(it);
        return true;
    }

    bool holds(Attempt attempt) const
    {
        return std::any_of(m_places.begin(), m_places.end(),
                           [&](const Place &p) { return p.attempt == attempt; });
    }

    int countFrom(const QString &address) const
    {
        return static_cast<int>(
            std::count_if(m_places.begin(), m_places.end(),
                          [&](const Place &p) { return p.address == address; }));
    }

    int size() const { return static_cast<int>(m_places.size()); }

    // Every attempt, oldest first, and no places left.
    std::vector<Attempt> takeAll()
    {
        std::vector<Attempt> all;
        for (const Place &p : m_places)
            all.push_back(p.attempt);
        m_places.clear();
        return all;
    }

private:
    struct Place
    {
        Attempt attempt;
        QString address;
    };

    int m_perAddress;
    int m_total;
    std::deque<Place> m_places; // oldest first
};
