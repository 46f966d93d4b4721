#include "Controller/KavioVideoItemManager.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioCuePasteboard.h"
#include "Controller/KavioMovieProber.h"
#include "Cue/KavioVideoItem.h"
#include "Rendering/KavioOverlayer.h"
#include "Rendering/QVTMetalManager.h"
#include "Interfaces/QVTMTKViewInterface.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Interfaces/KavioItemsViewInterface.h"
#include "Interfaces/KavioWaveformManagerInterface.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "StillImage.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <QClipboard>
#include <QDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProgressBar>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

constexpr std::uint64_t kLoadingBatchSize = 10;
// The cues of a batch made in one turn of the main thread: the next is made in the same turn
// only while the turn is younger than this, so the window paints and answers in between.
constexpr std::chrono::milliseconds kLoadingTurnBudget{10};
// Files read side by side while a show loads: enough to keep ahead of the cues being made,
// few enough to leave the other cores to the interface and the outputs.
constexpr int kMovieProbeThreads = 3;
// The cues asked for their thumbnails in one turn of the main thread once a show is loaded.
constexpr std::size_t kThumbnailRequestSlice = 100;
// Readiness of a movie that fails posts nothing: the load also looks again this often.
constexpr double kLoadingRecheckSeconds = 0.1;
const QString kPDFPageKey = QStringLiteral("KavioItemPDFPageKey");

// A cue of the running batch is done once it can report nothing more: ready, missing, or not a
// movie (every other kind is complete when its creation returns).
bool isSettled(const KavioVideoItem& cue)
{
    return cue.isReady() || cue.isMissing() || cue.mediaType() != KavioMediaTypeMovie;
}

}  // namespace

// --- The archive ----------------------------------------------------------------------------------

QVariantMap KavioVideoItemManager::saveData() const
{
    KavioVideoItemListSnapshot snapshot;
    onItemsQueue([&] { snapshot = items_.load(); });
    QVariantMap data;
    for (const auto& cue : *snapshot)
        data.insert(QString::number(data.size() + 1), cue->archiveRecord());
    return data;
}

// --- Loading --------------------------------------------------------------------------------------

QDialog* KavioVideoItemManager::loadingWindow() const
{
    return loadingSheet_.window.data();
}

bool KavioVideoItemManager::loadWithData(const QVariant& archive, bool restoreCues, std::function<void()> completed)
{
    if (archive.typeId() != QMetaType::QVariantMap) {
        if (archive.isValid())
            KLOG_WARN("playlist archive is not a dictionary; nothing loaded");
        return false;
    }
    if (loadingRunning_) {
        KLOG_WARN("a playlist is loading already; the new load is refused");
        return false;
    }
    const QVariantMap data = archive.toMap();
    loadingRunning_ = true;
    loadingRestores_ = restoreCues;
    waitforitemstobeready_messagesperitem_ = restoreCues ? 2 : 1;

    // Keys in numeric order; a key that is no number is no position.
    QStringList keys;
    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        bool numeric = false;
        it.key().toULongLong(&numeric);
        if (numeric)
            keys << it.key();
        else
            KLOG_WARN("playlist entry under key \"{}\" skipped: not a position", it.key().toStdString());
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const QString& a, const QString& b) { return a.toULongLong() < b.toULongLong(); });

    const std::uint64_t expected = std::uint64_t(keys.size()) * waitforitemstobeready_messagesperitem_;
    loadingSheet_.open(outlets_.window, QStringLiteral("Loading cues…"), int(expected));

    setShouldRestartClockByLoop(false);
    waitforitemstobeready_ = expected;
    waitforitemstobeready_loadedalready_ = 0;
    waitforitemstobeready_currentbatch_ = 0;
    loadingNextKey_ = 0;
    loadingPending_.clear();
    const auto list = items();
    loadingPlaces_.begin(list->size());
    loadingCues_.assign(list->begin(), list->end());
    loadingBatchStarts_.clear();
    loadingBatchFrom_ = std::numeric_limits<std::uint64_t>::max();
    KLOG_INFO("waiting for {} items to be ready...", keys.size());
    loadingSelected_.reset();
    loadingObserver_ = observeReadiness(&KavioVideoItemManager::handleItemsStatusChangeOnCreatingCues);
    loadingcompletedblock_ = std::move(completed);
    sortedkeysforloading_ = keys;
    dataforloading_ = data;
    probeLoadingMovies();
    prepareLoadingDevice();

    if (keys.isEmpty())
        completeLoading();
    else
        processLoadingCuesFromNumber(0);
    return true;
}

