// The stream's video decisions, with a link and a source of the test's own: which frames are
// key frames, when a still screen is sharpened, and what the video may take of the link.

#include "FrameSource.h"
#include "ScreenStream.h"
#include "StreamingLink.h"
#include "VideoFrame.h"

#include <QTest>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// A link that takes every frame at once and can say it decodes video.
class VideoLink : public StreamingLink
{
    Q_OBJECT

public:
    explicit VideoLink(bool video)
        : StreamingLink(Kind::Browser, QStringLiteral("192.0.2.9")), m_video(video)
    {}

    void sendLine(QByteArrayView) override {}
    void drop() override { markClosed(); }
    bool isConnected() const override { return !isClosed(); }
    qint64 unsentBytes() const override { return 0; }
    void writeFrame(const QByteArray &frame) override
    {
        frames.push_back(frame);
        // As a socket whose write fails: the link ends from within the write.
        if (endInWrite)
            markClosed();
    }
    bool wantsVideo() const override { return m_video; }
    bool takeKeyFrameRequest() override { return std::exchange(keyAsked, false); }

    std::vector<QByteArray> frames;
    bool keyAsked = false;
    bool endInWrite = false;

private:
    bool m_video;
};

// A screen that changes while `moving` is set and is still otherwise; it keeps every request
// that came to be encoded.
class RecordingSource : public FrameSource
{
public:
    explicit RecordingSource(std::atomic<bool> &moving, std::mutex &mutex,
                             std::vector<FrameRequest> &encoded)
        : m_moving(moving), m_mutex(mutex), m_encoded(encoded)
    {}

    ScreenPixels picture(const FrameRequest &request) override
    {
        if (!request.force && !m_moving.load())
            return {};
        return {m_pixel, 4, 1, 1};
    }
    QByteArray encode(const ScreenPixels &, const FrameRequest &request) override
    {
        std::lock_guard lock(m_mutex);
        m_encoded.push_back(request);
        return VideoFrame::build({request.keyFrame, quint32(m_encoded.size()), 0, request.refine},
                                 "frame");
    }

private:
    std::atomic<bool> &m_moving;
    std::mutex &m_mutex;
    std::vector<FrameRequest> &m_encoded;
    const std::uint8_t m_pixel[4] = {};
};

} // namespace

class TestScreenStreamVideo : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void keyFrames_data();
    void keyFrames();
    void stillScreen_sharpenedByARunOfFrames();
    void jpegLink_neverVideo();
    void linkEndingInAWrite_endsTheStreamThere_data();
    void linkEndingInAWrite_endsTheStreamThere();

private:
    // Starts a stream at `profile` to a link that wants video or not, ticking 60 times a second.
    void start(bool video, int profile = 1);
    std::vector<FrameRequest> encodedSince(std::size_t first);
    std::size_t encodedCount();

    std::atomic<bool> moving{true};
    std::mutex mutex;
    std::vector<FrameRequest> encoded;
    std::unique_ptr<VideoLink> link;
    std::unique_ptr<ScreenStream> stream;
    std::unique_ptr<QTimer> ticks;
};

void TestScreenStreamVideo::init()
{
    moving = true;
    encoded.clear();
}

void TestScreenStreamVideo::cleanup()
{
    ticks.reset();
    stream.reset();
    link.reset();
}

void TestScreenStreamVideo::start(bool video, int profile)
{
    link = std::make_unique<VideoLink>(video);
    stream = std::make_unique<ScreenStream>(
        std::make_unique<RecordingSource>(moving, mutex, encoded), link.get(), profile);
    ticks = std::make_unique<QTimer>();
    ticks->callOnTimeout(stream.get(), &ScreenStream::tick);
    ticks->start(16);
}

std::vector<FrameRequest> TestScreenStreamVideo::encodedSince(std::size_t first)
{
    std::lock_guard lock(mutex);
    return {encoded.begin() + qsizetype(std::min(first, encoded.size())), encoded.end()};
}

std::size_t TestScreenStreamVideo::encodedCount()
{
    std::lock_guard lock(mutex);
    return encoded.size();
}

void TestScreenStreamVideo::keyFrames_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("the page asks") << QStringLiteral("ask");
    QTest::newRow("a profile change") << QStringLiteral("profile");
}

