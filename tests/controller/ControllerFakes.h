/*
 * A test makes a ControllerFixture, calls connected() to get a controller wired to the fakes, and
 * then addCues() to fill its list; addCues() works on the controller, so connected() has to come
 * first. What the controller asks of its neighbours ends up as text in the fixture's CallLog, or
 * in plain fields where the last value or a count is enough. Tests empty the log with take()
 * between steps and compare the lines. Most fakes hold the log by reference, so it must outlive
 * them.
 */
#pragma once
// Recording fakes of the cue list controller's neighbours, a cue of fixed length, and a fixture
// that builds a controller on private settings and folders.

#include "Interfaces/KavioAudioStreamersManagerInterface.h"
#include "Clock/QVTClock.h"
#include "Interfaces/KavioWaveformManagerInterface.h"
#include "Controller/KavioVideoItemManager.h"
#include "Interfaces/QVTTimelineMarkerControllerInterface.h"
#include "Cue/KavioVideoItem.h"
#include "Interfaces/KavioVideoItemPreferencesControllerInterface.h"
#include "Interfaces/KavioNDIManagerInterface.h"
#include "Interfaces/KavioVideoOutputManagerInterface.h"
#include "Interfaces/KavioATEMManagerInterface.h"
#include "Interfaces/KavioHyperDeckServerInterface.h"
#include "Interfaces/QVTMTKViewInterface.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Support/KavioPlainButton.h"
#include "Interfaces/KavioItemsViewInterface.h"
#include "DispatchQueue.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>

// Readable failure messages for lists of uids.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Settings, the videos folder and the cue's defaults live in a folder of the test's own.
inline QTemporaryDir& controllerTestHome()
{
    // Made on the first call and shared by the whole test process; QTemporaryDir deletes the
    // folder when statics are destroyed at exit.
    static QTemporaryDir dir;
    // A static's initialiser runs once, even with several threads calling, so the variable and the
    // file are set up a single time. It has to happen before the code under test looks up its
    // standard folders, or they would resolve to the user's own.
    static const bool ready = [] {
        setenv("XDG_CONFIG_HOME", dir.path().toUtf8().constData(), 1);
        QFile userDirs(dir.filePath(QStringLiteral("user-dirs.dirs")));
        userDirs.open(QIODevice::WriteOnly);
        // For a folder /tmp/t the line reads XDG_VIDEOS_DIR="/tmp/t/Videos". The text reaches the
        // disk when userDirs closes at the end of the lambda.
        userDirs.write(QStringLiteral("XDG_VIDEOS_DIR=\"%1/Videos\"\n").arg(dir.path()).toUtf8());
        return true;
    }();
    (void)ready;
    return dir;
}

// One log shared by all fakes of a fixture, so tests can check the order of calls.
struct CallLog {
    // Fakes are called from the main thread and the clock thread alike, so both add() and take()
    // lock it.
    std::mutex mutex;
    QStringList calls;
    void add(const QString& call)
    {
        std::lock_guard lock(mutex);
        calls << call;
    }
    QStringList take()
    {
        std::lock_guard lock(mutex);
        // Leaves an empty list behind, so the next take() returns just the calls made after this
        // one.
        return std::exchange(calls, {});
    }
};

