#include "FrameCadence.h"

#include <algorithm>

qint64 FrameCadence::intervalForProfile(int profile)
{
    return profile != 0 ? 1'000'000'000 / 60 : 1'000'000'000 / 30;
}

void FrameCadence::asked(qint64 nowNs)
{
    m_pictureWaiting = false;
    m_askedBefore = true;
    m_askedNs = nowNs;
}

qint64 FrameCadence::waitNs(qint64 nowNs, bool forceDue) const
{
    if (!m_pictureWaiting && !forceDue)
        return -1;
    if (!m_askedBefore)
        return 0;
    // A clock that went back (or a caller's mix-up) waits one interval at most.
    const qint64 since = std::max<qint64>(nowNs - m_askedNs, 0);
    return std::max<qint64>(m_intervalNs - since, 0);
}