void TestScreenStreamVideo::keyFrames()
{
    QFETCH(QString, event);
    start(true);
    QTRY_VERIFY(encodedCount() >= 5);
    const std::vector<FrameRequest> first = encodedSince(0);
    // The stream starts on a key frame and goes on without one.
    QVERIFY(first.front().video);
    QVERIFY(first.front().keyFrame);
    for (std::size_t i = 1; i < first.size(); ++i)
        QVERIFY2(!first[i].keyFrame, qPrintable(QStringLiteral("frame %1").arg(i)));
    QVERIFY(first.front().videoBitsPerSecond > 0 &&
            first.front().videoBitsPerSecond <= ScreenStream::highVideoBits);

    const std::size_t before = encodedCount();
    if (event == QLatin1String("ask"))
        link->keyAsked = true;
    else
        stream->setProfile(0);
    QTRY_VERIFY(encodedCount() >= before + 5);
    const std::vector<FrameRequest> after = encodedSince(before);
    const auto key =
        std::find_if(after.begin(), after.end(), [](const FrameRequest &r) { return r.keyFrame; });
    QVERIFY(key != after.end());
    // One key frame, then frames that build on it again.
    QCOMPARE(
        std::count_if(after.begin(), after.end(), [](const FrameRequest &r) { return r.keyFrame; }),
        1);
    if (event == QLatin1String("profile")) {
        QCOMPARE(key->streamProfile, 0);
        QVERIFY(key->videoBitsPerSecond <= ScreenStream::lowVideoBits);
    }
    QVERIFY(!link->keyAsked);
}

namespace {

std::ptrdiff_t refining(const std::vector<FrameRequest> &requests)
{
    return std::count_if(requests.begin(), requests.end(),
                         [](const FrameRequest &r) { return r.refine; });
}

// Refreshes: forced frames that neither start the video anew nor sharpen it.
std::ptrdiff_t refreshes(const std::vector<FrameRequest> &requests)
{
    return std::count_if(requests.begin(), requests.end(),
                         [](const FrameRequest &r) { return r.force && !r.refine && !r.keyFrame; });
}

} // namespace

void TestScreenStreamVideo::stillScreen_sharpenedByARunOfFrames()
{
    start(true);
    for (int round = 0; round < 2; ++round) {
        moving = true;
        const std::size_t moved = encodedCount();
        QTRY_VERIFY(encodedCount() >= moved + 3);
        moving = false;
        const std::size_t still = encodedCount();
        // After a quarter of a second of stillness, a run of sharpening frames, each forced.
        QTRY_VERIFY_WITH_TIMEOUT(refining(encodedSince(still)) >= ScreenStream::refiningFrames,
                                 5000);
        // Two refreshes of the still screen later, a second apart: neither was sharpened again.
        QTRY_VERIFY_WITH_TIMEOUT(refreshes(encodedSince(still)) >= 2, 5000);
        const std::vector<FrameRequest> since = encodedSince(still);
        QCOMPARE(refining(since), std::ptrdiff_t(ScreenStream::refiningFrames));
        for (const FrameRequest &request : since) {
            QVERIFY(!request.keyFrame);
            if (request.refine)
                QVERIFY(request.force);
        }
        // The second round: once the screen moved, its next stillness is sharpened again.
    }
}

void TestScreenStreamVideo::jpegLink_neverVideo()
{
    start(false);
    QTRY_VERIFY(encodedCount() >= 5);
    moving = false;
    // The still screen's refresh a second later: long after a video link's sharpening began.
    const std::size_t still = link->frames.size();
    QTRY_VERIFY_WITH_TIMEOUT(link->frames.size() > still, 3000);
    for (const FrameRequest &request : encodedSince(0)) {
        QVERIFY(!request.video);
        QVERIFY(!request.keyFrame);
        QVERIFY(!request.refine);
    }
}

void TestScreenStreamVideo::linkEndingInAWrite_endsTheStreamThere_data()
{
    QTest::addColumn<bool>("video");
    QTest::newRow("H.264") << true;
    QTest::newRow("JPEG") << false;
}

void TestScreenStreamVideo::linkEndingInAWrite_endsTheStreamThere()
{
    QFETCH(bool, video);
    start(video);
    QTRY_VERIFY(!link->frames.empty());
    // The transport stops the stream as soon as its link ends, as the servers do: here, from
    // within the stream's own write.
    connect(link.get(), &PhoneLink::closed, this, [this] {
        ticks.reset();
        stream.reset();
    });
    link->endInWrite = true;
    QTRY_VERIFY(!stream);
    QVERIFY(link->isClosed());
}

QTEST_GUILESS_MAIN(TestScreenStreamVideo)
#include "tst_screenstreamvideo.moc"
