/*
 * Converts the selected movie cues to ProRes or HAP files, or a cue's audio to a file, and puts
 * each result back into its cue. Both entry points build requests with the manager as delegate and
 * pass the jobs to runConversionJobs, which lists them in transcodeData_, shows one shared sheet
 * and then starts them. Progress and completion reports hop to the main queue, where the table is
 * redrawn and finished jobs leave the list. When the list is empty the sheet is torn down and the
 * transcoding flag cleared.
 */
#include "Controller/KavioVideoItemManager.h"

#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "Media/QVTTranscoder.h"
#include "Support/KavioAlert.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

constexpr int kProResCode = 10;
constexpr int kHapCode = 20;
// Compared with a finished job's transcoderType(): a match replaces only the cue's sound, any
// other value replaces the cue itself.
constexpr int kAudioJob = 1;
// Serves both as the header label and as the key that conversionTableValue accepts; another column
// name yields an empty string.
const QString kPathColumn = QStringLiteral("path");

// The job for `cue` converted to `code`, or none when it is in that codec already.
std::optional<QVTTranscoderRequest> requestFor(const std::shared_ptr<KavioVideoItem>& cue, int code)
{
    const QString source = cue->resolvedMediaPath();
    const QString folder = KavioVideoItemManager::transcodedVideosDir() + QLatin1Char('/');
    // Only the last suffix is dropped, so "intro.v2.mov" becomes "intro.v2_ProRes.mov".
    const QString name = QFileInfo(source).completeBaseName();
    QVTTranscoderRequest request;
    request.source = source;
    request.item = cue;
    if (code == kProResCode && !cue->isProRes()) {
        request.destination = folder + name + QStringLiteral("_ProRes.mov");
        // ProRes 422 has no alpha channel, so a cue with transparency needs 4444.
        request.codec = cue->hasAlpha() ? QVTTranscoderCodec::ProRes4444 : QVTTranscoderCodec::ProRes422;
        return request;
    }
    if (code == kHapCode && !cue->isHAP()) {
        request.destination = folder + name + QStringLiteral("_HAP.mov");
        request.codec = cue->hasAlpha() ? QVTTranscoderCodec::HapAlpha : QVTTranscoderCodec::Hap;
        return request;
    }
    // Also reached for a code that is neither constant, so the cue is skipped.
    return std::nullopt;
}

}  // namespace

std::shared_ptr<QVTTranscoderInterface> KavioVideoItemManager::makeTranscodeJob(QVTTranscoderRequest request)
{
    // Set before the choice below, so jobs from an injected factory report here just like the
    // standard ones. shared_from_this() requires the manager to be owned by a shared_ptr.
    request.delegate = std::static_pointer_cast<QVTTranscoderDelegate>(shared_from_this());
    return transcoderFactory_ ? transcoderFactory_(request) : QVTTranscoder::jobForRequest(request);
}

void KavioVideoItemManager::transcodeSelectedCuesToCodec(int codec)
{
    std::vector<std::shared_ptr<QVTTranscoderInterface>> jobs;
    for (const auto& cue : *items()) {
        if (!cue->isSelected() || cue->mediaType() != KavioMediaTypeMovie)
            continue;
        std::optional<QVTTranscoderRequest> request = requestFor(cue, codec);
        if (!request)
            continue;
        if (auto job = makeTranscodeJob(std::move(*request)))
            jobs.push_back(std::move(job));
    }
    // With nothing to convert the list is empty, and the call returns without opening the sheet.
    runConversionJobs(jobs, [](QVTTranscoderInterface& job) { job.startTranscode(); });
}

void KavioVideoItemManager::transcodeAudioOfItem(const std::shared_ptr<KavioVideoItem>& item, const QString& path)
{
    if (!item)
        return;
    QVTTranscoderRequest request;
    request.source = item->resolvedMediaPath();
    request.destination = path;
    request.item = item;
    auto job = makeTranscodeJob(std::move(request));
    if (!job)
        return;
    runConversionJobs({job}, [](QVTTranscoderInterface& started) {
        started.transcodeAudio(started.sourcePath(), started.destinationPath());
    });
}

void KavioVideoItemManager::normalizeAudioOnSelectedItems()
{
    for (const auto& cue : selectedItems())
        cue->normalizeAudioVolume();
}

void KavioVideoItemManager::runConversionJobs(const std::vector<std::shared_ptr<QVTTranscoderInterface>>& jobs,
                                              const std::function<void(QVTTranscoderInterface&)>& start)
{
    if (jobs.empty())
        return;
    // Listed before any job starts, because transcodingFinished ignores a job it can't find here.
    // Appending keeps jobs from an earlier call that are still running.
    transcodeData_.insert(transcodeData_.end(), jobs.begin(), jobs.end());
    setIsTranscoding(true);

    // A batch started while the sheet is still up joins it instead of opening another.
    if (!convertWindow_) {
        convertWindow_ = new QDialog(outlets_.window);
        convertWindow_->setWindowTitle(QStringLiteral("Converting"));
        convertWindow_->setWindowModality(Qt::WindowModal);
        auto* layout = new QVBoxLayout(convertWindow_);
        convertTableView_ = new QTableWidget(0, 1);
        convertTableView_->setHorizontalHeaderLabels({kPathColumn});
        convertTableView_->horizontalHeader()->setStretchLastSection(true);
        convertTableView_->verticalHeader()->hide();
        layout->addWidget(convertTableView_);
        auto* buttons = new QHBoxLayout;
        auto* folder = new QPushButton(QStringLiteral("Show Converted Files"));
        // The weak pointer keeps the button from prolonging the manager's life, and the connection
        // ends with the sheet.
        QObject::connect(folder, &QPushButton::clicked, convertWindow_,
                         [weakSelf = weak_from_this()] {
                             if (const auto self = weakSelf.lock())
                                 self->openTranscodeDirectory();
                         });
        buttons->addWidget(folder);
        buttons->addStretch();
        convertCancelButton_ = new QPushButton(QStringLiteral("Cancel"));
        QObject::connect(convertCancelButton_, &QPushButton::clicked, convertWindow_,
                         [weakSelf = weak_from_this()] {
                             if (const auto self = weakSelf.lock())
                                 self->cancelConversion();
                         });
        buttons->addWidget(convertCancelButton_);
        layout->addLayout(buttons);
        convertWindow_->resize(420, 240);
        // open() returns at once, unlike exec(), so the jobs below can start while the sheet is
        // showing.
        convertWindow_->open();
    }
    // An earlier cancel may have disabled the button on a sheet this batch is joining.
    convertCancelButton_->setEnabled(true);
    reloadConversionTable();
    // Goes over the new jobs rather than transcodeData_, so those already running aren't started
    // twice.
    for (const auto& job : jobs)
        start(*job);
}

