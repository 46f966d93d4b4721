#include "Shell/AppDelegate.h"

#include "Caption/QVTCaptionReader.h"
#include "Controller/KavioProgressSheet.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DecoderBufferStore.h"
#include "DispatchQueue.h"
#include "Interfaces/KavioVideoItemPreferencesControllerInterface.h"
#include "KeyedArchive.h"
#include "Log.h"
#include "MediaAsset.h"
#include "Outputs/KavioNDIManager.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Remote/KavioATEMManager.h"
#include "Rendering/KavioRenderClock.h"
#include "Rendering/QVTMTKView.h"
#include "Shell/KavioProjectLock.h"
#include "Shell/KavioWindow.h"
#include "Support/KavioAlert.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>
#include <QThread>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#ifndef KAVIO_VERSION
#define KAVIO_VERSION "0.0"
#endif
#ifndef KAVIO_BUILD_NUMBER
#define KAVIO_BUILD_NUMBER "0"
#endif

namespace {
const QString kRecentProjectsKey = QStringLiteral("recentProjects");
constexpr int kMaxRecentProjects = 10;

bool isProjectFile(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    return suffix == QLatin1String("kavio") || suffix == QLatin1String("kavio2");
}

// Writes `data` to `path` so that the file is the old one or the whole new one, whatever happens:
// a temporary file beside it, synced, renamed over it, then the folder synced so the rename
// survives a power cut. Empty when done; else the system's reason ("No space left on device").
QString writeAtomically(const QString& path, const QByteArray& data)
{
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray temporary =
        folder + "/." + QFile::encodeName(info.fileName()) + ".saving-" + QByteArray::number(qint64(::getpid()));
    int fd = -1;
    const auto failed = [&](const char* step) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.constData());
        KLOG_ERROR("saving {}: {} failed: {}", path.toStdString(), step, std::strerror(error));
        return QString::fromLocal8Bit(std::strerror(error));
    };
    ::unlink(temporary.constData());  // left by an earlier run under this process id
    fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return failed("creating the temporary file");
    struct stat existing {};
    if (::stat(target.constData(), &existing) == 0)
        ::fchmod(fd, existing.st_mode & 07777);  // the file keeps who may read it
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, std::size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed("writing");
        done += n;
    }
    if (::fsync(fd) != 0)
        return failed("syncing");
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return failed("closing");
    if (::rename(temporary.constData(), target.constData()) != 0)
        return failed("renaming");
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0)
        KLOG_WARN("saving {}: the folder could not be synced: {}", path.toStdString(), std::strerror(errno));
    if (dir >= 0)
        ::close(dir);
    return {};
}

