#pragma once
// KavioVideoItemManager: the cue list controller, the heart of the show. It owns the ordered
// cues and the master clock, lays the cues end to end on the clock's timecode line, keeps the
// selection and the current cue, and drives the neighbours of the main window through their
// interfaces. The implementation is split by concern into KavioVideoItemManager+<Concern>.cpp
// (Setup, Timeline, Selection; later concerns add theirs).
//
// Ownership: the main window's set-up creates the one controller (init) and owns it; it owns
// the cues, the clock, the render clock, its queues and its OSC feedback messages. Neighbours
// (managers, views, the application controller) are held weakly; controls are non-owning
// pointers into the window, which outlives the controller's use of them.
//
// Threads. The cue list `items` is an immutable snapshot replaced whole: the clock, render and
// main threads read it at any time without a lock (items()). Every change and every walk that
// must see one consistent order runs on the serial items queue "com.kavio.itemsQueue"; an
// operation reachable from code already on that queue finds the queue's specific value and runs
// inline. The current cue is likewise a lock-free weak reference. Selection, layout and the
// interface run on the main thread (called elsewhere, the selection operations re-post
// themselves there). Scalars and flags are atomics, readable from any thread.

#include "Controller/KavioLoadingPlaces.h"
#include "Controller/KavioPlaylistRules.h"
#include "Controller/KavioVideoItemList.h"
#include "Controller/KavioProgressSheet.h"
#include "InlineFunction.h"
#include "Interfaces/KavioVideoItemManagerInterface.h"
#include "Interfaces/QVTMTKViewInterface.h"
#include "Interfaces/QVTTimelineMarkerControllerInterface.h"
#include "Interfaces/QVTTranscoderInterface.h"
#include "MainPostLimit.h"
#include "Support/KavioSnapshotCell.h"
#include "ZelmoraDelegate.h"

#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DispatchQueue;
class QAction;
class QDialog;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QWidget;
class KavioAudioOutputManagerInterface;
class KavioMovieProber;
class KavioAudioStreamersManagerInterface;
class KavioATEMManagerInterface;
class KavioButtonInterface;
class KavioColorWellInterface;
class KavioHyperDeckServerInterface;
class KavioFrameSlots;
class KavioItemsViewInterface;
class KavioMetalTransitionRendererInterface;
class KavioOverlayer;
class KavioNDIManagerInterface;
class KavioPopUpButtonInterface;
class KavioRenderClock;
class KavioSliderInterface;
class KavioTextFieldInterface;
class KavioVideoItemPreferencesControllerInterface;
class KavioVideoOutputManagerInterface;
class KavioWaveformManagerInterface;
class AppDelegateInterface;
class QVTClock;
struct QVTMachineCommand;
class QVTClockTimeSource;
class QVTMIDIManager;
class QVTMTKViewInterface;
class VideoFrame;
class QVTMetalManager;
class QVTOSCMessage;
class QVTTimelineMarkerControllerInterface;
class UserDefaults;
struct Notification;

inline const QString kKavioItemsQueueLabel = QStringLiteral("com.kavio.itemsQueue");
inline const QString kKavioPixelBufferRenderingQueueLabel = QStringLiteral("com.dalvek.pixelbufferrendering");
// Posted on the default centre, no object: every row deselects itself / the selection changed.
inline const QString kKavioDeselectAllItemsNotification = QStringLiteral("DeselectAllItems");
inline const QString kKavioSelectionChangedNotification = QStringLiteral("KavioSelectionChanged");

// What the main window connects before initManager(). Main thread.
struct KavioVideoItemManagerOutlets {
    QAction* rewindCurrentItemMenuItem = nullptr;
    QAction* jumpToAnyPlayMenuItem = nullptr;  // used by the cue list view
    // The main window: the loading sheet opens window-modal on it.
    QWidget* window = nullptr;
    std::weak_ptr<KavioWaveformManagerInterface> waveformManager;
    std::weak_ptr<KavioAudioOutputManagerInterface> audioOutputManager;
    std::weak_ptr<QVTMTKViewInterface> mtkView;
    std::weak_ptr<KavioVideoOutputManagerInterface> videoOutputManager;
    std::weak_ptr<KavioATEMManagerInterface> atemManager;
    std::weak_ptr<KavioNDIManagerInterface> ndiManager;
    std::weak_ptr<KavioItemsViewInterface> itemsView;
    std::weak_ptr<QVTTimelineMarkerControllerInterface> markerController;
    std::weak_ptr<KavioVideoItemPreferencesControllerInterface> itemPreferencesController;
    // The process-wide HyperDeck-protocol server and audio streamers manager.
    std::weak_ptr<KavioHyperDeckServerInterface> hyperDeckServer;
    std::weak_ptr<KavioAudioStreamersManagerInterface> audioStreamersManager;

    KavioSliderInterface* masterSlider = nullptr;
    KavioButtonInterface* masterButton = nullptr;
    KavioPopUpButtonInterface* defaultTransitionPopup = nullptr;
    KavioPopUpButtonInterface* defaultCueViewStatePopup = nullptr;
    KavioPopUpButtonInterface* frameratePopup = nullptr;
    KavioPopUpButtonInterface* defaultFadeDurationPopup = nullptr;
    KavioPopUpButtonInterface* defaultTransitionDurationPopup = nullptr;
    KavioPopUpButtonInterface* jumpBehaviourPopup = nullptr;
    KavioPopUpButtonInterface* panicBehaviourPopup = nullptr;
    KavioPopUpButtonInterface* renderingDeinterlacePopup = nullptr;
    KavioPopUpButtonInterface* playbackModeOnOpen = nullptr;
    KavioPopUpButtonInterface* cueTimesOverlayPosition = nullptr;
    KavioPopUpButtonInterface* cueTimesOverlaySize = nullptr;
    KavioPopUpButtonInterface* cueTimesOverlayColor = nullptr;
    KavioPopUpButtonInterface* subtitleOverlaySize = nullptr;
    KavioPopUpButtonInterface* subtitleOverlayFont = nullptr;
    KavioButtonInterface* goto10Button = nullptr;
    KavioButtonInterface* goto20Button = nullptr;
    KavioButtonInterface* goto30Button = nullptr;
    KavioTextFieldInterface* startTimeField = nullptr;
    KavioTextFieldInterface* defaultNonMovieCueDurationField = nullptr;
    KavioTextFieldInterface* defaultBrowserSourceURLField = nullptr;
    KavioButtonInterface* defaultToggleAudio = nullptr;
    KavioButtonInterface* defaultToggleFadeIn = nullptr;
    KavioButtonInterface* defaultToggleFadeOut = nullptr;
    KavioButtonInterface* defaultToggleTransition = nullptr;
    KavioButtonInterface* defaultTogglePauseAtBeginning = nullptr;
    KavioButtonInterface* defaultTogglePauseAtEnd = nullptr;
    KavioButtonInterface* defaultToggleLoop = nullptr;
    KavioButtonInterface* defaultTogglePlaylistLoop = nullptr;
    KavioButtonInterface* defaultTogglePlaylistTransition = nullptr;
    KavioButtonInterface* autoStartButton = nullptr;
    KavioButtonInterface* autoFullscreenButton = nullptr;
    KavioColorWellInterface* subtitleOverlayBackgroundColor = nullptr;
    KavioColorWellInterface* subtitleOverlayFontColor = nullptr;
    KavioColorWellInterface* matteColorWell = nullptr;
};

