/*
 * Builds the records that the input tests expect and prints recorded batches as text, so that a
 * failed comparison shows what was sent and how it was grouped.
 */
#pragma once

#include "InputRecords.h"

#include <QByteArray>
#include <QTest>

#include <vector>

using Batches = std::vector<std::vector<InputRecord>>;

inline InputRecord mouse(std::int32_t dx, std::int32_t dy, std::int32_t data, std::uint32_t flags)
{
    // The delta is signed for the caller but stored as unsigned bits: -120 becomes 0xFFFFFF88, and
    // toString casts it back to print -120.
    return InputRecord::mouse({dx, dy, static_cast<std::uint32_t>(data), flags});
}

inline InputRecord key(std::uint16_t vk, std::uint32_t flags)
{
    return InputRecord::keyboard({vk, 0, flags});
}

inline InputRecord unicode(char16_t unit, bool release)
{
    // A character travels in the scan field with virtual key 0, as Windows expects of Unicode key
    // records.
    return InputRecord::keyboard(
        {0, unit, KeyFlag::Unicode | (release ? KeyFlag::KeyUp : std::uint32_t{0})});
}

// Found by QCOMPARE through argument-dependent lookup, so a failure lists every record.
inline char *toString(const Batches &batches)
{
    QByteArray text;
    for (const auto &batch : batches) {
        text += '[';
        for (const InputRecord &r : batch) {
            if (r.type == InputRecord::Type::Mouse)
                text += QByteArray("mouse(") + QByteArray::number(r.mi.dx) + ',' +
                        QByteArray::number(r.mi.dy) + ',' +
                        QByteArray::number(static_cast<std::int32_t>(r.mi.mouseData)) + ",0x" +
                        QByteArray::number(r.mi.dwFlags, 16) + ") ";
            else
                text += QByteArray("key(0x") + QByteArray::number(r.ki.wVk, 16) + ",0x" +
                        QByteArray::number(r.ki.wScan, 16) + ",0x" +
                        QByteArray::number(r.ki.dwFlags, 16) + ") ";
        }
        text += "] ";
    }
    // Qt Test releases the result with delete[], so it must be a qstrdup copy that outlives the
    // local text.
    return qstrdup(text.constData());
}
