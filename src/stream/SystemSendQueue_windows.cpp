#include "SystemSendQueue.h"

#include <winsock2.h>

namespace {

// Windows does not say how much of a socket's send buffer is still unsent. Instead the buffer
// is kept small, so that the toolkit keeps the rest of a frame in its own buffer, which the
// stream counts; the system then holds at most this much (and the one write it last took)
// where it cannot be seen.
class WindowsSendQueue final : public SystemSendQueue
{
public:
    static constexpr int sendBufferBytes = 64 * 1024;

    void adopt(qintptr descriptor) override
    {
        const int bytes = sendBufferBytes;
        setsockopt(static_cast<SOCKET>(descriptor), SOL_SOCKET, SO_SNDBUF,
                   reinterpret_cast<const char *>(&bytes), sizeof bytes);
    }

    qint64 unsentBytes(qintptr) const override { return 0; }
    qint64 bytesOnTheWay(qintptr) const override { return 0; }
    qint64 bytesNotSent(qintptr) const override { return 0; }
    qint64 leastRoundTripNs(qintptr) const override { return 0; }
    qint64 msSinceAcknowledged(qintptr) const override { return -1; }
    std::unique_ptr<SendRoomWatch> watchRoom(qintptr, qint64, std::function<void()>) override
    {
        return nullptr;
    }
    // Windows paces no single TCP socket (its pacing is a policy of the whole machine).
    void capRate(qintptr, qint64) override {}
    // Windows has no such switch for one socket.
    void acknowledgeAtOnce(qintptr) override {}
};

} // namespace

std::unique_ptr<SystemSendQueue> createSystemSendQueue()
{
    return std::make_unique<WindowsSendQueue>();
}
