#include "Controller/KavioVideoItemManager.h"

#include "Cue/KavioVideoItem.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Support/KavioAlert.h"
#include "Interfaces/KavioItemsViewInterface.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "MediaAsset.h"
#include "NotificationCenter.h"
#include "Rendering/QVTMetalManager.h"
#include "UndoManager.h"

#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

namespace {

const QString kPDFPageKey = QStringLiteral("KavioItemPDFPageKey");

// The kind a request makes: a record's "mediaType" first, then the path's token; anything else
// is a file.
int requestedMediaType(const QString& path, const QVariantMap& record)
{
    if (path == QLatin1String("KAVIO_CAMERA"))
        return KavioMediaTypeCamera;
    const bool typed = record.contains(QStringLiteral("mediaType"));
    const int type = typed ? record.value(QStringLiteral("mediaType")).toInt() : -1;
    const std::pair<const char*, KavioMediaType> tokens[] = {{"KAVIO_CAMERA", KavioMediaTypeCamera},
                                                            {"KAVIO_SYPHON", KavioMediaTypeSyphon},
                                                            {"KAVIO_NDI", KavioMediaTypeNDI},
                                                            {"KAVIO_BROWSER", KavioMediaTypeBrowser},
                                                            {"KAVIO_WINDOW", KavioMediaTypeWindow}};
    for (const auto& [token, kind] : tokens)
        if (path == QLatin1String(token) || (typed && type == kind))
            return kind;
    return KavioMediaTypeMovie;
}

}  // namespace

void KavioVideoItemManager::makeRoomAtIndex(const std::shared_ptr<KavioVideoItem>& cue, std::uint64_t index)
{
    onItemsQueue([&] {
        // The cue takes its place in the same renumbering: its number until now is another's.
        KavioVideoItem::Renumbering moves{{cue, index}};
        for (const auto& other : *items_.load())
            if (other != cue && other->index() >= index)
                moves.emplace_back(other, other->index() + 1);
        KavioVideoItem::renumber(moves);
    });
}

void KavioVideoItemManager::publishLoadingCues()
{
    if (loadingMade_.empty())
        return;
    onItemsQueue([&] {
        const auto current = items_.load();
        // Each cue was put at its place as the list stood with the cues made before it, at rising
        // places: the j-th (from 0) moved a listed cue numbered i down when its place less j is
        // at most i. Those differences rise with j, so the cues moving one are the first ones.
        std::vector<std::uint64_t> reaches;
        reaches.reserve(loadingMade_.size());
        for (const auto& [cue, place] : loadingMade_)
            reaches.push_back(place - reaches.size());
        // One renumbering: a made cue takes the number a listed one leaves with its addresses.
        KavioVideoItem::Renumbering moves = loadingMade_;
        for (const auto& cue : *current)
            if (const auto past = std::upper_bound(reaches.begin(), reaches.end(), cue->index()) - reaches.begin())
                moves.emplace_back(cue, cue->index() + std::uint64_t(past));
        KavioVideoItem::renumber(moves);
        auto list = std::make_shared<KavioVideoItemList>();
        list->reserve(current->size() + loadingMade_.size());
        list->insert(list->end(), current->begin(), current->end());
        for (const auto& [cue, place] : loadingMade_)
            list->push_back(cue);
        items_.store(std::move(list));
    });
    loadingMade_.clear();
    // A cue that became ready before it joined the list was passed over by the open of the
    // players near playback (the current cue, its next), which goes over the list: it is done
    // again now, so the show's first cue stands open well before its GO, as it did when each
    // cue joined the list as it was made.
    requestOpenPlayersUpdate();
}

