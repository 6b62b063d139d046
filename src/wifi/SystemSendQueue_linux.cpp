#include "SystemSendQueue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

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
};

} // namespace

std::unique_ptr<SystemSendQueue> createSystemSendQueue()
{
    return std::make_unique<LinuxSendQueue>();
}