QByteArray digestOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// A name beside `path` for the version another program wrote there, after its time of writing.
QString nameForOutsideVersion(const QFileInfo& file)
{
    const QString stem = file.completeBaseName() + QStringLiteral(" (changed on disk %1)")
                                                       .arg(file.lastModified().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss")));
    QString name = stem + QStringLiteral(".") + file.suffix();
    for (int n = 2; QFileInfo::exists(file.dir().filePath(name)); ++n)
        name = stem + QStringLiteral(" %1.").arg(n) + file.suffix();
    return name;
}

// True when saving to `path` may go on: it does not hold another program's version (its bytes
// are the ones `digest` was taken of, or it is gone), or the operator chose to replace that
// version once it was copied beside it.
bool mayReplaceOutsideVersion(const QString& path, const QByteArray& digest)
{
    QFile file(path);
    if (digest.isEmpty() || !file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray bytes = file.readAll();
    if (digestOf(bytes) == digest)
        return true;
    const QFileInfo info(path);
    const QString keptName = nameForOutsideVersion(info);
    KLOG_WARN("saving {}: another program changed it on disk ({} bytes, written {})", path.toStdString(), bytes.size(),
              info.lastModified().toString(Qt::ISODate).toStdString());
    const KavioAlertAnswer answer = KavioAlert::runModal(
        {QStringLiteral("The project file was changed by another program."),
         QStringLiteral("%1 is not as Kavio last opened or saved it: it now holds %2 bytes, written %3.\n"
                        "Replace keeps that version as \"%4\" beside it and saves the show in its place. "
                        "Cancel leaves the file as it is and the show open with its changes.")
             .arg(info.fileName())
             .arg(bytes.size())
             .arg(QLocale::system().toString(info.lastModified(), QLocale::ShortFormat), keptName),
         {QStringLiteral("Replace"), QStringLiteral("Cancel")},
         QString()});
    if (answer.response != KavioAlert::FirstButtonReturn)
        return false;
    QFile kept(info.dir().filePath(keptName));
    const bool opened = kept.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    if (opened && kept.write(bytes) == bytes.size() && kept.flush()) {
        KLOG_INFO("saving {}: the version on disk is kept as {}", path.toStdString(), keptName.toStdString());
        return true;
    }
    const QString reason = kept.errorString();
    if (opened)
        kept.remove();
    KavioAlert::runModal({QStringLiteral("The project could not be saved."),
                          QStringLiteral("%1: %2\nThe file on disk and the show are left as they are.")
                              .arg(kept.fileName(), reason),
                          {QStringLiteral("OK")},
                          QString()});
    return false;
}

// False, after an alert, when another running copy holds `path`. Else `lock` is a new lock on
// it, or null when `held` is already this copy's lock on it.
bool takeLock(const std::shared_ptr<KavioProjectLock>& held, const QString& path, std::shared_ptr<KavioProjectLock>& lock)
{
    if (held && KavioProjectLock::lockFilePath(path) == KavioProjectLock::lockFilePath(held->projectPath()))
        return true;
    lock = std::make_shared<KavioProjectLock>(path);
    if (lock->isLocked())
        return true;
    KavioAlert::runModal({QStringLiteral("The project is open in another Kavio."),
                          QStringLiteral("%1 is already open in another running copy of Kavio. Close it there first.")
                              .arg(QFileInfo(path).fileName()),
                          {QStringLiteral("OK")},
                          QString()});
    return false;
}
}  // namespace

// --- Saving ---------------------------------------------------------------------------------------

bool AppDelegate::saveProject()
{
    if (projectURL_.isEmpty())
        return saveProjectAs();
    QString path = projectURL_;
    const QFileInfo info(path);
    if (info.suffix() == QLatin1String("kavio"))
        path = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".kavio2");
    return processSaveWithURL(path);
}

bool AppDelegate::saveProjectAs()
{
    QString path = runPanel(Panel::Save);
    bool saved = false;
    if (!path.isEmpty()) {
        if (QFileInfo(path).suffix() != QLatin1String("kavio2"))
            path += QStringLiteral(".kavio2");
        saved = processSaveWithURL(path);
    }
    displayProjectName();
    return saved;
}

QVariantMap AppDelegate::quickLookData() const
{
    QVariantMap data;
    if (outlets_.window) {
        const QByteArray png = outlets_.window->windowImageData();
        if (!png.isEmpty())
            data.insert(QStringLiteral("QLIMAGE"), png);
    }
    return data;
}

bool AppDelegate::processSaveWithURL(const QString& path)
{
    // Another running copy holding this file keeps it.
    std::shared_ptr<KavioProjectLock> lock;
    if (!takeLock(projectLock_, path, lock))
        return false;

    QVariantMap root;
    root.insert(QStringLiteral("QLData"), quickLookData());
    root.insert(QStringLiteral("playlistData"), outlets_.controller ? outlets_.controller->saveData() : QVariantMap());
    root.insert(QStringLiteral("preferences"), saveData());
    const auto outputs = outlets_.videoOutputManager.lock();
    root.insert(QStringLiteral("videoOutputSettings"), outputs ? outputs->saveData() : QVariantMap());
    const auto atem = outlets_.atemManager.lock();
    root.insert(QStringLiteral("atemIntegrationSettings"), atem ? atem->saveData() : QVariantMap());
    const auto ndi = outlets_.ndiManager.lock();
    root.insert(QStringLiteral("ndiIntegrationSettings"), ndi ? ndi->saveData() : QVariantMap());

    if (path == projectURL_ && !mayReplaceOutsideVersion(path, projectFileDigest_))
        return false;

    QString error;
    const QByteArray archive = KeyedArchive::archive(root, &error);
    if (!archive.isEmpty())
        error = writeAtomically(path, archive);
    if (!error.isEmpty()) {
        // The old file stands; the show stays open with its changes, and the operator learns
        // why (a full or read-only disk) and where.
        KLOG_ERROR("error on save: {}", error.toStdString());
        KavioAlert::runModal({QStringLiteral("The project could not be saved."),
                              QStringLiteral("%1: %2\nThe show stays open; its changes are not saved.").arg(path, error),
                              {QStringLiteral("OK")},
                              QString()});
        return false;
    }
    if (lock)
        projectLock_ = std::move(lock);
    projectURL_ = path;
    projectFileDigest_ = digestOf(archive);
    displayProjectName();
    noteRecentProject(path);
    setHasUnsavedChanges(false);
    KLOG_INFO("saved");
    return true;
}

