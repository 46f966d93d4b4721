// The ordered path of transport commands: one at a time, in arrival order, each applied once the
// one before it is in effect. A deck's command queue: the last command received decides the final
// state, and no command is lost because an earlier one was still completing.

#include "Controller/KavioVideoItemManager.h"

#include "Clock/QVTClock.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "RealTimePost.h"

#include <utility>

void KavioVideoItemManager::performTransportCommand(std::function<void()> command)
{
    if (!command)
        return;
    if (!DispatchQueue::isMainThread()) {
        repostToMain([command = std::move(command)](KavioVideoItemManager& self) { self.performTransportCommand(command); });
        return;
    }
    // Part of the command being applied (a button its trigger clicks): queued, it would wait for
    // the command that waits for it.
    if (applyingTransportCommand_) {
        command();
        return;
    }
    transportCommands_.push_back(std::move(command));
    runTransportCommands();
}

void KavioVideoItemManager::performWhenTransportCommandsInEffect(std::function<void()> then)
{
    performTransportCommand(std::move(then));
}

void KavioVideoItemManager::runTransportCommands()
{
    // A loop, not a recursion: a burst of commands that settle at once does not grow the stack.
    if (runningTransportCommands_)
        return;
    runningTransportCommands_ = true;
    while (!transportCommandInFlight_ && !transportCommands_.empty()) {
        const std::function<void()> command = std::move(transportCommands_.front());
        transportCommands_.pop_front();
        transportCommandInFlight_ = true;
        const std::uint64_t serial = ++transportCommandSerial_;
        applyingTransportCommand_ = true;
        command();
        applyingTransportCommand_ = false;
        const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
        performWhenTransportSettled([weakSelf, serial] {
            if (const auto self = weakSelf.lock())
                self->transportCommandInEffect(serial);
        });
        if (!transportCommandInFlight_)
            continue;
        // A command whose effect never comes (a player that never opens) must not hold every
        // later one: they go on after a bound, said in the log.
        DispatchQueue::main().asyncAfter(kTransportCommandWaitSeconds, [weakSelf, serial] {
            const auto self = weakSelf.lock();
            if (!self || !self->transportCommandInFlight_ || self->transportCommandSerial_ != serial)
                return;
            KLOG_WARN("a transport command is not in effect after {} s; the next command is applied",
                      kTransportCommandWaitSeconds);
            self->transportCommandInEffect(serial);
        });
    }
    runningTransportCommands_ = false;
}

void KavioVideoItemManager::transportCommandInEffect(std::uint64_t serial)
{
    if (!transportCommandInFlight_ || serial != transportCommandSerial_)
        return;
    transportCommandInFlight_ = false;
    runTransportCommands();
}

void KavioVideoItemManager::performWhenTransportSettled(std::function<void()> then)
{
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    performWhenJumpSettled([weakSelf, then = std::move(then)] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        const auto current = self->currentItem();
        const auto afterSeek = [weakSelf, then, weakCurrent = std::weak_ptr(current)] {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            // The clock thread carries out the stops, starts and locates asked of it before this
            // message; what they post for the main thread is queued before the answer.
            self->masterClock_->performOnClockThread([weakSelf, then, weakCurrent]() mutable {
                RealTimeThread::postToMain([weakSelf, then = std::move(then), weakCurrent] {
                    const auto self = weakSelf.lock();
                    if (!self)
                        return;
                    // What settled may have begun a jump or a seek of its own (a rewind, the
                    // time jump that starts the clock), or made current a closed movie (a
                    // locate into it): that is part of the command's effect. A cue whose
                    // picture was awaited once and cannot open holds nothing.
                    const auto current = self->currentItem();
                    const bool awaitsPicture =
                        current && current != weakCurrent.lock() && current->awaitsPicture();
                    if (self->jumpsSettled_.load() < self->jumpsBegun_.load() ||
                        (current && current->hasSeekUnderWay()) || awaitsPicture)
                        self->performWhenTransportSettled(then);
                    else
                        then();
                });
            });
        };
        if (!current) {
            afterSeek();
            return;
        }
        // A movie made current while closed stands at its time once its players have opened
        // and sought there.
        current->openPlayersThen([weakCue = std::weak_ptr(current), afterSeek] {
            if (const auto cue = weakCue.lock())
                cue->performWhenSeekLanded(afterSeek);
            else
                afterSeek();
        });
    });
}
