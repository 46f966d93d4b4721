#include "Cue/KavioVideoItem.h"

#include "Log.h"

#include <QFileInfo>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

void KavioVideoItem::setIndex(std::uint64_t index)
{
    if (index == index_.load())
        return;
    index_ = index;
    if (cueID_.isEmpty())
        buildOSCAddressSpaceForID(QString::number(index));
    // The row's number and the name's feedback address follow the new place.
    announce(KavioCueChange::Identity);
}

void KavioVideoItem::renumber(const Renumbering& indices)
{
    // The cues answering to their index take their spaces along: moved, not made again, so a
    // drop into a long list costs one step of the query server, and no cue stops listening.
    // A space leaving takes its root "/kavio/<number>" whole, whoever registered there since:
    // a cue staying on a number another cue left (both held it after an earlier edit) registers
    // its addresses again.
    // Each cue's row and feedback hear of its new number and its toggles' addresses once.
    std::deque<KavioCueChangeBatch> batches;
    for (const auto& [cue, index] : indices)
        batches.emplace_back(*cue);
    OSCAddressSpaceMoves moves;
    std::vector<std::uint64_t> left;
    std::vector<bool> moving(indices.size(), false);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const auto& [cue, index] = indices[i];
        if (!cue->cueID_.isEmpty() || cue->oscAddressIdentifier_.isEmpty())
            continue;
        QString number = QString::number(index);
        if (cue->oscAddressIdentifier_ == number)
            continue;
        left.push_back(cue->oscAddressIdentifier_.toULongLong());
        moves.emplace_back(cue.get(), std::move(number));
        moving[i] = true;
    }
    moveOSCAddressSpaces(moves);
    std::sort(left.begin(), left.end());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const auto& [cue, index] = indices[i];
        if (!moving[i] && cue->cueID_.isEmpty() && !cue->oscAddressIdentifier_.isEmpty() &&
            std::binary_search(left.begin(), left.end(), index)) {
            cue->oscAddressIdentifier_.clear();
            cue->buildOSCAddressSpaceForID(QString::number(index));
        }
        cue->setIndex(index);
    }
}

void KavioVideoItem::setCueID(const QString& cueID)
{
    cueID_ = cueID.toUpper();
    oscCueID_.store(cueID_);
    buildOSCAddressSpaceForID(cueIDForOSC());
    announce(KavioCueChange::Identity);
}

QString KavioVideoItem::cueIDForOSC() const
{
    return cueID_.isEmpty() ? QString::number(index_.load()) : cueID_;
}

void KavioVideoItem::setCueName(const QString& cueName)
{
    cueName_ = cueName;
    if (!cueNameMsg_)
        return;
    const auto values = cueNameMsg_->values();
    const bool alreadyReported = !values.empty() && values.front()->value().toString() == cueName &&
                                 cueNameMsg_->address() == feedbackAddress("cueName");
    if (!alreadyReported)
        sendCueNameOSCFeedback();
}

void KavioVideoItem::sendCueNameOSCFeedback()
{
    if (!cueNameMsg_)
        return;
    if (const auto controller = manager(); controller && controller->isLoadingProject())
        return;
    sendFeedback(*cueNameMsg_, "cueName", cueName_);
}

bool KavioVideoItem::isFileBasedMediaType(int mediaType)
{
    return mediaType == KavioMediaTypeMovie || mediaType == KavioMediaTypeStill || mediaType == KavioMediaTypeAudio;
}

bool KavioVideoItem::isFileBased() const
{
    return isFileBasedMediaType(mediaType());
}

QString KavioVideoItem::defaultTitle() const
{
    const QString resolved = resolvedPathForPath(mediaPath());
    return isFileBased() ? QFileInfo(resolved).fileName() : resolved;
}

QString KavioVideoItem::title() const
{
    const QString custom = displayTitle();
    return custom.isEmpty() ? defaultTitle() : custom;
}

QString KavioVideoItem::resolvedPathForPath(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isSymLink())
        return path;
    KLOG_DEBUG("path is an alias...");
    const QString target = info.canonicalFilePath();
    if (target.isEmpty()) {
        KLOG_ERROR("error '{}' on resolving URL: {}", "the link's target does not exist", path.toStdString());
        return {};
    }
    // A loop of links canonicalises to a path that leads nowhere.
    if (!QFileInfo::exists(target)) {
        KLOG_ERROR("error '{}' on resolving URL: {}", "the link leads to no file", path.toStdString());
        return {};
    }
    return target;
}

