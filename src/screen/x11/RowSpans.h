#pragma once

#include <vector>

// Rows of a picture, as sorted, disjoint half-open spans [top, bottom). Spans closer than a few
// rows are joined, and many spans become the one that covers them all: each span costs a
// request to the X server and a call to the scaler, which cost more than a few rows read again.
class RowSpans
{
public:
    struct Span
    {
        int top = 0;
        int bottom = 0; // one past the last row
        bool operator==(const Span &) const = default;
    };

    static constexpr int joinGap = 16;
    static constexpr int maxSpans = 8;

    static RowSpans all(int height)
    {
        RowSpans spans;
        spans.add(0, height);
        return spans;
    }

    // Empty spans are ignored.
    void add(int top, int bottom);
    void add(const RowSpans &other);
    void clear() { m_spans.clear(); }
    // Only the rows within [top, bottom), moved up by `top`.
    RowSpans within(int top, int bottom) const;

    bool empty() const { return m_spans.empty(); }
    bool covers(int height) const
    {
        return m_spans.size() == 1 && m_spans.front().top <= 0 && m_spans.front().bottom >= height;
    }
    int rowCount() const;
    const std::vector<Span> &spans() const { return m_spans; }

    // The rows of a picture scaled from sourceHeight to outputHeight rows that may show any of
    // source rows [top, bottom), taken `sourceMargin` source rows wider, plus one output row
    // either side for rounding; within the output.
    static Span scaledRowsOf(int top, int bottom, int sourceHeight, int outputHeight,
                             int sourceMargin);

private:
    std::vector<Span> m_spans;
};
