#include "FramePipeline.h"
#include "ScreenFrame.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#ifdef Q_OS_LINUX
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// How the kernel schedules the calling thread: its policy, nice value and time slice in
// nanoseconds (reported by Linux 6.12 and later, 0 before).
struct Scheduling
{
    std::uint32_t policy = 0;
    int nice = 0;
    std::uint64_t sliceNs = 0;
    bool read = false;
    bool sliceTunable = false; // a policy whose slice the workers set
};

Scheduling currentScheduling()
{
#ifdef Q_OS_LINUX
    struct
    {
        std::uint32_t size, policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime, deadline, period;
    } attributes{};
    if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) == 0)
        return {attributes.policy, attributes.nice, attributes.runtime, true,
                attributes.policy == SCHED_OTHER || attributes.policy == SCHED_BATCH};
#endif
    return {};
}

// What the gated source did and may do, shared with the test: the pipeline owns the source.
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool holdPictures = false;
    bool holdEncodes = false;
    int pictures = 0;    // pictures begun
    int encodes = 0;     // encodings begun
    int encodesDone = 0; // encodings finished
    bool destroyed = false;
    std::thread::id pictureThread;
    std::thread::id encodeThread;
    std::thread::id destroyThread;
    Scheduling pictureScheduling;
    Scheduling encodeScheduling;

    void set(bool Gate::*hold, bool value)
    {
        {
            std::lock_guard lock(mutex);
            this->*hold = value;
        }
        changed.notify_all();
    }
    template <typename Condition> bool waitFor(Condition condition)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return condition(*this); });
    }
    int read(int Gate::*field)
    {
        std::lock_guard lock(mutex);
        return this->*field;
    }
};

// A frame source whose pictures carry their number in their pixels, so each frame says which
// picture it was encoded from. Each stage can be held at its start.
class GatedSource : public FrameSource
{
public:
    explicit GatedSource(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    ~GatedSource() override
    {
        std::lock_guard lock(m_gate->mutex);
        m_gate->destroyed = true;
        m_gate->destroyThread = std::this_thread::get_id();
    }

    ScreenPixels picture(const FrameRequest &request) override
    {
        int number = 0;
        {
            std::unique_lock lock(m_gate->mutex);
            number = ++m_gate->pictures;
            m_gate->pictureThread = std::this_thread::get_id();
            m_gate->pictureScheduling = currentScheduling();
            m_gate->changed.notify_all();
            m_gate->changed.wait(lock, [this] { return !m_gate->holdPictures; });
        }
        std::array<int, 64> &buffer = m_buffers[static_cast<std::size_t>(request.buffer)];
        buffer.fill(number);
        return {reinterpret_cast<const std::uint8_t *>(buffer.data()), 16 * 4, 16, 4};
    }

    QByteArray encode(const ScreenPixels &picture, const FrameRequest &request) override
    {
        {
            std::unique_lock lock(m_gate->mutex);
            ++m_gate->encodes;
            m_gate->encodeThread = std::this_thread::get_id();
            m_gate->encodeScheduling = currentScheduling();
            m_gate->changed.notify_all();
            m_gate->changed.wait(lock, [this] { return !m_gate->holdEncodes; });
        }
        // Read slowly, so that the next picture is made while this one is read: a picture
        // grabbed over before it is read shows as mixed numbers.
        const auto *values = reinterpret_cast<const int *>(picture.data);
        const int number = values[0];
        bool whole = true;
        for (int i = 0; i < 64; ++i) {
            whole = whole && values[i] == number;
            if (i % 16 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const QByteArray frame =
            ScreenFrame::build(QByteArray::number(whole ? number : -number) + ':' +
                               QByteArray::number(request.streamProfile));
        {
            std::lock_guard lock(m_gate->mutex);
            ++m_gate->encodesDone;
        }
        m_gate->changed.notify_all();
        return frame;
    }

private:
    std::shared_ptr<Gate> m_gate;
    std::array<std::array<int, 64>, ScreenGrabber::bufferCount> m_buffers{};
};

// The picture number and profile a frame of GatedSource carries.
std::pair<int, int> frameTag(const QByteArray &frame)
{
    const QList<QByteArray> parts = frame.mid(ScreenFrame::headerSize).split(':');
    return {parts.value(0).toInt(), parts.value(1).toInt()};
}

} // namespace

class TestFramePipeline : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void frames_arriveWholeInOrderOnOwnersThread();
    void requests_oneInEachStage_refusedWhileFull();
    void discardInFlight_dropsEveryFrameAskedBefore();
    void destruction_waitsForWork_sourceEndsOnPictureThread();
    void workers_giveWayToWakingThreads();

private:
    std::shared_ptr<Gate> gate;
    std::unique_ptr<FramePipeline> pipelineOwner;
};

void TestFramePipeline::init()
{
    gate = std::make_shared<Gate>();
    pipelineOwner = std::make_unique<FramePipeline>(std::make_unique<GatedSource>(gate));
}

void TestFramePipeline::cleanup()
{
    // A failed check may leave a stage held; the pipeline's end waits for it.
    gate->set(&Gate::holdPictures, false);
    gate->set(&Gate::holdEncodes, false);
    pipelineOwner.reset();
}

void TestFramePipeline::frames_arriveWholeInOrderOnOwnersThread()
{
    FramePipeline &pipeline = *pipelineOwner;
    QList<QByteArray> frames;
    bool onOwnersThread = true;
    connect(&pipeline, &FramePipeline::frameReady, this, [&](const QByteArray &frame) {
        frames.append(frame);
        onOwnersThread = onOwnersThread && QThread::currentThread() == thread();
    });
    // Asked for as fast as it takes requests, so both stages work at once.
    const auto ask = [&] {
        while (frames.size() < 40 && pipeline.request({1, {}, true}))
            ;
    };
    connect(&pipeline, &FramePipeline::readyForRequest, this, ask);
    ask();
    QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 40, 20000);