std::shared_ptr<KavioVideoItem> KavioVideoItemManager::createItemWithPath(const QString& path,
                                                                          const QVariantMap& restoreData, int mode)
{
    KLOG_INFO("createItemWithPath: {}", path.toStdString());
    if (path.isEmpty())
        return nullptr;
    // Every cue may draw: the GPU's device is there before the first one loads (a project's
    // first GO finds it ready).
    metalManager().makeDevice();
    const auto self = shared_from_this();
    const int type = requestedMediaType(path, restoreData);
    const bool token = path.startsWith(QLatin1String("KAVIO_"));
    using LiveInitialiser = std::shared_ptr<KavioVideoItem> (*)(const QString&,
                                                                const std::shared_ptr<KavioVideoItemManagerInterface>&);
    const std::pair<int, LiveInitialiser> live[] = {{KavioMediaTypeCamera, &KavioVideoItem::initWithCamera},
                                                    {KavioMediaTypeSyphon, &KavioVideoItem::initWithSyphon},
                                                    {KavioMediaTypeNDI, &KavioVideoItem::initWithNDI},
                                                    {KavioMediaTypeBrowser, &KavioVideoItem::initWithBrowser},
                                                    {KavioMediaTypeWindow, &KavioVideoItem::initWithWindow}};
    std::shared_ptr<KavioVideoItem> cue;
    const auto found = std::find_if(std::begin(live), std::end(live), [type](const auto& entry) { return entry.first == type; });
    if (found != std::end(live)) {
        // A token asks for no particular source; a browser cue then opens the default page.
        const QString source = !token                           ? path
                               : type == KavioMediaTypeBrowser ? defaultBrowserSourceURL()
                                                               : QString();
        cue = found->second(source, self);
    } else {
        const QString moved = movedWithProject(path);
        if (!moved.isEmpty())
            KLOG_INFO("try with relative path: {}", moved.toStdString());
        cue = KavioVideoItem::initWithMoviePath(QFileInfo::exists(moved) ? moved : path, self, restoreData);
    }
    if (!cue)
        return nullptr;

    cue->setUid(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const std::uint64_t at = newcueindex_.load();
    insertItem(cue, at);
    // The record's own place: the cues from there on move down to make room. A loading show's
    // cues stand where they were made until the load gives them their places (finishLoadingBatch).
    const bool placing = !restoreData.isEmpty() && !restoreData.contains(kPDFPageKey);
    const auto place = placing ? KavioVideoItem::placeInRecord(restoreData) : std::nullopt;
    if (loadingCreating_) {
        loadingPlaces_.add(place);
        loadingCues_.push_back(cue);
        loadingBatchFrom_ = std::min(loadingBatchFrom_, at);
    } else if (place) {
        makeRoomAtIndex(cue, *place);
    }
    const bool loading = isLoadingProject();
    // A load's rows are laid out, and the list's height set, as the list is rebuilt.
    if (!loading && !loadingCreating_)
        if (const auto view = outlets_.itemsView.lock())
            view->updateHeight();
    cue->setupSMPTEStartAndEndTimes();
    if (defaultCueViewState() == 0 || loading)
        cue->setIsCollapsed(true);

    if (!restoreData.isEmpty()) {
        if (restoreData.contains(kPDFPageKey)) {
            KLOG_VERBOSE("index: {} page: {}", cue->index(), restoreData.value(kPDFPageKey).toULongLong());
            cue->setPdfPage(restoreData.value(kPDFPageKey).toULongLong());
        } else {
            if (cue->isMissing())
                cue->setDataForRestoreIfMissing(restoreData);
            QVariantMap record = restoreData;
            if (loadingCreating_)
                record.remove(QStringLiteral("index"));
            cue->loadWithData(record);
            if (mode == KavioCreateModeAdd)
                deselectBeforeSelecting();
            cue->setIsSelected(true);
            if (loadingCreating_)
                loadingSelected_ = cue;
        }
    }
    // The loader's cues update the list once a batch (finishLoadingBatch): rebuilding
    // the order, the rows and every observer per cue made opening a long show quadratic.
    if (loadingCreating_)
        newcueindex_ = items()->size() + loadingMade_.size() + 1;
    else
        handleItemsUpdatedWithScrollOption(0);
    if (!loading) {
        // A new row opens its colour-tag column like the rows around it.
        if (shouldShowColorTags())
            cue->toggleColorTagsToState(true);
        scrollToItem(cue);
    }
    if (!currentItem()) {
        setCurrentItem(cue);
        cue->markAsCurrent(true);
    }
    if (loading && cue->mediaType() != KavioMediaTypeMovie)
        cue->setIsReady(true);

    if (const auto app = delegate()) {
        const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
        UndoManager& undo = app->undoManager();
        undo.registerUndo(this, [weakSelf, uid = cue->uid()] {
            if (const auto controller = weakSelf.lock())
                controller->undoRemoveItemWithUID(uid);
        });
        undo.setActionName(mode == KavioCreateModeDuplicate ? QStringLiteral("Duplicate Cue") : QStringLiteral("Add Cue"));
    }
    return cue;
}

std::shared_ptr<KavioVideoItem> KavioVideoItemManager::restoreItemWithData(const QVariantMap& record)
{
    return createItemWithPath(record.value(QStringLiteral("mediaPath")).toString(), record);
}

QString KavioVideoItemManager::movedWithProject(const QString& path) const
{
    // Media moved with the project lie in its "files" folder.
    const auto app = delegate();
    const QString project = app ? app->projectURL() : QString();
    if (QFileInfo::exists(path) || project.isEmpty())
        return QString();
    return QFileInfo(project).path() + QStringLiteral("/files/") + QFileInfo(path).fileName();
}

QString KavioVideoItemManager::moviePathForEntry(const QString& path, const QVariantMap& record) const
{
    if (path.isEmpty() || path.startsWith(QLatin1String("KAVIO_")) || requestedMediaType(path, record) != KavioMediaTypeMovie)
        return QString();
    const QString moved = movedWithProject(path);
    const QString file = QFileInfo::exists(moved) ? moved : path;
    const QString extension = QFileInfo(file).suffix().toLower();
    if (QFileInfo(file).isSymLink() || supportedImageFormats().contains(extension) ||
        supportedAudioFormats().contains(extension))
        return QString();
    return file;
}

QString KavioVideoItemManager::reasonToRefusePath(const QString& path)
{
    if (supportedImageFormats().contains(QFileInfo(path).suffix().toLower()))
        return QString();
    MediaError error;
    const auto asset = MediaAsset::open(path.toStdString(), &error);
    bool undecodable = !asset || (!asset->hasVideo() && !asset->hasAudio());
    const bool hap = asset && asset->isHap();
    if (asset)
        for (const MediaTrack& track : asset->tracks())
            if (track.kind == MediaTrackKind::Video && !track.decodable) {
                undecodable = true;
                break;
            }
    KLOG_VERBOSE("isplayable: {} isHap :{}", !undecodable, hap);
    if (!undecodable || hap)
        return QString();
    KLOG_WARN("AVFoundation cannot handle (error: {}) {}", asset ? std::string("no decoder") : error.message,
              path.toStdString());
    if (asset)
        return asset->hasVideo() ? QStringLiteral("its video cannot be decoded")
                                 : QStringLiteral("it holds no picture or sound");
    switch (error.code) {
    case MediaErrorCode::FileNotFound:
        return QStringLiteral("the file is not there");
    case MediaErrorCode::Unreadable:
        return QStringLiteral("the file cannot be read");
    default:
        return QFileInfo(path).size() == 0 ? QStringLiteral("the file is empty")
                                           : QStringLiteral("it is no movie, picture or sound file Kavio can read");
    }
}

bool KavioVideoItemManager::preparePathes(const QStringList& paths,
                                          const std::function<void(const QStringList&)>& completion)
{
    QStringList kept;
    for (const QString& path : paths)
        kept << (reasonToRefusePath(path).isEmpty() ? path : QString());
    if (completion)
        completion(kept);
    return std::any_of(kept.begin(), kept.end(), [](const QString& path) { return !path.isEmpty(); });
}

bool KavioVideoItemManager::createItemsWithPathes(const QStringList& paths)
{
    QVariantMap archive;
    QStringList refused;
    for (const QString& path : paths) {
        const QString reason = reasonToRefusePath(path);
        if (reason.isEmpty())
            archive.insert(QString::number(archive.size() + 1), QVariantMap{{QStringLiteral("mediaPath"), path}});
        else
            refused << QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), reason);
    }
    // Said once for the whole add, after the cues that could be made are in the list.
    const auto sayRefused = [refused] {
        if (refused.isEmpty())
            return;
        KavioAlertSpec alert;
        alert.messageText = refused.size() == 1 ? QStringLiteral("1 file could not be added")
                                                : QStringLiteral("%1 files could not be added").arg(refused.size());
        alert.informativeText = refused.join(QLatin1Char('\n'));
        KavioAlert::showOnMainQueue(alert);
    };
    if (archive.isEmpty() || isLoadingCues()) {
        if (!isLoadingCues())
            sayRefused();
        return false;
    }
    if (archive.size() > 1)
        setIsDroppingInMultipleFiles(true);
    // The loader closes the group once every imported cue is ready.
    if (beginEditGroup())
        KLOG_INFO("open undo group...");
    return loadWithData(archive, false, [sayRefused] {
        KLOG_INFO("finished importing files...");
        sayRefused();
    });
}

