// Feeds arbitrary bytes to what reads the browser's link by HTTPS requests and checks what it
// promises. As a request: a head that parses is judged with one of the statuses it names, the
// length it lets in is within the bound of its kind, it is let in only from the page's own
// origin, and the body of a request up splits into a session name the server could have given
// and the lines after it. As the down stream: the records come out the same however the bytes
// were cut into reads, each within the bounds, and written again they are the bytes they came
// from.

#include "HttpRequestHead.h"
#include "LinkRecords.h"
#include "LinkRequest.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const QByteArray host = "192.168.1.20:8443";

void check(bool promise)
{
    if (!promise)
        std::abort();
}

bool isSessionChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

void judgeRequest(QByteArrayView bytes)
{
    HttpRequestHead head;
    if (HttpRequestHead::parse(bytes, head) != HttpRequestHead::Result::Complete)
        return;
    check(head.size > 0 && head.size <= bytes.size() && head.size <= HttpRequestHead::maxBytes);
    const QByteArrayView body = bytes.sliced(head.size);
    for (const LinkRequest::Kind kind : {LinkRequest::Kind::Down, LinkRequest::Kind::Up}) {
        qsizetype length = -1;
        const int status = LinkRequest::judge(head, kind, host, &length);
        check(status == 0 || status == 400 || status == 403 || status == 405 || status == 411 ||
              status == 413);
        if (status != 0)
            continue;
        check(LinkRequest::fromOwnPage(head, host) && head.method == "POST");
        check(length >= 0 && length <= (kind == LinkRequest::Kind::Down ? LinkRequest::maxDownBody
                                                                        : LinkRequest::maxUpBody));
    }
    const auto upload = LinkRequest::parseUpload(body);
    if (!upload)
        return;
    check(!upload->session.isEmpty() && upload->session.size() <= LinkRequest::maxSessionName);
    for (const char c : upload->session)
        check(isSessionChar(c));
    const QByteArray whole = body.toByteArray();
    check(whole == (upload->session.size() == whole.size()
                        ? upload->session
                        : upload->session + '\n' + upload->lines));
}

struct Read
{
    std::vector<LinkRecords::Record> records;
    bool failed = false;
    qsizetype pending = 0;
};

Read readRecords(QByteArrayView bytes, qsizetype step)
{
    LinkRecords::Reader reader;
    Read read;
    for (qsizetype offset = 0; offset < bytes.size(); offset += step) {
        for (auto &record :
             reader.feed(bytes.sliced(offset, std::min(step, bytes.size() - offset))))
            read.records.push_back(std::move(record));
        check(!reader.failed() || reader.pending() == 0);
    }
    read.failed = reader.failed();
    read.pending = reader.pending();
    return read;
}

void readDownStream(QByteArrayView bytes, qsizetype first, qsizetype second)
{
    const Read one = readRecords(bytes, first);
    const Read other = readRecords(bytes, second);
    check(one.failed == other.failed && one.pending == other.pending &&
          one.records.size() == other.records.size());
    QByteArray written;
    for (std::size_t i = 0; i < one.records.size(); ++i) {
        const LinkRecords::Record &record = one.records[i];
        check(record.type == other.records[i].type && record.payload == other.records[i].payload);
        check(quint8(record.type) >= quint8(LinkRecords::Type::Session) &&
              quint8(record.type) <= quint8(LinkRecords::Type::Close) &&
              quint32(record.payload.size()) <= LinkRecords::maxPayload);
        written += LinkRecords::record(record.type, record.payload);
    }
    check(bytes.startsWith(written));
    if (!one.failed)
        check(written.size() + one.pending == bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes set the two read sizes of the down stream.
    const qsizetype first = qsizetype(data[0]) * 64 + 1;
    const qsizetype second = qsizetype(data[1]) * 7 + 1;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    judgeRequest(bytes);
    readDownStream(bytes, first, second);
    return 0;
}
