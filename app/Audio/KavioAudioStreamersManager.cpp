/*
 * Passes each audio call on to the streamers in a map that is copied to be changed, never edited
 * in place. The fan-outs go through forEach, which counts itself in with enterWalk, reads the
 * current table and counts itself out with leaveWalk. Creating and removing copy the table under
 * changeGuard_, alter the copy and hand it to publish, which swaps it in and waits for the walks
 * that may still read the old one. Only after that is a replaced or removed streamer given to
 * letGo, so no fan-out is still calling it by then.
 */
#include "Audio/KavioAudioStreamersManager.h"

#include "QVTAudioStreamer.h"

#include <thread>

KavioAudioStreamersManager& KavioAudioStreamersManager::sharedManager() {
    static KavioAudioStreamersManager manager;
    return manager;
}

// No walk or change may be running on another thread by now: the last table is deleted without
// waiting for walkers.
KavioAudioStreamersManager::~KavioAudioStreamersManager() {
    forEach([](QVTAudioStreamer& streamer) { streamer.removeResources(); });
    delete streamers_.load();
}

// `call` must not create or remove a streamer: publish would wait for the very walk it is called
// from, and neither would end.
template <typename Call>
void KavioAudioStreamersManager::forEach(Call&& call) const {
    // Counted before the table is read: a changer that replaced it waits for this walk.
    const int half = enterWalk();
    for (const auto& [uuid, streamer] : *streamers_.load()) call(*streamer);
    leaveWalk(half);
}

// The second look at the generation catches a change that slipped in between reading it and
// counting. Say a walk reads 4 and a change moves it to 5 before the walk counts in half 0: the
// next change waits for half 1 and would free the table under it. So the walk takes its count back
// and tries again with 5.
int KavioAudioStreamersManager::enterWalk() const {
    for (;;) {
        const uint64_t generation = generation_.load();
        const int half = int(generation & 1);
        walkers_[half].fetch_add(1);
        // Counted in the half a change that starts from now on will wait for.
        if (generation_.load() == generation) return half;
        walkers_[half].fetch_sub(1);
    }
}

// The swap has to come before the generation moves. The other way round, a walk could count itself
// in the new half, still read the old table and lose it while reading. With generation 4, the
// change waits for half 0 while new walks gather in half 1 and find the new table.
void KavioAudioStreamersManager::publish(std::unique_ptr<const Table> table) {
    std::unique_ptr<const Table> old(streamers_.exchange(table.release()));
    const int oldHalf = int(generation_.fetch_add(1) & 1);
    while (walkers_[oldHalf].load() != 0) std::this_thread::yield();
}

void KavioAudioStreamersManager::createAudioStreamerWithUUID(const QString& uuid) {
    // Only the low byte of the count is kept: 2 stays 2, and 258 also becomes 2.
    auto streamer = std::make_shared<QVTAudioStreamer>(kSampleRate, uint8_t(channelCount_.load() & 0xff));
    std::shared_ptr<QVTAudioStreamer> old;
    {
        std::lock_guard lock(changeGuard_);
        // The copy is made under the lock too; two changes starting from the same table would
        // otherwise lose one of the two.
        auto table = std::make_unique<Table>(*streamers_.load());
        // For a new UUID, operator[] first inserts an empty pointer, so `old` is null.
        old = std::exchange((*table)[uuid], streamer);
        publish(std::move(table));
    }
    QVTAudioStreamer::letGo(std::move(old));
    // Read after publishing: a setIsEnabled whose walk missed this streamer had already stored its
    // value.
    streamer->setIsEnabled(isEnabled_.load());
}

std::shared_ptr<QVTAudioStreamer> KavioAudioStreamersManager::streamerWithUUID(const QString& uuid) const {
    std::shared_ptr<QVTAudioStreamer> found;
    const int half = enterWalk();
    const Table& table = *streamers_.load();
    // The pointer is copied before the walk ends. Afterwards the table may be freed, but the copy
    // keeps the streamer alive for the caller, even if it is removed meanwhile.
    if (auto it = table.find(uuid); it != table.end()) found = it->second;
    leaveWalk(half);
    return found;
}

void KavioAudioStreamersManager::removeStreamerWithUUID(const QString& uuid) {
    std::shared_ptr<QVTAudioStreamer> removed;
    {
        std::lock_guard lock(changeGuard_);
        auto table = std::make_unique<Table>(*streamers_.load());
        auto it = table->find(uuid);
        // Leaving here discards the copy; nothing is published and no walk is waited for.
        if (it == table->end()) return;
        removed = it->second;
        table->erase(it);
        publish(std::move(table));
    }
    // Not waited for: a streamer made a moment ago may still be making its buffers.
    QVTAudioStreamer::letGo(std::move(removed));
}

// The streamers share the one buffer. The manager keeps no reference, so a streamer created later
// does not get it.
void KavioAudioStreamersManager::addBufferA(const std::shared_ptr<const PcmBuffer>& buffer) {
    forEach([&](QVTAudioStreamer& s) { s.addBufferA(buffer); });
}

void KavioAudioStreamersManager::addBufferB(const std::shared_ptr<const PcmBuffer>& buffer) {
    forEach([&](QVTAudioStreamer& s) { s.addBufferB(buffer); });
}

void KavioAudioStreamersManager::setChannelMappingA(const QList<int>& mapping) {
    // Converted once, ahead of the walk, so the streamers share one vector and the walk stays
    // short.
    const std::vector<int> copy(mapping.begin(), mapping.end());
    forEach([&](QVTAudioStreamer& s) { s.setChannelMappingA(copy); });
}

void KavioAudioStreamersManager::setChannelMappingB(const QList<int>& mapping) {
    const std::vector<int> copy(mapping.begin(), mapping.end());
    forEach([&](QVTAudioStreamer& s) { s.setChannelMappingB(copy); });
}

void KavioAudioStreamersManager::switchBuffers() {
    forEach([](QVTAudioStreamer& s) { s.switchBuffers(); });
}

void KavioAudioStreamersManager::clearBuffers() {
    forEach([](QVTAudioStreamer& s) { s.clearBuffers(); });
}

void KavioAudioStreamersManager::clearCurrentBuffer() {
    forEach([](QVTAudioStreamer& s) { s.clearCurrentBuffer(); });
}

void KavioAudioStreamersManager::setIsEnabled(bool enabled) {
    // Stored before the walk, which createAudioStreamerWithUUID relies on when it reads the value
    // after publishing.
    isEnabled_.store(enabled);
    forEach([&](QVTAudioStreamer& s) { s.setIsEnabled(enabled); });
}

void KavioAudioStreamersManager::setIsMixing(bool mixing) {
    // During the walk isMixing() already gives the new value, though some streamers may not have
    // it yet.
    isMixing_.store(mixing);
    forEach([&](QVTAudioStreamer& s) { s.setIsMixing(mixing); });
}

void KavioAudioStreamersManager::setMixProgress(float progress) {
    mixProgress_.store(progress);
    forEach([&](QVTAudioStreamer& s) { s.setMixProgress(progress); });
}

void KavioAudioStreamersManager::setVolumeA(double volume) {
    volumeA_.store(volume);
    forEach([&](QVTAudioStreamer& s) { s.setVolumeA(volume); });
}

void KavioAudioStreamersManager::setVolumeB(double volume) {
    volumeB_.store(volume);
    forEach([&](QVTAudioStreamer& s) { s.setVolumeB(volume); });
}
