// The ordered path of transport commands: one at a time, in arrival order, each applied once the
// one before it is in effect. A deck's command queue: the last command received decides the final
// state, and no command is lost because an earlier one was still completing.

#include "Controller/KavioVideoItemManager.h"

#include "Clock/QVTClock.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "MainPostLimit.h"
#include "RealTimePost.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

void KavioVideoItemManager::performTransportCommand(std::function<void()> command)
{
    if (command)
        queueTransportCommand({TransportCommand::Kind::Action, std::move(command), {}, false});
}

void KavioVideoItemManager::performTransportJump(TransportJumpTarget target, bool plays, std::function<void()> fallback,
                                                 bool fromAnywhere)
{
    TransportCommand command{TransportCommand::Kind::Jump, std::move(fallback), std::move(target), plays};
    command.fromAnywhere = fromAnywhere;
    queueTransportCommand(std::move(command));
}

void KavioVideoItemManager::performTransportPlayState(bool plays, std::function<void()> command)
{
    queueTransportCommand({TransportCommand::Kind::PlayState, std::move(command), {}, plays});
}

bool KavioVideoItemManager::performPeerTransportCommand(MainPostLimit& limit, std::function<void()> command,
                                                        std::optional<bool> playState)
{
    return limit.post([weakSelf = weak_from_this(), command = std::move(command), playState]() mutable {
        const auto self = weakSelf.lock();
        if (self && playState)
            self->performTransportPlayState(*playState, std::move(command));
        else if (self)
            self->performTransportCommand(std::move(command));
    });
}

void KavioVideoItemManager::performWhenTransportCommandsInEffect(std::function<void(bool inEffect)> then)
{
    TransportCommand answer{TransportCommand::Kind::Answer};
    answer.answer = std::move(then);
    queueTransportCommand(std::move(answer));
}

bool KavioVideoItemManager::foldTransportCommand(TransportCommand& command)
{
    using Kind = TransportCommand::Kind;
    // The command waiting last, past the answers (they stay where they are: each still waits for
    // what came before it, now in the folded command). Counted from the back, so the commands
    // taken from the front leave the count right, or pointing at an answer: then none folds.
    if (answersAfterLastCommand_ >= transportCommands_.size())
        return false;
    TransportCommand& waiting = transportCommands_[transportCommands_.size() - 1 - answersAfterLastCommand_];
    if (waiting.kind == Kind::Answer)
        return false;
    if (command.kind == Kind::PlayState && waiting.kind == Kind::PlayState) {
        // Of plays and stops in a row the last decides.
        waiting.run = std::move(command.run);
        waiting.plays = command.plays;
    } else if (command.kind == Kind::Jump && command.fromAnywhere && !command.plays && waiting.kind == Kind::Jump &&
               !waiting.plays && waiting.target && !waiting.run) {
        // A cut to a named cue goes there wherever the one before it led; that one's target
        // stays asked in case the named cue is gone by then (one with an action of its own for
        // no target stays as it is).
        command.replaced = std::move(waiting.replaced);
        command.replaced.push_back(std::move(waiting.target));
        if (command.replaced.size() > kReplacedTargets)
            command.replaced.erase(command.replaced.begin());
        command.firstArrival = waiting.firstArrival;
        waiting = std::move(command);
    } else {
        return false;
    }
    waiting.lastArrival = transportArrivals_;
    return true;
}