std::uint64_t KavioVideoItemManager::observeReadiness(void (KavioVideoItemManager::*handler)())
{
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    return NotificationCenter::defaultCenter().addObserver(
        this, kKavioItemBecameReadyNotification, nullptr,
        [weakSelf, handler](const Notification&) {
            if (const auto self = weakSelf.lock())
                (self.get()->*handler)();
        },
        &DispatchQueue::main());
}

void KavioVideoItemManager::probeLoadingMovies()
{
    ++loadingGeneration_;
    loadingProbePaths_.clear();
    loadingProbesOut_.clear();
    loadingProbes_.clear();
    loadingBatchWaits_ = false;
    if (!movieProber_)
        movieProber_ = std::make_unique<KavioMovieProber>(kMovieProbeThreads);
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    for (const QString& key : std::as_const(sortedkeysforloading_)) {
        const QVariantMap entry = dataforloading_.value(key).toMap();
        const QVariant mediaPath = entry.value(QStringLiteral("mediaPath"));
        // An entry that is not restored is a path only (a movie's record plays no part).
        const QString path = mediaPath.typeId() == QMetaType::QString
                                 ? moviePathForEntry(mediaPath.toString(), loadingRestores_ ? entry : QVariantMap())
                                 : QString();
        loadingProbePaths_.push_back(path);
        if (path.isEmpty() || loadingProbesOut_.contains(path))
            continue;
        loadingProbesOut_.insert(path);
        movieProber_->probe(path, [weakSelf, generation = loadingGeneration_](const QString& file, KavioMovieProbe probe) {
            const auto self = weakSelf.lock();
            if (self && self->loadingGeneration_ == generation)
                self->movieProbed(file, std::make_shared<const KavioMovieProbe>(std::move(probe)));
        });
    }
}

void KavioVideoItemManager::movieProbed(const QString& path, std::shared_ptr<const KavioMovieProbe> probe)
{
    loadingProbesOut_.remove(path);
    loadingProbes_.insert(path, std::move(probe));
    startWaitingLoadingBatch();
}

void KavioVideoItemManager::prepareLoadingDevice()
{
    QVTMetalManager& gpu = metalManager();
    loadingAwaitsDevice_ = gpu.prepareDevice();
    if (!loadingAwaitsDevice_ || loadingDeviceObserver_)
        return;
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    loadingDeviceObserver_ = NotificationCenter::defaultCenter().addObserver(
        this, kKavioMetalDeviceReadyNotification, &gpu,
        [weakSelf](const Notification&) {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            NotificationCenter::defaultCenter().removeObserver(std::exchange(self->loadingDeviceObserver_, 0));
            self->loadingAwaitsDevice_ = false;
            self->startWaitingLoadingBatch();
        },
        &DispatchQueue::main());
}

void KavioVideoItemManager::startWaitingLoadingBatch()
{
    if (!loadingBatchWaits_ || !loadingBatchCanStart(loadingNextKey_))
        return;
    loadingBatchWaits_ = false;
    processLoadingCuesFromNumber(loadingNextKey_);
}

bool KavioVideoItemManager::loadingBatchCanStart(std::uint64_t first) const
{
    if (loadingAwaitsDevice_)
        return false;
    const std::uint64_t end = std::min<std::uint64_t>(first + kLoadingBatchSize, loadingProbePaths_.size());
    for (std::uint64_t i = first; i < end; ++i)
        if (loadingProbesOut_.contains(loadingProbePaths_[i]))
            return false;
    return true;
}

