#pragma once

// What every benchmark that prints figures shares: a line out at once, and percentiles.

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

// Prints a line and flushes it, so figures show while a long run goes on.
inline void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The nearest-rank percentile p (0-100) of `values`; 0 when there are none.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}