void KavioVideoItemManager::queueTransportCommand(TransportCommand command)
{
    // A stop during a crossover ends it now, on the cue it crosses to, rather than after its
    // length: the stop then takes effect there. So does a stop that comes while the crossover
    // waits for its cue's picture, once it begins. Asked as the stop arrives (on its surface's
    // thread, which a held main thread does not hold up) and again once on the main thread,
    // where a jump taken meanwhile may have set one up.
    if (command.kind == TransportCommand::Kind::PlayState && !command.plays) {
        if (crossoverAwaitsPicture_)
            crossoverToEnd_ = crossoversBegun_.load() + 1;
        else if (isProcessingGlobalTransition() || willProcessingGlobalTransition())
            crossoverToEnd_ = crossoversBegun_.load();
    }
    if (!DispatchQueue::isMainThread()) {
        repostToMain([command](KavioVideoItemManager& self) { self.queueTransportCommand(command); });
        return;
    }
    const bool answer = command.kind == TransportCommand::Kind::Answer;
    // Part of the command being applied (a button its trigger clicks): queued, it would wait for
    // the command that waits for it. An answer waits for that command's effect.
    if (applyingTransportCommand_ && !answer) {
        if (command.kind != TransportCommand::Kind::Jump) {
            command.run();
        } else if (const auto target = command.target ? command.target(currentItem()) : nullptr) {
            command.plays ? jumpToAndPlayItem(target) : jumpToItem(target);
        } else if (command.run) {
            command.run();
        }
        return;
    }
    if (answer) {
        command.firstArrival = arrivalsAnswered_ + 1;
        command.lastArrival = arrivalsAnswered_ = transportArrivals_;
    } else {
        command.firstArrival = command.lastArrival = ++transportArrivals_;
        if (foldTransportCommand(command))
            return;
        // A flood faster than any show takes commands is bounded: said once while it lasts, and
        // answered as failed.
        if (queuedTransportCommands_ >= kMaxTransportCommands) {
            if (!refusingTransportCommands_)
                KLOG_WARN("{} transport commands wait for their turn: later ones are refused until they are taken",
                          kMaxTransportCommands);
            refusingTransportCommands_ = true;
            transportCommandsFailed(command.firstArrival, command.lastArrival);
            return;
        }
        ++queuedTransportCommands_;
    }
    answersAfterLastCommand_ = answer ? answersAfterLastCommand_ + 1 : 0;
    transportCommands_.push_back(std::move(command));
    runTransportCommands();
}

void KavioVideoItemManager::transportCommandsFailed(std::uint64_t first, std::uint64_t last)
{
    // Refusals in a flood come one after another: one range holds them.
    if (!failedArrivals_.empty() && failedArrivals_.back().second + 1 >= first)
        failedArrivals_.back().second = std::max(failedArrivals_.back().second, last);
    else
        failedArrivals_.emplace_back(first, last);
}

void KavioVideoItemManager::runTransportAnswer(const TransportCommand& answer)
{
    // Ranges wholly before this answer's concern no answer after it either.
    bool inEffect = true;
    while (!failedArrivals_.empty() && failedArrivals_.front().first <= answer.lastArrival) {
        const auto [first, last] = failedArrivals_.front();
        if (last >= answer.firstArrival)
            inEffect = false;
        if (last > answer.lastArrival)
            break;
        failedArrivals_.pop_front();
    }
    if (answer.answer)
        answer.answer(inEffect);
}

