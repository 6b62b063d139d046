#include "SystemSendQueue.h"

#include <algorithm>
#include <climits>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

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
