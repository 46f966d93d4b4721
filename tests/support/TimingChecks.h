#pragma once
// Checks of timing that a ThreadSanitizer build cannot meet: it runs our code several times
// slower, serialises the threads' memory accesses and delays every thread by its bookkeeping, so
// pace, latency and deadline checks measure the sanitizer. In that build (KAVIO_TSAN_BUILD) such
// a check is left out with its reason printed and the test marked skipped, unless another of its
// checks fails; every other check of the test still runs.
//
//     #include "../support/TimingChecks.h"
//     if (timingChecked("the clock's pace over 7 s"))
//         EXPECT_LE(spread, kPaceSpreadFrames);

#include <gtest/gtest.h>

#include <string>

inline bool timingChecked([[maybe_unused]] const std::string& what)
{
#ifdef KAVIO_TSAN_BUILD
    [&] { GTEST_SKIP() << "skipped under ThreadSanitizer: " << what; }();
    return false;
#else
    return true;
#endif
}
