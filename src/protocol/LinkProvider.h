#pragma once

#include "PhoneLink.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

class ThrottledWarning;

// One way in for phones: Wi-Fi, Bluetooth, the browser. While switched on it listens; a new
// connection is an arrival that holds no place and is handed to nobody until it speaks as a
// phone; then one phone at a time holds the transport's place, handed out as a link
// (linkOpened), unless the replace policy lets the newcomer take the holder's place. A phone
// that comes back from the holder's own address (or Bluetooth device) while the holder has gone
// silent takes the place at once: the holder is that phone's link from before it vanished.
class LinkProvider : public QObject
{
    Q_OBJECT

public:
    // Whether a phone that has just spoken may take the place of the one holding it; without
    // one, the holder always keeps it.
    using ReplacePolicy = std::function<bool(PhoneLink *holder, PhoneLink *newcomer)>;
    // How long the holder must have said nothing, and left what it was sent unacknowledged,
    // before its own address's newcomer takes its place. A phone that is there answers within
    // it: its app's lines, a ping's answer, the acknowledgements of a stream on a slow link.
    static constexpr std::chrono::milliseconds defaultSilenceBeforeReplacing{2000};

    ~LinkProvider() override;

    PhoneLink::Kind kind() const { return m_kind; }
    // Starts listening; announces where phones find it (addressShown). False when it cannot.
    virtual bool startServer() = 0;
    // Lets every phone and arrival go and stops listening.
    virtual void stopServer() = 0;

    // The computer's addresses have changed: says where phones find this way in now, and lets
    // go of a phone reached through an address that is gone.
    virtual void followAddresses() {}

    // The screen stream, for transports that carry one: started for the phone holding the
    // place, with the profile configured last.
    virtual bool carriesStream() const { return false; }
    virtual void setStreamingEnabled(bool enable) { Q_UNUSED(enable); }
    virtual void configureStream(int profile) { Q_UNUSED(profile); }

    // The phone's link while one holds the place.
    PhoneLink *currentLink() const { return m_holder; }
    void setReplacePolicy(ReplacePolicy policy) { m_replacePolicy = std::move(policy); }
    // For tests: a shorter silence than the default.
    void setSilenceBeforeReplacing(std::chrono::milliseconds silence) { m_silence = silence; }

signals:
    void linkOpened(PhoneLink *link);
    // Where phones find this way in (an address), for the window.
    void addressShown(const QString &text);
    // A phone from `peer` was turned away because another one holds the place.
    void turnedAway(const QString &peer);

protected:
    LinkProvider(PhoneLink::Kind kind, int maxArrivals, QString connectedText,
                 QObject *parent = nullptr);

    // Takes a new connection in as an arrival: it is let in or refused when it speaks (its
    // spoke() signal), and disposed of when it closes.
    void addArrival(PhoneLink *link);
    // Lets every arrival go.
    void dropArrivals(PhoneLink::Ending why = PhoneLink::Ending::Closed);
    // Forgets the holder without a word, for a transport tearing its link down itself.
    PhoneLink *takeHolder();

    // Whether the holder still holds the place; a transport may look at its connection first.
    virtual bool holderConnected(PhoneLink *holder) { return !holder->isClosed(); }
    // The oldest arrival is let go to make room for a new one.
    virtual void arrivalCrowdedOut(PhoneLink *oldest) { Q_UNUSED(oldest); }
    // A closed link is no longer needed by the provider.
    virtual void disposeLink(PhoneLink *link);
    // The holder's link has closed and its place is free.
    virtual void holderLeft() {}

private:
    void onSpoke(PhoneLink *link);
    bool isGhostOf(PhoneLink *holder, const PhoneLink *newcomer) const;
    void onClosed(PhoneLink *link);

    PhoneLink::Kind m_kind;
    int m_maxArrivals;
    QString m_connectedText;
    QPointer<PhoneLink> m_holder;
    // Connections not yet known to be phones, oldest first.
    std::vector<PhoneLink *> m_arrivals;
    ReplacePolicy m_replacePolicy;
    std::chrono::milliseconds m_silence = defaultSilenceBeforeReplacing;
    ThrottledWarning *m_duplicateWarning;
};