// --- Replacing media ----------------------------------------------------------------------------

QStringList KavioVideoItemManager::runOpenPanel(bool multiple, const QString& title, const QString& folder) const
{
    QStringList patterns;
    for (const QStringList* formats : {&supportedVideoFormats(), &supportedImageFormats(), &supportedAudioFormats()})
        for (const QString& extension : *formats)
            patterns << QStringLiteral("*.") + extension;
    const QString filter = QStringLiteral("Media (%1)").arg(patterns.join(QLatin1Char(' ')));
    if (openPanel_)
        return openPanel_(filter, multiple);
    if (multiple)
        return QFileDialog::getOpenFileNames(outlets_.window, title, folder, filter);
    const QString path = QFileDialog::getOpenFileName(outlets_.window, title, folder, filter);
    return path.isEmpty() ? QStringList() : QStringList{path};
}

void KavioVideoItemManager::createVideoCue()
{
    const QStringList paths = runOpenPanel(true);
    if (!paths.isEmpty())
        createItemsWithPathes(paths);
}

QString KavioVideoItemManager::replaceChooserTitle(const KavioVideoItem& item)
{
    const QString name = QFileInfo(item.mediaPath()).fileName();
    return item.isMissing() ? QStringLiteral("Where is \u201c%1\u201d?").arg(name)
                            : QStringLiteral("Replace \u201c%1\u201d with\u2026").arg(name);
}

