// The cue list's answers to the HyperDeck-protocol server: the list as clips, the transport and
// the toggles that "single clip" and "loop" stand for.

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Interfaces/KavioButtonInterface.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "ZelmoraProtocol.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

QString KavioVideoItemManager::hyperdeck_playbackStatus()
{
    return isPlaying() ? QStringLiteral("play") : QStringLiteral("stopped");
}

std::int32_t KavioVideoItemManager::hyperdeck_playbackSpeed() { return isPlaying() ? 100 : 0; }

bool KavioVideoItemManager::reportsClipBeforeJump() const
{
    // A cut under way: the clock and the current cue change at different moments, so the clip
    // and time it left are reported until it has settled. A crossover runs its new clip's time
    // from its start, and that clip stays in effect through its end to its settling: it is
    // reported.
    return jumpsSettled_.load() < jumpsBegun_.load() && !jumpIsBegunCrossover_.load();
}

QString KavioVideoItemManager::hyperdeck_clipID()
{
    if (reportsClipBeforeJump()) {
        const std::uint64_t clip = clipBeforeJump_.load();
        return clip ? QString::number(clip) : QStringLiteral("none");
    }
    const auto current = itemInEffect();
    return current ? QString::number(current->index()) : QStringLiteral("none");
}

QString KavioVideoItemManager::hyperdeck_displayTimecode()
{
    if (reportsClipBeforeJump())
        return masterClock_->smpteRepresentationOfTime(timeBeforeJump_.load());
    return masterClock_->clockSMPTETime();
}

QString KavioVideoItemManager::hyperdeck_isSingleClip()
{
    const auto current = currentItem();
    return current && current->shouldStopAtEnd() ? QStringLiteral("true") : QStringLiteral("false");
}

QString KavioVideoItemManager::hyperdeck_isLooping()
{
    const auto app = delegate();
    const KavioButtonInterface* loop = app ? app->loopButton() : nullptr;
    return loop && loop->state() != 0 ? QStringLiteral("true") : QStringLiteral("false");
}

std::int32_t KavioVideoItemManager::hyperdeck_clipCount() { return std::int32_t(items()->size()); }

QStringList KavioVideoItemManager::hyperdeck_clipsInfo()
{
    QStringList lines;
    itemsQueue().syncInPlace([&] {
        for (const auto& item : *items()) {
            // A name cannot add lines to the reply.
            const QString name = QString::fromStdString(zelmora::singleLine(item->cueName().toStdString()));
            lines << QStringLiteral("%1: %2 %3 %4")
                         .arg(item->index())
                         .arg(name, item->originalItemStartSMPTETime(), item->videoTRTSMPTE());
        }
    });
    return lines;
}

void KavioVideoItemManager::hyperdeck_startPlayback()
{
    performTransportPlayState(true, [this] {
        const auto app = delegate();
        const KavioButtonInterface* play = app ? app->playButton() : nullptr;
        if (play && play->state() == 0 && play->isEnabled())
            startPlayback();
    });
}

void KavioVideoItemManager::hyperdeck_stopPlayback()
{
    performTransportPlayState(false, [this] {
        const auto app = delegate();
        const KavioButtonInterface* play = app ? app->playButton() : nullptr;
        if (play && play->state() == 1 && play->isEnabled())
            stopPlaybackWithCompletedHandler({});
    });
}

void KavioVideoItemManager::hyperdeck_gotoClip(std::uint64_t clipID)
{
    performJumpToItem([this, clipID] { return itemWithIndex(clipID); }, false);
}

double KavioVideoItemManager::hyperdeckGotoTarget(bool minus, double offset, double position, double cueStart,
                                                  double runTime, double frame)
{
    if (minus)
        return offset <= position ? position - offset : 0.001;
    const double lastFrame = cueStart + std::max(0.0, runTime - frame - 0.001);
    return std::min(position + offset, std::max(lastFrame, position));
}

void KavioVideoItemManager::hyperdeck_gotoWithTimecode(const QString& timecode)
{
    performTransportCommand([this, timecode] { gotoWithTimecodeNow(timecode); });
}

void KavioVideoItemManager::gotoWithTimecodeNow(const QString& timecode)
{
    // A locate of the clock, as OSC's: a playing show stops, lands there and plays on from it.
    const QChar sign = timecode.isEmpty() ? QChar() : timecode.front();
    if (sign != u'-' && sign != u'+') {
        // No sign: a time on the show's line.
        KLOG_INFO("hyperdeck absolute timecode: {}", timecode.toStdString());
        locateClockToTime(masterClock_->secondsForSMPTEString(timecode), {});
        return;
    }
    const auto current = currentItem();
    if (!current)
        return;
    // From where the show stands now: a playing show has moved on from the cue's start time.
    const double offset = masterClock_->secondsForSMPTEString(timecode.mid(1));
    const double cueStart =
        masterClock_->secondsForSMPTEString(current->originalItemStartSMPTETime()) + current->loopedCMTime().seconds();
    const double runTime = masterClock_->secondsForSMPTEString(current->videoTRTSMPTE());
    locateClockToTime(hyperdeckGotoTarget(sign == u'-', offset, masterClock_->clockTime(), cueStart, runTime,
                                          masterClock_->frameTimeOfCurrentSMPTEFormat()),
                      {});
}

namespace {

// Toggle changes on a cue, each followed by validateToggles as the row's own clicks are.
using ToggleStep = std::pair<void (KavioVideoItem::*)(bool), bool>;
void changeToggles(KavioVideoItem& item, std::initializer_list<ToggleStep> steps)
{
    for (const auto& [change, state] : steps) {
        (item.*change)(state);
        item.validateToggles();
    }
}

constexpr auto kLoop = &KavioVideoItem::changeLoopToState;
constexpr auto kPauseAtEnd = &KavioVideoItem::changePauseAtEndToState;

// The Loop button shows it, then the list loops or not.
void setPlaylistLoop(KavioVideoItemManager& controller, bool loop)
{
    if (const auto app = controller.delegate(); app && app->loopButton())
        app->loopButton()->setState(loop ? 1 : 0);
    controller.shouldLoop(loop);
}

}  // namespace

void KavioVideoItemManager::hyperdeck_makePauseAtEndOnAllItems()
{
    performTransportCommand([this] {
        for (const auto& item : *items())
            changeToggles(*item, {{kLoop, false}, {kPauseAtEnd, true}});
    });
}

void KavioVideoItemManager::hyperdeck_makePauseAtEndOffAllItems()
{
    performTransportCommand([this] {
        for (const auto& item : *items())
            changeToggles(*item, {{kPauseAtEnd, false}});
    });
}

void KavioVideoItemManager::hyperdeck_makeLoopOnCurrentItem()
{
    performTransportCommand([this] {
        if (const auto current = currentItem())
            changeToggles(*current, {{kPauseAtEnd, false}, {kLoop, true}});
    });
}

void KavioVideoItemManager::hyperdeck_makeLoopOffCurrentItem()
{
    performTransportCommand([this] {
        // Without its loop the cue pauses at its end.
        if (const auto current = currentItem())
            changeToggles(*current, {{kLoop, false}, {kPauseAtEnd, true}});
    });
}

void KavioVideoItemManager::hyperdeck_makeLoopOnPlaylist()
{
    performTransportCommand([this] { setPlaylistLoop(*this, true); });
}

void KavioVideoItemManager::hyperdeck_makeLoopOffPlaylist()
{
    performTransportCommand([this] { setPlaylistLoop(*this, false); });
}