struct FakeAppDelegate : AppDelegateInterface {
    CallLog& log;
    KavioPlainButton loop;
    KavioPlainButton play;
    UndoManager undo;
    bool alt = false;
    // Counts the calls with true; a call with false shows up in the log alone.
    int unsavedChanges = 0;
    // The time display's last text and how often it changed; written on the clock thread.
    std::mutex displayMutex;
    // Guarded by displayMutex; tests read it through displayedTime() rather than directly, since
    // the clock thread may be writing.
    QString displayed;
    // What stopClockByManagerIfNeeded stops through, as the application controller does.
    std::weak_ptr<KavioVideoItemManager> controller;
    explicit FakeAppDelegate(CallLog& l) : log(l)
    {
        loop.setButtonType(KavioButtonType::OnOff);
        play.setButtonType(KavioButtonType::OnOff);
        globalTransition.setButtonType(KavioButtonType::OnOff);
    }
    // The interface wants a mutable button from a const method. The cast is well defined because
    // the fake itself is not created const, and the same holds for the other button getters.
    KavioButtonInterface* loopButton() const override { return const_cast<KavioPlainButton*>(&loop); }
    KavioButtonInterface* playButton() const override { return const_cast<KavioPlainButton*>(&play); }
    void setMainUIStateAfterPlaybackChanged() override { log.add(QStringLiteral("app.mainUIState")); }
    void displayTimeIfNeeded(const QString& smpte) override
    {
        std::lock_guard lock(displayMutex);
        displayed = smpte;
    }
    void displayTimeLeftIfNeeded(std::uint64_t framesLeft) override
    {
        std::lock_guard lock(displayMutex);
        // Shares the field with the timecode but looks different: 250 frames left is stored as
        // "-250 frames", so a test can tell which of the two displays was written last.
        displayed = QStringLiteral("-%1 frames").arg(framesLeft);
    }
    QString displayedTime()
    {
        std::lock_guard lock(displayMutex);
        return displayed;
    }
    void stopClockByManagerIfNeeded() override
    {
        // Logged before the checks, so the request is on record even when nothing is stopped. The
        // fixture does not fill in the weak controller pointer; until a test assigns it, this line
        // is all that happens.
        log.add(QStringLiteral("app.stopClockByManagerIfNeeded"));
        const auto manager = controller.lock();
        if (manager && manager->playbackMode() == 0)
            manager->stopClockWithCompletedHandler({});
    }
    // Recorded only, unless the test asks it to act as the application controller does: the
    // Play button's state is what is asked for, and a stop runs the handler once the clock has
    // stopped, on the main queue.
    bool togglesTheClock = false;
    void performTogglePlayWithCompletedHandler(std::function<void()> handler) override
    {
        log.add(QStringLiteral("app.togglePlay"));
        const auto manager = togglesTheClock ? controller.lock() : nullptr;
        // With togglesTheClock off, manager is null and this branch runs the handler at once, as
        // it does when the playback mode is not 0 or there is no current item. A caller waiting
        // for its handler is therefore answered in these cases too.
        if (!manager || manager->playbackMode() != 0 || !manager->currentItem()) {
            if (handler)
                handler();
            return;
        }
        // The button's state is the wish, not the present situation: 1 starts the clock and runs
        // the handler before returning, and other values stop it. The caller must have set the
        // state beforehand.
        if (play.state() == 1) {
            manager->startClock();
            if (handler)
                handler();
            return;
        }
        // The handler is moved into the completion and from there posted to the main queue, so it
        // has not run when this method returns. A test must let the main queue work before
        // checking its effects.
        manager->stopClockWithCompletedHandler([handler = std::move(handler)] {
            if (handler)
                DispatchQueue::main().async(handler);
        });
    }
    void setShouldForceDisplayBecauseOfTRTChange(bool force) override { log.add(QStringLiteral("app.forceTRT(%1)").arg(force)); }
    void setHasUnsavedChanges(bool changed) override
    {
        unsavedChanges += changed ? 1 : 0;
        log.add(QStringLiteral("app.unsaved(%1)").arg(changed));
    }
    bool altPressed() const override { return alt; }
    KavioPlainButton globalTransition;
    bool shift = false;
    KavioButtonInterface* globalTransitionButton() const override { return const_cast<KavioPlainButton*>(&globalTransition); }
    bool shiftPressed() const override { return shift; }
    void toggleSourceMode(std::int64_t mode) override { log.add(QStringLiteral("app.toggleSourceMode(%1)").arg(mode)); }
    bool shouldEnablePauseAtEndBecauseOfOldProject() const override { return false; }
    UndoManager& undoManager() override { return undo; }
    QString project;
    QString projectURL() const override { return project; }
    // The preferences window and the rest of the transport row.
    UndoManager preferencesUndo;
    KavioPlainButton rewind, fastforward, prevItem, nextItem;
    bool timecodeFieldEnabled = true;
    int endedEditing = 0;
    UndoManager* preferencesUndoManager() override { return &preferencesUndo; }
    KavioButtonInterface* rewindButton() const override { return const_cast<KavioPlainButton*>(&rewind); }
    KavioButtonInterface* fastforwardButton() const override { return const_cast<KavioPlainButton*>(&fastforward); }
    KavioButtonInterface* prevItemButton() const override { return const_cast<KavioPlainButton*>(&prevItem); }
    KavioButtonInterface* nextItemButton() const override { return const_cast<KavioPlainButton*>(&nextItem); }
    void setMainTimecodeFieldEnabled(bool enabled) override { timecodeFieldEnabled = enabled; }
    void endPreferencesEditing() override { ++endedEditing; }
};

