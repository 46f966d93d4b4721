#include "Controller/KavioLoadingPlaces.h"

#include <algorithm>
#include <numeric>

void KavioLoadingPlaces::begin(std::size_t existing)
{
    settled_ = existing;
    moves_.clear();
    batch_.clear();
    placed_.clear();
    for (std::size_t cue = 0; cue < existing; ++cue)
        placed_.emplace_back(cue, cue);
    asked_ = false;
}

std::uint64_t KavioLoadingPlaces::placeOfEarlier(std::uint64_t position) const
{
    return position + std::uint64_t(std::count_if(moves_.begin(), moves_.end(),
                                                  [position](std::uint64_t first) { return first <= position; }));
}

std::uint64_t KavioLoadingPlaces::firstEarlierFrom(std::uint64_t place) const
{
    // The earlier cues keep their order: their places rise with their positions.
    std::uint64_t low = 1, high = settled_ + 1;
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (placeOfEarlier(middle) >= place)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

void KavioLoadingPlaces::add(std::optional<std::uint64_t> place)
{
    // Made, the cue stands after every cue there is.
    const std::uint64_t end = settled_ + batch_.size() + 1;
    if (!place) {
        batch_.push_back(end);
        return;
    }
    asked_ = true;
    if (const std::uint64_t first = firstEarlierFrom(*place); first <= settled_)
        moves_.push_back(first);
    for (std::uint64_t& other : batch_)
        if (other >= *place)
            ++other;
    batch_.push_back(*place);
}

void KavioLoadingPlaces::endBatch()
{
    std::vector<std::size_t> order(batch_.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return batch_[a] < batch_[b]; });
    // A batch's cue goes after the earlier cues of its place or before it, and after the batch's
    // cues placed before it.
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        const std::uint64_t earlier = firstEarlierFrom(batch_[order[rank]] + 1) - 1;
        placed_.emplace_back(std::size_t(settled_) + order[rank], std::size_t(earlier) + rank);
    }
    settled_ += batch_.size();
    moves_.clear();
    batch_.clear();
}

std::vector<std::uint64_t> KavioLoadingPlaces::places() const
{
    // Undone from the last placement back: a cue takes the free place its count of cues before
    // it names, among the places the cues placed after it left. A Fenwick tree counts the
    // free places.
    const std::size_t count = placed_.size();
    std::vector<std::size_t> tree(count + 1, 0);
    for (std::size_t i = 1; i <= count; ++i) {
        tree[i] += 1;
        if (const std::size_t parent = i + (i & (~i + 1)); parent <= count)
            tree[parent] += tree[i];
    }
    std::size_t top = 1;
    while (top * 2 <= count)
        top *= 2;
    std::vector<std::uint64_t> places(count, 0);
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
        // The free place with `before` free places ahead of it.
        std::size_t at = 0, before = it->second;
        for (std::size_t step = top; step > 0; step /= 2)
            if (at + step <= count && tree[at + step] <= before) {
                at += step;
                before -= tree[at];
            }
        places[it->first] = at + 1;
        for (std::size_t i = at + 1; i <= count; i += i & (~i + 1))
            --tree[i];
    }
    return places;
}
