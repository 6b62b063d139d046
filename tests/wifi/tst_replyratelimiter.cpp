#include "ReplyRateLimiter.h"

#include <QTest>

using namespace std::chrono_literals;

class TestReplyRateLimiter : public QObject
{
    Q_OBJECT

private slots:
    void oneAddress_fewASecond_thenAgain();
    void manyAddresses_boundedInTotal();
};

void TestReplyRateLimiter::oneAddress_fewASecond_thenAgain()
{
    ReplyRateLimiter limiter;
    const QHostAddress phone(QStringLiteral("192.0.2.10"));
    const QHostAddress other(QStringLiteral("192.0.2.11"));
    const auto start = ReplyRateLimiter::Clock::now();
    int allowed = 0;
    for (int i = 0; i < 1000; ++i)
        allowed += limiter.allow(phone, start + i * 500us) ? 1 : 0;
    QCOMPARE(allowed, ReplyRateLimiter::perAddressPerSecond);
    // Another phone is not held back by the first one's flood.
    QVERIFY(limiter.allow(other, start + 600ms));
    // A second later the first is answered again.
    QVERIFY(limiter.allow(phone, start + 1100ms));
}

void TestReplyRateLimiter::manyAddresses_boundedInTotal()
{
    // Spoofed sources, each new: the total a second is bounded all the same.
    ReplyRateLimiter limiter;
    const auto start = ReplyRateLimiter::Clock::now();
    int allowed = 0;
    for (quint32 i = 0; i < 10000; ++i)
        allowed += limiter.allow(QHostAddress(0x0A000000u + i), start + i * 50us) ? 1 : 0;
    QCOMPARE(allowed, ReplyRateLimiter::totalPerSecond);
    QVERIFY(limiter.allow(QHostAddress(QStringLiteral("192.0.2.99")), start + 1001ms));
}

QTEST_APPLESS_MAIN(TestReplyRateLimiter)
#include "tst_replyratelimiter.moc"
