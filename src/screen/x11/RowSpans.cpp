#include "RowSpans.h"

#include <algorithm>

void RowSpans::add(int top, int bottom)
{
    if (bottom <= top)
        return;
    // Every span the new one touches or nearly touches is folded into it.
    auto first = std::lower_bound(m_spans.begin(), m_spans.end(), top - joinGap,
                                  [](const Span &span, int row) { return span.bottom < row; });
    auto last = first;
    while (last != m_spans.end() && last->top <= bottom + joinGap) {
        top = std::min(top, last->top);
        bottom = std::max(bottom, last->bottom);
        ++last;
    }
    first = m_spans.erase(first, last);
    m_spans.insert(first, {top, bottom});
    if (m_spans.size() > maxSpans)
        m_spans = {{m_spans.front().top, m_spans.back().bottom}};
}

void RowSpans::add(const RowSpans &other)
{
    for (const Span &span : other.m_spans)
        add(span.top, span.bottom);
}

RowSpans RowSpans::within(int top, int bottom) const
{
    RowSpans inside;
    for (const Span &span : m_spans)
        inside.add(std::max(span.top, top) - top, std::min(span.bottom, bottom) - top);
    return inside;
}

int RowSpans::rowCount() const
{
    int rows = 0;
    for (const Span &span : m_spans)
        rows += span.bottom - span.top;
    return rows;
}

RowSpans::Span RowSpans::scaledRowsOf(int top, int bottom, int sourceHeight, int outputHeight,
                                      int sourceMargin)
{
    if (sourceHeight <= 0 || outputHeight <= 0 || bottom <= top)
        return {};
    const long long first =
        (static_cast<long long>(top) - sourceMargin) * outputHeight / sourceHeight - 1;
    const long long last =
        ((static_cast<long long>(bottom) + sourceMargin) * outputHeight + sourceHeight - 1) /
            sourceHeight +
        1;
    return {static_cast<int>(std::clamp<long long>(first, 0, outputHeight)),
            static_cast<int>(std::clamp<long long>(last, 0, outputHeight))};
}
