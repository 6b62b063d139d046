#pragma once

#include "PairingCheck.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <functional>

// Judges the secret a browser offers as its first message: the pairing secret of the moment,
// compared in constant time, with failed tries limited per address.
class PairingGate
{
public:
    enum class Verdict { Paired, Wrong, TooManyTries };

    explicit PairingGate(std::function<QByteArray()> secret);

    Verdict check(const QString &address, QByteArrayView offered);

private:
    std::function<QByteArray()> m_secret;
    PairingCheck::FailedTries m_failures;
    QElapsedTimer m_clock;
};