// --- Opening --------------------------------------------------------------------------------------

void AppDelegate::orderFrontWindows()
{
    QWidget* const windows[] = {outlets_.window, outlets_.startupWindow};
    for (QWidget* window : windows) {
        // The start-up window only while it is open.
        if (!window || (window == outlets_.startupWindow && !window->isVisible()))
            continue;
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->activateWindow();
    }
}

bool AppDelegate::openFile(const QString& path)
{
    if (outlets_.controller && outlets_.controller->isTranscoding()) {
        KavioAlert::runModal({QStringLiteral("Please wait until the transcoding is completed."),
                              QStringLiteral("Kavio cannot open projects while transcoding is running. :-("),
                              {QStringLiteral("Okay")},
                              QString()});
        return true;
    }
    KLOG_INFO("openfile...");
    if (!isProjectFile(path)) {
        // What the desktop says of a file its program refuses, said by Kavio: a file handed over
        // from the command line or another start has no other witness.
        KLOG_WARN("not a project file, not opened: {}", path.toStdString());
        KavioAlert::showOnMainQueue({QStringLiteral("\u201c%1\u201d could not be opened.").arg(QFileInfo(path).fileName()),
                                     QStringLiteral("Kavio opens project files (.kavio2 and .kavio). A media file joins "
                                                    "the show when it is dropped on the cue list."),
                                     {QStringLiteral("OK")},
                                     QString()});
        return false;
    }
    if (!appStarted_) {
        projectURL_ = QFileInfo(path).absoluteFilePath();
        return true;
    }
    if (askForNewProject())
        loadProjectWithURL(path);
    return true;
}

void AppDelegate::sayMissingFiles() const
{
    // Each file once, however many cues play it, in the show's order.
    QStringList missing;
    if (outlets_.controller)
        for (const auto& cue : *outlets_.controller->items())
            if (cue->isMissing() && cue->isFileBased() && !missing.contains(cue->mediaPath()))
                missing << cue->mediaPath();
    if (missing.isEmpty())
        return;
    // A long show's list would grow the alert past the screen: the first files, then a count.
    constexpr qsizetype kListed = 10;
    QString listed = missing.mid(0, kListed).join(QLatin1Char('\n'));
    if (missing.size() > kListed)
        listed += QStringLiteral("\n\u2026and %1 more").arg(missing.size() - kListed);
    // Said once for the whole show, as the files an add refuses are; the show runs past them.
    KavioAlert::showOnMainQueue({missing.size() == 1 ? QStringLiteral("1 media file is missing")
                                                     : QStringLiteral("%1 media files are missing").arg(missing.size()),
                                 listed +
                                     QStringLiteral("\n\nThe \u201c!\u201d button of a cue lets you show where its "
                                                    "file is now."),
                                 {QStringLiteral("OK")},
                                 QString()});
}

void AppDelegate::loadProject()
{
    if (!askForNewProject())
        return;
    const QString path = runPanel(Panel::Open);
    if (path.isEmpty())
        return;
    if (outlets_.window) {
        outlets_.window->raise();
        outlets_.window->activateWindow();
    }
    loadProjectWithURL(path);
}