void KavioVideoItemManager::replaceItem(const std::shared_ptr<KavioVideoItem>& item)
{
    if (!item)
        return;
    // The chooser names the file it stands for and opens where that file was.
    QString folder = QFileInfo(item->mediaPath()).path();
    while (!folder.isEmpty() && !QFileInfo(folder).isDir() && folder != QFileInfo(folder).path())
        folder = QFileInfo(folder).path();
    const QStringList paths = runOpenPanel(false, replaceChooserTitle(*item), folder);
    if (!paths.isEmpty())
        replaceItemWithChosenPath(item, paths.first());
}

void KavioVideoItemManager::replaceItemWithChosenPath(const std::shared_ptr<KavioVideoItem>& item, const QString& path)
{
    if (!preparePathes({path}, {})) {
        KavioAlert::runModal({QStringLiteral("Unsupported codec"),
                              QStringLiteral("Kavio is unable to read the file you selected, sorry."),
                              {QStringLiteral("OK")},
                              QString()});
        return;
    }
    const bool relinking = item && item->isMissing();
    replaceItemWithMovieAtPath(item, path);
    if (relinking)
        offerToRelinkFromFolder(QFileInfo(path).absolutePath());
}

void KavioVideoItemManager::offerToRelinkFromFolder(const QString& folder)
{
    // Media moved together is usually found together: the other missing cues whose file is in
    // the folder just chosen, under its own name.
    std::vector<std::pair<std::shared_ptr<KavioVideoItem>, QString>> found;
    QStringList names;
    for (const auto& cue : *items()) {
        if (!cue->isMissing() || !cue->isFileBased())
            continue;
        const QString candidate = QDir(folder).filePath(QFileInfo(cue->mediaPath()).fileName());
        if (QFileInfo(candidate).isFile()) {
            found.emplace_back(cue, candidate);
            names << QFileInfo(candidate).fileName();
        }
    }
    if (found.empty())
        return;
    const KavioAlertAnswer answer = KavioAlert::runModal(
        {found.size() == 1 ? QStringLiteral("Relink 1 more missing file from the same folder?")
                           : QStringLiteral("Relink %1 more missing files from the same folder?").arg(found.size()),
         QStringLiteral("Found in %1:\n%2").arg(folder, names.join(QLatin1Char('\n'))),
         {QStringLiteral("Relink"), QStringLiteral("Cancel")},
         QString()});
    if (answer.response != KavioAlert::FirstButtonReturn)
        return;
    for (const auto& [cue, candidate] : found) {
        if (preparePathes({candidate}, {}))
            replaceItemWithMovieAtPath(cue, candidate);
        else
            KLOG_WARN("not relinked, Kavio cannot read it: {}", candidate.toStdString());
    }
}