    QVERIFY(onOwnersThread);
    int last = 0;
    for (const QByteArray &frame : frames) {
        const auto [number, profile] = frameTag(frame);
        QVERIFY2(number > 0, "a picture was grabbed over while it was encoded");
        QVERIFY2(number > last, "frames out of order");
        QCOMPARE(profile, 1);
        last = number;
    }
    QVERIFY(gate->pictureThread != gate->encodeThread);
    QVERIFY(gate->pictureThread != std::this_thread::get_id());
}

void TestFramePipeline::requests_oneInEachStage_refusedWhileFull()
{
    FramePipeline &pipeline = *pipelineOwner;
    QSignalSpy frames(&pipeline, &FramePipeline::frameReady);

    // The picture stage holds one request.
    gate->set(&Gate::holdPictures, true);
    QVERIFY(pipeline.request({1, {}, true}));
    QVERIFY(gate->waitFor([](Gate &g) { return g.pictures == 1; }));
    QVERIFY(!pipeline.canTakeRequest());
    QVERIFY(!pipeline.request({1, {}, true}));

    // The encoder holds the first picture; a second one is made and waits for it; then both
    // buffers are taken and a third request is refused though the picture stage is free.
    gate->set(&Gate::holdEncodes, true);
    gate->set(&Gate::holdPictures, false);
    QVERIFY(gate->waitFor([](Gate &g) { return g.encodes == 1; }));
    QTRY_VERIFY(pipeline.canTakeRequest());
    QVERIFY(pipeline.request({0, {}, true}));
    QVERIFY(gate->waitFor([](Gate &g) { return g.pictures == 2; }));
    QTRY_VERIFY(!pipeline.canTakeRequest());
    QVERIFY(!pipeline.request({1, {}, true}));
    QCOMPARE(frames.size(), 0);

    // Both come out in order; should the second finish before the first was taken, the newer
    // one wins.
    gate->set(&Gate::holdEncodes, false);
    QTRY_VERIFY(!frames.isEmpty() &&
                frameTag(frames.last().at(0).toByteArray()) == std::make_pair(2, 0));
    QVERIFY(frames.size() <= 2);
    if (frames.size() == 2)
        QCOMPARE(frameTag(frames.first().at(0).toByteArray()), std::make_pair(1, 1));
    QTRY_VERIFY(pipeline.canTakeRequest());
}