void AppDelegate::loadLastProject()
{
    const QStringList recents = recentProjects();
    if (!recents.isEmpty() && askForNewProject())
        loadProjectWithURL(recents.first());
}

void AppDelegate::loadProjectWithURL(const QString& url)
{
    QString path = url;
    if (path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    if (!QFileInfo(path).isFile())
        return;
    if (outlets_.startupWindow)
        outlets_.startupWindow->hide();
    if (outlets_.window) {
        outlets_.window->raise();
        outlets_.window->activateWindow();
    }

    // Read and check everything before the open project is touched.
    QString error;
    std::optional<QVariantMap> root;
    QFile file(path);
    QByteArray bytes;
    if (!file.open(QIODevice::ReadOnly))
        error = file.errorString();
    else
        root = KeyedArchive::unarchiveDictionary(bytes = file.readAll(), &error);
    // A cue list that is not a dictionary would open as an empty show: the file is refused.
    if (root && root->contains(QStringLiteral("playlistData")) &&
        root->value(QStringLiteral("playlistData")).typeId() != QMetaType::QVariantMap) {
        error = QStringLiteral("the cue list is not readable");
        root.reset();
    }
    if (!root) {
        KLOG_ERROR("loadProjectWithURL error: {}", error.toStdString());
        KavioAlert::runModal({QStringLiteral("The project could not be opened."),
                              QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), error),
                              {QStringLiteral("OK")},
                              QString()});
        return;
    }
    // Our own open project is already locked by us; any other file must be free.
    std::shared_ptr<KavioProjectLock> lock;
    if (!takeLock(projectLock_, path, lock))
        return;

    isLoadingProject_ = true;
    if (outlets_.controller)
        outlets_.controller->setIsLoadingProject(true);
    // The old project's clearing, the new one's settings and outputs, and the start of its cue
    // list each take a turn of the main thread of their own: the window paints between them.
    const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    auto open = [this, weakSelf, path, record = *root, lock, digest = digestOf(bytes)]() mutable {
        undoManager_.disableUndoRegistration();
        if (outlets_.preferencesUndoManager)
            outlets_.preferencesUndoManager->disableUndoRegistration();
        projectLock_ = lock ? std::move(lock) : std::make_shared<KavioProjectLock>(path);
        projectURL_ = path;
        projectFileDigest_ = digest;
        // Opened from the command line, the desktop, Open… or a tile: it is the most recent now.
        noteRecentProject(path);
        shouldEnablePauseAtEnd_ = false;
        const auto part = [&record](const char* key) {
            const QVariant value = record.value(QLatin1String(key));
            return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
        };
        loadWithData(part("preferences"));
        const auto outputs = outlets_.videoOutputManager.lock();
        if (outputs)
            outputs->loadWithData(part("videoOutputSettings"));
        if (const auto atem = outlets_.atemManager.lock())
            atem->loadWithData(part("atemIntegrationSettings"));
        if (const auto ndi = outlets_.ndiManager.lock())
            ndi->loadWithData(part("ndiIntegrationSettings"));
        auto finish = [weakSelf, outputs] {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            if (self->outlets_.controller)
                self->outlets_.controller->handleThingsAfterProjectDataLoaded();
            self->shouldEnablePauseAtEnd_ = false;
            self->displayProjectName();
            self->undoManager_.enableUndoRegistration();
            if (self->outlets_.preferencesUndoManager)
                self->outlets_.preferencesUndoManager->enableUndoRegistration();
            self->setHasUnsavedChanges(false);
            self->isLoadingProject_ = false;
            if (self->outlets_.controller)
                self->outlets_.controller->setIsLoadingProject(false);
            if (outputs)
                outputs->restartRendering();
            self->sayMissingFiles();
        };
        // The cues come in batches; the rest follows once all are ready.
        DispatchQueue::main().async([weakSelf, playlist = part("playlistData"), finish] {
            const auto self = weakSelf.lock();
            if (self && (!self->outlets_.controller || !self->outlets_.controller->loadWithData(playlist, true, finish)))
                finish();
        });
    };
    clearProject(true, [weakSelf, open = std::move(open)] {
        DispatchQueue::main().async([weakSelf, open]() mutable {
            if (weakSelf.lock())
                open();
        });
    });
}