// An atomic flag or scalar with its getter and setter, readable and writable from any thread.
#define KAVIO_ATOMIC_PROPERTY(Type, getter, setter, initial)                                    \
public:                                                                                         \
    Type getter() const { return getter##_.load(); }                                            \
    void setter(Type value) { getter##_.store(value); }                                         \
                                                                                                \
private:                                                                                        \
    std::atomic<Type> getter##_{initial};

class KavioVideoItemManager : public KavioVideoItemManagerInterface,
                              public QVTTimelineMarkerControllerDelegate,
                              public QVTTranscoderDelegate,
                              public ZelmoraDelegate,
                              public std::enable_shared_from_this<KavioVideoItemManager> {
public:
    // --- Set-up (main thread) -------------------------------------------------------------------
    // The first stage: queues, defaults registered where absent, the master clock and every
    // observation of it, the feedback messages. `Manager` lets tests observe the handlers; a
    // clock time source lets them step the master clock (nullptr: the host's).
    template <typename Manager = KavioVideoItemManager>
    static std::shared_ptr<Manager> init(UserDefaults& defaults,
                                         std::shared_ptr<QVTClockTimeSource> clockTimeSource = nullptr);
    static std::shared_ptr<KavioVideoItemManager> init();
    // Removes the controller's observers; the clock and the queues end with it.
    ~KavioVideoItemManager() override;
    KavioVideoItemManager(const KavioVideoItemManager&) = delete;
    KavioVideoItemManager& operator=(const KavioVideoItemManager&) = delete;

    void setOutlets(const KavioVideoItemManagerOutlets& outlets) { outlets_ = outlets; }
    const KavioVideoItemManagerOutlets& outlets() const { return outlets_; }
    // The application controller; set right after initManager().
    void setDelegate(std::weak_ptr<AppDelegateInterface> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<AppDelegateInterface> delegate() const { return delegate_.lock(); }

    // The second stage, once the outlets are connected: settings read into the controls (absent
    // or malformed ones written first), the transcoded-media folder, the render clock, the
    // neighbours started, the clock thread.
    void initManager();
    // The last stage, at the end of launch.
    void appLaunched();

    // The media file extensions accepted, lower case; each list is built once and shared.
    static const QStringList& supportedImageFormats();
    static const QStringList& supportedVideoFormats();
    static const QStringList& supportedAudioFormats();
    // Where transcoded media go: the XDG videos folder + "/Kavio/Transcoded".
    static QString transcodedVideosDir();
    // The waveform manager's queue, where cues build their waveforms; nullptr while no waveform
    // manager is connected. Any thread.
    DispatchQueue* waveformQueue() const override;
    // Cue audio: the output manager outlet and the playlist's default sound toggle.
    std::shared_ptr<KavioAudioOutputManagerInterface> audioOutputManager() const override
    {
        return outlets_.audioOutputManager.lock();
    }
    bool defaultToggleAudioIsOn() const override;

    // --- Owned objects --------------------------------------------------------------------------
    // The cues in list order: a snapshot that never changes. Any thread, lock-free.
    KavioVideoItemListSnapshot items() const override { return items_.load(); }
    std::shared_ptr<QVTClock> masterClock() const override { return masterClock_; }
    // The web page new browser-source cues open (playlist defaults). Any thread.
    QString defaultBrowserSourceURL() const { return defaultBrowserSourceURL_.load(); }
    void setDefaultBrowserSourceURL(const QString& url) { defaultBrowserSourceURL_.store(url); }
    std::shared_ptr<KavioRenderClock> renderClock() const { return renderClock_.load(); }
    // The set-up makes the clock; tests put one in that they step themselves.
    void setRenderClock(std::shared_ptr<KavioRenderClock> clock) { renderClock_.store(std::move(clock)); }
    DispatchQueue& itemsQueue() const { return *itemsQeue_; }
    DispatchQueue& pixelBufferRenderingQueue() const { return *pixelbufferrenderingqueue_; }
    // The four prepared feedback messages (current cue's running time, selected cue's name and
    // ID, the pong).
    const QVTOSCMessage& trtmsg() const { return *trtmsg_; }
    const QVTOSCMessage& selectedcuenamemsg() const { return *selectedcuenamemsg_; }
    const QVTOSCMessage& selectedcueidmsg() const { return *selectedcueidmsg_; }
    const QVTOSCMessage& pongmsg() const { return *pongmsg_; }

    // --- List primitives (any thread; they run on the items queue, inline when already there) ---
    // Adds the cue at 1-based `index`: unless a project loads, every cue at that index or after
    // moves one place down first. The order is rebuilt by the next buildItemQueue(). The cues
    // a load makes join the list, and move the others, together as it is rebuilt.
    void insertItem(const std::shared_ptr<KavioVideoItem>& item, std::uint64_t index);
    // Takes the cue out of the list; nothing when it is not in it.
    void removeItem(const std::shared_ptr<KavioVideoItem>& item);
    // Puts `item` where the cue at 1-based list position `position` stands, with its index;
    // nothing for a position outside 1..n.
    void replaceItemAtPosition(std::uint64_t position, const std::shared_ptr<KavioVideoItem>& item);

    // --- Timeline ---------------------------------------------------------------------------------
    // Orders the cues by index (stable) and lays them on the timecode line; with `changing` also
    // renumbers and relinks them. Then hands the list to the inspector and the HyperDeck server
    // and resends the current cue's feedback. Any thread. `unchangedThrough`: a cue that, with
    // every cue before it, kept its place, links and times since the last rebuild (cues were
    // only added after it, as a loading project adds them): only the cues from it on are relinked
    // and timed, so a long list loading batch by batch is not walked whole each time.
    void buildItemQueue() { buildItemQueueWithChangingItems(true); }
    void buildItemQueueWithChangingItems(bool changing, const std::shared_ptr<KavioVideoItem>& unchangedThrough = nullptr);
    // Recomputes the times of the cues after `item` (up to the list's first cue), then the clock's
    // maximum. The transition variant also resets their unshifted starts, realigns the current
    // cue and marks the project changed; it does nothing for no cue. Any thread.
    void rebuildItemTimesByLoopingItem(const std::shared_ptr<KavioVideoItem>& item);
    void rebuildItemTimesByTransitioningItem(const std::shared_ptr<KavioVideoItem>& item) override;
    // A cue's loop went on: only the clock's maximum follows. Off: the times after it are rebuilt.
    void loopingTurnedOnOnItem(const std::shared_ptr<KavioVideoItem>& item) override;
    void loopingTurnedOffOnItem(const std::shared_ptr<KavioVideoItem>& item) override;
    // A cue's transition length changed: the timeline marker follows when it is the current cue
    // (on the main queue; the times were rebuilt already when its transition is on). Any thread.
    void handleTransitionTimeChangeOnItem(const std::shared_ptr<KavioVideoItem>& item) override;
    // For every selected cue: its toggle operation of `code` with `state`, then its
    // validateToggles(). No undo. Main thread.
    void cueToggleChangedOnSelectedItems(int code, bool state) override;
    // The master fader's value; 1 without a fader. Any thread.
    float masterSliderValue() const override;
    // The query server the cues publish their OSC addresses in; nullptr (the default) publishes
    // nothing. The application controller hands it the shared one at launch. Any thread.
    void setOSCQueryServer(QVTOSCQueryServer* server) { oscQueryServer_.store(server); }
    QVTOSCQueryServer* oscQueryServer() const override { return oscQueryServer_.load(); }
    void handleItemLoopsAfterProjectLoadOrItemsUpdated();
    // The end of every edit: rebuild (renumbering and relinking), refresh the list view with the
    // scroll option (see refreshItemsViewWithScrollOption), realign the clock, mark the project
    // changed. The times-only variant keeps numbers and links and does not scroll. Main thread.
    void handleItemsUpdatedWithScrollOption(int scrollOption) { handleItemsUpdated(scrollOption, true); }
    void handleItemTimesUpdated() { handleItemsUpdated(0, false); }
    // Redraws the cue's row. Main thread.
    void refreshItem(const std::shared_ptr<KavioVideoItem>& item);
    // The show's running time as a timecode: the last cue's end frame counted from the show's
    // start; "00:00:00:00" for an empty list. Any thread.
    QString projectTRT() const;

    // --- Selection (main thread; selectItem, selectCurrentItem and the previous/next steps
    // re-post themselves there from other threads) ------------------------------------------------
    void selectItem(const std::shared_ptr<KavioVideoItem>& item) override;
    void selectCurrentItem();
    void selectPreviousCue();
    void selectNextCue();
    void selectItems(const KavioVideoItemList& items);
    void selectItemsByColorTag(std::int32_t colorTag);
    void selectAllItems();
    // Every cue whose index lies in location..location + length, both ends included.
    void selectItemsInPositionRange(std::uint64_t location, std::uint64_t length);
    void deselectItemsInPositionRange(std::uint64_t location, std::uint64_t length);
    void expandSelectionUp();
    void expandSelectionDown();
    void toggleSelectedItemsWithItem(const std::shared_ptr<KavioVideoItem>& item);
    void selectAndScrollToItemAtCueID(const QString& cueID) override;
    void checkIfNeedsToSelectNextItemToPlay();
    // The selected and the unselected cues in list order. Any thread, also from the items queue.
    KavioVideoItemList selectedItems() const override;
    // The context menu's "Show In File Manager...": each selected file-based cue's media.
    void showInFinderAllSelected() override;
    // The menu's collapse and expand: toggleSelectedItemsWithItem with one selected cue (none
    // selected: nullptr).
    void toggleCollapseExpandCues();
    // The current cue, if any, takes its thumbnail at its current time.
    void setThumbnailTime();
    KavioVideoItemList notSelectedItems() const;
    // Smallest / largest index among the selected cues; -1 when none is selected. Any thread.
    long indexOfFirstSelectedItem() const;
    long indexOfLastSelectedItem() const;
    // The anchor of range selection (the cue last clicked or selected by keyboard); setting it
    // restarts the range's moving end. Main thread.
    std::shared_ptr<KavioVideoItem> lastClickedItem() const { return lastClickedItem_.lock(); }
    void setLastClickedItem(const std::shared_ptr<KavioVideoItem>& item);

    // --- Lookups (first match in list order; exact, case-sensitive; nullptr when none). Any thread.
    std::shared_ptr<KavioVideoItem> itemWithUID(const QString& uid) const override;
    std::shared_ptr<KavioVideoItem> itemWithIndex(std::uint64_t index) const;
    std::shared_ptr<KavioVideoItem> itemWithName(const QString& name) const;
    // A cue whose cue ID equals the text wins over the cue whose index in decimal does.
    std::shared_ptr<KavioVideoItem> itemWithCueID(const QString& cueID) const;
    // Index of the first cue whose row contains the point; 0 when none.
    std::uint64_t itemIndexAtLocation(const QPointF& point) const;
    bool shouldShowColorTags() const;
    bool isCurrentItemIsAvailableForPlayback() const;

    // --- Moves and drops (main thread) -----------------------------------------------------------
    // Moves the cue to `toIndex` (kept within 1..n): moving up it lands before the cue there,
    // moving down after it. Rebuilds, lays out, realigns the clock, registers the move back with
    // the window's undo manager and marks the project changed (also for an unknown uid, which
    // moves nothing). Answers whether the position changed.
    bool moveItemWithUID(const QString& uid, std::uint64_t toIndex);
    // One uid moves as moveItemWithUID does. Several move as one block, in the given order, to
    // min(toIndex, n - count + 1), and the list is renumbered; one undoable step.
    void moveItemsWithUIDs(const QStringList& uids, std::uint64_t toIndex);
    // Renumbers the cues in the order of the uids (every cue's uid, once); the old order is the
    // undo. Nothing when the order is the same.
    void reorderItems(const QStringList& order);
    // The drop marker while files are dragged over the list: the row under the point shows it and
    // new cues go to that row's index; elsewhere they go to the end.
    void makeDragMarkerAtLocation(const QPointF& point);
    std::uint64_t newCueIndex() const { return newcueindex_.load(); }

    // --- Layout and scrolling, through the list view (main thread) -------------------------------
    QPointF rearrangeItemsWithAnimation(bool animate);
    void refreshItemsViewWithScrollOption(int option);
    void scrollToItem(const std::shared_ptr<KavioVideoItem>& item);
    // One step of a reorder drag's autoscroll: the list moves towards its start (up) or its end
    // (down) by kScrollStepPoints. Any thread; the scroll happens on the main thread.
    static constexpr int kScrollStepPoints = 15;
    void scrollUp();
    void scrollDown();
    // Scrolls to the current cue when "autoScrollToCurrentCue" is on.
    void scrollToCurrentItemIfNeeded();

    // --- The current cue --------------------------------------------------------------------------
    // Any thread, lock-free.
    std::shared_ptr<KavioVideoItem> currentItem() const override { return currentItem_.load().lock(); }
    // The cue the show is on as a peer sees it: during a crossover, the one it crosses to (the
    // current cue is still the one it leaves).
    std::shared_ptr<KavioVideoItem> itemInEffect() const;
    // Makes the cue (or none) current. Callable from the clock thread: it stores the cue without
    // waiting on the items queue and touches no control there; goto buttons, throttlers,
    // waveform, deck A's channel mapping, inspector and marker are updated through the main queue.
    // On the main thread a closed movie opens first and waits (at most a second) for its picture.
    void setCurrentItem(const std::shared_ptr<KavioVideoItem>& item);

    // --- Players near playback --------------------------------------------------------------------
    // Movie cues decode only near playback: the current cue (the first without one), its next
    // cue and goto target, the selected cues (the inspector, scrubbing and preview touch those)
    // and every cue that plays keep their players open; the others close theirs.
    bool opensPlayersNearPlaybackOnly() const override { return true; }
    std::shared_ptr<const KavioMovieProbe> probedMovie(const QString& path) const override;
    // Any thread: marks the current cue and its next cue wanted at once, then runs
    // updateOpenPlayers on the main queue (once for the asks made meanwhile).
    void requestOpenPlayersUpdate() override;
    // Closes the players of the cues no longer near playback, then opens those of the cues
    // that are, whose layer renderers it makes (prepareLayers): the current cue's at once, each other's in a turn of the main queue of its own
    // (an open reads the file and makes its decoder). While a jump is under way it only closes
    // (the jump opens its target, and its end asks again). Main thread.
    void updateOpenPlayers();
    // Opens every wanted cue that is closed, in list order (the opens run off the main thread,
    // one after the other). Main thread.
    void openNextWantedPlayers();
    // The position bar shows the current cue (or a 10-second placeholder). Main thread.
    void updateMarkerSettingsToCurrentItem();
    // Every cue re-applies its goto target. Main thread.
    void updateGotoItemUIDs();
    // The inspector makes a selected cue the current cue's goto target (undoable). Main thread.
    void setGotoOnCurrentToSelected();
    // The rows' state views around a transition of the current cue: while it runs, the current
    // row's state view returns to its origin and the next cue's is hidden; once the current cue
    // is no longer crossing into the next, the next cue also refreshes its meter. The views
    // change on the main queue. Any thread.
    void checkIfCurrentCueIsProcessingTransitionAndHandleStateView();
    void checkIfCurrentCueIsNotProcessingTransitionToNextCueAndHandleStateView();

    // --- What cues ask (KavioVideoItemManagerInterface) -------------------------------------------
    bool shouldEnablePauseAtEndBecauseOfOldProject() const override;
    void setHasUnsavedChanges(bool hasUnsavedChanges) override;
    QSizeF renderSize() const override;
    double secondsForSMPTEString(const QString& smpte) const override;
    bool useHighBitDepthRendering() const override;
    KavioVideoItemPreferencesControllerInterface* itemPreferencesController() const override;
    void stopPlaybackWithCompletedHandler(std::function<void()> handler) override;
    void replaceItem(const std::shared_ptr<KavioVideoItem>& item) override;

    // --- Handlers and steps that other concerns fill ------------------------------------------------
    // The clock's notifications, on the posting thread.
    virtual void processOnCurrentClockTime(const Notification& notification);
    virtual void handleClockStart();
    virtual void handleClockStop();
    virtual void handleClockRewind();
    virtual void handleExternalStartTimeSet(const Notification& notification);
    virtual void frameRateChangedByMTC();
    virtual void handleClockSlaveStateChanged();
    virtual void jumpToItemByClock(const Notification& notification);
    // A backup command of the network link; runs on the main thread.
    virtual void handleNMCBackupCommand(const Notification& notification);
    void applyNMCBackupCommand(const Notification& notification);
    // --- Cue feedback over OSC (KavioVideoItemManager+OSCFeedback.cpp). Any thread; the runs
    // are serialised, as they share the prepared messages. ------------------------------------
    // The "current" cue of the feedback is the cue in effect (itemInEffect): during a crossover,
    // the one it crosses to, from the crossover's start.
    // "KavioCueOSCAddressSpaceChanged" (object: the cue): nothing while a project loads; the
    // current cue's feedback when it is the current cue, then the selected-cue feedback when it
    // is selected.
    virtual void handleOSCFeedbackOnCueChanges(const Notification& notification);
    // With a current cue C: the sender node's current prefix "/kavio/<C>/", C's values,
    // "/kavio/currentCueName", the running time, "/kavio/currentCueID" (cueIDForOSC), then
    // "/kavio/nextCueName" for nextItemToPlay() and "/kavio/previousCueName" for prevItem(); a
    // missing neighbour clears its prefix, zeroes its eight toggles under "/kavio/next/" or
    // "/kavio/previous/" and names "-". Without a current cue: the three prefixes cleared, the
    // three names "-", the toggles zeroed under previous, next, then current. Sent on the main
    // thread: from another thread (the clock's, as it changes the current cue or begins a
    // crossover) it is queued there.
    virtual void sendCurrentCueOSCFeedback();
    // "/kavio/currentCueTRT" with the current cue's running time (SMPTE); nothing without one.
    void sendCurrentCueTRTOSCFeedback();
    // "/kavio/selectedCueName" and "/kavio/selectedCueID": the one selected cue's name and
    // cueIDForOSC, "-" for none or several. The inspector's refresh sends them. Main thread.
    virtual void sendSelectedCueOSCFeedback();
    // "/kavio/pong" 1.
    void sendPongOSCFeedback();
    virtual void validateTransport();
    virtual void setClockAndItemStartTimeAfterJump();
    virtual void loadPlaylistDefaults();
    virtual void createTextureCache();
    void prepareFrameSlotsFor(const VideoFrame& frame) override;
    virtual void handleMiddleViewResize();
    // Stores the cue-time overlay popups' values.
    virtual void changeCueTimesOverlay();
    // The menu's "rewind the current cue".
    virtual void rewindCurrentItem();
    virtual void performGoto10();
    virtual void performGoto20();
    virtual void performGoto30();

    // --- Playlist archive and project loading (KavioVideoItemManager+Archive.cpp) --------------
    // The playlist archive: each cue's record under "1".."n" in list order, nothing else.
    // Serialises one snapshot of the list, so it may run while the list changes. Main thread.
    QVariantMap saveData() const;
    // Rebuilds cues from an archive, ten entries at a time behind the window-modal loading
    // sheet; each batch starts once every cue of the previous one is ready (or missing).
    // Entries go in the numeric order of their keys; an entry that is not a dictionary, has no
    // "mediaPath", sits under a non-numeric key or makes no cue is logged and skipped. Not
    // restoring, an entry is a path only: a PDF makes one cue per page. `completed` (may be
    // empty) runs once at the end, with isLoadingProject cleared. A value that is not a
    // dictionary changes nothing and runs nothing; a load asked for while one runs is refused
    // (logged). Answers whether the load started. Main thread.
    bool loadWithData(const QVariant& archive, bool restoreCues, std::function<void()> completed);
    bool isLoadingCues() const { return loadingRunning_; }
    const std::vector<std::uint64_t>& loadingBatchStarts() const { return loadingBatchStarts_; }
    // The loading sheet and its progress bar while a load runs, else nullptr.
    QDialog* loadingWindow() const;
    QProgressBar* loadingProgress() const { return loadingSheet_.bar; }
    // After a project's load completed and its other parts are restored: thumbnails, layout,
    // loops, transport, transitions, feedback, the current cue again, then the sync source of
    // "playbackmode" and "autoStart". Main thread.
    void handleThingsAfterProjectDataLoaded();
    // Stops playback, removes every cue, clears the preview, reloads the playlist defaults, then
    // runs `completed` (may be empty). Main thread.
    void clearPlaylistWithCompletedHandler(std::function<void()> completed);
    void clearPreview();
    // Copied records become cues after the last selected one, highest "index" first, each with
    // a fresh uid. Main thread.
    void pasteItemsWithData(const QVariantList& records);
    // The clipboard holds records of copied cues.
    bool canPaste() const override;
    // Steps of other concerns the project load runs. The sync source named by "playbackmode"
    // (1 MIDI time code, 2 LTC) is switched on (application controller); playback starts.
    virtual void switchSyncSourceOnOpen(std::int64_t playbackMode);

    // --- Creation (KavioVideoItemManager+Creation.cpp; main thread) -----------------------------
    // The one way a cue enters the list. `path` is a file path or a source token
    // ("KAVIO_CAMERA", "KAVIO_SYPHON", "KAVIO_NDI", "KAVIO_BROWSER", "KAVIO_WINDOW"); a record's
    // "mediaType" chooses the kind before the path does. A file not at its path is looked for in
    // the open project's "files" folder; found nowhere, the cue is missing and keeps its record.
    // The cue gets a fresh upper-case uid (a record's own uid comes back when it loads) and
    // the index newCueIndex(); a record holding "KavioItemPDFPageKey" sets only the page.
    // Registers its removal as "Add Cue" (mode 100) or "Duplicate Cue" (mode 200). Answers the
    // cue, nullptr when none could be made.
    enum : int { KavioCreateModeAdd = 100, KavioCreateModeDuplicate = 200 };
    // Vets files before an import: an image (by extension) passes whatever its bytes; a file
    // that does not open as media, holds no picture or sound, or whose first undecodable video
    // track is not Hap is rejected (logged). `completion` runs once, at once, with the paths in
    // order and "" for each rejected one. Answers whether any path passed.
    static bool preparePathes(const QStringList& paths, const std::function<void(const QStringList&)>& completion);
    // Why the file at `path` is rejected, in words for the operator ("the file is empty"); empty
    // when it passes.
    static QString reasonToRefusePath(const QString& path);
    // Imports the files that pass as new cues through the loader, in one undo group closed when
    // they are all ready. Answers false (no group opened) when none passes or a load runs. The
    // files rejected are named with their reasons in one alert, once the others are in the list.
    bool createItemsWithPathes(const QStringList& paths);
    std::shared_ptr<KavioVideoItem> createItemWithPath(const QString& path, const QVariantMap& restoreData = {},
                                                       int mode = KavioCreateModeAdd);
    std::shared_ptr<KavioVideoItem> restoreItemWithData(const QVariantMap& record);
    // The file a movie cue made by createItemWithPath(path, record) loads, as the cue names it;
    // empty when the entry makes a still, sound, PDF or live cue, or names a link (the cue
    // resolves links itself). Main thread.
    QString moviePathForEntry(const QString& path, const QVariantMap& record) const;
    // Where a file missing at `path` would lie had it moved with the open project (its "files"
    // folder); empty when the file is there or no project is open.
    QString movedWithProject(const QString& path) const;
    // The file chooser the create and replace actions ask: a name filter and whether several
    // files may be chosen; answers the chosen paths in the chooser's order, none on Cancel. A
    // QFileDialog on the main window unless set (tests give theirs). Main thread.
    using OpenPanel = std::function<QStringList(const QString& filter, bool multiple)>;
    // The title of the chooser that replaces `item`'s media: it names the file wanted ("Where is
    // “clip.mov”?" for a missing one).
    static QString replaceChooserTitle(const KavioVideoItem& item);
    void setOpenPanel(OpenPanel panel) { openPanel_ = std::move(panel); }
    // The menu's create actions: files chosen among the video, image and audio extensions
    // imported (createItemsWithPathes); a live-source cue of each kind through its token.
    void createVideoCue();
    void createCameraCue() { createItemWithPath(QStringLiteral("KAVIO_CAMERA")); }
    void createSyphonCue() { createItemWithPath(QStringLiteral("KAVIO_SYPHON")); }
    void createNDICue() { createItemWithPath(QStringLiteral("KAVIO_NDI")); }
    void createBrowserCue() { createItemWithPath(QStringLiteral("KAVIO_BROWSER")); }
    void createWindowSourceCue() { createItemWithPath(QStringLiteral("KAVIO_WINDOW")); }

    // Replacement (KavioVideoItemManager+Creation.cpp; main thread). replaceItem (what cues ask,
    // above) lets the operator choose one file; a file vetting rejects gets the "Unsupported
    // codec" alert and changes nothing. The new cue takes the old one's place, index and record
    // (a missing cue's kept record), with a fresh uid; its in and out points are dropped unless
    // `keepTiming` (a conversion of the same media). A playing current cue stops the clock first
    // and is reloaded from its start once the new cue has sent both its readiness messages.
    // A missing cue relinked by the chooser offers, in one alert ("Relink" or "Cancel"), the
    // other missing cues whose file is in the chosen file's folder under its own name.
    void replaceItemWithChosenPath(const std::shared_ptr<KavioVideoItem>& item, const QString& path);
    void replaceItemWithMovieAtPath(const std::shared_ptr<KavioVideoItem>& item, const QString& path,
                                    bool keepTiming = false);

    // --- Conversion (KavioVideoItemManager+Conversion.cpp; main thread) --------------------------
    // Where the jobs come from; without a factory of its own the controller runs the
    // transcoder's jobs (QVTTranscoder).
    void setTranscoderFactory(QVTTranscoderFactory factory) { transcoderFactory_ = std::move(factory); }
    // One job per selected movie cue, in list order, that is not in the target codec yet: code 10
    // makes "<name>_ProRes.mov" (ProRes 4444 with alpha, else 422), code 20 "<name>_HAP.mov" (Hap
    // Alpha or Hap), both in transcodedVideosDir(). With any job: isTranscoding, the window-modal
    // conversion sheet, every job started. Nothing to convert shows no sheet.
    void transcodeSelectedCuesToCodec(int codec) override;
    // The jobs' reports (any thread; handled on the main queue): the sheet's table follows the
    // progress; a finished job that was not cancelled puts its file into its cue keeping the in
    // and out points; the last job's end closes the sheet and clears isTranscoding.
    void updateConversionProgress() override;
    void transcodingFinished(const std::shared_ptr<QVTTranscoderInterface>& job) override;
    // One audio job: `item`'s media exported as M4A to `path`, shown in the same sheet; when it
    // ends (not cancelled) the cue's audio is replaced by the job's result, which is the source
    // itself when the export failed.
    void transcodeAudioOfItem(const std::shared_ptr<KavioVideoItem>& item, const QString& path) override;
    // Every selected cue normalises its volume (normalizeAudioVolume).
    void normalizeAudioOnSelectedItems() override;
    // The sheet's Cancel: every job is cancelled (each still reports its end).
    void cancelConversion();
    // Opens the folder of converted media in the desktop's file manager.
    void openTranscodeDirectory();
    // The sheet and its job table: one row per running job, the "path" column shows the source's
    // file name over its progress; other columns and rows beyond the jobs give an empty value.
    QDialog* convertWindow() const;
    int numberOfRowsInConversionTable() const { return int(transcodeData_.size()); }
    QString conversionTableValue(const QString& column, int row) const;

    // --- Editing (KavioVideoItemManager+Editing.cpp; main thread) -------------------------------
    // One copy of each selected cue right below it, the copies selected; one undo step.
    void duplicateSelectedItems() override;
    // The cue clipboard for the cues' context menus: the anchor of range selection is cleared,
    // then the list view copies the selected cues, cuts them (copy, then the undoable removal)
    // or pastes the clipboard's cues after the selection.
    void cutSelectedItems() override;
    void copySelectedItems() override;
    void pasteSelectedItems() override;
    // A looping copy after the cue: it crosses with a transition back to the cue (its goto
    // target), so the pair plays as one endless loop. Undo "Make Seamless Loop".
    void makeSeamlessLoopOfItem(const std::shared_ptr<KavioVideoItem>& item) override;
    // Takes the cues out of the list one by one, kRemovalStepSeconds apart on the main queue,
    // behind the loading sheet; one undo step "Remove Cue" brings them all back. `completed`
    // (may be empty) runs after the last; for no cues at once, without a sheet.
    static constexpr double kRemovalStepSeconds = 0.01;
    void removeItems(const KavioVideoItemList& items, std::function<void()> completed);
    // Removes the selected cues (staggered, as above); answers whether any was selected.
    bool removeSelectedItems() override;
    // Removes one cue, its record's return registered as the undo. A current cue hands over to
    // the cue after it (or the first cue), which rewinds; the only cue leaves none current. Also
    // the undo of a creation.
    void undoRemoveItemWithUID(const QString& uid);
    // The time displays: the current cue's time left (the armed next cue's while a follow-on is
    // triggered; "-00:00:00:00" for none) and its elapsed time ("00:00:00:00" for none). Any thread.
    QString smpteTimeLeftOnCurrentItem() const;
    QString smpteTimeElapsedOnCurrentItem() const;

    // --- Clock control (KavioVideoItemManager+ClockControl.cpp) -------------------------------
    // GO from the controller: starts the master clock on the current cue. Nothing without a
    // current cue; refused (logged) while a jump is processed, since the clock's start would
    // cancel the stop that carries the jump. A cue standing outside its in and out points is
    // rewound first and the clock starts once its time jump has realigned the clock (unless a
    // next cue is armed or a global transition runs: then it starts at once). Any thread.
    void startClock();
    // The start armed (shouldStartClockAfterStartTimeHasBeenSet) when a locate, jump or rewind
    // lands: dropped when a stop was taken since it was armed, whatever thread lands it.
    void startArmedClock();
    // Cancels a deferred start and stops the clock at the end of its current cycle; `handler`
    // (may be empty) runs on the clock thread once stopped, at once when it is stopped. Any thread.
    void stopClockWithCompletedHandler(std::function<void()> handler);
    // Moves the clock to `seconds`. A running clock is stopped, moved in the stop's completion
    // (clock thread) and started again once the show has sought there; a stopped one is moved
    // at once and stays stopped. `handler` (may be empty) runs after the move. Any thread.
    void locateClockToTime(double seconds, std::function<void()> handler);
    // The playlist loop: the last cue leads back to the first (a one-cue list sets up the
    // current cue's loop helper) or to nothing; the last cue then revalidates its toggles and
    // transition on the main queue. Any thread but the items queue.
    void shouldLoop(bool loop);
    // With the show stopped, an integration's request at a pause at end: load the next cue or
    // rewind the current one; then the current cue is selected and scrolled to. Main thread.
    void handleIntegrationsOnPauseAtEnd();
    // Sync-source changes made by the application controller (main thread): back to the own
    // clock (the stop's handling runs as if the clock had stopped), to following timecode, and
    // forced back to the own clock.
    void handleSwitchToStandaloneMode();
    void handleSwitchToSlaveMode();
    void handleFallbackToStandaloneMode();
    // The MIDI source, by its name among `manager`'s, whose time code the clock follows; an
    // empty name follows none.
    void syncSourceChanged(const QVTMIDIManager* manager, const QString& name);
    // Stores the "mode on open" popup's tag under "playbackmode" and writes the defaults out.
    // Main thread.
    void changePlaybackModeOnOpen();
    // The stored "mode on open" (a KavioPlaybackMode code); a value outside 0..2 reads as 0.
    std::int64_t storedPlaybackModeOnOpen() const;
    // The time display shows the current cue's time left instead of the clock time. Read every
    // frame by the tick, so kept apart from the settings file; the setter writes the user
    // default "displayTimeLeft" as well (main thread).
    bool displayTimeLeft() const { return displayTimeLeft_.load(); }
    void setDisplayTimeLeft(bool timeLeft);

    // --- Sequencing (KavioVideoItemManager+Sequencing.cpp) ---------------------------------------
    // The tick (processOnCurrentClockTime above) runs on the clock thread on the internal clock,
    // on the main thread while following MTC or LTC. A throw from a cue is caught and logged
    // once; the clock goes on.
    //
    // At a pause at the end: advances the current cue's non-movie time by what it lags behind
    // its last frame, at most half a second. It never sleeps: it runs on the clock thread.
    void failSafeMovieEnd();
    // A stopped show realigns the clock on its current cue when that cue reports a time jump,
    // and carries out a start that waited for it. Any thread.
    void timeJumpedOnItem(const std::shared_ptr<KavioVideoItem>& item) override;
    // Shows the time and makes the clock time the current cue's start time (the playlist start
    // without a current cue). Any thread; the marker follows on the main queue.
    void displayAndSetCurrentItemStartTime();
    // Shows the clock's time (or the time left) and resends the time feedback.
    void displayClockTime();
    // Shows `clockTime`, or the current cue's frames left while "Display Remaining Cue Time" is
    // on: a number, which the clock thread hands over without making a text.
    void displayTime(AppDelegateInterface& app, const KavioVideoItem& current, const QString& clockTime);

    // --- Jumps and transport the clock handlers call (filled by those concerns) -----------------
    // Makes the cue current (a cut or a crossover). Any thread.
    void jumpToItem(const std::shared_ptr<KavioVideoItem>& item, bool isRewind = false) override;
    // Locates the show to a time on the line. Main thread.
    virtual void seekToSMPTETime(const QString& smpte);
    // The transport's rewind action. Main thread.
    virtual void rewind();

    // --- Jumps and crossovers (KavioVideoItemManager+Jumps.cpp) -----------------------------------
    // jumpToItem: nothing for no cue, a cue not ready, or while canJump() is false. With the
    // global transition switch on, another cue than the current one, the master fader up, Shift
    // not held and no integration or panic load pending, it crosses over (startTransitionToItem)
    // when the current cue and the target's transition renderer exist; else it cuts: a playing
    // clock stops and the cut completes on the clock thread, a stopped one at once on the
    // caller's. Once no render pass runs (afterRenderPass) the cut makes the target current and
    // rewinds every cue; the target's time jump then realigns the clock and starts it when asked.
    // jumpToItemByClock (declared above): the clock's "jumpToItem" (0-based index in the user
    // info), sent by MSC GO and MMC play naming a cue: GO on that cue (jumpToAndPlayItem) on the
    // ordered path; an index outside the list is logged and ignored. Any thread.
    // The first cue rewinds; otherwise the cue before the current one. Nothing without a current cue.
    void jumpToPrevItem();
    // The last cue fast-forwards; otherwise the current cue's next one.
    void jumpToNextItem();
    // The cues Previous and Next go to from `from`: the cue before it (none for the first cue,
    // whose Previous is a rewind, nor for none); its next cue (the last cue itself at the list's
    // end, a fast-forward; none for none).
    std::shared_ptr<KavioVideoItem> prevItemFrom(const std::shared_ptr<KavioVideoItem>& from) const;
    std::shared_ptr<KavioVideoItem> nextItemFrom(const std::shared_ptr<KavioVideoItem>& from) const;
    // Previous, Next and a jump (a GO when `plays`) to the cue `item` names when its turn comes,
    // on the ordered path of transport commands as jumps a later one may replace. Any thread.
    void performJumpToPrevItem();
    void performJumpToNextItem();
    void performJumpToItem(std::function<std::shared_ptr<KavioVideoItem>()> item, bool plays);
    void jumpToSelectedItem();
    // The ordered path of every transport command (KavioVideoItemManager+Commands.cpp): jumps,
    // plays, stops, locates, gotos, next and previous from buttons, keys, menus, OSC, HyperDeck,
    // MIDI, MSC, MMC, DMX and the network link. Commands are applied one at a time on the main
    // thread in the order they arrive there, each once the one before is in effect (its jump or
    // crossover settled, the current cue's seek landed, the clock's requests carried out); none
    // is dropped, but what a later command replaces before it began: a backlog of jumps is not
    // carried out one by one. Of the jumps (performTransportJump) and plays and stops
    // (performTransportPlayState) waiting in a row, only the cue the jumps lead to is jumped to
    // (by the last of them, a cut or a GO as it asks), and only the last play or stop after it
    // is applied; a play or stop before the last jump is kept while the global transition is on
    // (a crossover plays on from what was playing), and a stop after the last jump is applied
    // before it, which then cuts: no second crossover holds the stop. So a stop, a play or a GO
    // after any backlog takes effect within a jump's time. Folded as they arrive, so that no
    // flood of them fills the queue: a play or stop replaces one waiting right before it, and a
    // jump to a named cue that is no GO (performJumpToItem) one waiting right before it that is
    // no GO either (the one it replaced still counts when the named cue is gone). A stop also
    // cancels the restart a locate or a jump under way holds for a playing show: the stop is the
    // last word. A command waits at most kTransportCommandWaitSeconds for the one before it
    // (logged); at most kMaxTransportCommands wait (answers not counted): a command beyond them is
    // refused and logged. Either way the answers after it say it failed. Any thread: off the main
    // thread the command is posted there. A command issued by the command being applied (a menu item clicked by a
    // trigger) runs at once, as part of it. The network link's and MIDI's machine commands
    // (MMC, MSC) reach the main thread at most MainPostLimit::kPeerCommands waiting from each:
    // a flood beyond is refused, said once while it lasts.
    static constexpr double kTransportCommandWaitSeconds = 10.0;
    static constexpr std::size_t kMaxTransportCommands = 4096;
    void performTransportCommand(std::function<void()> command) override;
    // The cue a jump goes to from the one the commands before it leave current; none when it
    // goes to no cue (a fast-forward at the list's end, a name that matches nothing): then
    // `fallback` is applied as it is.
    using TransportJumpTarget = std::function<std::shared_ptr<KavioVideoItem>(const std::shared_ptr<KavioVideoItem>& from)>;
    // A jump on the ordered path (a GO when `plays`). `fromAnywhere`: the target does not depend on
    // the cue it starts from (a cue named by index or name), so a later such jump replaces it.
    void performTransportJump(TransportJumpTarget target, bool plays, std::function<void()> fallback,
                              bool fromAnywhere = false);
    // A play (`plays`) or a stop on the ordered path; `command` applies it.
    void performTransportPlayState(bool plays, std::function<void()> command);
    // A peer's command from its own thread: posted to the main queue through `limit` (so a peer
    // faster than the main thread is bounded, its flood refused), there put on the ordered path
    // as performTransportCommand, or as performTransportPlayState when `playState` is set.
    // False when refused.
    bool performPeerTransportCommand(MainPostLimit& limit, std::function<void()> command,
                                     std::optional<bool> playState = std::nullopt);
    // Runs `then` on the main thread once every transport command that arrived before it is in
    // effect: what a surface answers from ("200 ok", transport info) is then the show's state.
    // `inEffect` is false when a command since the answer before this one was refused or not in
    // effect within kTransportCommandWaitSeconds: the surface answers that as failed.
    void performWhenTransportCommandsInEffect(std::function<void(bool inEffect)> then);
    // Runs `task` once the jump or crossover under way has ended: its cue is current (after a
    // crossover, once it ended), or it was refused; at once when none is under way. Main thread;
    // the task runs there. Nothing waits: the tasks are kept in a list that the jump's end runs.
    void performWhenJumpSettled(std::function<void()> task);
    // GO by selection, 1-based index, name and cue ID: on the main queue (re-posted there from
    // other threads); a name or cue ID that matches nothing does nothing.
    void jumpToAndPlaySelectedItem();
    void jumpToAndPlayItemAtIndex(std::uint64_t index);
    void jumpToAndPlayItemWithName(const QString& name);
    void jumpToAndPlayItemWithCueID(const QString& cueID);
    void jumpToItemWithName(const QString& name);
    // GO on a cue: another cue is jumped to and played; the current cue stopped at its end (or
    // the last cue at its very end) restarts from its in point; the current cue stopped
    // elsewhere resumes; the current cue playing is left alone. Main queue.
    void jumpToAndPlayItem(const std::shared_ptr<KavioVideoItem>& item) override;
    // GO on a cue as on another than the current one: jumped to (the current cue cut to its
    // start) and played from its start. Main queue.
    void jumpToAndPlayItemFromItsStart(const std::shared_ptr<KavioVideoItem>& item);
    // A crossover from the current cue to `item` over the item's transition length; dropped for
    // no cue or while one runs. A closed movie opens first (on the main queue) and the crossover
    // starts once its picture is there; no other jump starts meanwhile. Any thread.
    void startTransitionToItem(const std::shared_ptr<KavioVideoItem>& item);
    // The operator toggled the global transition switch: the next jump reads it.
    void handleGlobalTransitionChanged() {}

    // --- Transport (KavioVideoItemManager+Transport.cpp) -----------------------------------------
    // rewind (declared above): a jump to the first cue, a rewind when it is the current cue.
    void fastForward();
    // A step would stay inside the current cue (not on its first / last frame).
    bool canStepPrevFrame() const;
    bool canStepNextFrame() const;
    void stepToPrevFrame();
    void stepToNextFrame();
    // One frame back (step < 1) or forward: a movie seeks one frame of its own, any other cue
    // moves the clock one frame when that stays inside the cue (else nothing happens and the
    // step's flag clears). Then the marker follows and the link is told. Main thread.
    void performFrameSteppingByValue(int step);
    // A new speed in percent for the cue; the current cue changes it inside a temporary stop.
    // `completed` (may be empty) runs at the end, at once when the speed is the same.
    void handleChangeOfPlaybackSpeedOnItem(const std::shared_ptr<KavioVideoItem>& item, std::int64_t speed,
                                           std::function<void()> completed) override;
    // The bracket of an edit: playback stops (the handler runs once stopped) and at the end
    // resumes when it played at the start (the handler, may be empty, runs once resumed).
    void handleTemporaryPlaybackStopWithCompletedHandler(std::function<void()> handler);
    void handleEndOfTemporaryPlaybackStopWithCompletedHandler(std::function<void()> handler);
    // Sets the clock's SMPTE format (a QVTClockSMPTEFormat code) and the frame-rate popup; the
    // caller rebuilds the cue times.
    void convertFramerateTo(std::int32_t format);
    // The master fader moved: the current cue's volume follows. Main thread.
    void masterSliderChanged();
    // The fade button: a timed fade out (fader up) or in (fader down); with Alt held a cut to
    // 0 or 1. Main thread.
    void doFade();
    // A fade to black of the default fade length that then stops (or leaves following
    // timecode) and applies the panic behaviour; the link is told.
    void doPanic();
    // Presses the play button (start) through the application controller. Main queue.
    virtual void startPlayback();

    // --- Seek, goto and markers (KavioVideoItemManager+Seek.cpp) --------------------------------
    // Locates the clock `seconds` before the current cue's end and tells the link; dropped
    // while a crossover runs. Main queue.
    void performGotoToFromEnd(double seconds);
    // The playhead drag's bracket (QVTTimelineMarkerControllerDelegate) and its state.
    void handleMarkerMouseDownWithCompletedHandler(std::function<void()> handler) override;
    void handleMarkerMouseUpWithCompletedHandler(std::function<void()> handler) override;
    bool isPlayheadMarkerDragging() const override { return cachedhandledraggingmarker_.load(); }
    // Locates the stopped clock to the playhead marker's frame in the current cue.
    void performGotoToByMarker() override;
    // The inspector takes the handles' new in and out points; a playing cue whose playhead
    // left the range rewinds.
    void handleMarkerThrottlerDragged() override;
    // seekToSMPTETime (declared above) walks the list for the cue holding the time (the later
    // of two overlapping cues, a looping cue's pass), seeks it there and makes it current.
    // A time counted from the current cue's start; past its length one frame and 1 ms short.
    void seekToSMPTETimeOnCurrentItem(const QString& smpte);
    // Both ends included; compared in single precision at timescale 1000. Any thread.
    bool smpteTimeIsBetweenStartAndEnd(const QString& time, const QString& start, const QString& end) const;
    // A typed time: "+T" / "-T" relative to the clock, "T" absolute. Text that is not a
    // timecode (digits and colons after one optional sign) is refused and the field shows the
    // clock time again; "-T" before the playlist start locates to the start. Main thread.
    void setClockToTime(const QString& text);
    // The in and out points back to the media's ends (undoable), and the inspector's call-backs
    // after an in, out or both changed (current cue only).
    void resetInOutTime();
    void handleInTimeResetOnItem(const std::shared_ptr<KavioVideoItem>& item);
    void handleOutTimeResetOnItem(const std::shared_ptr<KavioVideoItem>& item);
    void handleInOutTimeResetOnItem(const std::shared_ptr<KavioVideoItem>& item);
    // Neither MIDI timecode nor LTC is followed, nothing transcodes and one cue is selected.
    bool isJumpToSelectedItemEnabled() const;

    // --- HyperDeck-protocol answers (KavioVideoItemManager+HyperDeck.cpp; ZelmoraDelegate) ------
    // Called on the server's thread. The answers read the list, the current cue, the clock and the
    // Play and Loop buttons where they are asked; the clip lines are built on the items queue
    // (so never from it). The actions go to the main queue in the order asked and return at once.
    QString hyperdeck_playbackStatus() override;
    std::int32_t hyperdeck_playbackSpeed() override;
    std::int32_t hyperdeck_slotID() override { return 1; }
    // The current cue's index; "none" without one.
    QString hyperdeck_clipID() override;
    QString hyperdeck_displayTimecode() override;
    // "true" when the current cue pauses at its end.
    QString hyperdeck_isSingleClip() override;
    // "true" while the Loop button is on.
    QString hyperdeck_isLooping() override;
    QString hyperdeck_videoFormat() override { return QStringLiteral("1080p30"); }
    std::int32_t hyperdeck_clipCount() override;
    // "<index>: <name> <unshifted start> <running time>" per cue; CR and LF in a name become spaces.
    QStringList hyperdeck_clipsInfo() override;
    // The transport and toggle commands below take their turn on the ordered path
    // (performTransportCommand); the server's action barrier (KavioHyperDeckServer) holds each
    // reply until the command is in effect, so the reply tells the controller its clip is cued.
    // Start while the Play button is off and enabled; stop while it is on (state 1) and enabled.
    void hyperdeck_startPlayback() override;
    void hyperdeck_stopPlayback() override;
    // jumpToItem of the cue with that index (none: nothing).
    void hyperdeck_gotoClip(std::uint64_t clipID) override;
    // "+t" / "-t": t after / before where the show stands (the clock time; nothing without a
    // current cue; see hyperdeckGotoOffset). No sign: show time t. Either is a locate of the
    // clock (locateClockToTime), as OSC's: a playing show plays on from there.
    void hyperdeck_gotoWithTimecode(const QString& timecode) override;
    // Every cue: loop off and pause at end on / pause at end off; each then validates its toggles.
    void hyperdeck_makePauseAtEndOnAllItems() override;
    void hyperdeck_makePauseAtEndOffAllItems() override;
    // The current cue: pause at end off and loop on / loop off and pause at end on.
    void hyperdeck_makeLoopOnCurrentItem() override;
    void hyperdeck_makeLoopOffCurrentItem() override;
    // The Loop button on / off, then shouldLoop.
    void hyperdeck_makeLoopOnPlaylist() override;
    void hyperdeck_makeLoopOffPlaylist() override;
    // Where a signed goto lands on the show's line, from where the show stands (`position`) in the
    // current cue (its start `cueStart` on the line, its running time `runTime`, one frame
    // `frame`, all seconds). Minus: back by `offset`, but no earlier than 0.001 s of show time
    // when the offset passes the position. Plus: forward by `offset`, but no later than the
    // cue's last frame (cueStart + runTime − frame − 0.001 s, not before its start), nor back.
    static double hyperdeckGotoTarget(bool minus, double offset, double position, double cueStart, double runTime,
                                      double frame);

    // --- Frame composition (KavioVideoItemManager+Composition.cpp) ---------------------------------
    // One composition pass at the render clock's time, inside the frame's command buffer: the
    // cues' per-frame tasks, the master fade's step, then the current cue alone, or the two cues
    // of a running transition (the outgoing one into slot A, the incoming one into slot B)
    // through the transition renderer, with the audio crossfade. isRendering is on meanwhile;
    // while a jump is pending the pass changes nothing; what a cue throws ends the pass (logged).
    // Render thread.
    void createCurrentTextureAtTime(double time) override;
    // The picture of the last pass: the running transition's output, the current cue's layer,
    // or nullptr when no cue was current. Render thread.
    std::shared_ptr<GpuTexture> textureName() const override;
    // True while the clock plays or chases timecode, a transition or a fade runs, the current cue is playing or a
    // live source, and after the current cue, its frame or the master fader changed until a few
    // passes have drawn the cue's frame (a stopped movie's frame after a seek comes from its
    // decoder a little later); a pass a jump holds, one dropped or one whose frame waits for its
    // textures does not count. Render thread.
    bool hasMovingPicture() override;
    // Brings the cue's frame of this pass into its layer renderer: a texture source's picture
    // directly, any other through its frame copy uploaded into slot A or B. A slot-A fetch comes
    // first in every pass and releases both slots. Nothing for nullptr. Whether the cue's layer
    // shows its frame of this pass: false for nullptr and while the frame slots hold the frame
    // back, its textures being made. Render thread.
    bool renderItem(const std::shared_ptr<KavioVideoItem>& item, bool isB = false);
    // The slot textures the current pass fetched (nullptr once released). Render thread.
    std::shared_ptr<GpuTexture> texA() const { return texA_; }
    std::shared_ptr<GpuTexture> texB() const { return texB_; }
    // The controller-driven crossover that is running (set by the jumps), held weakly. Any thread.
    std::shared_ptr<KavioMetalTransitionRendererInterface> currentTransition() const { return currentTransition_.load().lock(); }
    void setCurrentTransition(const std::shared_ptr<KavioMetalTransitionRendererInterface>& transition)
    {
        currentTransition_.store(transition);
    }
    // The overlays over the preview and the outputs: the current cue's elapsed and remaining
    // times, a frame-rate text and its caption, as the display defaults ("displayCueTimeOverlay",
    // "displayRenderingFPS", "displaySubtitles") and the output ask. None without a current cue,
    // for a zero size, and for an output that asks for neither times nor caption. The preview's is
    // drawn on the main thread (prepareOverlayPreview) and taken by the render thread
    // (overlayPreviewTexture); an output's is drawn on the render thread.
    bool prepareOverlayPreview(QSizeF size, const QString& fps) override;
    std::shared_ptr<GpuTexture> overlayPreviewTexture() override;
    std::shared_ptr<GpuTexture> overlayOutputTextureForSize(QSizeF size, bool useAbsoluteSize, bool renderTime,
                                                            bool renderCaption) override;
    // The current cue shows captions (its own toggle and a chosen track): the outputs ask it
    // each frame, so every output draws the caption the preview draws. Rendering thread.
    bool currentItemHasCaption() const override;
    std::shared_ptr<KavioVideoOutputManagerInterface> videoOutputManager() const override;
    std::int32_t renderingFPS() const override;
    // The per-output audio crossfades two cues (the audio streamers manager mixes). Any thread.
    bool isMixing() const override;
    // The GPU manager the frame slots and overlays render with; QVTMetalManager::sharedManager()
    // unless set. Main thread, before createTextureCache() and the first pass (tests give theirs).
    void setMetalManager(QVTMetalManager& manager);
    // Settings actions (main thread): each stores its control's value and synchronises the
    // defaults. The matte colour goes to the GPU manager (alpha 1.0); the overlay and caption
    // settings have both overlays redrawn; the caption settings also post
    // "KavioSubtitleSettingsChanged", and their colours reach KavioOverlayFontManager.
    void changeMatteColor();
    void changeSubtitlesOverlayFontSize();
    void changeSubtitlesOverlayFont();
    void changeSubtitlesOverlayBackgroundColor();
    void changeSubtitlesOverlayFontColor();
    // Steps of other concerns the pass runs.
    // One step of the master fade out / in (transport), at the pass's time in seconds.
    virtual void processFadeOut(double time);
    virtual void processFadeIn(double time);
    // Ends the running crossover once its progress reached 1 (jumps).
    virtual void stopTransitionToItem();
    // The playhead marker follows the current cue and the meters redraw (seek). Main thread.
    virtual void redrawPlayheadAndMeters();

    // --- Playlist defaults (KavioVideoItemManager+Defaults.cpp; main thread) ---------------------
    // loadPlaylistDefaults (declared above) reads every playlist default into the controls and
    // properties, writing the absent ones, with undo registration off on both windows.
    // The coupling rules of the default toggles, applied to the four checkboxes.
    void handleDefaultCueToggleStates();
    void handleDefaultPauseToggleStates();
    void handleDefaultLoopAndTransitionToggleStates();
    // Writes seven of the default toggles (transition and loop have their own actions).
    void storePlaylistToggleDefaults();
    void changeDefaultTogglePauseAtBeginning();
    void changeDefaultTogglePauseAtEnd();
    void changeDefaultToggleTransition();
    void changeDefaultToggleLoop();
    // The field's SMPTE text as the default duration of cues without a media clock, undoable on
    // the preferences window ("Change Default non-Movie Cue Duration").
    void changeDefaultNonMovieCueDuration();
    void undoChangeDefaultNonMovieCueDuration(double seconds);
    // Stores the duration, at least one frame of the clock's format (NaN and negatives too),
    // and shows it in the field.
    void setDefaultNonMovieCueDuration(double seconds);
    // The field's address, undoable ("Change Default Browser Source URL").
    void changeDefaultBrowserSourceURL();
    void undoChangeDefaultBrowserSourceURL(const QString& url);
    void changeJumpBehaviour();
    void changePanicBehaviour();
    void changeDefaultCueViewStates();
    void changeAutoStart();
    void changeAutoFullscreen();
    // Stores the popup's tag, takes its low byte and posts "KavioDeinterlaceStateChanged".
    void changeRenderingDeinterlaceMode();
    // The View menu's display toggles: each flips its user default.
    void toggleTimeDisplay();
    void toggleTRTDisplay();
    void toggleCueAutoScroll();
    void toggleCueTimeOverlay();
    void toggleSubtitlesDisplay();
    void toggleRenderingFPSDisplay();
    // Whether a menu item of that action is enabled now, and its title (validateMenuAction on
    // the controller's state).
    KavioMenuValidation validateUserInterfaceItem(KavioMenuAction action) const;
    KavioMenuState menuState() const;

    // --- Playlist settings (KavioVideoItemManager+Settings.cpp; main thread) --------------------
    // The preferences window in front on its playlist pane, showing the clock's format and
    // offset (refreshStartTimeAndFPS).
    void editPlaylistSettings();
    // The frame-rate popup and the start-time field show the clock's format and offset.
    void refreshStartTimeAndFPS();
    // The start-time field's text as the clock's offset (undoable, "Change Playlist Start
    // Time"): a text that is not a timecode is refused and the field shows the offset again; the
    // same offset registers nothing; another rewinds and moves every cue time.
    void changeStartTime();
    void undoApplyStartTime(const QString& smpte);
    // The popup's format (at most 3), applied with playback stopped and restarted around it;
    // the cue times follow the new rate (undoable, "Change Playlist Frame rate").
    void changeFramerate();
    void undoApplyFramerate(std::int32_t format);
    // Post the default durations to the cues and store the popups' choices.
    void changeDefaultFadeDuration();
    void changeDefaultTransition();
    void changeDefaultTransitionDuration();
    // validateTransport (declared above): the transport controls follow the list
    // (transportControlsForState); nothing while a project loads; from another thread it runs
    // synchronously on the main queue.

    // --- Scalar settings ---------------------------------------------------------------------------
    KAVIO_ATOMIC_PROPERTY(std::int64_t, playbackMode, setPlaybackMode, 0)
    KAVIO_ATOMIC_PROPERTY(std::int32_t, jumpBehaviour, setJumpBehaviour, 1)
    KAVIO_ATOMIC_PROPERTY(std::int32_t, panicBehaviour, setPanicBehaviour, 10)
    KAVIO_ATOMIC_PROPERTY(std::int32_t, defaultCueViewState, setDefaultCueViewState, 10)
    KAVIO_ATOMIC_PROPERTY(double, defaultNonMovieCueDuration, storeDefaultNonMovieCueDuration, 2.0)
    KAVIO_ATOMIC_PROPERTY(double, defaultTransitionDuration, setDefaultTransitionDuration, 0.0)
    KAVIO_ATOMIC_PROPERTY(std::uint64_t, maxRenderSize, setMaxRenderSize, 16384)
    // The low byte of the deinterlace popup's tag; non-zero deinterlaces.
    KAVIO_ATOMIC_PROPERTY(long, deinterlaceMode, setDeinterlaceMode, 0)

    // --- Flags ----------------------------------------------------------------------------------
    KAVIO_ATOMIC_PROPERTY(bool, isLoadingProject, setIsLoadingProject, false)
    KAVIO_ATOMIC_PROPERTY(bool, isDroppingInMultipleFiles, setIsDroppingInMultipleFiles, false)
    KAVIO_ATOMIC_PROPERTY(bool, isPlaying, setIsPlaying, false)
    KAVIO_ATOMIC_PROPERTY(bool, isTranscoding, setIsTranscoding, false)
    KAVIO_ATOMIC_PROPERTY(bool, undoGroupingStarted, setUndoGroupingStarted, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldFadeIn, setShouldFadeIn, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldFadeOut, setShouldFadeOut, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldPanic, setShouldPanic, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldProcessPanicBehaviour, setShouldProcessPanicBehaviour, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldRestartClockByLoop, setShouldRestartClockByLoop, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldTriggerNextItem, setShouldTriggerNextItem, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldLoadNextCueByATEM, setShouldLoadNextCueByATEM, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldRewindCueByATEM, setShouldRewindCueByATEM, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldLoadNextCueByNDI, setShouldLoadNextCueByNDI, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldRewindCueByNDI, setShouldRewindCueByNDI, false)
    KAVIO_ATOMIC_PROPERTY(bool, isProcessingGlobalTransition, setIsProcessingGlobalTransition, false)
    KAVIO_ATOMIC_PROPERTY(bool, willProcessingGlobalTransition, setWillProcessingGlobalTransition, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldStartClockAfterStartTimeHasBeenSet, setShouldStartClockAfterStartTimeHasBeenSet, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldStartPlaybackAfterStartTimeHasBeenSet, setShouldStartPlaybackAfterStartTimeHasBeenSet, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldStartWhenTransitionStarts, setShouldStartWhenTransitionStarts, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldStopAfterTransitionStops, setShouldStopAfterTransitionStops, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldSkipRenderingBecauseOfProcessingJump, setShouldSkipRenderingBecauseOfProcessingJump, false)
    KAVIO_ATOMIC_PROPERTY(bool, shouldSkipIncreaseTimeBecauseOfFirstFrame, setShouldSkipIncreaseTimeBecauseOfFirstFrame, false)
    KAVIO_ATOMIC_PROPERTY(bool, isRendering, setIsRendering, false)
    KAVIO_ATOMIC_PROPERTY(bool, seekPerformedByGoto, setSeekPerformedByGoto, false)
    KAVIO_ATOMIC_PROPERTY(bool, seekPerformedByFrameSteps, setSeekPerformedByFrameSteps, false)

public:
    // --- Private state other concerns use (any thread) --------------------------------------------
    bool canJump() const { return canjump_.load(); }
    std::uint64_t lastExpandIndex() const { return lastexpandindex_.load(); }

protected:
    // A jump brackets itself with this: while it is set, the controller's startClock is refused.
    void setIsProcessingJump(bool processing) { isprocessingjump_ = processing; }
    explicit KavioVideoItemManager(UserDefaults& defaults, std::shared_ptr<QVTClockTimeSource> clockTimeSource = nullptr);

private:
    void finishInit();
    // The tick's steps on the SMPTE time `time` (see processOnCurrentClockTime).
    void processTick(const QString& time);
    // At a cue's end: the next cue becomes the selection after the stop when nothing, or only
    // the current cue, is selected.
    void chooseItemToSelectAfterStop(const std::shared_ptr<KavioVideoItem>& current);
    // A panic with this behaviour is being processed.
    bool isProcessingPanicBehaviour(std::int32_t behaviour) const;
    // Runs `body` on the items queue: inline when already there, else synchronously, on the
    // caller's thread while the queue is idle (the main thread never waits for the queue's
    // thread to be scheduled). The clock thread runs it inline, on the list's current snapshot,
    // and makes no std::function.
    template <typename Body>
    void onItemsQueue(Body&& body) const
    {
        if (runsItemsWorkInline())
            body();
        else
            syncOnItemsQueue(std::forward<Body>(body));
    }
    bool runsItemsWorkInline() const;
    void syncOnItemsQueue(const std::function<void()>& body) const;
    void handleItemsUpdated(int scrollOption, bool itemsChanged,
                            const std::shared_ptr<KavioVideoItem>& unchangedThrough = nullptr);
    // Start frame of the cue after `item`: its end frame + 1, less its transition.
    std::int64_t nextStartFrameAfter(const KavioVideoItem& item) const;
    void rebuildItemTimesAfter(const std::shared_ptr<KavioVideoItem>& item, bool transitioning);
    void setMaxClockToLastItemEnd() const;
    void markProjectChangedForTRT() const;
    void postSelectionChanged() const;
    // Deselects all, selects the cue alone, redraws it and makes it the anchor.
    void selectAsAnchor(const std::shared_ptr<KavioVideoItem>& item);
    void stepSelection(bool forward);
    // Clears every cue's selection and posts "DeselectAllItems" for the rows.
    void deselectAllItems();
    // What a new cue's selection clears first: every cue's, or in a project's load the cue the
    // load selected before (the only one selected), each record thus costing the same however
    // long the list has grown.
    void deselectBeforeSelecting();
    // Off the main thread: posts `call` there (for this controller, while it lives) and answers
    // true; on the main thread answers false and the caller goes on.
    bool repostToMain(std::function<void(KavioVideoItemManager&)> call);
    // The cues whose selection is `selected`, in list order, gathered on the items queue.
    KavioVideoItemList itemsWithSelection(bool selected) const;
    void setSelectionInPositionRange(std::uint64_t location, std::uint64_t length, bool selected);
    // On the main queue: the current row's state view to its origin, the next row's hidden there.
    void resetStateViews(const std::shared_ptr<KavioVideoItem>& current, bool updateNextMeter);
    // The current cue's controls: waveform, goto buttons, throttlers, deck A's channel mapping.
    void updateControlsForCurrentItem(const std::shared_ptr<KavioVideoItem>& item);
    // Reads a colour default of 32 bytes; writes `fallback` when it is absent or malformed.
    QByteArray colorDefault(const QString& key, const QByteArray& fallback) const;

    // Jumps, transport and seeking.
    // Runs `then` once no render pass can see the current cue change: at once on the calling
    // thread when no pass runs, else on the clock thread, sent there by the render thread at
    // the end of the pass. Nobody waits: the render thread never blocks and the clock never
    // sleeps for a pass. Kept in place: the clock thread's jump allocates nothing for it.
    using PassCompletion = InlineFunction<void(), 64>;
    void afterRenderPass(PassCompletion then);
    void performJump(const std::shared_ptr<KavioVideoItem>& item, bool isRewind, bool wasPlaying);
    // The jump's second half, between two render passes. A closed target opens first: the
    // jump completes (and settles) once its picture is there, the old cue showing meanwhile.
    void completeJump(const std::shared_ptr<KavioVideoItem>& item, bool startClockAfter);
    // A jump or crossover begins / has ended (any thread): the ending runs the tasks waiting for
    // it on the main queue (performWhenJumpSettled).
    // A cut's beginning also notes the clip and time it leaves: until it settles, HyperDeck's
    // transport info reports those, never the new time with the old clip. A crossover, once
    // begun, reports its incoming clip and the clock's time until it settles.
    void jumpBegins();
    bool reportsClipBeforeJump() const;
    void jumpSettled();
    void runJumpSettledTasks();
    void gotoWithTimecodeNow(const QString& timecode);
    // An MMC or MSC command from the clock's command path (the MIDI input's thread): on the
    // ordered path through machineCommands_, its GO on a cue as a jump, its play or stop as a
    // play state, so that they fold with the commands around them as every surface's do.
    void performMachineCommand(QVTMachineCommand command);
    // A transport command waiting its turn.
    struct TransportCommand {
        enum class Kind { Action, Jump, PlayState, Answer };
        Kind kind = Kind::Action;
        std::function<void()> run;  // the command as it is (a jump's when it has no target)
        TransportJumpTarget target;  // a jump's
        bool plays = false;          // a jump that is a GO; a play, not a stop
        bool fromAnywhere = false;   // a jump whose target does not depend on where it starts
        // A jump's: the targets of the jumps it replaced as they arrived, newest last, asked in
        // turn when its own names no cue (at most kReplacedTargets).
        std::vector<TransportJumpTarget> replaced;
        std::function<void(bool inEffect)> answer;  // an answer's
        // The arrival numbers of the commands it stands for (an answer: those since the answer
        // before it); first > last: none.
        std::uint64_t firstArrival = 0, lastArrival = 0;
    };
    static constexpr std::size_t kReplacedTargets = 8;
    void queueTransportCommand(TransportCommand command);
    // Folds `command` into the command waiting last when that one is of a kind it replaces;
    // false when there is none.
    bool foldTransportCommand(TransportCommand& command);
    // The answer run, told whether the commands it covers are in effect.
    void runTransportAnswer(const TransportCommand& answer);
    // A stop, or a jump that stands by, on the ordered path: a restart pending for a locate or
    // jump under way is cancelled. Main thread.
    // Answers whether the clock runs, started before the cancellation.
    bool cancelPendingRestart();
    // A stop's: also a Play button still showing stopped while the clock runs is shown playing,
    // so that the surface's stop acts on what runs. Answers whether the clock runs.
    bool stopCancelsPendingRestart();
    void runTransportCommands();
    // The command at the front with the jumps, plays and stops in a row after it that it stands
    // for; the answers among them go back to the front, after it.
    TransportCommand takeTransportCommand();
    void transportCommandInEffect(std::uint64_t serial);
    // A crossover is in effect once it has begun (the clip it goes to is the one reported): the
    // answers waiting behind the command that began it go then, while later commands wait for
    // its end. Main thread.
    void answerWhileCrossingOver();
    // Runs `then` on the main thread once no jump is under way, the current cue's picture is
    // open, its seek has landed and the clock thread has carried out what was asked of it before.
    void performWhenTransportSettled(std::function<void()> then);
    // The crossover from its target's transition on, its picture there.
    void beginTransitionToItem(const std::shared_ptr<KavioVideoItem>& item, bool startPlaying);
    // The crossover's second half, between two render passes; `startPlaying`: the jump asked
    // for playback from the crossover's start (shouldStartWhenTransitionStarts when it began).
    void continueTransitionToItem(const std::shared_ptr<KavioVideoItem>& item,
                                  const std::shared_ptr<KavioVideoItem>& current, bool startPlaying);
    bool shouldCrossOverTo(const std::shared_ptr<KavioVideoItem>& item) const;
    // On the clock thread: the clock onto the time of a crossover's target that plays already,
    // whose start lies at `targetStart`, when they are more than a frame apart.
    void placeClockOnPlayingTarget(const KavioVideoItem& target, double targetStart);
    void startTransitionBody(const std::shared_ptr<KavioVideoItem>& item, bool startPlayers, bool pressPlay);
    void finishTransition(const std::shared_ptr<KavioVideoItem>& outgoing, const std::shared_ptr<KavioVideoItem>& incoming);
    bool globalTransitionIsOn() const;
    // The play button set without feedback, then the application controller's play toggle.
    void pressPlayButton(int state, std::function<void()> completed);
    // One step of the master fade (direction -1 out, +1 in) at the pass's time, applied on the
    // main queue; answers whether it takes the fader to its end, which ends the fade. Render thread.
    bool stepMasterFade(float direction, double time);
    void endPanic();
    void finishFrameStep(const std::shared_ptr<KavioVideoItem>& item, int step);
    // The inspector's shared tail of an in/out change on the current cue.
    void handleInOutChangeOnItem(const std::shared_ptr<KavioVideoItem>& item);

    UserDefaults& defaults_;
    KavioVideoItemManagerOutlets outlets_;
    std::weak_ptr<AppDelegateInterface> delegate_;

    // Owned. items_ is replaced on the items queue only; the clock outlives every thread but its own.
    KavioSnapshotCell<KavioVideoItemListSnapshot> items_{std::make_shared<const KavioVideoItemList>()};
    std::shared_ptr<QVTClock> masterClock_;
    KavioSnapshotCell<std::shared_ptr<KavioRenderClock>> renderClock_;
    std::unique_ptr<DispatchQueue> itemsQeue_;
    std::unique_ptr<DispatchQueue> pixelbufferrenderingqueue_;
    std::unique_ptr<QVTOSCMessage> trtmsg_, selectedcuenamemsg_, selectedcueidmsg_, pongmsg_;
    std::atomic<QVTOSCQueryServer*> oscQueryServer_{nullptr};
    // The prepared messages are shared: one feedback run at a time.
    std::recursive_mutex feedbackMutex_;
    KavioSnapshotCell<QString> defaultBrowserSourceURL_;

    // The current cue: written by setCurrentItem on any thread, read anywhere. The anchor: main thread.
    KavioSnapshotCell<std::weak_ptr<KavioVideoItem>> currentItem_;
    std::weak_ptr<KavioVideoItem> lastClickedItem_;
    // The cue the last pass composed (textureName shows its layer). Render thread only.
    std::weak_ptr<KavioVideoItem> lastrendereditem_;
    // The last picture a cue's own layer showed, and whether the current cue is a movie that has
    // drawn none yet: its first frame can come a pass after it became current (a follow-on), and
    // the outputs keep the picture before meanwhile rather than go black. Render thread only.
    std::shared_ptr<GpuTexture> lastLayerPicture_;
    bool awaitsFirstLayerPicture_ = false;
    std::atomic<std::uint64_t> lastexpandindex_{0};
    std::atomic<std::uint64_t> newcueindex_{1};
    std::atomic<bool> canjump_{false};
    std::atomic<bool> openPlayersUpdatePending_{false};
    // When the last jump settled (steady clock). For a moment after it the new current cue
    // starts alone: opening another cue (updateOpenPlayers) or rewinding the closed ones
    // (completeJump) holds the main thread, which the GO's first picture would wait behind.
    std::atomic<std::int64_t> lastJumpSettledNs_{0};
    static constexpr std::chrono::milliseconds kAfterJumpTheCurrentCueStartsAlone{250};
    // Cuts completed so far: the closed movies a cut leaves for later carry its number.
    std::atomic<std::uint64_t> cutsCompleted_{0};
    // A jump is under way while fewer have settled than begun. The tasks waiting for its end:
    // main thread only.
    std::atomic<std::uint64_t> jumpsBegun_{0}, jumpsSettled_{0};
    std::atomic<std::uint64_t> clipBeforeJump_{0};  // 1-based index; 0: none
    std::atomic<double> timeBeforeJump_{0.0};
    // The jump under way is a crossover that has begun (its clock already runs the new clip's
    // time); cleared when the next jump begins.
    std::atomic<bool> jumpIsBegunCrossover_{false};
    std::vector<std::function<void()>> jumpSettledTasks_;
    // The transport commands waiting their turn, and the one being applied (main thread).
    std::deque<TransportCommand> transportCommands_;
    std::size_t queuedTransportCommands_ = 0;  // of transportCommands_, those that are no answer
    std::size_t answersAfterLastCommand_ = 0;  // at the back of transportCommands_, as they were queued
    bool refusingTransportCommands_ = false;
    // Arrival numbers (main thread): of the last command come, of the last one an answer covers,
    // the first and last of the command in flight, and the ranges of those that failed (refused,
    // or not in effect in time) that an answer not yet run may cover.
    std::uint64_t transportArrivals_ = 0, arrivalsAnswered_ = 0;
    std::uint64_t inFlightFirstArrival_ = 0, inFlightLastArrival_ = 0;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> failedArrivals_;
    void transportCommandsFailed(std::uint64_t first, std::uint64_t last);
    // Runs `jump` (a jump of the command in flight to `target`) now, once a jump under way has
    // settled, or fails the command when the show cannot go to `target`. Main thread.
    void jumpWhenItCan(const std::shared_ptr<KavioVideoItem>& target, std::function<void()> jump);
    // The clock's start ticket (QVTClock::startTicket) read when the armed start was asked for.
    std::atomic<std::uint64_t> armedStartTicket_{0};
    void armClockStart(std::uint64_t ticket);
    void startClockWithTicket(std::uint64_t ticket);
    // Crossovers begun, and the one a stop asked to end at the next render pass (its number; 0
    // for none, and for a crossover set up other than by beginTransitionToItem). A stop while a
    // crossover waits for its cue's picture asks for that one, the next to begin; one that never
    // began is forgotten when the stop is applied.
    std::atomic<std::uint64_t> crossoversBegun_{0};
    std::atomic<std::uint64_t> crossoverToEnd_{0};
    std::atomic<bool> crossoverAwaitsPicture_{false};
    MainPostLimit linkCommands_{"network link commands"};
    MainPostLimit machineCommands_{"MIDI machine commands"};
    bool crossoverBeforeTransportCommand_ = false;  // one was under way when the command in flight was applied
    std::uint64_t transportCommandSerial_ = 0;
    bool transportCommandInFlight_ = false;
    bool applyingTransportCommand_ = false;
    bool runningTransportCommands_ = false;
    // What the next clock stop belongs to, and what the last frame showed (clock control, jumps,
    // transport, composition). Any thread.
    std::atomic<bool> isprocessingrewind_{false}, isprocessingtemporarystop_{false};
    std::atomic<bool> isprocessingjump_{false}, isprocessingtransitionfallback_{false};
    std::atomic<bool> renderedglobaltransition_{false}, renderedcuetransition_{false};
    std::atomic<bool> cachedwasplaying_{false}, cachedhandledraggingmarker_{false};
    std::atomic<double> temprendertime_{0.0};
    // The interface's redraw after a rendered frame: one task waits on the main queue at a time,
    // reading the newest frame's values, so a busy main thread gathers one, not one a frame.
    std::atomic<bool> frameRedrawPosted_{false};
    std::atomic<bool> frameRedrawMixing_{false};
    std::atomic<std::int64_t> frameRedrawMarkerTime_{0};
    // The cue to select once the clock has stopped: chosen by the tick, taken by the stop's
    // handling (clock thread) and by jumps. Any thread.
    KavioSnapshotCell<std::shared_ptr<KavioVideoItem>> itemToSelectAfterStop_;
    std::atomic<bool> displayTimeLeft_{false};
    // A throw out of the tick, and ticks past the maximum, are logged once until a tick runs
    // through again.
    std::atomic<bool> tickfaultlogged_{false}, timeoverlogged_{false};
    // The tick of the current cue's end frame ran its end (the clock's ticks; cleared by each
    // tick within the show): past the show's end, a last cue whose end went unhandled ends it.
    std::atomic<bool> endFrameHandled_{false};
    // The tick's time after a restart by loop, written into room made here: the clock thread
    // builds no string. Tick thread only.
    QString restartTickTime_ = [] {
        QString room;
        room.reserve(32);  // past the longest time text ("-hhhh:mm:ss:ff")
        return room;
    }();
    // A running project load (project loading). Main thread.
    std::uint64_t waitforitemstobeready_ = 0, waitforitemstobeready_loadedalready_ = 0;
    std::uint64_t waitforitemstobeready_currentbatch_ = 0, waitforitemstobeready_messagesperitem_ = 0;
    QStringList sortedkeysforloading_;
    QVariantMap dataforloading_;
    std::function<void()> loadingcompletedblock_;
    bool loadingRunning_ = false, loadingRestores_ = false, loadingCreating_ = false;
    std::uint64_t loadingNextKey_ = 0;
    // The running batch's entries that made no cue so far.
    std::uint64_t loadingBatchSkipped_ = 0;
    // The lowest place a cue was put at since the list was last rebuilt: the cues before it
    // kept their places, links and times (a drop puts the batches in the middle of the list).
    std::uint64_t loadingBatchFrom_ = 0;
    std::vector<std::weak_ptr<KavioVideoItem>> loadingPending_;  // created by the running batch
    // The load's cues made since the list was last rebuilt, with the places they were put at,
    // not yet in the list: they join it together as it is next rebuilt (publishLoadingCues), the
    // listed cues from their places on moving down, as a list published per cue was copied whole
    // for each. The cue the load selected last, which the next record's cue deselects
    // alone (a project's load starts from an empty list, so no other cue is selected). Main thread.
    std::vector<std::pair<std::shared_ptr<KavioVideoItem>, std::uint64_t>> loadingMade_;
    std::weak_ptr<KavioVideoItem> loadingSelected_;
    void publishLoadingCues();
    // Asks the cues of `list` from `first` on for their thumbnails, a slice per turn of the main
    // thread: asking thousands in one turn held the window.
    void generateThumbnailsFrom(KavioVideoItemListSnapshot list, std::size_t first);
    // The places the load's records ask for, worked out aside: until the last batch ends the
    // cues stand in the order made (records sharing one place would otherwise renumber every
    // cue made so far for each new one). The cues in the order the places know them: the
    // list's own at the load's start first. Main thread.
    KavioLoadingPlaces loadingPlaces_;
    std::vector<std::weak_ptr<KavioVideoItem>> loadingCues_;
    // Moves the cues other than `cue` from `index` on down by one.
    void makeRoomAtIndex(const std::shared_ptr<KavioVideoItem>& cue, std::uint64_t index);
    // Gives the load's cues the places their records asked for; answers whether one moved.
    bool giveLoadingPlaces();
    // The movie files of the running load, read ahead off the main thread: the file each key
    // loads (empty: none), the files not read yet, and what was read; loadingGeneration_ tells
    // a late answer from an earlier load. The batch from loadingNextKey_ waits (loadingBatchWaits_)
    // until its files are read and the GPU's device, which its cues draw with, is made
    // (loadingAwaitsDevice_: made meanwhile without holding the window). Main thread.
    std::unique_ptr<KavioMovieProber> movieProber_;
    std::vector<QString> loadingProbePaths_;
    QSet<QString> loadingProbesOut_;
    QHash<QString, std::shared_ptr<const KavioMovieProbe>> loadingProbes_;
    bool loadingBatchWaits_ = false, loadingAwaitsDevice_ = false;
    std::uint64_t loadingGeneration_ = 0, loadingDeviceObserver_ = 0;
    // Reads ahead the movie files of the load's keys; the answers start the batch that waits.
    void probeLoadingMovies();
    void movieProbed(const QString& path, std::shared_ptr<const KavioMovieProbe> probe);
    // Has the GPU's device made unless it is; its announcement starts the batch that waits.
    void prepareLoadingDevice();
    void startWaitingLoadingBatch();
    // Whether the GPU's device is made and the files of the batch from key `first` are all read.
    bool loadingBatchCanStart(std::uint64_t first) const;
    // The loading sheet, also shown while cues are removed.
    KavioProgressSheet loadingSheet_;
    std::uint64_t loadingObserver_ = 0;
    // Batches the running load has started (tests read the first key of each).
    std::vector<std::uint64_t> loadingBatchStarts_;
    // Observes "KavioItemBecameReady" with `handler`, run from the main queue (never inside the
    // post: a cue posts while it is being made) while this controller lives.
    std::uint64_t observeReadiness(void (KavioVideoItemManager::*handler)());
    // The replaced current cue's readiness messages still awaited (replacement). Main thread.
    OpenPanel openPanel_;
    // Conversion jobs and their sheet. Main thread.
    QVTTranscoderFactory transcoderFactory_;
    std::vector<std::shared_ptr<QVTTranscoderInterface>> transcodeData_;
    QPointer<QDialog> convertWindow_;
    QTableWidget* convertTableView_ = nullptr;   // inside convertWindow_
    QPushButton* convertCancelButton_ = nullptr;  // inside convertWindow_
    void reloadConversionTable();
    std::shared_ptr<QVTTranscoderInterface> makeTranscodeJob(QVTTranscoderRequest request);
    // Lists the jobs, shows the sheet and starts each job with `start`.
    void runConversionJobs(const std::vector<std::shared_ptr<QVTTranscoderInterface>>& jobs,
                           const std::function<void(QVTTranscoderInterface&)>& start);
    QStringList runOpenPanel(bool multiple, const QString& title = QString(), const QString& folder = QString()) const;
    std::uint64_t replacewaiting_ = 0;
    std::uint64_t replaceObserver_ = 0;
    void offerToRelinkFromFolder(const QString& folder);
    void finishReplacingItem(const std::shared_ptr<KavioVideoItem>& item, const std::shared_ptr<KavioVideoItem>& cue,
                             bool keepTiming);
    void handleItemsStatusChangeOnReplace();
    // Opens the cue list's undo group unless one is open; answers whether it did. The end names
    // the step and closes a group this call opened (editing).
    bool beginEditGroup();
    void endEditGroup(bool opened, const QString& actionName);
    // Project loading's steps (KavioVideoItemManager+Archive.cpp).
    void processLoadingCuesFromNumber(std::uint64_t first);
    // Makes the running batch's cues from key `next` on in turns of the main queue, as many per
    // turn as its time allows (at least one), then ends the batch in a turn of its own.
    void makeLoadingCuesFrom(std::uint64_t next);
    // Goes on with makeLoadingCuesFrom(next), or ends the batch, in the next turn of the main
    // queue (nothing once the load was replaced).
    void makeLoadingCuesInNextTurnFrom(std::uint64_t next);
    // Makes the cue (a PDF's: the cues) of the entry at key position `position`; answers
    // whether any was made.
    bool makeLoadingEntry(std::uint64_t position);
    void finishLoadingBatch();
    void handleItemsStatusChangeOnCreatingCues();
    void completeLoading();
    void advanceLoadingProgress(std::uint64_t messages);

    std::vector<std::uint64_t> observerTokens_;  // on the clock's centre

    // Frame composition. The overlayers and the GPU manager are set on the main thread before
    // rendering; the slots are made once (appLaunched) while the render thread may run already.
    void composeFrame(double time);
    // Crosses T's source (slot A) into its destination (slot B) at progress p.
    void renderTransition(KavioMetalTransitionRendererInterface& transition, float progress, bool global);
    QVTMetalManager& metalManager() const;
    // The shared tail of the caption settings actions.
    void captionSettingsChanged();
    // The display defaults the overlays follow, cached for the render thread: read at init and
    // at every "KavioUpdateUI" (main thread).
    void readOverlayDefaults();
    // Flips one of those display defaults; the preview's overlay clears.
    void flipOverlayDefault(const char* key);
    // Registers `undo` (run on this controller while it lives) under `name` on the preferences
    // window's undo manager, when there is one.
    void registerPreferencesUndo(std::function<void(KavioVideoItemManager&)> undo, const QString& name);
    std::atomic<bool> displayCueTimeOverlay_{false}, displayRenderingFPS_{false}, displaySubtitles_{false};
    QVTMetalManager* metalManager_ = nullptr;
    std::unique_ptr<KavioOverlayer> previewoverlayer_, outputoverlayer_;
    KavioSnapshotCell<std::shared_ptr<KavioFrameSlots>> textureCache_;
    std::shared_ptr<GpuTexture> texA_, texB_;  // render thread
    bool passFailureLogged_ = false;            // render thread
    // The pass time of the master fade's last step (not a number until a fade's first step) and
    // the level its steps have taken the fader to.
    double masterFadeTime_ = std::numeric_limits<double>::quiet_NaN();  // render thread
    float masterFadeLevel_ = 1.0f;                                      // render thread
    // What hasMovingPicture saw last (render thread): the current cue, its frame (a web page's:
    // how many it had drawn), the fader, and how many more passes that draw the cue's frame
    // render after the last change.
    // The frame is held weakly: a frame that went is a change, and its address, reused by a
    // newer one, can't pass for it.
    std::weak_ptr<KavioVideoItem> movingItem_;
    std::weak_ptr<const VideoFrame> movingFrame_;
    double movingTime_ = 0.0;
    std::uint64_t movingPageFrames_ = 0;
    float movingFader_ = 1.0f;
    int settleFrames_ = 0;
    KavioSnapshotCell<std::weak_ptr<KavioMetalTransitionRendererInterface>> currentTransition_;
};

#undef KAVIO_ATOMIC_PROPERTY

template <typename Manager>
std::shared_ptr<Manager> KavioVideoItemManager::init(UserDefaults& defaults,
                                                     std::shared_ptr<QVTClockTimeSource> clockTimeSource)
{
    std::shared_ptr<Manager> manager(new Manager(defaults, std::move(clockTimeSource)));
    manager->finishInit();
    return manager;
}
