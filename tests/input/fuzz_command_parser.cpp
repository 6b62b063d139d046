// Any bytes as a command line: parsed, then built into records as the application would, into
// a sink that keeps only counts. Must never crash, and the work must stay in proportion to the
// line's length.

#include "CommandParser.h"
#include "InjectParsedCommand.h"
#include "InputInjector.h"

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
    const QString line =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    CountingSink sink;
    InputInjector injector(sink);
    injectParsedCommand(parseCommand(line), injector);
    // At most one press and one release per UTF-16 unit of the line.
    if (sink.records > 2 * static_cast<std::size_t>(line.size()) + 2)
        std::abort();
    return 0;
}
