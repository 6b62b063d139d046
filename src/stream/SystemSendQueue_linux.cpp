#include "SystemSendQueue.h"

#include <QSocketNotifier>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The C library's tcp_info ends where kernels of 2013 stopped; the kernel has added fields after
// it since, only ever at the end. The kernel's own header cannot be included beside the C
// library's, so the fields up to the shortest round trip (Linux 4.6 on) are named here.
struct TcpInfoToLeastRoundTrip
{
    tcp_info head;
    quint64 pacingRate;
    quint64 mostPacingRate;
    quint64 bytesAcknowledged;
    quint64 bytesReceived;
    quint32 segmentsOut;
    quint32 segmentsIn;
    quint32 notSentBytes;
    quint32 leastRoundTripUs;
};
static_assert(sizeof(tcp_info) == 104 && offsetof(TcpInfoToLeastRoundTrip, leastRoundTripUs) == 148,
              "the kernel's tcp_info puts its shortest round trip 148 bytes in");

// The system wakes a writer of a TCP socket once fewer than half its low-water mark of bytes
// are still unsent (TCP_NOTSENT_LOWAT, Linux 3.12 on). The toolkit's own notifier of the socket
// serves the toolkit's buffer, so this one watches a duplicate of the descriptor.
class LinuxRoomWatch final : public SendRoomWatch
{
public:
    LinuxRoomWatch(int duplicate, qint64 bytes, std::function<void()> room)
        : m_descriptor(duplicate), m_notifier(duplicate, QSocketNotifier::Write)
    {
        setBytes(bytes);
        m_notifier.setEnabled(false);
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier,
                         [room = std::move(room)] { room(); });
    }
    ~LinuxRoomWatch() override
    {
        m_notifier.setEnabled(false);
        // Back to the system's own mark for whatever the socket still sends.
        const int none = 0;
        setsockopt(m_descriptor, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &none, sizeof none);
        close(m_descriptor);
    }

    void setWanted(bool wanted) override
    {
        if (m_notifier.isEnabled() != wanted)
            m_notifier.setEnabled(wanted);
    }
    void setBytes(qint64 bytes) override
    {
        const int mark = static_cast<int>(std::clamp<qint64>(2 * bytes, 2, INT_MAX));
        setsockopt(m_descriptor, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &mark, sizeof mark);
    }

private:
    const int m_descriptor;
    QSocketNotifier m_notifier;
};

// The kernel counts, for a TCP socket, every byte not yet acknowledged: those still in the send
// buffer and those on their way, including any queued in front of a slow link.
class LinuxSendQueue final : public SystemSendQueue
{
public:
    void adopt(qintptr) override {}

    qint64 unsentBytes(qintptr descriptor) const override
    {
        int bytes = 0;
        if (ioctl(static_cast<int>(descriptor), SIOCOUTQ, &bytes) != 0 || bytes < 0)
            return 0;
        return bytes;
    }

    // Not acknowledged less not yet sent.
    qint64 bytesOnTheWay(qintptr descriptor) const override
    {
        int unacknowledged = 0;
        int unsent = 0;
        const int fd = static_cast<int>(descriptor);
        if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || ioctl(fd, SIOCOUTQNSD, &unsent) != 0)
            return 0;
        return std::max(unacknowledged - unsent, 0);
    }

    qint64 leastRoundTripNs(qintptr descriptor) const override
    {
        TcpInfoToLeastRoundTrip info{};
        socklen_t length = sizeof info;
        if (getsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
            length < sizeof info || info.leastRoundTripUs == UINT_MAX)
            return 0;
        return qint64(info.leastRoundTripUs) * 1000;
    }

    qint64 msSinceAcknowledged(qintptr descriptor) const override
    {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (getsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
            length < sizeof info)
            return -1;
        return info.tcpi_last_ack_recv;
    }

    qint64 bytesNotSent(qintptr descriptor) const override
    {
        int bytes = 0;
        if (ioctl(static_cast<int>(descriptor), SIOCOUTQNSD, &bytes) != 0 || bytes < 0)
            return 0;
        return bytes;
    }

    std::unique_ptr<SendRoomWatch> watchRoom(qintptr descriptor, qint64 bytes,
                                             std::function<void()> room) override
    {
        const int duplicate = fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
        if (duplicate < 0)
            return nullptr;
        return std::make_unique<LinuxRoomWatch>(duplicate, bytes, std::move(room));
    }

    // TCP paces a socket by itself once it is given a most rate (any queueing discipline,
    // Linux 4.13 on); the rate is read as 32 bits by every kernel that has it, all ones for none.
    // A paced socket's buffer stays as small as its few packets in flight need, and the rest of
    // a frame waits in the toolkit's buffer for the event loop to hand it over: a busy moment
    // there would leave the link idle. So it is given room for a whole frame at the start.
    void capRate(qintptr descriptor, qint64 bytesPerSecond) override
    {
        const int fd = static_cast<int>(descriptor);
        const unsigned int rate =
            bytesPerSecond > 0
                ? static_cast<unsigned int>(std::min<qint64>(bytesPerSecond, UINT_MAX - 1))
                : UINT_MAX;
        if (bytesPerSecond > 0) {
            int buffer = 0;
            socklen_t length = sizeof buffer;
            if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &length) == 0 &&
                buffer < pacedSendBufferBytes) {
                // The system doubles what it is asked for, up to its own most.
                const int asked = pacedSendBufferBytes / 2;
                setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked);
            }
        }
        setsockopt(fd, SOL_SOCKET, SO_MAX_PACING_RATE, &rate, sizeof rate);
    }

    void acknowledgeAtOnce(qintptr descriptor) override
    {
        const int on = 1;
        setsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }

private:
    static constexpr int pacedSendBufferBytes = 1024 * 1024;
};

} // namespace

std::unique_ptr<SystemSendQueue> createSystemSendQueue()
{
    return std::make_unique<LinuxSendQueue>();
}