std::shared_ptr<const KavioMovieProbe> KavioVideoItemManager::probedMovie(const QString& path) const
{
    return loadingRunning_ ? loadingProbes_.value(path) : nullptr;
}

void KavioVideoItemManager::processLoadingCuesFromNumber(std::uint64_t first)
{
    // The batch's movie files are read off the main thread first, and the GPU's device is made;
    // the last of them starts it.
    if (!loadingBatchCanStart(first)) {
        loadingNextKey_ = first;
        loadingBatchWaits_ = true;
        return;
    }
    const std::uint64_t count = std::min<std::uint64_t>(kLoadingBatchSize, sortedkeysforloading_.size() - first);
    KLOG_INFO("start loading batch {} -> {} from {}", first, first + count, sortedkeysforloading_.size());
    loadingBatchStarts_.push_back(first);
    loadingBatchSkipped_ = 0;
    loadingNextKey_ = first + count;
    loadingCreating_ = true;
    // In a turn of its own: the batch may start from the turn that settled the last one.
    makeLoadingCuesInNextTurnFrom(first);
}

void KavioVideoItemManager::makeLoadingCuesInNextTurnFrom(std::uint64_t next)
{
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    DispatchQueue::main().async([weakSelf, generation = loadingGeneration_, next] {
        const auto self = weakSelf.lock();
        if (!self || self->loadingGeneration_ != generation)
            return;
        if (next < self->loadingNextKey_)
            self->makeLoadingCuesFrom(next);
        else
            self->finishLoadingBatch();
    });
}

void KavioVideoItemManager::makeLoadingCuesFrom(std::uint64_t next)
{
    // A cue takes tens of milliseconds to make (its row, its sound player, its watchers): a
    // whole batch in one turn would hold the window for a good part of a second.
    const auto turnStart = std::chrono::steady_clock::now();
    do {
        if (!makeLoadingEntry(next))
            ++loadingBatchSkipped_;
        ++next;
    } while (next < loadingNextKey_ && std::chrono::steady_clock::now() - turnStart < kLoadingTurnBudget);
    makeLoadingCuesInNextTurnFrom(next);
}

bool KavioVideoItemManager::makeLoadingEntry(std::uint64_t position)
{
    const QString& key = sortedkeysforloading_.at(qsizetype(position));
    KLOG_VERBOSE("currentkey: {}", key.toStdString());
    const QVariant entry = dataforloading_.value(key);
    const QVariant mediaPath = entry.toMap().value(QStringLiteral("mediaPath"));
    if (entry.typeId() != QMetaType::QVariantMap || mediaPath.typeId() != QMetaType::QString ||
        mediaPath.toString().isEmpty()) {
        KLOG_WARN("playlist entry {} skipped: not a record with a media path", key.toStdString());
        return false;
    }
    const QString path = mediaPath.toString();
    std::vector<std::shared_ptr<KavioVideoItem>> made;
    if (loadingRestores_) {
        made.push_back(createItemWithPath(path, entry.toMap()));
    } else if (QFileInfo(path).suffix().toLower() == QLatin1String("pdf")) {
        const std::uint64_t pages = StillImage::pdfPageCount(path);
        if (pages == 0)
            KLOG_WARN("PDF not loaded, it does not open or has no pages: {}", path.toStdString());
        // Every page is a cue of its own and is waited for; the next entry follows the last page.
        if (pages > 1) {
            waitforitemstobeready_ += (pages - 1) * waitforitemstobeready_messagesperitem_;
            if (QProgressBar* bar = loadingSheet_.bar)
                bar->setMaximum(bar->maximum() + int((pages - 1) * waitforitemstobeready_messagesperitem_));
        }
        // Each creation rebuilds the list, which points the next index at the end: the
        // place after the cue just made is set again from the place it was given.
        for (std::uint64_t page = 1; page <= pages; ++page) {
            const std::uint64_t at = newcueindex_.load();
            made.push_back(createItemWithPath(path, QVariantMap{{kPDFPageKey, qulonglong(page)}}));
            newcueindex_ = at + 1;
        }
    } else {
        const std::uint64_t at = newcueindex_.load();
        made.push_back(createItemWithPath(path));
        newcueindex_ = at + 1;
    }
    made.erase(std::remove(made.begin(), made.end(), nullptr), made.end());
    if (made.empty())
        KLOG_WARN("playlist entry {} made no cue: {}", key.toStdString(), path.toStdString());
    for (const auto& cue : made)
        loadingPending_.push_back(cue);
    return !made.empty();
}

