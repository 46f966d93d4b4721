#include "MainPostLimit.h"

#include "DispatchQueue.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
