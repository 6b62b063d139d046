#include "FrameCadence.h"

#include <algorithm>

qint64 FrameCadence::intervalForProfile(int profile)
{
    return profile != 0 ? 1'000'000'000 / 60 : 1'000'000'000 / 30;
}

void FrameCadence::setProfile(int profile)
{
    const qint64 interval = intervalForProfile(profile);
    m_slotNs += interval - m_intervalNs;
    m_intervalNs = interval;
}

void FrameCadence::asked(qint64 nowNs)
{
    m_pictureWaiting = false;
    const qint64 late = nowNs - m_slotNs;
    const bool keepsSlots = m_askedBefore && late >= 0 && late <= m_intervalNs / 2;
    m_slotNs = (keepsSlots ? m_slotNs : nowNs) + m_intervalNs;
    m_askedBefore = true;
}

qint64 FrameCadence::waitNs(qint64 nowNs, bool forceDue) const
{
    if (!m_pictureWaiting && !forceDue)
        return -1;
    if (!m_askedBefore)
        return 0;
    // A clock that went back (or a caller's mix-up) waits one interval at most.
    return std::clamp<qint64>(m_slotNs - nowNs, 0, m_intervalNs);
}
