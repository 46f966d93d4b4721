// The places of a loading show's cues, against the list played out cue by cue: each cue made at
// the end, a record's place moving the cues from there on down, each batch's end ordering the
// list by place (cues of one place in list order) and numbering it again.

#include "Controller/KavioLoadingPlaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace {

using Place = std::optional<std::uint64_t>;
using Batches = std::vector<std::vector<Place>>;

// The list itself: the cues (numbered in the order made) in list order, and each one's place.
std::vector<std::uint64_t> playedOut(std::size_t existing, const Batches& batches)
{
    std::vector<std::size_t> list;
    std::vector<std::uint64_t> place;
    for (std::size_t cue = 0; cue < existing; ++cue) {
        list.push_back(cue);
        place.push_back(cue + 1);
    }
    for (const auto& batch : batches) {
        for (const Place& asked : batch) {
            const std::size_t cue = place.size();
            place.push_back(list.size() + 1);
            list.push_back(cue);
            if (!asked)
                continue;
            for (const std::size_t other : list)
                if (other != cue && place[other] >= *asked)
                    ++place[other];
            place[cue] = *asked;
        }
        std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) { return place[a] < place[b]; });
        for (std::size_t i = 0; i < list.size(); ++i)
            place[list[i]] = i + 1;
    }
    return place;
}

std::vector<std::uint64_t> worked(std::size_t existing, const Batches& batches, bool* asked = nullptr)
{
    KavioLoadingPlaces places;
    places.begin(existing);
    for (const auto& batch : batches) {
        for (const Place& place : batch)
            places.add(place);
        places.endBatch();
    }
    if (asked)
        *asked = places.asked();
    return places.places();
}

TEST(KavioLoadingPlaces, ShowsOfEveryKindEndAsTheListPlayedOutCueByCue)
{
    const Place none;
    struct Case {
        const char* what;
        std::size_t existing;
        Batches batches;
        std::vector<std::uint64_t> expected;  // each cue's place, in the order made
    };
    const Case cases[] = {
        {"places in order", 0, {{1, 2, 3}, {4, 5}}, {1, 2, 3, 4, 5}},
        {"every record asks for place 1", 0, {{1, 1, 1}, {1, 1}}, {5, 4, 3, 2, 1}},
        {"one shared place, then the last record's own", 0, {{1, 1, 1}, {1, 2}}, {5, 4, 3, 1, 2}},
        {"places backwards", 0, {{3, 2}, {1}}, {3, 2, 1}},
        {"a place past the end keeps its order", 0, {{9, 1}, {2}}, {3, 1, 2}},
        {"records asking for none stay where made", 0, {{none, 1, none}, {1}}, {3, 2, 4, 1}},
        {"onto a list of three", 3, {{2, none}, {1}}, {2, 4, 5, 3, 6, 1}},
        {"an empty batch", 1, {{}, {1}}, {2, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(playedOut(c.existing, c.batches), c.expected) << c.what << " (played out)";
        EXPECT_EQ(worked(c.existing, c.batches), c.expected) << c.what;
    }
}

TEST(KavioLoadingPlaces, RandomShowsEndAsTheListPlayedOutCueByCue)
{
    std::mt19937 random(83);
    for (int run = 0; run < 400; ++run) {
        const std::size_t existing = random() % 4;
        Batches batches(1 + random() % 6);
        std::size_t made = existing;
        for (auto& batch : batches)
            for (std::size_t n = random() % 12; n > 0; --n, ++made)
                // Places from 1 to a little past the end, a few records asking for none.
                batch.push_back(random() % 5 == 0 ? Place() : Place(1 + random() % (made + 3)));
        EXPECT_EQ(worked(existing, batches), playedOut(existing, batches)) << "run " << run;
    }
}

TEST(KavioLoadingPlaces, AskedOnlyWhenARecordAskedForAPlace)
{
    bool asked = true;
    EXPECT_EQ(worked(2, {{Place(), Place()}}, &asked), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    EXPECT_FALSE(asked);
    worked(0, {{Place()}, {Place(1)}}, &asked);
    EXPECT_TRUE(asked);
}

}  // namespace
