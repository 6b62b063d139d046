#include "SystemSendQueue.h"

namespace {

// Where the system cannot be asked, only the toolkit's own buffer is counted.
class NoSendQueue final : public SystemSendQueue
{
public:
    void adopt(qintptr) override {}
    qint64 unsentBytes(qintptr) const override { return 0; }
    qint64 bytesOnTheWay(qintptr) const override { return 0; }
    qint64 bytesNotSent(qintptr) const override { return 0; }
    qint64 leastRoundTripNs(qintptr) const override { return 0; }
    qint64 msSinceAcknowledged(qintptr) const override { return -1; }
    std::unique_ptr<SendRoomWatch> watchRoom(qintptr, qint64, std::function<void()>) override
    {
        return nullptr;
    }
    void capRate(qintptr, qint64) override {}
    void acknowledgeAtOnce(qintptr) override {}
};

} // namespace

std::unique_ptr<SystemSendQueue> createSystemSendQueue()
{
    return std::make_unique<NoSendQueue>();
}
