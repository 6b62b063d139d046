/*
 * Compares secrets through their digests and keeps a bounded table of failures per address. The
 * order is mayTry() before a try, then failed() or succeeded() with its outcome. A lockout is just
 * a time kept in the record, so it runs out by itself without a timer.
 */
#include "PairingCheck.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <utility>

namespace {

bool sha256(QByteArrayView bytes, unsigned char (&digest)[EVP_MAX_MD_SIZE], unsigned int *length)
{
    return EVP_Digest(bytes.data(), size_t(bytes.size()), digest, length, EVP_sha256(), nullptr) ==
           1;
}

} // namespace

bool PairingCheck::secretsMatch(QByteArrayView expected, QByteArrayView offered)
{
    unsigned char expectedDigest[EVP_MAX_MD_SIZE];
    unsigned char offeredDigest[EVP_MAX_MD_SIZE];
    unsigned int expectedLength = 0;
    unsigned int offeredLength = 0;
    const bool hashed = sha256(expected, expectedDigest, &expectedLength) &&
                        sha256(offered, offeredDigest, &offeredLength);
    // Both digests are 32 bytes whatever the length of the inputs. If hashing fails, the answer is
    // no match.
    const bool same = hashed && expectedLength == offeredLength &&
                      CRYPTO_memcmp(expectedDigest, offeredDigest, expectedLength) == 0;
    return same && !expected.isEmpty();
}

bool PairingCheck::FailedTries::mayTry(const QString &address, qint64 nowMs) const
{
    const auto it = m_records.constFind(address);
    return it == m_records.constEnd() || it->lockedUntil <= nowMs;
}

void PairingCheck::FailedTries::failed(const QString &address, qint64 nowMs)
{
    auto it = m_records.find(address);
    if (it == m_records.end()) {
        // Makes room before inserting, so the table never holds more than maxAddresses records.
        if (m_records.size() >= maxAddresses)
            forgetOne(nowMs);
        it = m_records.insert(address, Record{});
    }
    Record &record = *it;
    record.lastFailure = nowMs;
    // A try made while locked out (the caller did not ask) neither counts nor extends the lock.
    if (record.lockedUntil > nowMs)
        return;
    // Failures at 0, 10, 20, 30 and 40 seconds lock the address until 100; had the fifth come at
    // 60, the first would have dropped out and left four.
    record.failures.removeIf([nowMs](qint64 at) { return nowMs - at >= windowMs; });
    record.failures.append(nowMs);
    if (record.failures.size() >= maxFailures) {
        record.lockedUntil = nowMs + lockoutMs;
        // Cleared so that the count starts from zero after the lockout.
        record.failures.clear();
    }
}

void PairingCheck::FailedTries::succeeded(const QString &address)
{
    m_records.remove(address);
}

// Stale records go first (they hold nothing back), then those still counting, least recent
// first, and a running lockout only when every record kept is one, the one ending soonest.
void PairingCheck::FailedTries::forgetOne(qint64 nowMs)
{
    auto victim = m_records.end();
    std::pair<int, qint64> lowest;
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
        const bool locked = it->lockedUntil > nowMs;
        const bool stale = !locked && nowMs - it->lastFailure >= windowMs;
        // Pairs compare by class first and by time second: a counting record (1, 5000) is
        // forgotten before a locked one (2, 3000).
        const std::pair<int, qint64> rank =
            locked ? std::pair{2, it->lockedUntil} : std::pair{stale ? 0 : 1, it->lastFailure};
        if (victim == m_records.end() || rank < lowest) {
            lowest = rank;
            victim = it;
        }
    }
    if (victim != m_records.end())
        m_records.erase(victim);
}