struct FakeInspector : KavioVideoItemPreferencesControllerInterface {
    CallLog& log;
    // The log line only tells that an update came; the list that came with it is kept here, and a
    // later update replaces it.
    KavioVideoItemListSnapshot lastItems;
    explicit FakeInspector(CallLog& l) : log(l) {}
    std::shared_ptr<KavioVideoItem> currentItem() const override { return nullptr; }
    void pullCurrentItemData() override {}
    void videoItemsUpdated(const KavioVideoItemListSnapshot& items) override
    {
        lastItems = items;
        log.add(QStringLiteral("inspector.videoItemsUpdated"));
    }
    void loadPreferenceItems() override { log.add(QStringLiteral("inspector.loadPreferenceItems")); }
    void handlePlayingRelatedOptions() override { log.add(QStringLiteral("inspector.handlePlayingRelatedOptions")); }
    void handlePlayheadChangedRelatedOptions() override { log.add(QStringLiteral("inspector.handlePlayheadChangedRelatedOptions")); }
    void undoChangeGotoItem(const QString& target, const QString& item) override
    {
        // Both values go in with one arg() call, so a percent sign and digit inside the first text
        // would not be taken for a placeholder by the second.
        log.add(QStringLiteral("inspector.undoChangeGotoItem(%1,%2)").arg(target, item));
    }
    void undoSetInTime(const MediaTime& in, const QString& item) override
    {
        // Times are logged in seconds: an in time of 2.5 s on cue "c1" gives
        // inspector.undoSetInTime(2.5,c1).
        log.add(QStringLiteral("inspector.undoSetInTime(%1,%2)").arg(in.seconds()).arg(item));
    }
    void undoSetOutTime(const MediaTime& out, const QString& item) override
    {
        log.add(QStringLiteral("inspector.undoSetOutTime(%1,%2)").arg(out.seconds()).arg(item));
    }
    void undoSetInTimeAndOutTime(const MediaTime& in, const MediaTime& out, const QString& item) override
    {
        log.add(QStringLiteral("inspector.undoSetInTimeAndOutTime(%1,%2,%3)").arg(in.seconds()).arg(out.seconds()).arg(item));
    }
};

struct FakeHyperDeckServer : KavioHyperDeckServerInterface {
    CallLog& log;
    explicit FakeHyperDeckServer(CallLog& l) : log(l) {}
    void refreshPlaylist() override { log.add(QStringLiteral("hyperdeck.refreshPlaylist")); }
    bool start() override
    {
        log.add(QStringLiteral("hyperdeck.start"));
        // Reports success, so tests follow the path of a server that came up.
        return true;
    }
    void stop() override { log.add(QStringLiteral("hyperdeck.stop")); }
};

struct FakeWaveformManager : KavioWaveformManagerInterface {
    CallLog& log;
    DispatchQueue queue{"test.waveform"};
    explicit FakeWaveformManager(CallLog& l) : log(l) {}
    void setCurrentItem(const std::shared_ptr<KavioVideoItem>& item) override
    {
        // A null item is logged as "-", which keeps clearing the waveform distinct from showing a
        // cue.
        log.add(QStringLiteral("waveform.setCurrentItem(%1)").arg(item ? item->uid() : QStringLiteral("-")));
    }
    DispatchQueue& waveformQueue() override { return queue; }
    void redrawMinMaxOnWaveformWithMin(double min, double max) override
    {
        log.add(QStringLiteral("waveform.redraw(%1,%2)").arg(min).arg(max));
    }
    void setDrawsMixing(bool drawsMixing) override { mixing = drawsMixing; }
    bool mixing = false;
};

