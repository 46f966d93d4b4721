#pragma once
// The places the cues of a loading show end in. A record may ask for its place (its "index",
// from 1): the cues from that place on move down by one to make room, and the cue takes it. At
// the end of each batch the list is ordered by place (cues of one place: the earlier batches'
// first, then the batch's in the order made) and numbered 1, 2, 3... again. Worked out on
// numbers, not on the cues: records that all ask for place 1 would renumber every cue made
// before each new one. A batch's cues find their rank among the earlier ones by searching; every
// cue's final place is worked out once, when the load ends. Main thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class KavioLoadingPlaces {
public:
    // A load onto a list of `existing` cues (numbered 1 to `existing` in their order): they are
    // the first cues known, the loaded ones follow in the order added.
    void begin(std::size_t existing);
    // A cue the running batch made: at the end of the list, or asking for `place`.
    void add(std::optional<std::uint64_t> place);
    // The running batch's cues take their places among the earlier ones.
    void endBatch();
    // Whether a cue asked for a place (otherwise every cue stands where it was made).
    bool asked() const { return asked_; }
    // Every cue's final place (from 1), in the order the cues became known; once the last batch
    // ended.
    std::vector<std::uint64_t> places() const;

private:
    // The place the batch's requests moved the earlier cue at `position` (from 1) to.
    std::uint64_t placeOfEarlier(std::uint64_t position) const;
    // The first earlier cue (from 1) standing at `place` or after it; settled_ + 1 for none.
    std::uint64_t firstEarlierFrom(std::uint64_t place) const;

    std::uint64_t settled_ = 0;         // the cues placed by the ended batches
    std::vector<std::uint64_t> moves_;  // per request of the batch: its first earlier cue moved
    std::vector<std::uint64_t> batch_;  // the batch's cues' places, in the order made
    // Each cue in the order the batches placed it: (the cue, the cues before it then).
    std::vector<std::pair<std::size_t, std::size_t>> placed_;
    bool asked_ = false;
};