KavioVideoItemManager::TransportCommand KavioVideoItemManager::takeTransportCommand()
{
    using Kind = TransportCommand::Kind;
    const auto take = [this] {
        TransportCommand command = std::move(transportCommands_.front());
        transportCommands_.pop_front();
        if (command.kind != Kind::Answer)
            --queuedTransportCommands_;
        return command;
    };
    const auto putBack = [this](TransportCommand command) {
        if (command.kind != Kind::Answer)
            ++queuedTransportCommands_;
        transportCommands_.push_front(std::move(command));
    };
    const Kind headKind = transportCommands_.front().kind;
    if (headKind == Kind::Action || headKind == Kind::Answer)
        return take();

    // The row of jumps, plays and stops from the front: the jumps lead from the current cue to
    // `planned`, the last one decides how it is reached, and a play or stop decides only after
    // the last jump (a cut leaves the show playing or not by its own rule). With the global
    // transition on, a crossover plays on from what was playing: a play or stop before a jump
    // ends the row there.
    const auto current = currentItem();
    const bool crossesOver = globalTransitionIsOn();
    auto planned = current;
    bool movedElsewhere = false;
    std::optional<TransportCommand> lastJump, lastPlayState;
    std::shared_ptr<KavioVideoItem> jumpTarget;
    std::vector<TransportCommand> answers;
    const std::uint64_t firstArrival = transportCommands_.front().firstArrival;
    std::uint64_t lastArrival = firstArrival;
    while (!transportCommands_.empty()) {
        TransportCommand& next = transportCommands_.front();
        if (next.kind == Kind::Answer) {
            answers.push_back(take());
            continue;
        }
        if (next.kind == Kind::Action)
            break;
        if (next.kind == Kind::PlayState) {
            lastArrival = next.lastArrival;
            lastPlayState = take();
            continue;
        }
        if (lastPlayState && crossesOver)
            break;
        auto target = next.target ? next.target(planned) : nullptr;
        for (auto earlier = next.replaced.rbegin(); !target && earlier != next.replaced.rend(); ++earlier)
            target = (*earlier)(planned);
        jumpTarget = target;
        if (target)
            planned = target;
        movedElsewhere = movedElsewhere || planned != current;
        lastArrival = next.lastArrival;
        lastJump = take();
        lastPlayState.reset();
    }

    // What follows the command returned, in order: the jump's own action when it has no target
    // and the row moved elsewhere first, the last play or stop, then the answers. The command
    // returned stands for the whole row: a row not in effect in time fails each answer in it.
    const auto standingFor = [firstArrival, lastArrival](TransportCommand command) {
        command.firstArrival = firstArrival;
        command.lastArrival = lastArrival;
        return command;
    };
    for (auto answer = answers.rbegin(); answer != answers.rend(); ++answer)
        putBack(std::move(*answer));
    if (!lastJump)
        return standingFor(std::move(*lastPlayState));
    // A row that ends stopped on another cue while crossovers are on: stopped first, the jump
    // is a cut. Jumped first, it would cross over while playing and the stop wait for its end.
    // A jump that stands by is the last word on playing: a restart a locate under way still holds
    // is cancelled first.
    const auto standBy = [this](const std::shared_ptr<KavioVideoItem>& target) {
        jumpWhenItCan(target, [this, target] {
            cancelPendingRestart();
            jumpToItem(target);
        });
    };
    if (crossesOver && jumpTarget && planned != current && lastPlayState && !lastPlayState->plays) {
        putBack(standingFor({Kind::Action, [standBy, jumpTarget] { standBy(jumpTarget); }, {}, false}));
        return standingFor(std::move(*lastPlayState));
    }
    if (lastPlayState)
        putBack(standingFor(std::move(*lastPlayState)));
    if (jumpTarget) {
        // A GO back to the cue the row began on, once it moved elsewhere, plays that cue from its
        // start, as the GOs one by one would: a GO on the current cue would resume it.
        const bool plays = lastJump->plays, fromItsStart = movedElsewhere && jumpTarget == current;
        return standingFor({Kind::Action,
                            [this, standBy, jumpTarget, plays, fromItsStart] {
                                if (!plays)
                                    standBy(jumpTarget);
                                else if (fromItsStart)
                                    jumpWhenItCan(jumpTarget, [this, jumpTarget] { jumpToAndPlayItemFromItsStart(jumpTarget); });
                                else
                                    jumpWhenItCan(jumpTarget, [this, jumpTarget] { jumpToAndPlayItem(jumpTarget); });
                            },
                            {},
                            false});
    }
    if (planned == current)
        return standingFor({Kind::Action, std::move(lastJump->run), {}, false});
    putBack(standingFor({Kind::Action, std::move(lastJump->run), {}, false}));
    return standingFor({Kind::Action, [standBy, planned] { standBy(planned); }, {}, false});
}

void KavioVideoItemManager::jumpWhenItCan(const std::shared_ptr<KavioVideoItem>& target, std::function<void()> jump)
{
    if (canJump() && target->isReady()) {
        jump();
        return;
    }
    // A jump or crossover under way (a follow-on's, the operator's) holds jumps until it ends:
    // the command goes where it asks after it. What still holds them then (the operator holds
    // the playhead, the cue is not ready) refuses it: its answers say so rather than "done".
    if (jumpsSettled_.load() < jumpsBegun_.load()) {
        performWhenJumpSettled([weakSelf = weak_from_this(), target, jump = std::move(jump),
                                serial = transportCommandSerial_]() mutable {
            // The command's bound may have passed meanwhile: it failed then, and is not applied late.
            if (const auto self = weakSelf.lock(); self && self->transportCommandSerial_ == serial &&
                                                   self->transportCommandInFlight_)
                self->jumpWhenItCan(target, std::move(jump));
        });
        return;
    }
    transportCommandsFailed(inFlightFirstArrival_, inFlightLastArrival_);
}