// Takes no log: tests check the state the streamers were left in, not its order relative to other
// calls. The mutex is mutable because isMixing() is const and still has to lock.
struct FakeAudioStreamers : KavioAudioStreamersManagerInterface {
    mutable std::mutex mutex;
    QList<int> mappingA, mappingB;
    bool mixing = false;
    int switches = 0;
    // Starting at -1 keeps a volume that was not set apart from one set to silence, 0.
    double volumeA = -1, volumeB = -1;
    // Keeps the whole series in the order it came, so a test can follow how a mix advances and not
    // just where it ended.
    std::vector<float> mixProgress;
    void setChannelMappingA(const QList<int>& mapping) override
    {
        std::lock_guard lock(mutex);
        mappingA = mapping;
    }
    void setChannelMappingB(const QList<int>& mapping) override
    {
        std::lock_guard lock(mutex);
        mappingB = mapping;
    }
    void setIsMixing(bool m) override
    {
        std::lock_guard lock(mutex);
        mixing = m;
    }
    bool isMixing() const override
    {
        std::lock_guard lock(mutex);
        return mixing;
    }
    void switchBuffers() override
    {
        std::lock_guard lock(mutex);
        ++switches;
    }
    void setVolumeA(double v) override
    {
        std::lock_guard lock(mutex);
        volumeA = v;
    }
    void setVolumeB(double v) override
    {
        std::lock_guard lock(mutex);
        volumeB = v;
    }
    void setMixProgress(float progress) override { mixProgress.push_back(progress); }
    // The video outputs' streamers: none here.
    void createAudioStreamerWithUUID(const QString&) override {}
    void removeStreamerWithUUID(const QString&) override {}
    std::shared_ptr<QVTAudioStreamer> streamerWithUUID(const QString&) const override { return nullptr; }
};

struct FakeMarkerController : QVTTimelineMarkerControllerInterface {
    CallLog& log;
    // These start as true, so a call that switches one off leaves a visible change; a call with
    // true does not alter the field, though setEnabled still logs it.
    bool enabled = true, throttlers = true, mixing = true;
    std::uint64_t fps = 0;
    double compTime = 0;
    // Frame 0 is a real position, so -1 stands for a setter that has not been called.
    std::int64_t inFrames = -1, transitionStart = -1, outFrames = -1, markerFrames = -1;
    bool left = false, right = false, range = false;  // the handle the operator holds
    explicit FakeMarkerController(CallLog& l) : log(l) {}
    void setEnabled(bool e) override
    {
        enabled = e;
        log.add(QStringLiteral("marker.setEnabled(%1)").arg(e));
    }
    void setThrottlersEnabled(bool e) override { throttlers = e; }
    void setIsMixing(bool m) override { mixing = m; }
    void setCompFPS(std::uint64_t f) override { fps = f; }
    void setCompTime(double s) override { compTime = s; }
    void setInTime(std::int64_t f) override { inFrames = f; }
    void setTransitionStartTime(std::int64_t f) override { transitionStart = f; }
    void setOutTime(std::int64_t f) override { outFrames = f; }
    void setMarkerTime(std::int64_t f) override { markerFrames = f; }
    void addMarkerAndThrottler() override { log.add(QStringLiteral("marker.addMarkerAndThrottler")); }
    // Fixed at 10 and 90 whatever setInTime() and setOutTime() stored, so a test knows in advance
    // which range the controller gets here.
    double inPointForWaveform() const override { return 10; }
    double outPointForWaveform() const override { return 90; }
    void redrawMarkerView() override { log.add(QStringLiteral("marker.redraw")); }
    // The getters hand back the fields as they are. A test can imitate the operator dragging a
    // handle by writing outFrames and setting right, without going through the setters.
    std::int64_t markerTime() const override { return markerFrames; }
    std::int64_t inTime() const override { return inFrames; }
    std::int64_t outTime() const override { return outFrames; }
    bool throttlerLeftSideSelected() const override { return left; }
    bool throttlerRightSideSelected() const override { return right; }
    bool throttlerSelected() const override { return range; }
};

