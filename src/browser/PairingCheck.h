#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

// Whether a browser may pair: the secret it offers against ours, and how often one address may
// get it wrong. The secret's 256 random bits are what keep a guesser out, whatever number of
// addresses it comes from; the limit on tries only stops one address from hammering the server.
class PairingCheck
{
public:
    // Whether `offered` is `expected`, in a time that depends on neither's bytes nor on where
    // they first differ: the two SHA-256 digests are compared in constant time, so not even a
    // difference of length shows. An empty expected secret matches nothing.
    static bool secretsMatch(QByteArrayView expected, QByteArrayView offered);

    // Failed tries per address. Times are milliseconds on one monotonic clock, given by the
    // caller, so that the rules are tested without waiting.
    class FailedTries
    {
    public:
        // This many failures within windowMs lock the address out for lockoutMs.
        static constexpr int maxFailures = 5;
        static constexpr qint64 windowMs = 60'000;
        static constexpr qint64 lockoutMs = 60'000;
        // Addresses kept at most, so a flood of new addresses costs a bounded amount of memory
        // (a few tens of KiB); past that one is forgotten, a locked-out one last.
        static constexpr int maxAddresses = 256;

        bool mayTry(const QString &address, qint64 nowMs) const;
        void failed(const QString &address, qint64 nowMs);
        void succeeded(const QString &address);
        qsizetype addressesKept() const { return m_records.size(); }

    private:
        struct Record
        {
            QList<qint64> failures; // within the window, at most maxFailures
            qint64 lockedUntil = 0;
            qint64 lastFailure = 0;
        };
        void forgetOne(qint64 nowMs);

        QHash<QString, Record> m_records;
    };
};