QDialog* KavioVideoItemManager::convertWindow() const { return convertWindow_.data(); }

QString KavioVideoItemManager::conversionTableValue(const QString& column, int row) const
{
    // The negative test must precede the cast, which would turn -1 into a huge index.
    if (column != kPathColumn || row < 0 || std::size_t(row) >= transcodeData_.size())
        return {};
    return QFileInfo(transcodeData_[std::size_t(row)]->sourcePath()).fileName();
}

void KavioVideoItemManager::reloadConversionTable()
{
    // A progress report queued earlier can run after the sheet has closed.
    if (!convertTableView_)
        return;
    // This count must not exceed transcodeData_.size(), as progress() is read below without a
    // bounds check.
    const int rows = numberOfRowsInConversionTable();
    convertTableView_->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        // Bars belong to rows, not jobs: when a job leaves the list, the remaining bars are
        // rewritten for whichever job now has their row.
        auto* bar = qobject_cast<QProgressBar*>(convertTableView_->cellWidget(row, 0));
        if (!bar) {
            bar = new QProgressBar;
            bar->setRange(0, 1000);
            convertTableView_->setCellWidget(row, 0, bar);
        }
        bar->setFormat(conversionTableValue(kPathColumn, row) + QStringLiteral("  %p%"));
        // Progress of 0.4567 gives 456 on the 0 to 1000 range, shown as 45%; 1.2 is clamped to
        // 1000.
        bar->setValue(int(std::clamp(transcodeData_[std::size_t(row)]->progress(), 0.0, 1.0) * 1000.0));
    }
}

void KavioVideoItemManager::updateConversionProgress()
{
    DispatchQueue::main().async([weakSelf = weak_from_this()] {
        if (const auto self = weakSelf.lock())
            self->reloadConversionTable();
    });
}

void KavioVideoItemManager::transcodingFinished(const std::shared_ptr<QVTTranscoderInterface>& job)
{
    // The job list and the sheet are the main thread's: reports from the jobs' queues go there.
    DispatchQueue::main().async([weakSelf = weak_from_this(), job] {
        const auto self = weakSelf.lock();
        if (!self || !job)
            return;
        // A second report for the same job finds nothing and stops here, so its result is applied
        // once.
        const auto found = std::find(self->transcodeData_.begin(), self->transcodeData_.end(), job);
        if (found == self->transcodeData_.end())
            return;
        // The job stays valid after this, since the closure holds its own reference.
        self->transcodeData_.erase(found);
        // A failed job keeps the cue as it was; the operator learns why.
        if (const QString failure = job->failureDescription(); !failure.isEmpty()) {
            const QString file = QFileInfo(job->sourcePath()).fileName();
            KLOG_WARN("conversion of {} failed: {}", file.toStdString(), failure.toStdString());
            KavioAlert::showOnMainQueue({QStringLiteral("The file could not be converted."),
                                         QStringLiteral("%1: %2").arg(file, failure),
                                         {QStringLiteral("OK")},
                                         QString()});
        }
        const auto cue = job->videoItem();
        // A cancelled job leaves the cue alone but still goes on to the table update and teardown
        // below.
        if (!job->isCancelled() && cue) {
            if (job->transcoderType() == kAudioJob)
                cue->replaceAudioWithFileURL(job->destinationPath());
            else
                self->replaceItemWithMovieAtPath(cue, job->destinationPath(), true);
        }
        self->reloadConversionTable();
        // The sheet stays up until the last listed job has reported.
        if (!self->transcodeData_.empty())
            return;
        if (self->convertWindow_) {
            self->convertWindow_->accept();
            self->convertWindow_->deleteLater();
        }
        // The table and button are deleted with the sheet, so all three pointers are cleared and
        // the next batch builds them anew.
        self->convertWindow_ = nullptr;
        self->convertTableView_ = nullptr;
        self->convertCancelButton_ = nullptr;
        self->setIsTranscoding(false);
    });
}

void KavioVideoItemManager::cancelConversion()
{
    if (convertCancelButton_)
        convertCancelButton_->setEnabled(false);
    // The jobs stay listed until they report through transcodingFinished, which also closes the
    // sheet. Its erase is queued, so a job reporting from within this call doesn't disturb the
    // loop.
    for (const auto& job : transcodeData_)
        job->cancelTranscode();
}

void KavioVideoItemManager::openTranscodeDirectory()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(transcodedVideosDir()));
}