void AppDelegate::clearProject(bool forProjectLoad, std::function<void()> done)
{
    toggleSourceMode(outlets_.standaloneSource);
    if (outlets_.preview)
        outlets_.preview->setShouldClear(true);
    const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    auto clear = [weakSelf, forProjectLoad, done = std::move(done)] {
        if (const auto self = weakSelf.lock())
            self->clearProjectWhileRenderIsStopped(forProjectLoad, done);
    };
    const auto clock = outlets_.controller ? outlets_.controller->renderClock() : nullptr;
    if (!clock || clock->isStopped()) {
        clear();
        return;
    }
    // The list and the outputs change only once no frame is being rendered.
    // Bare, as the clock outlives the handlers it runs on its own thread: a hold taken there
    // could be the last one and end the clock on that thread.
    KavioRenderClock* stopping = clock.get();
    clock->addCompletedHandlerForCurrentRenderPass([stopping, clear = std::move(clear)] {
        stopping->stopRendering();
        DispatchQueue::main().async(clear);
    });
}

void AppDelegate::clearProjectWhileRenderIsStopped(bool forProjectLoad, const std::function<void()>& done)
{
    undoManager_.removeAllActions();
    undoManager_.disableUndoRegistration();
    // The settings of the project being closed become the application-wide settings.
    if (!projectURL_.isEmpty())
        storeApplicationSettings();
    if (outlets_.controller) {
        const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
        outlets_.controller->clearPlaylistWithCompletedHandler([weakSelf, forProjectLoad, done] {
            if (const auto self = weakSelf.lock())
                self->finishClearingProject(forProjectLoad, done);
        });
        return;
    }
    finishClearingProject(forProjectLoad, done);
}

void AppDelegate::finishClearingProject(bool forProjectLoad, const std::function<void()>& done)
{
    if (const auto outputs = outlets_.videoOutputManager.lock()) {
        if (forProjectLoad)
            outputs->resetOutputsWhenRenderIsNotRunning();
        else
            outputs->loadDefaultStateWhenRenderIsNotRunning();
    }
    projectURL_.clear();
    projectFileDigest_.clear();
    projectLock_.reset();
    // A new show is empty: nothing in it is unsaved (a load marks its show clean once loaded).
    if (!forProjectLoad)
        hasUnsavedChanges_.store(false);
    displayProjectName();
    undoManager_.enableUndoRegistration();
    // The closed show's pictures are of no use to the next show, which may never need them: the
    // decoders' memory kept for reuse, and what malloc keeps of everything freed, go back.
    DecoderBufferStore::releaseFree();
    malloc_trim(0);
    if (done)
        done();
}

void AppDelegate::storeApplicationSettings()
{
    if (const auto outputs = outlets_.videoOutputManager.lock())
        defaults_.setDictionary(outputs->saveData(), QStringLiteral("videoOutputSetup"));
    defaults_.setDictionary(saveData(), QStringLiteral("appSetup"));
    defaults_.synchronize();
}

// --- Bundling -------------------------------------------------------------------------------------

// What a bundle copies and what came of it. The copying thread writes `copied` and
// `failures`; the main thread reads them once the thread has posted the end.
struct AppDelegate::Bundling {
    struct Source {
        QString path;  // resolved
        bool caption = false;
        bool movie = false;  // a movie cue's file: its copy is probed for the cue's players
    };
    QString project, files;
    std::vector<Source> sources;  // in the list's order, each once
    qint64 bytes = 0;             // their sizes, added up
    QHash<QString, QString> copied;  // each file copied, by its resolved path, with its copy's path
    QHash<QString, std::shared_ptr<const MediaAsset>> probed;  // each movie copied, the copy's facts
    QStringList failures;
    std::atomic<bool> cancelled{false};
    KavioProgressSheet sheet;  // main thread
};

