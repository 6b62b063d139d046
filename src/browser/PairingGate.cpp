/*
 * Ties the limit on tries to the comparison: a locked-out address is turned away before the secret
 * is even fetched, and a match wipes its record of failures.
 */
#include "PairingGate.h"

PairingGate::PairingGate(std::function<QByteArray()> secret) : m_secret(std::move(secret))
{
    m_clock.start();
}

PairingGate::Verdict PairingGate::check(const QString &address, QByteArrayView offered)
{
    const qint64 now = m_clock.elapsed();
    if (!m_failures.mayTry(address, now))
        return Verdict::TooManyTries;
    if (PairingCheck::secretsMatch(m_secret(), offered)) {
        m_failures.succeeded(address);
        return Verdict::Paired;
    }
    m_failures.failed(address, now);
    return Verdict::Wrong;
}
