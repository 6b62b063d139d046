#pragma once

#include <QtGlobal>

// When a stream whose source tells of each new picture asks for its next frame: as soon as a
// picture arrived (or a forced frame is due), but never sooner than one interval of the
// profile's rate after the frame asked for before. A stream that waited for a fixed tick instead
// would take only the newest of two pictures arriving within one tick, and show the other late.
//
// Plain arithmetic on the times the caller gives.
class FrameCadence
{
public:
    // The shortest time between two frames at `profile` (1 or any non-zero value: 60 a second;
    // 0: 30).
    static qint64 intervalForProfile(int profile);

    explicit FrameCadence(int profile = 1) : m_intervalNs(intervalForProfile(profile)) {}

    void setProfile(int profile) { m_intervalNs = intervalForProfile(profile); }
    qint64 intervalNs() const { return m_intervalNs; }

    // A picture arrived that no frame asked for so far shows.
    void pictureArrived() { m_pictureWaiting = true; }
    bool pictureWaiting() const { return m_pictureWaiting; }
    // A frame was asked for at `nowNs`: it shows every picture that arrived before.
    void asked(qint64 nowNs);

    // How long from `nowNs` until the next frame may be asked for: 0 for now, -1 when none is
    // wanted (no picture waits and `forceDue` is false).
    qint64 waitNs(qint64 nowNs, bool forceDue) const;

private:
    qint64 m_intervalNs;
    bool m_pictureWaiting = false;
    bool m_askedBefore = false;
    qint64 m_askedNs = 0;
};