namespace {

constexpr qint64 kBundleChunkBytes = 4 << 20;
// The progress sheet counts mebibytes.
constexpr qint64 kBundleStepBytes = 1 << 20;

// Copies `source` to `target` chunk by chunk, telling `progress` the bytes written since its
// last call; an empty answer when copied, else why not (a part written is removed).
QString copyInChunks(const QString& source, const QString& target, const std::atomic<bool>& cancelled,
                     const std::function<void(qint64)>& progress)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QFile out(target);
    if (QFile::exists(target) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QFile::exists(target) ? QStringLiteral("another file of this name is in the bundle") : out.errorString();
    QByteArray chunk(kBundleChunkBytes, Qt::Uninitialized);
    QString failure;
    for (;;) {
        if (cancelled.load()) {
            failure = QStringLiteral("the bundle was cancelled");
            break;
        }
        const qint64 read = in.read(chunk.data(), chunk.size());
        if (read < 0) {
            failure = in.errorString();
            break;
        }
        if (read == 0)
            break;
        if (out.write(chunk.constData(), read) != read) {
            failure = out.errorString();
            break;
        }
        progress(read);
    }
    if (failure.isEmpty() && !out.flush())
        failure = out.errorString();
    out.close();
    if (!failure.isEmpty())
        out.remove();
    else
        out.setPermissions(in.permissions());
    return failure;
}

}  // namespace

void AppDelegate::bundlePlaylist()
{
    if (bundling_) {
        KavioAlert::runModal({QStringLiteral("The project is being bundled."),
                              QStringLiteral("Wait until its files are copied before bundling it again."),
                              {QStringLiteral("OK")},
                              QString()});
        return;
    }
    const QString folder = runPanel(Panel::Bundle);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    auto bundling = std::make_shared<Bundling>();
    bundling->project = folder + QLatin1Char('/') + QFileInfo(folder).fileName() + QStringLiteral(".kavio2");
    if (!processSaveWithURL(bundling->project))
        return;
    bundling->files = folder + QStringLiteral("/files");
    if (!QDir().mkpath(bundling->files)) {
        KLOG_ERROR("error on bundling playlist: {}", ("cannot create " + bundling->files).toStdString());
        bundling->failures << QStringLiteral("files: the folder could not be made");
    }
    // What goes in: each cue's media file, and a movie's caption files, once by resolved path.
    const auto controller = outlets_.controller;
    if (bundling->failures.isEmpty() && controller) {
        QSet<QString> listed;
        const auto add = [&](const QString& path, bool caption, bool movie) {
            const QString source = QFileInfo(path).canonicalFilePath();
            if (source.isEmpty() || listed.contains(source))
                return;
            listed.insert(source);
            bundling->sources.push_back({source, caption, movie});
            bundling->bytes += QFileInfo(source).size();
        };
        for (const auto& item : *controller->items()) {
            const int type = item->mediaType();
            if (type != KavioMediaTypeMovie && type != KavioMediaTypeStill && type != KavioMediaTypeAudio)
                continue;
            const QString path = item->mediaPath();
            if (QFileInfo(path).isFile())
                add(path, false, type == KavioMediaTypeMovie);
            if (type != KavioMediaTypeMovie)
                continue;
            for (const QUrl& caption : QVTCaptionReader::sidecarCaptionURLsForFile(QUrl::fromLocalFile(path)))
                add(caption.toLocalFile(), true, false);
        }
    }
    bundling_ = bundling;
    bundling->sheet.open(outlets_.window, QStringLiteral("Copying the project's files into the bundle…"),
                         int(bundling->bytes / kBundleStepBytes) + int(bundling->sources.size()));
    const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    // Copying the files may take minutes: off the main thread, which keeps the show's interface
    // and the opens of its cues going meanwhile.
    std::thread([weakSelf, bundling] {
        pthread_setname_np(pthread_self(), "kaviobundle");
        const auto advance = [&weakSelf, &bundling](int steps) {
            DispatchQueue::main().async([weakSelf, bundling, steps] {
                const auto self = weakSelf.lock();
                if (self && self->bundling_ == bundling)
                    bundling->sheet.advance(steps);
            });
        };
        for (const Bundling::Source& source : bundling->sources) {
            qint64 pending = 0;
            const QString name = QFileInfo(source.path).fileName();
            const QString target = bundling->files + QLatin1Char('/') + name;
            const QString failure = copyInChunks(source.path, target, bundling->cancelled, [&](qint64 bytes) {
                pending += bytes;
                if (pending >= 16 * kBundleStepBytes) {
                    advance(int(pending / kBundleStepBytes));
                    pending %= kBundleStepBytes;
                }
            });
            advance(int(pending / kBundleStepBytes) + 1);
            if (bundling->cancelled.load())
                return;
            if (failure.isEmpty()) {
                // Read here, not on the main thread: the cues' players open the copy with it.
                if (source.movie)
                    bundling->probed.insert(source.path, MediaAsset::open(target.toStdString()));
                bundling->copied.insert(source.path, target);
                continue;
            }
            bundling->failures << QStringLiteral("%1 (%2): %3").arg(name, source.path, failure);
            if (source.caption)
                KLOG_ERROR("error on bundling captions to playlist: {}", bundling->failures.constLast().toStdString());
            else
                KLOG_ERROR("error on bundling playlist: {}", bundling->failures.constLast().toStdString());
        }
        DispatchQueue::main().async([weakSelf, bundling] {
            if (const auto self = weakSelf.lock())
                self->finishBundling(bundling);
        });
    }).detach();
}

