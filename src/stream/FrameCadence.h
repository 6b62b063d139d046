#pragma once

#include <QtGlobal>

// When a stream whose source tells of each new picture asks for its next frame: as soon as a
// picture arrived (or a forced frame is due), but no sooner than the next of a row of slots one
// interval of the profile's rate apart. A stream that waited for a fixed tick instead would take
// only the newest of two pictures arriving within one tick, and show the other late.
//
// The slots start at the first ask. A picture late for its slot (the compositor's pace wanders)
// is asked for when it comes, and the next slot stays where it was, so that a compositor a little
// faster than the profile still gets the profile's full rate; only an ask later than half an
// interval (the screen stood still) starts the slots anew from itself. Either way no more frames
// are asked for than the rate allows from the first ask on.
//
// Plain arithmetic on the times the caller gives.
class FrameCadence
{
public:
    // The time between two slots at `profile` (1 or any non-zero value: 60 a second; 0: 30).
    static qint64 intervalForProfile(int profile);

    explicit FrameCadence(int profile = 1) : m_intervalNs(intervalForProfile(profile)) {}

    // The next slot moves by the difference: it is one new interval after the last ask's.
    void setProfile(int profile);
    qint64 intervalNs() const { return m_intervalNs; }

    // A picture arrived that no frame asked for so far shows.
    void pictureArrived() { m_pictureWaiting = true; }
    bool pictureWaiting() const { return m_pictureWaiting; }
    // A frame was asked for at `nowNs`, at or after the slot waitNs() told of: it shows every
    // picture that arrived before.
    void asked(qint64 nowNs);

    // How long from `nowNs` until the next frame may be asked for: 0 for now, -1 when none is
    // wanted (no picture waits and `forceDue` is false).
    qint64 waitNs(qint64 nowNs, bool forceDue) const;

private:
    qint64 m_intervalNs;
    bool m_pictureWaiting = false;
    bool m_askedBefore = false;
    // The next slot.
    qint64 m_slotNs = 0;
};
