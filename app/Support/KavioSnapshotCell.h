#pragma once
// A value that many threads read while others replace it whole: readers never take a lock nor
// wait, writers never hand a reader a value being replaced, and a real-time thread may write too.
//
// The cell holds a few slots made with it; one of them is current. load() counts itself in the
// current slot, checks that it is still current and copies the value out: a slot's value is only
// rewritten once it has left the current place and every reader counted in it while it was there
// has left. store() fills a free slot, makes it current and frees the one it replaced: elsewhere
// than on a real-time thread it waits for that slot's readers (only those that came before the
// swap: later ones find the new slot) and destroys the old value there. On a real-time thread
// (RealTimeThread.h) store() neither locks nor allocates nor waits: the old value goes to the
// main queue (RealTimeThread::postToMain) or the hand-off thread to be destroyed there (see
// KavioSnapshotRelease), and a slot still being read is left for the next store to free.
// Writers on several threads need no lock between them: each fills its own slot, and the last
// swap wins. compareExchange() replaces only the value expected, as std::atomic's does.
//
// Made for values whose copy neither locks nor allocates (a std::shared_ptr, a std::weak_ptr, an
// implicitly shared QString); then load() and store() are safe on the clock, render and audio
// threads. Slots holds the current value, one slot per writer in flight and the slots still
// being read: only when every slot is in use does a real-time store spin until a reader leaves.

#include "RealTimePost.h"
#include "RealTimeThread.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <utility>

// Where a real-time thread's store lets go of the value it replaced: on the main queue, for values
// whose destructor belongs there, or on the hand-off thread (RealTimePost.h), which the main thread
// never holds up: values the render thread replaces every frame, such as textures.
enum class KavioSnapshotRelease { MainQueue, HandOff };

template <typename T, std::size_t Slots = 4, KavioSnapshotRelease Release = KavioSnapshotRelease::MainQueue>
class KavioSnapshotCell {
    static_assert(Slots >= 2, "a store needs a slot besides the current one");

public:
    explicit KavioSnapshotCell(T value = T{})
    {
        slots_[0].value = std::move(value);
        slots_[0].state.store(Current);
        current_.store(&slots_[0]);
    }
    KavioSnapshotCell(const KavioSnapshotCell&) = delete;
    KavioSnapshotCell& operator=(const KavioSnapshotCell&) = delete;

    T load() const
    {
        for (;;) {
            Slot* slot = current_.load();
            slot->readers.fetch_add(1);
            // Counted before the check: a store that replaces this slot from now on waits for
            // the count to drop before it touches the value.
            if (current_.load() == slot) {
                T value = slot->value;
                slot->readers.fetch_sub(1);
                return value;
            }
            slot->readers.fetch_sub(1);
        }
    }

    void store(T value)
    {
        const bool realTime = RealTimeThread::currentRole() != nullptr;
        letGo(publish(std::move(value), realTime), realTime);
    }

    // As std::atomic's: replaces the value with `desired` when it equals `expected` (a
    // std::shared_ptr's owned pointer), else sets `expected` to the value. Safe where store() is.
    bool compareExchange(T& expected, T desired)
    {
        const bool realTime = RealTimeThread::currentRole() != nullptr;
        Slot& slot = claimSlot(realTime);
        slot.value = std::move(desired);
        slot.state.store(Current);
        for (;;) {
            Slot* seen = current_.load();
            seen->readers.fetch_add(1);
            if (current_.load() != seen) {
                seen->readers.fetch_sub(1);
                continue;
            }
            // Counted in `seen` until the swap: no store can rewrite it and make it current
            // again meanwhile, so a swap that finds it current finds the value compared.
            if (!(seen->value == expected)) {
                expected = seen->value;
                seen->readers.fetch_sub(1);
                release(slot, realTime);
                return false;
            }
            Slot* swapped = seen;
            const bool won = current_.compare_exchange_strong(swapped, &slot);
            seen->readers.fetch_sub(1);
            if (won) {
                letGo(*seen, realTime);
                return true;
            }
        }
    }

    // As store(), handing the replaced value back; it waits for that value's readers, so not on
    // a real-time thread.
    T exchange(T value)
    {
        Slot& replaced = publish(std::move(value), false);
        waitForReaders(replaced);
        T old = std::move(replaced.value);
        release(replaced, false);
        return old;
    }

private:
    enum State : int { Free, Claimed, Current, Retired };
    struct Slot {
        mutable std::atomic<long> readers{0};
        std::atomic<int> state{Free};
        T value{};
    };

    // Makes `value` current in a slot of its own; answers the slot it replaced, now the caller's.
    Slot& publish(T value, bool realTime)
    {
        Slot& slot = claimSlot(realTime);
        slot.value = std::move(value);
        slot.state.store(Current);
        return *current_.exchange(&slot);
    }
    // Frees the slot a swap replaced, now the caller's.
    static void letGo(Slot& replaced, bool realTime)
    {
        if (!realTime) {
            waitForReaders(replaced);
            release(replaced, false);
            return;
        }
        // A reader may be the main thread, preempted in its copy: the slot stays retired for a
        // later store to free, rather than the real-time thread spinning until the reader runs.
        if (replaced.readers.load() != 0) {
            replaced.state.store(Retired);
            return;
        }
        release(replaced, true);
    }
    static void waitForReaders(const Slot& slot)
    {
        while (slot.readers.load() != 0)
            std::this_thread::yield();
    }

    // A free slot, or a retired one whose readers have left. Every retired slot found without
    // readers is emptied on the way, so a value a reader still held at its store lasts until the
    // next store only. Off the real-time threads a writer yields while every slot is busy; on
    // them it only pauses.
    Slot& claimSlot(bool realTime)
    {
        for (;;) {
            Slot* claimed = nullptr;
            for (Slot& slot : slots_) {
                int expected = Retired;
                if (slot.state.compare_exchange_strong(expected, Claimed)) {
                    if (slot.readers.load() != 0) {
                        slot.state.store(Retired);
                        continue;
                    }
                    dispose(slot, realTime);
                    if (claimed)
                        slot.state.store(Free);
                    else
                        claimed = &slot;
                    continue;
                }
                expected = Free;
                if (!claimed && slot.state.compare_exchange_strong(expected, Claimed))
                    claimed = &slot;
            }
            if (claimed)
                return *claimed;
            if (realTime)
                RealTimeThread::cpuPause();
            else
                std::this_thread::yield();
        }
    }

    // Empties a slot no reader copies any more. From a real-time thread the old value is
    // destroyed elsewhere (Release): its destructor may free memory or run arbitrary code.
    static void dispose(Slot& slot, bool realTime)
    {
        if (realTime) {
            if constexpr (Release == KavioSnapshotRelease::HandOff)
                RealTimeThread::releaseElsewhere(std::move(slot.value));
            else
                RealTimeThread::postToMain([old = std::move(slot.value)] {});
        }
        slot.value = T{};
    }
    static void release(Slot& slot, bool realTime)
    {
        dispose(slot, realTime);
        slot.state.store(Free);
    }

    Slot slots_[Slots];
    std::atomic<Slot*> current_{nullptr};
};

// A shared object the render thread replaces often; what it replaces is let go of on the
// hand-off thread.
template <typename T>
using KavioHandOffCell = KavioSnapshotCell<std::shared_ptr<T>, 4, KavioSnapshotRelease::HandOff>;