// Rows 20 points high, stacked from y = 0 in list order.
struct FakeItemsView : KavioItemsViewInterface {
    CallLog& log;
    KavioVideoItemManager* controller = nullptr;
    // Plain pointers used as identities: they do not keep a cue alive, so the test must hold the
    // cues it looks up here.
    QSet<KavioVideoItem*> dragMarked;
    QSet<KavioVideoItem*> visible;
    explicit FakeItemsView(CallLog& l) : log(l) {}
    QPointF rearrangeItemsWithAnimation(bool animate) override
    {
        log.add(QStringLiteral("view.rearrange(%1)").arg(animate));
        return {};
    }
    void refreshItemsViewWithScrollOption(int option) override { log.add(QStringLiteral("view.refresh(%1)").arg(option)); }
    // The item is dereferenced for its uid, so it must not be null here, unlike in the waveform
    // fake.
    void scrollToItem(const std::shared_ptr<KavioVideoItem>& item) override { log.add(QStringLiteral("view.scrollTo(%1)").arg(item->uid())); }
    bool isItemVisible(const std::shared_ptr<KavioVideoItem>& item) const override { return visible.contains(item.get()); }
    void refreshItem(const std::shared_ptr<KavioVideoItem>&) override {}
    void updateHeight() override { log.add(QStringLiteral("view.updateHeight")); }
    void becomeFirstResponder(bool onlyInActiveWindow) override
    {
        log.add(QStringLiteral("view.becomeFirstResponder(%1)").arg(onlyInActiveWindow));
    }
    bool isFirstResponder() const override { return false; }
    void scrollBy(int points) override { log.add(QStringLiteral("view.scrollBy(%1)").arg(points)); }
    bool itemRowContainsPoint(const std::shared_ptr<KavioVideoItem>& item, const QPointF& point) const override
    {
        // The index counts from 1: cue 1 covers y from 0 up to but not including 20, and cue 2
        // starts at exactly 20, so a point on a border belongs to one row. The x coordinate is
        // ignored.
        const double top = double(item->index() - 1) * 20.0;
        return point.y() >= top && point.y() < top + 20.0;
    }
    void moveStateViewToOrigin(const std::shared_ptr<KavioVideoItem>& item) override
    {
        log.add(QStringLiteral("view.stateViewToOrigin(%1)").arg(item->uid()));
    }
    void setStateViewHidden(const std::shared_ptr<KavioVideoItem>& item, bool hidden) override
    {
        log.add(QStringLiteral("view.stateViewHidden(%1,%2)").arg(item->uid()).arg(hidden));
    }
    void setDrawsDraggingLocation(const std::shared_ptr<KavioVideoItem>& item, bool draws) override
    {
        // Marks are kept as a set and not logged, so marking the same row twice counts once and a
        // test checks which rows are still marked.
        if (draws)
            dragMarked.insert(item.get());
        else
            dragMarked.remove(item.get());
    }
};

struct FakeVideoOutputManager : KavioVideoOutputManagerInterface {
    CallLog& log;
    explicit FakeVideoOutputManager(CallLog& l) : log(l) {}
    void initManager() override { log.add(QStringLiteral("outputs.initManager")); }
    void renderWithTexture(const std::shared_ptr<GpuTexture>&) override {}
    void presentDrawables() override {}
    QSizeF renderSize() const override { return {1280, 720}; }
    bool useHighBitDepthRendering() const override { return false; }
};

struct FakeMTKView : QVTMTKViewInterface {
    // Atomic, so that calls from different threads are all counted. Only setShouldClear(true) adds
    // to clears.
    std::atomic<int> clears{0}, resizes{0};
    std::uint64_t maxRenderSize() const override { return 8192; }
    void setShouldClear(bool clear) override { clears += clear ? 1 : 0; }
    void viewDidResize() override { ++resizes; }
    // Tells the caller that no frame was rendered.
    bool renderIfCanAtTime(double) override { return false; }
};

