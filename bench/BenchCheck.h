#pragma once
// What benchmarks of the platform libraries share: the check that the timed work was really
// done, and the median of a benchmark's rounds.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Ends the benchmark with an error when the work it timed was not done.
inline void check(bool done, const char* what)
{
    if (!done) {
        std::fprintf(stderr, "work not done: %s\n", what);
        std::exit(1);
    }
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