void KavioVideoItemManager::finishLoadingBatch()
{
    loadingCreating_ = false;
    loadingPlaces_.endBatch();
    // As the last batch ends every cue takes its place, and the whole list is ordered again.
    const bool last = loadingNextKey_ >= std::uint64_t(sortedkeysforloading_.size());
    if (last)
        publishLoadingCues();
    const bool placed = last && giveLoadingPlaces();
    // The list is rebuilt after the first batch, whenever the cues made since the last rebuild
    // are as many as the list held then, and after the last: the first rows show at once, and
    // the rebuilds, each over the whole list, add up to a few times its final length rather than
    // one for every batch (a show opening into an empty list: after the batches 1, 2, 4, 8...).
    const bool rebuild = last || loadingBatchStarts_.size() == 1 || loadingMade_.size() >= items()->size();
    // The rebuild points the next new cue at the list's end: the next batch of a drop goes on
    // where this one ended.
    const std::uint64_t next = newcueindex_.load();
    if (placed)
        handleItemsUpdated(0, true, nullptr);
    else if (rebuild && loadingBatchFrom_ != std::numeric_limits<std::uint64_t>::max())
        handleItemsUpdated(0, true, loadingBatchFrom_ > 1 ? itemWithIndex(loadingBatchFrom_ - 1) : nullptr);
    if (rebuild)
        loadingBatchFrom_ = std::numeric_limits<std::uint64_t>::max();
    if (!last)
        newcueindex_ = next;
    advanceLoadingProgress(loadingBatchSkipped_);
    // Cues that are complete at once report before any message comes.
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    DispatchQueue::main().async([weakSelf] {
        if (const auto self = weakSelf.lock())
            self->handleItemsStatusChangeOnCreatingCues();
    });
}

void KavioVideoItemManager::advanceLoadingProgress(std::uint64_t entries)
{
    const std::uint64_t messages = std::min(waitforitemstobeready_, entries * waitforitemstobeready_messagesperitem_);
    waitforitemstobeready_ -= messages;
    waitforitemstobeready_loadedalready_ += messages;
    loadingSheet_.advance(int(messages));
}

void KavioVideoItemManager::handleItemsStatusChangeOnCreatingCues()
{
    // A batch that waits starts on its own (startWaitingLoadingBatch).
    if (!loadingRunning_ || loadingCreating_ || loadingBatchWaits_)
        return;
    std::uint64_t settled = 0;
    std::erase_if(loadingPending_, [&settled](const std::weak_ptr<KavioVideoItem>& weak) {
        const auto cue = weak.lock();
        const bool done = !cue || isSettled(*cue);
        settled += done ? 1 : 0;
        return done;
    });
    advanceLoadingProgress(settled);
    if (settled)
        KLOG_VERBOSE("{} Cues left to complete...", waitforitemstobeready_ / waitforitemstobeready_messagesperitem_);
    if (!loadingPending_.empty()) {
        // A movie whose media fails reports nothing: look again shortly.
        const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
        DispatchQueue::main().asyncAfter(kLoadingRecheckSeconds, [weakSelf] {
            if (const auto self = weakSelf.lock())
                self->handleItemsStatusChangeOnCreatingCues();
        });
        return;
    }
    if (loadingNextKey_ < std::uint64_t(sortedkeysforloading_.size())) {
        waitforitemstobeready_loadedalready_ = 0;
        ++waitforitemstobeready_currentbatch_;
        processLoadingCuesFromNumber(loadingNextKey_);
        return;
    }
    completeLoading();
}

