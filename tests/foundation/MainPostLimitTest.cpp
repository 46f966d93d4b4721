#include "MainPostLimit.h"

#include "DispatchQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// The values tasks set: their addresses name them.
const char kLoop[] = "loop";
const char kFade[] = "fade";
// The subjects whose values they set, by number.
const int kSubjects[3] = {};

// One step of a peer: a post through limit 'A' or its peer 'B' of a task that records `value`
// (folding as `fold` says when it names a property), or '-': the main queue runs what waits.
struct Step {
    char limit;
    int value = 0;
    const char* property = nullptr;
    int subject = 0;
};

struct Case {
    const char* what;
    int max;
    std::vector<Step> steps;
    std::vector<int> ran;  // the values recorded, in the order the main queue ran them
    int refused;
};

const Case kCases[] = {
    {"one value of one subject in a row waits as its latest",
     8, {{'A', 1, kLoop, 1}, {'A', 2, kLoop, 1}, {'A', 3, kLoop, 1}}, {3}, 0},
    {"a task posted between keeps the two in their places",
     8, {{'A', 1, kLoop, 1}, {'A', 9}, {'A', 2, kLoop, 1}}, {1, 9, 2}, 0},
    {"a task posted between through the peer limit keeps them too",
     8, {{'A', 1, kLoop, 1}, {'B', 9}, {'A', 2, kLoop, 1}}, {1, 9, 2}, 0},
    {"another subject or another value does not fold",
     8, {{'A', 1, kLoop, 1}, {'A', 2, kLoop, 2}, {'A', 3, kFade, 2}, {'A', 4, kFade, 2}}, {1, 2, 4}, 0},
    {"a task that began is not replaced",
     8, {{'A', 1, kLoop, 1}, {'-'}, {'A', 2, kLoop, 1}}, {1, 2}, 0},
    {"folded tasks count once against the bound; beyond it the rest is refused",
     2, {{'A', 1, kLoop, 1}, {'A', 2, kLoop, 1}, {'A', 3, kLoop, 1}, {'A', 4}, {'A', 5}, {'A', 6, kLoop, 1}},
     {3, 4}, 2},
};

TEST(MainPostLimit, ValuesSetInARowFoldIntoTheWaitingOneAndNothingElseDoes)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        MainPostLimit a("tasks", c.max);
        MainPostLimit b("more tasks", c.max, a);
        std::vector<int> ran;
        int refused = 0;
        for (const Step& step : c.steps) {
            if (step.limit == '-') {
                DispatchQueue::drainMain();
                continue;
            }
            MainPostLimit& limit = step.limit == 'A' ? a : b;
            auto task = [&ran, value = step.value] { ran.push_back(value); };
            const bool posted = step.property
                                    ? limit.post(task, {&kSubjects[step.subject], step.property})
                                    : limit.post(task);
            refused += !posted;
        }
        DispatchQueue::drainMain();
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(refused, c.refused);
    }
}

// A peer's thread posting a stream of one value, other tasks between, while the main thread takes
// them: what runs keeps the posting order, and the stream's last value always runs (a task that
// began is never replaced, a waiting one never lost).
TEST(MainPostLimit, AStreamFoldsWhileTheMainThreadTakesIt)
{
    MainPostLimit limit("tasks");
    std::vector<int> ran;
    std::atomic<bool> posted{false};
    constexpr int kTasks = 20000;
    std::thread peer([&] {
        for (int i = 1; i <= kTasks; ++i) {
            auto task = [&ran, i] { ran.push_back(i); };
            if (i % 100 == 0)
                limit.post(task);
            else
                limit.post(task, {&kSubjects[0], kLoop});
            // Let the main thread take the waiting task while the stream goes on.
            if (i % 10 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        posted = true;
    });
    while (!posted)
        DispatchQueue::drainMain();
    peer.join();
    DispatchQueue::drainMain();
    EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
    // Every task between, and the last value before each.
    for (int between = 100; between <= kTasks; between += 100) {
        const auto at = std::find(ran.begin(), ran.end(), between);
        ASSERT_NE(at, ran.end()) << "task " << between << " was lost";
        ASSERT_TRUE(at != ran.begin() && *(at - 1) == between - 1) << "value " << between - 1 << " was lost";
    }
}

}  // namespace