void KavioVideoItemManager::runTransportCommands()
{
    // A loop, not a recursion: a burst of commands that settle at once does not grow the stack.
    if (runningTransportCommands_)
        return;
    answerWhileCrossingOver();
    runningTransportCommands_ = true;
    while (!transportCommandInFlight_ && !transportCommands_.empty()) {
        const TransportCommand command = takeTransportCommand();
        // The flood ends when its commands are all taken: one taken while it goes on is no end,
        // and saying it again for each would fill the log.
        if (queuedTransportCommands_ == 0)
            refusingTransportCommands_ = false;
        // Every command before an answer is in effect: it needs no wait of its own.
        if (command.kind == TransportCommand::Kind::Answer) {
            runTransportAnswer(command);
            continue;
        }
        transportCommandInFlight_ = true;
        inFlightFirstArrival_ = command.firstArrival;
        inFlightLastArrival_ = command.lastArrival;
        const std::uint64_t serial = ++transportCommandSerial_;
        crossoverBeforeTransportCommand_ = isProcessingGlobalTransition() || willProcessingGlobalTransition();
        if (command.kind == TransportCommand::Kind::PlayState && !command.plays) {
            stopCancelsPendingRestart();
            // The crossover it asked to end is over, or never began: no later one is ended.
            if (crossoverToEnd_ > crossoversBegun_)
                crossoverToEnd_ = 0;
        }
        applyingTransportCommand_ = true;
        if (command.run)
            command.run();
        applyingTransportCommand_ = false;
        const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
        performWhenTransportSettled([weakSelf, serial] {
            if (const auto self = weakSelf.lock())
                self->transportCommandInEffect(serial);
        });
        if (!transportCommandInFlight_)
            continue;
        // A command whose effect never comes (a player that never opens) must not hold every
        // later one: they go on after a bound, said in the log, and its answers say it failed.
        DispatchQueue::main().asyncAfter(kTransportCommandWaitSeconds, [weakSelf, serial] {
            const auto self = weakSelf.lock();
            if (!self || !self->transportCommandInFlight_ || self->transportCommandSerial_ != serial)
                return;
            KLOG_WARN("a transport command is not in effect after {} s; the next command is applied",
                      kTransportCommandWaitSeconds);
            self->transportCommandsFailed(self->inFlightFirstArrival_, self->inFlightLastArrival_);
            self->transportCommandInEffect(serial);
        });
    }
    runningTransportCommands_ = false;
}

void KavioVideoItemManager::answerWhileCrossingOver()
{
    if (!transportCommandInFlight_ || crossoverBeforeTransportCommand_ || !isProcessingGlobalTransition())
        return;
    while (!transportCommands_.empty() && transportCommands_.front().kind == TransportCommand::Kind::Answer) {
        const TransportCommand answer = std::move(transportCommands_.front());
        transportCommands_.pop_front();
        runTransportAnswer(answer);
    }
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
                    // picture was awaited once and cannot open holds nothing. A play whose
                    // start waits for a landing is not in effect before the clock runs: the
                    // next command would take the show for stopped.
                    const auto current = self->currentItem();
                    const bool awaitsPicture =
                        current && current != weakCurrent.lock() && current->awaitsPicture();
                    const bool startArmed =
                        self->shouldStartClockAfterStartTimeHasBeenSet() && !self->masterClock_->isRunning();
                    if (self->jumpsSettled_.load() < self->jumpsBegun_.load() ||
                        (current && current->hasSeekUnderWay()) || awaitsPicture || startArmed)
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
        current->openPlayersThen(
            [weakCue = std::weak_ptr(current), afterSeek] {
                if (const auto cue = weakCue.lock())
                    cue->performWhenSeekLanded(afterSeek);
                else
                    afterSeek();
            },
            false);
    });
}
