#include "LinkProvider.h"

#include "ThrottledWarning.h"

#include <QDebug>

#include <algorithm>

LinkProvider::LinkProvider(PhoneLink::Kind kind, int maxArrivals, QString connectedText,
                           QObject *parent)
    : QObject(parent), m_kind(kind), m_maxArrivals(maxArrivals),
      m_connectedText(std::move(connectedText)),
      m_duplicateWarning(new ThrottledWarning(
          QStringLiteral("Rejecting duplicate client connection from:"), 1000, this))
{}

LinkProvider::~LinkProvider()
{
    for (PhoneLink *arrival : m_arrivals)
        disconnect(arrival, nullptr, this, nullptr);
}

void LinkProvider::addArrival(PhoneLink *link)
{
    // A flood of connections that never speak cannot grow without end, nor keep a phone out:
    // the one that has waited longest goes.
    if (static_cast<int>(m_arrivals.size()) >= m_maxArrivals) {
        PhoneLink *oldest = m_arrivals.front();
        arrivalCrowdedOut(oldest);
        oldest->drop();
        // A transport that closes later still must not hold more than the bound.
        std::erase(m_arrivals, oldest);
    }
    m_arrivals.push_back(link);
    connect(link, &PhoneLink::closed, this, [this, link] { onClosed(link); });
    connect(link, &PhoneLink::spoke, this, [this, link] { onSpoke(link); });
}

void LinkProvider::dropArrivals(PhoneLink::Ending why)
{
    for (PhoneLink *arrival : std::vector(m_arrivals))
        arrival->dropFor(why);
}

PhoneLink *LinkProvider::takeHolder()
{
    PhoneLink *link = m_holder;
    if (link)
        disconnect(link, nullptr, this, nullptr);
    m_holder = nullptr;
    return link;
}

void LinkProvider::disposeLink(PhoneLink *link)
{
    link->deleteLater();
}

void LinkProvider::onSpoke(PhoneLink *link)
{
    std::erase(m_arrivals, link);
    if (m_holder && holderConnected(m_holder)) {
        // One phone at a time: the holder keeps its place and the newcomer gets nothing, unless
        // the holder is the newcomer's own vanished link, or the newcomer may take the place.
        // Whether the newcomer's commands run is the approval's, as for any phone.
        if (isGhostOf(m_holder, link)) {
            qDebug().noquote() << "Replacing the silent phone from" << m_holder->peer()
                               << "with its new connection";
        } else if (m_replacePolicy && m_replacePolicy(m_holder, link)) {
            qDebug().noquote() << "Replacing the phone from" << m_holder->peer()
                               << "with the trusted phone from" << link->peer();
        } else {
            m_duplicateWarning->warn(link->peer());
            emit turnedAway(link->peer());
            link->dropFor(PhoneLink::Ending::PlaceTaken);
            return;
        }
    }
    // The holder is let go of first, so whatever it held is released before the newcomer starts.
    if (PhoneLink *old = m_holder)
        old->dropFor(PhoneLink::Ending::PlaceTaken);

    m_holder = link;
    qDebug().noquote() << m_connectedText << link->peer();
    emit linkOpened(link);
}

bool LinkProvider::isGhostOf(PhoneLink *holder, const PhoneLink *newcomer) const
{
    return holder->peer() == newcomer->peer() && holder->hasGoneSilent(m_silence);
}

void LinkProvider::onClosed(PhoneLink *link)
{
    disconnect(link, nullptr, this, nullptr);
    std::erase(m_arrivals, link);
    disposeLink(link);
    if (m_holder != link)
        return;
    qDebug() << "Client disconnected.";
    m_holder = nullptr;
    holderLeft();
}