// One body serves the managers that are given a delegate and then started. Name becomes the prefix
// of the log lines, for example "atem.setDelegate" followed by "atem.startManager", which lets a
// test check that order.
template <const char* Name, typename Interface>
struct FakeStartedManager : Interface {
    CallLog& log;
    std::weak_ptr<KavioVideoItemManager> delegate;
    explicit FakeStartedManager(CallLog& l) : log(l) {}
    void setDelegate(std::weak_ptr<KavioVideoItemManager> d) override
    {
        delegate = std::move(d);
        log.add(QStringLiteral("%1.setDelegate").arg(QLatin1String(Name)));
    }
    void startManager() override { log.add(QStringLiteral("%1.startManager").arg(QLatin1String(Name))); }
};
// A string literal cannot be a template argument, so each name is a variable with linkage; inline
// makes it the same object in every source file that includes this header.
inline constexpr char kAtemName[] = "atem";
inline constexpr char kNdiName[] = "ndi";
struct FakeATEMManager : FakeStartedManager<kAtemName, KavioATEMManagerInterface> {
    using FakeStartedManager::FakeStartedManager;
    void handleCueAtPauseAtEnd() override { log.add(QStringLiteral("atem.handleCueAtPauseAtEnd")); }
};
using FakeNDIManager = FakeStartedManager<kNdiName, KavioNDIManagerInterface>;

// A cue that lasts a fixed number of frames and lays itself on the controller's clock as the
// cue's timing does: start frame S, end S + D − 1.
class FixedLengthCue : public KavioVideoItem {
public:
    // Its feedback goes nowhere unless `sender` says where.
    FixedLengthCue(std::shared_ptr<QVTClock> clock, std::int64_t frames, QString uid,
                   KavioOSCFeedbackSender sender = [](const QVTOSCMessage&) {})
        : KavioVideoItem(std::move(sender)), clock_(std::move(clock)), frames_(frames)
    {
        setUid(uid);
    }
    void setupSMPTEStartAndEndTimes() override
    {
        // Rounded rather than cut off, because seconds times frame rate can land just below a
        // whole number. At 25 fps a start of 0.4 s gives frame 10.
        const std::int64_t start = std::llround(itemStartCMTime().seconds() * clock_->framerate());
        // The original start is written here and not in setupSMPTEEndTimeWithStartFrames(), so
        // calling that one directly moves the cue but keeps its original start.
        setOriginalItemStartSMPTETime(clock_->smpteRepresentationOfFrames(std::uint64_t(start)));
        setupSMPTEEndTimeWithStartFrames(start);
    }
    // At 25 fps, start 100 and 50 frames give a start of 4 s, a duration of 2 s and an end at
    // frame 149, the last frame that belongs to the cue.
    void setupSMPTEEndTimeWithStartFrames(std::int64_t start) override
    {
        const int fps = clock_->framerate();
        setItemStartSMPTETime(clock_->smpteRepresentationOfFrames(std::uint64_t(start)));
        setItemStartCMTime(MediaTime::makeWithSeconds(double(start) / fps, MediaTime::kCueTimescale));
        setItemDuration(float(double(frames_) / fps));
        // For a cue of 0 frames start + frames - 1 would lie before the start, and at start 0 the
        // -1 would turn into a huge number in the unsigned cast. The maximum keeps the end at the
        // start.
        setItemEndSMPTETime(clock_->smpteRepresentationOfFrames(std::uint64_t(std::max<std::int64_t>(start + frames_ - 1, start))));
        // setupSMPTEStartAndEndTimes() comes through here as well, so each setup counts once
        // whichever method was called.
        ++timeSetups;
    }
    void setupLoopHelper() override { ++loopHelperSetups; }
    bool isProcessingTransition() const override { return inTransition; }
    bool isProcessingTransitionToNextCueAtCurrentTime() const override { return inTransition; }
    void updateAudioMeter() override { ++meterUpdates; }
    // Keeps the time, the flag and the button in step; 0 seconds turns the transition off in both
    // the flag and the button.
    void setTransition(double seconds)
    {
        setTransitionTime(seconds);
        setHasTransition(seconds > 0);
        transitionButton().state = seconds > 0 ? 1 : 0;
    }
    // Changes only the stored length. Duration and end time stay as they were until the times are
    // set up again.
    void setFrames(std::int64_t frames) { frames_ = frames; }

    int timeSetups = 0;
    int loopHelperSetups = 0;
    bool inTransition = false;
    // The clock thread completes a jump and updates the outgoing cue's meter; the main thread too.
    std::atomic<int> meterUpdates{0};

private:
    // Shared ownership, so the clock lives at least as long as the cue that calculates with it.
    std::shared_ptr<QVTClock> clock_;
    std::int64_t frames_;
};