void AppDelegate::finishBundling(const std::shared_ptr<Bundling>& bundling)
{
    if (bundling_ != bundling)
        return;
    bundling_.reset();
    bundling->sheet.close();
    // The show works on the bundle's copies from now on: each cue takes its copy (the
    // inspector shows where it is), reads and is watched there, and the bundle's file says so.
    if (const auto controller = outlets_.controller) {
        bool moved = false;
        for (const auto& item : *controller->items()) {
            const QString original = QFileInfo(item->mediaPath()).canonicalFilePath();
            const QString copy = bundling->copied.value(original);
            if (copy.isEmpty() || !item->isFileBased())
                continue;
            item->moveMediaToCopy(copy, bundling->probed.value(original));
            moved = true;
        }
        if (moved) {
            processSaveWithURL(bundling->project);
            if (KavioVideoItemPreferencesControllerInterface* inspector = controller->itemPreferencesController())
                inspector->pullCurrentItemData();
        }
    }
    // The window now shows the bundle's copy: the operator is told, with what stayed out.
    const QString nowEditing = QStringLiteral("You are now working on the bundle's copy, %1.")
                                   .arg(QDir::toNativeSeparators(bundling->project));
    if (bundling->failures.isEmpty())
        KavioAlert::runModal({QStringLiteral("The project was bundled."), nowEditing, {QStringLiteral("OK")}, QString()});
    else
        KavioAlert::runModal({QStringLiteral("Some files are not in the bundle."),
                              bundling->failures.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + nowEditing,
                              {QStringLiteral("OK")}, QString()});
}

void AppDelegate::cancelBundling()
{
    if (!bundling_)
        return;
    bundling_->cancelled.store(true);
    bundling_->sheet.close();
    bundling_.reset();
}

void AppDelegate::newProject()
{
    if (askForNewProject())
        clearProject(false, {});
}

bool AppDelegate::askForNewProject()
{
    if (outlets_.startupWindow)
        outlets_.startupWindow->hide();
    const bool hasItems = outlets_.controller && !outlets_.controller->items()->empty();
    if (!hasItems || !hasUnsavedChanges())
        return true;
    // The question names the project it is about.
    const QString name = projectURL_.isEmpty() ? QStringLiteral("Untitled Project") : QFileInfo(projectURL_).completeBaseName();
    const KavioAlertAnswer answer =
        KavioAlert::runModal({QStringLiteral("Do you want to save the changes made to the project?"),
                              QStringLiteral("\u201C%1\u201D has unsaved changes. Your changes will be lost if you don\u2019t "
                                             "save them.")
                                  .arg(name),
                              {QStringLiteral("Save"), QStringLiteral("Cancel"), QStringLiteral("Don't Save")},
                              QString()});
    switch (answer.response) {
    case KavioAlert::FirstButtonReturn:
        // Only a save that wrote the file lets the changes go.
        return saveProject();
    case KavioAlert::ThirdButtonReturn:
        return true;
    default:
        return false;
    }
}