bool KavioVideoItemManager::giveLoadingPlaces()
{
    if (!loadingPlaces_.asked())
        return false;
    const std::vector<std::uint64_t> places = loadingPlaces_.places();
    KavioVideoItem::Renumbering moves;
    for (std::size_t i = 0; i < places.size(); ++i)
        if (const auto cue = loadingCues_[i].lock(); cue && cue->index() != places[i])
            moves.emplace_back(cue, places[i]);
    // Each cue moves once; a cue removed meanwhile leaves a gap the ordering closes.
    KavioVideoItem::renumber(moves);
    return !moves.empty();
}

void KavioVideoItemManager::completeLoading()
{
    sortedkeysforloading_.clear();
    loadingCues_.clear();
    dataforloading_.clear();
    ++loadingGeneration_;
    loadingProbePaths_.clear();
    loadingProbesOut_.clear();
    loadingProbes_.clear();
    waitforitemstobeready_ = 0;
    waitforitemstobeready_loadedalready_ = 0;
    waitforitemstobeready_currentbatch_ = 0;
    KLOG_INFO("all items are ready...");

    const auto list = items();
    if (const auto view = outlets_.itemsView.lock())
        view->updateHeight();
    if (std::any_of(list->begin(), list->end(), [](const auto& cue) { return cue->colorTag() != 0; }))
        NotificationCenter::defaultCenter().post(QStringLiteral("KavioColorTagsShouldToggle"), nullptr,
                                                 {{QStringLiteral("KavioColorTagsToggleDesiredState"), true}});
    loadingSheet_.close();

    if (isDroppingInMultipleFiles() && !isLoadingProject())
        for (const auto& cue : *list)
            cue->validateTransition();
    setIsDroppingInMultipleFiles(false);
    // Files dropped mid-list took the places from the drop on; the next new cue goes at the end.
    newcueindex_ = list->size() + 1;
    if (undoGroupingStarted()) {
        KLOG_INFO("close undo group...");
        if (const auto app = delegate())
            app->undoManager().endUndoGrouping();
        setUndoGroupingStarted(false);
    }
    validateTransport();
    if (list->size() == 1 && !isLoadingProject() && list->front()->nextItem() == list->front())
        list->front()->setupLoopHelper();
    NotificationCenter::defaultCenter().post(kKavioDeselectAllItemsNotification);
    setIsLoadingProject(false);
    NotificationCenter::defaultCenter().removeObserver(loadingObserver_);
    loadingObserver_ = 0;
    loadingRunning_ = false;
    if (loadingcompletedblock_)
        loadingcompletedblock_();
}

void KavioVideoItemManager::handleThingsAfterProjectDataLoaded()
{
    const auto list = items();
    generateThumbnailsFrom(list, 0);
    setShouldStartClockAfterStartTimeHasBeenSet(false);
    if (const auto view = outlets_.itemsView.lock())
        view->updateHeight();
    refreshItemsViewWithScrollOption(10);
    handleItemLoopsAfterProjectLoadOrItemsUpdated();
    NotificationCenter::defaultCenter().post(kKavioDeselectAllItemsNotification);

    const auto app = delegate();
    if (app && app->loopButton())
        shouldLoop(app->loopButton()->state() != 0);
    validateTransport();
    setClockAndItemStartTimeAfterJump();
    for (const auto& cue : *list)
        cue->validateTransition();
    for (const auto& cue : *list)
        cue->setupTransition();
    for (const auto& cue : *list)
        cue->handleBrowserSourceAfterLoading();
    updateGotoItemUIDs();
    sendCurrentCueOSCFeedback();
    NotificationCenter::defaultCenter().post(QStringLiteral("processOSCFeedback"));

    const auto current = currentItem();
    setCurrentItem(current);
    if (app)
        app->setHasUnsavedChanges(false);
    canjump_ = true;
    selectItem(current);
    if (const auto view = outlets_.mtkView.lock())
        view->viewDidResize();

    const std::int64_t mode = defaults_.integerForKey(QStringLiteral("playbackmode"));
    if (mode > 0) {
        KLOG_INFO("set timecode-slave mode on open...");
        const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
        DispatchQueue::main().async([weakSelf, mode] {
            if (const auto self = weakSelf.lock())
                self->switchSyncSourceOnOpen(mode);
        });
    }
    if (defaults_.boolForKey(QStringLiteral("autoStart")) && playbackMode() == 0) {
        KLOG_INFO("autoStart playback...");
        startPlayback();
    }
}