// A controller with every neighbour faked, on a settings file of its own.
struct ControllerFixture {
    // Members are destroyed in reverse order, so the folder goes last, after the settings object
    // whose file lies in it.
    QTemporaryDir settingsDir;
    std::unique_ptr<UserDefaults> defaults;
    // Declared ahead of the fakes because their initialisers below bind a reference to it.
    CallLog log;
    std::shared_ptr<FakeAppDelegate> app = std::make_shared<FakeAppDelegate>(log);
    std::shared_ptr<FakeInspector> inspector = std::make_shared<FakeInspector>(log);
    std::shared_ptr<FakeHyperDeckServer> hyperdeck = std::make_shared<FakeHyperDeckServer>(log);
    std::shared_ptr<FakeWaveformManager> waveform = std::make_shared<FakeWaveformManager>(log);
    std::shared_ptr<FakeAudioStreamers> streamers = std::make_shared<FakeAudioStreamers>();
    std::shared_ptr<FakeMarkerController> marker = std::make_shared<FakeMarkerController>(log);
    std::shared_ptr<FakeItemsView> view = std::make_shared<FakeItemsView>(log);
    std::shared_ptr<FakeVideoOutputManager> outputs = std::make_shared<FakeVideoOutputManager>(log);
    std::shared_ptr<FakeMTKView> mtkView = std::make_shared<FakeMTKView>();
    std::shared_ptr<FakeATEMManager> atem = std::make_shared<FakeATEMManager>(log);
    std::shared_ptr<FakeNDIManager> ndi = std::make_shared<FakeNDIManager>(log);
    KavioPlainButton goto10, goto20, goto30;
    // Declared last, so the fixture lets go of the controller while the buttons, fakes and
    // settings it was given still exist.
    std::shared_ptr<KavioVideoItemManager> controller;

    ControllerFixture()
    {
        // Comes before the settings and any controller, so that the environment already points to
        // the test's folder when they are made.
        controllerTestHome();
        defaults = std::make_unique<UserDefaults>(settingsDir.filePath(QStringLiteral("test.conf")));
    }

    KavioVideoItemManagerOutlets outlets()
    {
        KavioVideoItemManagerOutlets o;
        o.waveformManager = waveform;
        o.mtkView = mtkView;
        o.videoOutputManager = outputs;
        o.atemManager = atem;
        o.ndiManager = ndi;
        o.itemsView = view;
        o.markerController = marker;
        o.itemPreferencesController = inspector;
        o.hyperDeckServer = hyperdeck;
        o.audioStreamersManager = streamers;
        // The buttons are passed as plain pointers into the fixture, while the outlets above are
        // shared, so the fixture must outlive the controller's use of them.
        o.goto10Button = &goto10;
        o.goto20Button = &goto20;
        o.goto30Button = &goto30;
        return o;
    }

    // A controller connected to the fakes, without starting its clock thread.
    std::shared_ptr<KavioVideoItemManager> connected()
    {
        controller = KavioVideoItemManager::init(*defaults);
        controller->setOutlets(outlets());
        controller->setDelegate(app);
        return controller;
    }

    // Cues of the given lengths in frames, uids "c1", "c2", ..., added and built.
    template <typename Cue = FixedLengthCue>
    std::vector<std::shared_ptr<Cue>> addCues(const std::vector<std::int64_t>& frames)
    {
        std::vector<std::shared_ptr<Cue>> cues;
        for (const std::int64_t length : frames) {
            // The size before the push gives the number: the first cue is "c1" at position 1, the
            // second "c2" at position 2. Counting restarts with each call, so a second call
            // repeats the uids and inserts from the front again.
            auto cue = std::make_shared<Cue>(controller->masterClock(), length, QStringLiteral("c%1").arg(cues.size() + 1));
            cue->setManager(controller);
            controller->insertItem(cue, cues.size() + 1);
            cues.push_back(cue);
        }
        // Built once, after the last cue is in, so the queue is made from the complete list.
        controller->buildItemQueue();
        return cues;
    }

    // Follows the controller's own list, not the cues' stored index, and needs a controller from
    // connected().
    QStringList uidsInOrder() const
    {
        QStringList uids;
        for (const auto& item : *controller->items())
            uids << item->uid();
        return uids;
    }
};
