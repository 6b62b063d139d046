// Whether anyone reads a screen-cast stream: the listener hears the first hold and the last
// drop only, from whichever thread takes or drops them, and never after it was cleared; a hold
// outlives the demand's other owners.

#include "StreamDemand.h"
#include "StreamScreenGrabber.h"

#include <QTest>

#include <thread>
#include <vector>

class TestStreamDemand : public QObject
{
    Q_OBJECT

private slots:
    void holds_listenerHearsFirstAndLastOnly();
    void setListener_cleared_hearsNoMore();
    void hold_outlivesTheDemandsOwner();
    void holds_fromManyThreads_endUnwanted();
    void streamGrabber_keepsItsHoldWhileItLives();
};

void TestStreamDemand::holds_listenerHearsFirstAndLastOnly()
{
    auto demand = std::make_shared<StreamDemand>();
    std::vector<bool> heard;
    demand->setListener([&](bool wanted) { heard.push_back(wanted); });
    QVERIFY(!demand->wanted());
    std::shared_ptr<void> first = demand->hold();
    QVERIFY(demand->wanted());
    std::shared_ptr<void> second = demand->hold();
    QCOMPARE(heard, std::vector<bool>{true});
    first.reset();
    QVERIFY(demand->wanted());
    QCOMPARE(heard, std::vector<bool>{true});
    second.reset();
    QVERIFY(!demand->wanted());
    QCOMPARE(heard, (std::vector<bool>{true, false}));
    const std::shared_ptr<void> again = demand->hold();
    QCOMPARE(heard, (std::vector<bool>{true, false, true}));
}

void TestStreamDemand::setListener_cleared_hearsNoMore()
{
    auto demand = std::make_shared<StreamDemand>();
    int heard = 0;
    demand->setListener([&](bool) { ++heard; });
    std::shared_ptr<void> hold = demand->hold();
    demand->setListener({});
    hold.reset();
    QCOMPARE(heard, 1);
    QVERIFY(!demand->wanted());
}

void TestStreamDemand::hold_outlivesTheDemandsOwner()
{
    auto demand = std::make_shared<StreamDemand>();
    const std::weak_ptr<StreamDemand> watched = demand;
    std::shared_ptr<void> hold = demand->hold();
    demand.reset();
    QVERIFY(!watched.expired());
    QVERIFY(watched.lock()->wanted());
    hold.reset();
    QVERIFY(watched.expired());
}

void TestStreamDemand::holds_fromManyThreads_endUnwanted()
{
    auto demand = std::make_shared<StreamDemand>();
    // Called under the demand's lock: the calls come one at a time and alternate.
    std::vector<bool> heard;
    demand->setListener([&](bool wanted) { heard.push_back(wanted); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                demand->hold().reset();
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QVERIFY(!demand->wanted());
    QVERIFY(!heard.empty());
    QCOMPARE(heard.size() % 2, std::size_t(0));
    for (std::size_t i = 0; i < heard.size(); ++i)
        QCOMPARE(bool(heard[i]), i % 2 == 0);
}

void TestStreamDemand::streamGrabber_keepsItsHoldWhileItLives()
{
    auto demand = std::make_shared<StreamDemand>();
    {
        StreamScreenGrabber grabber(std::make_shared<LatestFrame>(), demand->hold());
        QVERIFY(demand->wanted());
    }
    QVERIFY(!demand->wanted());
}

QTEST_GUILESS_MAIN(TestStreamDemand)
#include "tst_streamdemand.moc"