void KavioVideoItemManager::generateThumbnailsFrom(KavioVideoItemListSnapshot list, std::size_t first)
{
    const std::size_t end = std::min(list->size(), first + kThumbnailRequestSlice);
    for (std::size_t i = first; i < end; ++i)
        (*list)[i]->generateThumbnailAsync();
    if (end == list->size())
        return;
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    DispatchQueue::main().async([weakSelf, list = std::move(list), end] {
        if (const auto self = weakSelf.lock())
            self->generateThumbnailsFrom(list, end);
    });
}

void KavioVideoItemManager::switchSyncSourceOnOpen(std::int64_t playbackMode)
{
    if (const auto app = delegate())
        app->toggleSourceMode(playbackMode);
}

// --- Clearing -------------------------------------------------------------------------------------

void KavioVideoItemManager::clearPlaylistWithCompletedHandler(std::function<void()> completed)
{
    setShouldStartClockAfterStartTimeHasBeenSet(false);
    const auto app = delegate();
    const auto removeAll = [this, completed = std::move(completed)] {
        if (currentItem())
            setCurrentItem(nullptr);
        removeItems(*items(), [this, completed] {
            clearPreview();
            // The closed list's textures, sized to its pictures, go with it: the render thread
            // is stopped while a list is cleared.
            texA_.reset();
            texB_.reset();
            createTextureCache();
            if (const auto waveform = outlets_.waveformManager.lock())
                waveform->setCurrentItem(nullptr);
            handleItemsUpdatedWithScrollOption(10);
            newcueindex_ = 1;
            loadPlaylistDefaults();
            // No cue left: the show stands at its start, not where the closed one stopped.
            displayAndSetCurrentItemStartTime();
            if (completed)
                completed();
        });
    };
    KavioButtonInterface* play = app ? app->playButton() : nullptr;
    if (play && play->state() != 0) {
        // Playback stops before a cue goes.
        play->setState(0);
        app->performTogglePlayWithCompletedHandler(removeAll);
        return;
    }
    removeAll();
}

void KavioVideoItemManager::clearPreview()
{
    if (const auto view = outlets_.mtkView.lock())
        view->setShouldClear(true);
    previewoverlayer_->setShouldClear(true);
    outputoverlayer_->setShouldClear(true);
}

// --- Pasting --------------------------------------------------------------------------------------

void KavioVideoItemManager::pasteItemsWithData(const QVariantList& records)
{
    QList<QVariantMap> sorted;
    for (const QVariant& record : records)
        if (record.typeId() == QMetaType::QVariantMap)
            sorted << record.toMap();
    const auto indexOf = [](const QVariantMap& record) { return record.value(QStringLiteral("index")).toLongLong(); };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const QVariantMap& a, const QVariantMap& b) { return indexOf(a) > indexOf(b); });
    // Taken once: each pasted cue becomes selected itself, and all go to the same place.
    const long last = indexOfLastSelectedItem();
    for (QVariantMap record : sorted) {
        record.remove(QStringLiteral("uid"));
        if (last >= 0)
            record.insert(QStringLiteral("index"), qulonglong(last));
        else
            record.remove(QStringLiteral("index"));
        createItemWithPath(record.value(QStringLiteral("mediaPath")).toString(), record);
    }
}

bool KavioVideoItemManager::canPaste() const
{
    return KavioCuePasteboard::recordsFromMimeData(QGuiApplication::clipboard()->mimeData()).has_value();
}
