// Any bytes as the lines of one phone, run through the controller as the application runs
// them, into a sink that keeps only counts; then the phone hangs up. Must never crash, the work
// must stay in proportion to the input's length, and nothing may stay held once the phone is
// gone.

#include "FakePhoneLink.h"
#include "RemoteController.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class CountingSink : public InputSink
{
public:
    void send(std::span<const InputRecord> batch, InputOrigin) override { records += batch.size(); }
    std::size_t records = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString input =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    CountingSink sink;
    RemoteController controller(sink);
    int streamRequests = 0;
    controller.setStreamControl({[&](PhoneLink *, bool) { ++streamRequests; },
                                 [&](PhoneLink *, int) { ++streamRequests; }});
    FakePhoneLink phone;
    controller.attachLink(&phone);
    const QStringList lines = input.split(u'\n');
    for (const QString &line : lines)
        phone.receive(line);
    phone.hangUp();

    // At most one press and one release per UTF-16 unit, and a release for a held button.
    if (sink.records > 2 * static_cast<std::size_t>(input.size()) + 2 * lines.size() + 1)
        std::abort();
    if (controller.leftButtonHolder() || !controller.links().empty())
        std::abort();
    if (streamRequests > lines.size())
        std::abort();
    return 0;
}