void KavioVideoItemManager::replaceItemWithMovieAtPath(const std::shared_ptr<KavioVideoItem>& item, const QString& path,
                                                       bool keepTiming)
{
    if (!item)
        return;
    // The in point takes effect only as the new cue is made (the record's load later leaves it).
    QVariantMap timing;
    if (keepTiming) {
        const QVariantMap old = item->saveData();
        for (const QString& key : {QStringLiteral("_intime"), QStringLiteral("_outtime")})
            if (old.contains(key))
                timing.insert(key, old.value(key));
    }
    const auto cue = KavioVideoItem::initWithMoviePath(path, shared_from_this(), timing);
    if (!cue)
        return;
    if (isPlaying() && item == currentItem()) {
        const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
        stopClockWithCompletedHandler([weakSelf, item, cue, keepTiming] {
            DispatchQueue::main().async([weakSelf, item, cue, keepTiming] {
                if (const auto self = weakSelf.lock())
                    self->finishReplacingItem(item, cue, keepTiming);
            });
        });
        return;
    }
    finishReplacingItem(item, cue, keepTiming);
}

void KavioVideoItemManager::finishReplacingItem(const std::shared_ptr<KavioVideoItem>& item,
                                                const std::shared_ptr<KavioVideoItem>& cue, bool keepTiming)
{
    const bool wasCurrent = item == currentItem();
    if (wasCurrent && cue->mediaType() != KavioMediaTypeStill && !replaceObserver_) {
        // Its own count: a project load may be waiting on readiness messages too.
        replacewaiting_ = 2;
        replaceObserver_ = observeReadiness(&KavioVideoItemManager::handleItemsStatusChangeOnReplace);
        // The new cue may have reported already while it was made.
        if (cue->isReady())
            --replacewaiting_;
    }
    QVariantMap record = item->archiveRecord();
    cue->setUid(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    cue->setIndex(item->index());
    cue->setupSMPTEStartAndEndTimes();
    std::uint64_t position = 0;
    const auto list = items();
    for (std::size_t i = 0; i < list->size(); ++i)
        if ((*list)[i] == item)
            position = i + 1;
    replaceItemAtPosition(position, cue);
    // The old cue leaves for good: its players, sources, OSC addresses and observers go.
    item->removeResources();

    const QVariantMap fresh = cue->saveData();
    if (cue->mediaType() != KavioMediaTypeStill)
        record.insert(QStringLiteral("duration"), fresh.value(QStringLiteral("duration")));
    record.insert(QStringLiteral("mediaType"), fresh.value(QStringLiteral("mediaType")));
    record.insert(QStringLiteral("mediaPath"), cue->mediaPath());
    record.remove(QStringLiteral("uid"));
    // Another file has other timing; a conversion of the same media keeps the points.
    if (!keepTiming) {
        record.remove(QStringLiteral("_intime"));
        record.remove(QStringLiteral("_outtime"));
    }
    if (const auto view = outlets_.itemsView.lock())
        view->updateHeight();
    cue->setIsCollapsed(false);
    cue->loadWithData(record);
    if (wasCurrent) {
        setCurrentItem(nullptr);
        handleItemsUpdatedWithScrollOption(0);
        setCurrentItem(cue);
        cue->markAsCurrent(true);
    } else {
        handleItemsUpdatedWithScrollOption(0);
    }
    setHasUnsavedChanges(true);
}

void KavioVideoItemManager::handleItemsStatusChangeOnReplace()
{
    if (replacewaiting_ > 0)
        --replacewaiting_;
    if (replacewaiting_ > 0)
        return;
    NotificationCenter::defaultCenter().removeObserver(replaceObserver_);
    replaceObserver_ = 0;
    if (const auto current = currentItem())
        jumpToItem(current, true);
}