// --- Dirty flag and title -------------------------------------------------------------------------

void AppDelegate::setHasUnsavedChanges(bool hasUnsavedChanges)
{
    const bool changed = hasUnsavedChanges_.exchange(hasUnsavedChanges) != hasUnsavedChanges;
    const bool forced = shouldForceDisplay_.exchange(false);
    if (changed || forced)
        displayProjectName();
}

QString AppDelegate::windowTitleText() const
{
    QString title = projectURL_.isEmpty()
                        ? versionInformationString() + QStringLiteral(" - Untitled Project")
                        : QStringLiteral("%1 - %2").arg(versionInformationString(), QFileInfo(projectURL_).completeBaseName());
    const QString trt = outlets_.controller ? outlets_.controller->projectTRT() : QStringLiteral("00:00:00:00");
    title += QStringLiteral(" - (TRT: %1)").arg(trt);
    if (hasUnsavedChanges())
        title += QStringLiteral(" *");
    return title;
}

void AppDelegate::displayProjectName()
{
    if (QThread::currentThread() != qApp->thread()) {
        const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
        DispatchQueue::main().async([weakSelf] {
            if (const auto self = weakSelf.lock())
                self->displayProjectName();
        });
        return;
    }
    // Frame-sharing sources carry the show's name: copies of the program playing other shows
    // offer sources of other names.
    if (const auto outputs = outlets_.videoOutputManager.lock())
        outputs->setSharingShowName(projectURL_.isEmpty() ? QString() : QFileInfo(projectURL_).completeBaseName());
    const QString title = windowTitleText();
    if (outlets_.window && outlets_.window->windowTitle() != title) {
        outlets_.window->setWindowTitle(title);
        outlets_.window->repaint();
    }
}

QString AppDelegate::versionInformationString()
{
    return QStringLiteral("Kavio %1 (%2)").arg(QStringLiteral(KAVIO_VERSION), QStringLiteral(KAVIO_BUILD_NUMBER));
}

QString AppDelegate::shortVersionString()
{
    return QStringLiteral(KAVIO_VERSION);
}

QString AppDelegate::bundleVersion()
{
    return QStringLiteral(KAVIO_BUILD_NUMBER);
}

// --- Recent projects and panels ---------------------------------------------------------------------

QStringList AppDelegate::recentProjects() const
{
    QStringList recents;
    for (const QVariant& entry : defaults_.arrayForKey(kRecentProjectsKey)) {
        const QString path = entry.toString();
        if (!path.isEmpty() && QFileInfo(path).isFile() && !recents.contains(path))
            recents.append(path);
    }
    return recents.mid(0, kMaxRecentProjects);
}

void AppDelegate::noteRecentProject(const QString& path)
{
    QStringList recents = recentProjects();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    recents.removeAll(absolute);
    recents.prepend(absolute);
    defaults_.setArray(QVariantList(recents.begin(), recents.begin() + std::min<qsizetype>(recents.size(), kMaxRecentProjects)),
                       kRecentProjectsKey);
    // The settings are read from memory meanwhile; the quit writes them again on the main thread.
    settingsWrites_->async([&defaults = defaults_] { defaults.synchronize(); });
}

QString AppDelegate::runPanel(Panel panel)
{
    if (panelAnswerer_)
        return panelAnswerer_();
    switch (panel) {
    case Panel::Save:
        return QFileDialog::getSaveFileName(outlets_.window, QString(), QString(), QStringLiteral("Kavio project (*.kavio2)"));
    case Panel::Open:
        return QFileDialog::getOpenFileName(outlets_.window, QString(), QString(),
                                            QStringLiteral("Kavio project (*.kavio2 *.kavio)"));
    case Panel::Bundle:
        break;
    }
    return QFileDialog::getSaveFileName(outlets_.window, QStringLiteral("Bundle Project"));
}