void TestFramePipeline::discardInFlight_dropsEveryFrameAskedBefore()
{
    FramePipeline &pipeline = *pipelineOwner;
    QSignalSpy frames(&pipeline, &FramePipeline::frameReady);
    QSignalSpy ready(&pipeline, &FramePipeline::readyForRequest);

    // One picture in the encoder, one waiting for it.
    gate->set(&Gate::holdEncodes, true);
    QVERIFY(pipeline.request({1, {}, true}));
    QVERIFY(gate->waitFor([](Gate &g) { return g.encodes == 1; }));
    QTRY_VERIFY(pipeline.canTakeRequest());
    QVERIFY(pipeline.request({1, {}, true}));
    QVERIFY(gate->waitFor([](Gate &g) { return g.pictures == 2; }));

    pipeline.discardInFlight();
    ready.clear();
    gate->set(&Gate::holdEncodes, false);
    // The one in work finishes and is dropped; the waiting one is never encoded.
    QVERIFY(gate->waitFor([](Gate &g) { return g.encodesDone == 1; }));
    // The owner hears that it may ask again, and gets no frame.
    QTRY_VERIFY(ready.size() > 0);
    QVERIFY(pipeline.canTakeRequest());
    QCOMPARE(frames.size(), 0);
    QCOMPARE(gate->read(&Gate::encodes), 1);

    QVERIFY(pipeline.request({0, {}, true}));
    QTRY_COMPARE(frames.size(), 1);
    QCOMPARE(frameTag(frames.at(0).at(0).toByteArray()), std::make_pair(3, 0));
}

void TestFramePipeline::destruction_waitsForWork_sourceEndsOnPictureThread()
{
    std::unique_ptr<FramePipeline> pipeline = std::move(pipelineOwner);
    QSignalSpy frames(pipeline.get(), &FramePipeline::frameReady);
    gate->set(&Gate::holdEncodes, true);
    QVERIFY(pipeline->request({1, {}, true}));
    QVERIFY(gate->waitFor([](Gate &g) { return g.encodes == 1; }));

    // The encoding in work is let go only after the pipeline has begun to end.
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gate->set(&Gate::holdEncodes, false);
    });
    pipeline.reset();
    releaser.join();

    QCOMPARE(gate->read(&Gate::encodesDone), 1);
    std::lock_guard lock(gate->mutex);
    QVERIFY(gate->destroyed);
    QVERIFY(gate->destroyThread == gate->pictureThread);
    QCOMPARE(frames.size(), 0);
}

void TestFramePipeline::workers_giveWayToWakingThreads()
{
    const Scheduling owner = currentScheduling();
    if (!owner.read)
        QSKIP("this platform's scheduling is not read here");
    FramePipeline &pipeline = *pipelineOwner;
    QSignalSpy frames(&pipeline, &FramePipeline::frameReady);
    QVERIFY(pipeline.request({1, {}, true}));
    QTRY_COMPARE(frames.size(), 1);

    std::lock_guard lock(gate->mutex);
    for (const Scheduling &worker : {gate->pictureScheduling, gate->encodeScheduling}) {
        QVERIFY(worker.read);
        QCOMPARE(worker.policy, owner.policy);
        QCOMPARE(worker.nice, std::min(owner.nice + 10, 19));
        // A kernel that reports slices takes the worker's longer one: a thread that wakes with
        // the default slice is let in at once.
        if (owner.sliceTunable && owner.sliceNs != 0)
            QCOMPARE(worker.sliceNs, std::uint64_t(20'000'000));
    }
}

QTEST_GUILESS_MAIN(TestFramePipeline)
#include "tst_framepipeline.moc"
