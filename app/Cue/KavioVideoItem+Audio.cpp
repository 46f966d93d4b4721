// The cue's audio: making its player on the shared engine, replacing and transcoding it, the
// delay, live buffers, loudness normalisation and the waveform image of the timeline.

#include "Cue/KavioVideoItem.h"

#include "Audio/AudioAnalyzer.h"
#include "Audio/KavioAudioOutputManager.h"
#include "Audio/KavioAudioOutputPanel.h"
#include "Audio/KavioAudioPlayer.h"
#include "Audio/KavioAudioPlayerCue.h"
#include "Audio/KavioWaveformManager.h"
#include "Controller/KavioMovieProber.h"
#include "Controller/KavioVideoItemManager.h"
#include "DispatchQueue.h"
#include "Interfaces/KavioVideoItemPreferencesControllerInterface.h"
#include "Log.h"
#include "NotificationCenter.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QPainter>

#include <cmath>
#include <utility>

namespace {

constexpr double kPlayerSampleRate = 48000.0;
const QColor kWaveformColor = QColor::fromRgbF(0.478f, 0.745f, 0.388f, 1.0f);

// Live sources have no file to read: they get a player of pushed buffers, skip the check for a
// missing file and have no waveform.
bool isLiveAudioType(long type)
{
    return type == KavioMediaTypeCamera || type == KavioMediaTypeNDI;
}

QString deviceText(const std::optional<uint32_t>& device)
{
    return device ? QString::number(*device) : QStringLiteral("(null)");
}

// What a cue's players ask of it, answered by the cue while it lives.
class CueSideOfAudio : public KavioAudioPlayerCue {
public:
    explicit CueSideOfAudio(std::weak_ptr<KavioVideoItem> cue) : cue_(std::move(cue)) {}
    double currentTimeForAudioWithPlayer(const KavioAudioPlayer* player) const override
    {
        const auto cue = cue_.lock();
        return cue ? cue->currentTimeForAudioWithPlayer(player) : 0.0;
    }
    bool readsAhead() const override
    {
        // A closed movie reads its sound when it opens (openPlayers places its player).
        const auto cue = cue_.lock();
        // Anything but a movie reads ahead at once; a movie does so only while the cue wants its
        // players.
        return !cue || cue->mediaType() != KavioMediaTypeMovie || cue->wantsPlayers();
    }
    QString resolvedMediaPath() const override
    {
        const auto cue = cue_.lock();
        return cue ? cue->resolvedMediaPath() : QString();
    }
    long mediaType() const override
    {
        const auto cue = cue_.lock();
        return cue ? cue->mediaType() : 0;
    }
    void setIsMissing(bool missing) override
    {
        if (const auto cue = cue_.lock())
            cue->setIsMissing(missing);
    }
    bool isCurrent() const override
    {
        const auto cue = cue_.lock();
        return cue && cue->isCurrent();
    }
    bool isUsingDefaultAudioChannels() const override
    {
        const auto cue = cue_.lock();
        return cue && cue->isUsingDefaultAudioChannels();
    }
    void setPlayersToDefaultChannelMapping() override
    {
        if (const auto cue = cue_.lock())
            cue->setPlayersToDefaultChannelMapping();
    }
    long index() const override
    {
        const auto cue = cue_.lock();
        return cue ? long(cue->index()) : 0;
    }
    std::shared_ptr<KavioAudioOutputManagerInterface> audioOutputManager() const override
    {
        const auto cue = cue_.lock();
        // The cue or its manager may be gone already; either way the player is told there is no
        // output manager.
        const auto controller = cue ? cue->manager() : nullptr;
        return controller ? controller->audioOutputManager() : nullptr;
    }

private:
    // Weak because the cue itself holds this object in audioPlayerCue_: a shared pointer back
    // would be a cycle and the cue would never be freed. Each answer locks it for the length of
    // the call and falls back to a neutral value once the cue is gone.
    std::weak_ptr<KavioVideoItem> cue_;
};

// A waveform is drawn in one colour on transparency, and a long show keeps one per cue: kept as
// an image of the few colours it holds (one bit a pixel for two), a 1200 x 84 strip takes 13 KB in
// place of 400. Every pixel reads back the same; a picture with colours an index cannot hold
// exactly is kept as drawn.
QImage compactWaveform(const QImage& drawn)
{
    QList<QRgb> colours;
    QImage indices(drawn.size(), QImage::Format_Indexed8);
    for (int y = 0; y < drawn.height(); ++y) {
        // Reading pixels as QRgb needs a 32-bit image. The strip is drawn as ARGB32_Premultiplied,
        // so the colours gathered here are premultiplied until the loop over the table converts
        // them.
        const auto* line = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        uchar* index = indices.scanLine(y);
        for (int x = 0; x < drawn.width(); ++x) {
            qsizetype at = colours.indexOf(line[x]);
            if (at < 0) {
                // The table holds straight colours: one that does not come back premultiplied
                // as drawn, or a 257th, is not kept so.
                if (colours.size() == 256 || qPremultiply(qUnpremultiply(line[x])) != line[x])
                    return drawn;
                at = colours.size();
                colours.push_back(line[x]);
            }
            index[x] = uchar(at);
        }
    }
    // Converted only now, because the search above compares the table with premultiplied pixels.
    for (QRgb& colour : colours)
        colour = qUnpremultiply(colour);
    indices.setColorTable(colours);
    if (colours.size() > 2)
        return indices;
    // With at most two colours the index is 0 or 1 and fits one bit. A line of 1200 pixels takes
    // 150 bytes, padded to 152, and 84 lines make 12,768 bytes.
    QImage bits(drawn.size(), QImage::Format_MonoLSB);
    bits.setColorTable(colours);
    for (int y = 0; y < drawn.height(); ++y) {
        const uchar* index = indices.constScanLine(y);
        for (int x = 0; x < drawn.width(); ++x)
            bits.setPixel(x, y, index[x]);
    }
    return bits;
}

}  // namespace

std::shared_ptr<KavioAudioOutputManagerInterface> KavioVideoItem::audioOutputManager() const
{
    const auto controller = manager();
    return controller ? controller->audioOutputManager() : nullptr;
}

void KavioVideoItem::refreshWaveformViewIfCurrent()
{
    // Only the manager's current cue is on show in the waveform view, so other cues finish their
    // drawing without causing a repaint.
    const auto controller = manager();
    if (controller && controller->currentItem().get() == this)
        NotificationCenter::defaultCenter().post(kKavioRefreshWaveformViewNotification);
}

void KavioVideoItem::pullInspectorIfCurrent()
{
    const auto controller = manager();
    auto* inspector = controller ? controller->itemPreferencesController() : nullptr;
    if (inspector && inspector->currentItem().get() == this)
        inspector->pullCurrentItemData();
}

// --- Set-up and replacement -----------------------------------------------------------------------

std::shared_ptr<KavioAudioPlayer> KavioVideoItem::playerOnOutput(const KavioAudioOutputManagerInterface& output,
                                                                const QString& path, int deviceChannels,
                                                                const KavioMovieProbe* probed, std::string* failure)
{
    // Made on first use, as weak_from_this() is empty until a shared pointer owns the cue. Later
    // players share the same object.
    if (!audioPlayerCue_)
        audioPlayerCue_ = std::make_shared<CueSideOfAudio>(weak_from_this());
    const QList<int> mapping = output.outputChannelMapping();
    const int channels = int(mapping.size());
    // The probe's sound and the opened asset are passed on only when they belong to this very
    // path. A replacement sound from another file gets neither and is read afresh.
    const auto asset = asset_.load();
    // No path: a player of pushed buffers (live sources).
    return path.isEmpty() ? KavioAudioPlayer::initWithDeviceChannels(deviceChannels, mapping, channels,
                                                                     output.delayInMs(), audioPlayerCue_, kPlayerSampleRate,
                                                                     failure)
                          : KavioAudioPlayer::initWithFileURL(
                                path, mapping, channels, output.delayInMs(), audioPlayerCue_, kPlayerSampleRate,
                                probed && probed->asset && probed->asset->path() == path.toStdString()
                                    ? probed->sound
                                    : std::nullopt,
                                asset && asset->path() == path.toStdString() ? asset : nullptr, failure);
}

// Hands the new player to the caller and installs it nowhere; setupAudioWithFileURL is what sets
// the cue's own player.
std::shared_ptr<KavioCueAudioPlayer> KavioVideoItem::makeAudioPlayer(const QString& path, int deviceChannels)
{
    const auto output = audioOutputManager();
    if (!output || output->hasNoOutputDeviceAtAll())
        return nullptr;
    if (!output->selectedOutputDeviceUID())
        KLOG_VERBOSE("no audio device, use deviceId 0 on loopHelper");
    return playerOnOutput(*output, path, deviceChannels);
}

// Makes the cue's player and brings the sound button, meter and waveform in line with the result.
// An early return for want of an output leaves the player fields as they were; a failed creation
// stores null and raises the error state.
void KavioVideoItem::setupAudioWithFileURL(const QString& path)
{
    const auto output = audioOutputManager();
    KLOG_VERBOSE("init audio with device: {}", deviceText(output ? output->selectedOutputDeviceUID() : std::nullopt).toStdString());
    // Without any output the cue plays silently and shows no meter.
    if (!output || output->hasNoOutputDeviceAtAll())
        return;
    if (!output->selectedOutputDeviceUID())
        KLOG_VERBOSE("no audio device, use deviceId 0");
    if (isMissing()) {
        audioMeterHidden_ = true;
        KLOG_ERROR("cannot init audio file: {}", mediaPath().toStdString());
        return;
    }
    const int channels = int(output->outputChannelMapping().size());
    const long type = mediaType();
    // The probe is taken out of the cue, so it serves one set-up and is released when this method
    // ends.
    const auto probed = std::exchange(soundProbe_, nullptr);
    std::string failure;
    const auto player =
        playerOnOutput(*output, isLiveAudioType(type) ? QString() : path, channels, probed.get(), &failure);
    // Stored before the null test, so that a failed set-up does not leave the former player in
    // this field.
    normalAudioPlayer_.store(player);
    setAudioPlayer(player);
    if (!player) {
        hasAudioChannels_ = false;
        hasaudioerror_ = true;
        audioMeterHidden_ = true;
        announce(KavioCueChange::Audio);
        // A file that is there and readable is not called missing: its sound track could not be
        // read, or the mixer had no bus left.
        const QFileInfo file(path);
        if (!isLiveAudioType(type) && !(file.isFile() && file.isReadable()))
            KLOG_ERROR("skip audio player creation, file is missing or protected...");
        else
            KLOG_ERROR("skip audio player creation, {}", failure);
        return;
    }
    hasAudioChannels_ = true;
    // Registered only once a player exists; the method returns at once when a replacement comes
    // through here again.
    observeAudioOutput();
    audioMeterChannels_ = player->deviceChannels();
    KLOG_INFO("ready to play audio: {} ({} chs)", cueName().toStdString(), player->realChannels());
    soundButton_.enabled = true;
    if (const auto controller = manager(); controller && controller->defaultToggleAudioIsOn())
        soundButton_.state = 1;
    volumeChanged();
    if (isLooping())
        setupLoopHelper();
    audioMeterHidden_ = false;
    // Comes after the fields above are set: on the main thread, outside a batch, announce calls
    // the observers before it returns, and they would otherwise read the old state.
    announce(KavioCueChange::Audio);
    if (!isLiveAudioType(type))
        generateAudioWaveform();
}

void KavioVideoItem::observeAudioOutput()
{
    // Once per cue: a replaced player is reached through the same handlers.
    if (observesAudioOutput_)
        return;
    observesAudioOutput_ = true;
    const auto output = audioOutputManager();
    void* sender = output.get();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The handlers stay with the notification centre, so they hold the cue weakly and do nothing
    // once it is gone.
    const std::weak_ptr<KavioVideoItem> weak = weak_from_this();
    center.addObserver(this, KavioAudioNotification::ChannelsChanged, sender, [weak](const Notification& n) {
        if (const auto cue = weak.lock())
            cue->audioChannelsChanged(n.userInfo);
    });
    center.addObserver(this, KavioAudioNotification::RoutingChanged, sender, [weak](const Notification&) {
        if (const auto cue = weak.lock())
            cue->audioOutputRoutingChangedGlobally();
    });
    center.addObserver(this, KavioAudioNotification::MasterVolumeChanged, sender, [weak](const Notification&) {
        if (const auto cue = weak.lock())
            cue->volumeChanged();
    });
    center.addObserver(this, KavioAudioNotification::DelayChanged, sender, [weak](const Notification&) {
        if (const auto cue = weak.lock())
            cue->audioDelayChanged();
    });
}

void KavioVideoItem::replaceAudioWithFileURL(const QString& path)
{
    // The old player is stopped and gives up its resources while the cue still points to it; the
    // set-up below then puts the new one in its place.
    if (const auto player = audioPlayer()) {
        player->stop();
        player->removeResources();
    }
    queueOnMain([](KavioVideoItem& cue) {
        cue.errorButton_.hidden = true;
        cue.errorButton_.enabled = false;
    });
    setupAudioWithFileURL(path);
}

void KavioVideoItem::transcodeAudio()
{
    if (const auto controller = manager())
        controller->transcodeAudioOfItem(shared_from_this(), audioTranscodeURL());
}

QString KavioVideoItem::audioTranscodeURL() const
{
    // Builds the name from the source's base name and the day it was last changed. With a short
    // date of 12/11/26, "clip.final.mov" becomes "clip.final-12-11-26.m4a". The time of day is
    // left out, so the name stays the same for changes made within one day.
    const QFileInfo file(resolvedMediaPath());
    QDateTime stamp = file.lastModified();
    if (!stamp.isValid())
        stamp = file.birthTime();
    QString date = QLocale().toString(stamp.date(), QLocale::ShortFormat);
    // Short dates such as 12/11/26 would name folders that do not exist.
    for (const QChar separator : {QChar('/'), QChar('\\'), QChar(':')})
        date.replace(separator, QChar('-'));
    return KavioVideoItemManager::transcodedVideosDir() + QChar('/') + file.completeBaseName() + QChar('-') + date +
           QStringLiteral(".m4a");
}

void KavioVideoItem::audioDelayChanged()
{
    const auto player = audioPlayer();
    const auto output = audioOutputManager();
    if (!player || !output)
        return;
    // Remembered before the pause, so that a cue that was idle is not started by a change of
    // delay. The new delay is set between pause and start, never under a running player.
    const bool wasPlaying = isPlaying();
    if (wasPlaying)
        pausePlayersWithPreroll(true);
    player->setDelay(output->delayInMs());
    if (wasPlaying)
        startPlayers();
}

void KavioVideoItem::receivedAudioPCMBuffer(const std::shared_ptr<const PcmBuffer>& buffer)
{
    // Buffers that arrive before there is a player, or that are null, are dropped and not queued
    // for later.
    if (const auto player = audioPlayer(); player && buffer)
        player->scheduleBuffer(buffer);
}

// --- Normalising --------------------------------------------------------------------------------------

void KavioVideoItem::normalizeAudioVolume()
{
    const auto player = audioPlayer();
    if (!player)
        return;
    // drawAudioWaveform's caller lets the analysis go once the drawing is queued, so a later
    // request usually finds none. It then raises a flag and starts a new analysis, whose
    // completion calls this method again with the result ready.
    const auto analysis = analyzer_.load();
    if (!analysis) {
        shouldsetvolumetorms_ = true;
        generateAudioWaveform();
        return;
    }
    // A request while the analysis runs is dropped.
    if (!analysis->isReady())
        return;
    // The level is measured over the channels the player maps. Order matters below: the volume is
    // stored first, then followed up, and the inspector is pulled last so that it shows the new
    // value.
    const float level = analysis->analyzeRMSOnChannels(player->channelMapping());
    setVolume(AudioAnalyzer::targetVolumeWithDBFS(level));
    volumeChanged();
    pullInspectorIfCurrent();
}

void KavioVideoItem::normalizeAudioOnSelectedItemsFromUI()
{
    // The sound button is enabled by a successful set-up, so a cue that never had a player ignores
    // the request.
    if (!soundButton_.enabled)
        return;
    if (const auto controller = selectItemIfNotSelected())
        controller->normalizeAudioOnSelectedItems();
}

// --- Waveform -------------------------------------------------------------------------------------------

void KavioVideoItem::dropAnalyzer(const AudioAnalyzer* analysis)
{
    // Compared by address, so that the late end of an older analysis cannot throw away the newer
    // one that replaced it.
    if (analysis && analyzer_.load().get() == analysis)
        analyzer_.store(nullptr);
}

// Starts an analysis of the cue's sound on the waveform queue and returns before it is done. The
// completion normalises the volume if that was asked for, has the strip drawn and then lets the
// analysis go. Calling it again replaces the analysis; the blocks of the older one notice this and
// leave the cue alone.
void KavioVideoItem::generateAudioWaveform()
{
    KLOG_VERBOSE("generate waveform for {}", mediaPath().toStdString());
    // The old picture goes and the building flag rises before the refresh, so the repaint does not
    // show the former waveform.
    audioWaveform_.store(nullptr);
    isBuildingAudioWaveform_ = true;
    refreshWaveformViewIfCurrent();
    const auto controller = manager();
    DispatchQueue* queue = controller ? controller->waveformQueue() : nullptr;
    if (!queue) {
        // Nowhere to analyse: no waveform, and no analysis a normalisation could wait for.
        KLOG_WARN("no waveform queue: no waveform for {}", mediaPath().toStdString());
        isBuildingAudioWaveform_ = false;
        return;
    }
    // Posted only once a queue is known, because the matching DidEnd comes from the completion,
    // which posts it for finished and cancelled analyses alike, even when the cue is gone.
    NotificationCenter::defaultCenter().post(KavioWaveformNotification::DidStart);
    const std::weak_ptr<KavioVideoItem> weak = weak_from_this();
    analyzer_.store(AudioAnalyzer::initWithFile(resolvedMediaPath(), *queue, [weak](AudioAnalyzer& analysis) {
        const auto cue = weak.lock();
        // The queued blocks hold the analysis weakly, so they do not keep a replaced one in
        // memory. Each compares it with analyzer_ on the main thread, just before acting.
        const std::weak_ptr<AudioAnalyzer> which = analysis.weak_from_this();
        if (analysis.isCancelled()) {
            KLOG_VERBOSE("analyzer is cancelled!");
            if (cue) {
                cue->refreshWaveformViewIfCurrent();
                cue->queueOnMain([which](KavioVideoItem& c) {
                    const auto cancelled = which.lock();
                    if (!cancelled || c.analyzer_.load() != cancelled)
                        return;  // a newer analysis builds now
                    // Back to idle: the strip must not show "building" for ever.
                    c.dropAnalyzer(cancelled.get());
                    c.isBuildingAudioWaveform_ = false;
                    c.refreshWaveformViewIfCurrent();
                });
            }
        } else if (cue) {
            // Normalising first, on the finished analysis; the drawing then lets it go.
            if (cue->shouldsetvolumetorms_.exchange(false))
                cue->queueOnMain([](KavioVideoItem& c) { c.normalizeAudioVolume(); });
            // Queued after the normalising: in the other order normalizeAudioVolume would find
            // analyzer_ empty and start the whole analysis again.
            cue->queueOnMain([which](KavioVideoItem& c) {
                const auto finished = which.lock();
                if (!finished || c.analyzer_.load() != finished)
                    return;  // a newer analysis took its place and draws itself
                c.drawAudioWaveform();
                // Dropping it here does not disturb the drawing, whose block on the waveform queue
                // holds a shared pointer of its own.
                c.dropAnalyzer(finished.get());
            });
        }
        NotificationCenter::defaultCenter().post(KavioWaveformNotification::DidEnd);
    }));
}

void KavioVideoItem::drawAudioWaveform()
{
    KLOG_VERBOSE("drawAudioWaveform");
    const auto analysis = analyzer_.load();
    const auto player = audioPlayer();
    const auto controller = manager();
    DispatchQueue* queue = controller ? controller->waveformQueue() : nullptr;
    // The player is needed for its channel count and the analysis must be finished; without any of
    // the four nothing is queued.
    if (!analysis || !analysis->isReady() || !player || !queue)
        return;
    // Drawn on the waveform queue and shown from the main thread: a long show draws hundreds
    // while it opens, and the interface paints on meanwhile.
    queue->async([weak = weak_from_this(), analysis, lanes = player->realChannels()] {
        const auto cue = weak.lock();
        if (!cue)
            return;
        auto image = std::make_shared<QImage>(kWaveformWidth, kWaveformHeight, QImage::Format_ARGB32_Premultiplied);
        image->fill(Qt::transparent);
        // Channels are stacked from the top in lanes of equal height: a strip 84 high with two
        // channels gives each 42.
        const float laneHeight = float(kWaveformHeight) / float(lanes);
        // Seconds covered by one bucket, the inverse of the rate: 50 buckets a second make 0.02.
        // waveformFromPeaks asks for the same rate, and the two must agree or the peaks would be
        // spread over the wrong width.
        const float bucket = 1.0f / cue->waveformBucketResolution();
        QPainter painter(image.get());
        for (int c = 0; c < lanes; ++c) {
            // Looked at before each lane, so a cancelled analysis of many channels stops without
            // reading the rest.
            if (analysis->isCancelled()) {
                // The strip must not show "building" for ever.
                cue->queueOnMain([](KavioVideoItem& shown) {
                    shown.isBuildingAudioWaveform_ = false;
                    shown.refreshWaveformViewIfCurrent();
                });
                return;
            }
            const AudioAnalyzerResult peaks = analysis->analyzeChannel(uint32_t(c), bucket);
            const auto lane =
                cue->waveformFromPeaks(peaks.peaks.data(), peaks.length(), QSizeF(kWaveformWidth, laneHeight));
            // A lane with nothing to draw comes back null and stays transparent; the lanes after
            // it keep their places.
            if (lane)
                painter.drawImage(QPointF(0, double(c) * laneHeight), *lane);
            cue->hasaudioerror_ = analysis->hadError();
        }
        // The painter must be finished before the pixels are read for compacting below.
        painter.end();
        // The image is compacted while this capture is built, still on the waveform queue; the
        // main thread only receives the finished picture.
        cue->queueOnMain([analysis, image = std::make_shared<const QImage>(compactWaveform(*image))](KavioVideoItem& shown) {
            // An empty analyzer_ is the usual case here, as the analysis was dropped right after
            // this drawing was queued. Only a different one that is present means the picture is
            // out of date.
            const auto current = shown.analyzer_.load();
            if (current && current != analysis)
                return;  // a newer analysis draws itself
            shown.audioWaveform_.store(image);
            shown.isBuildingAudioWaveform_ = false;
            shown.refreshWaveformViewIfCurrent();
        });
    });
}

float KavioVideoItem::waveformBucketResolution() const
{
    // The limits are exclusive: 19.9 seconds takes the first rate, exactly 20 the second, and 60
    // or more the last.
    const double duration = videoDuration();
    const auto& rates = AudioAnalyzer::kWaveformBucketsPerSecond;
    if (duration < 20)
        return float(rates[0]);
    if (duration < 30)
        return float(rates[1]);
    if (duration < 60)
        return float(rates[2]);
    return float(rates[3]);
}

// Draws one lane as upright lines around its middle, each as tall as the loudest peak it stands
// for. Returns null when there is nothing to draw or the analysis has been cancelled.
std::shared_ptr<QImage> KavioVideoItem::waveformFromPeaks(const float* peaks, uint32_t length, QSizeF size) const
{
    const auto player = audioPlayer();
    const float resolution = waveformBucketResolution();
    const float duration = player ? float(player->duration()) : 0.0f;
    // Points between two buckets: 10 seconds at 50 buckets a second across 1200 points gives 1200
    // / 500 = 2.4. Without a player or a duration the division yields infinity, which the test
    // below refuses.
    const float spacing = float(size.width()) / (resolution * duration);
    if (std::isnan(spacing))
        KLOG_ERROR("error, sampleSize is nan! Duration: {:f} WaveformBucketResolution:{:f}", duration, resolution);
    // Nothing to draw, or a spacing that no grouping can bring to half a point.
    if (!peaks || length == 0 || !std::isfinite(spacing) || !(spacing > 0.0f))
        return nullptr;
    // Buckets merged into one line. With a spacing of 0.2 and 6000 buckets, groups of 1, 2 and 3
    // give 0.2, 0.4 and 0.6 points a line, so 3 is taken. Should the group outgrow the length, the
    // integer quotient is 0, the division gives infinity and the loop ends.
    uint32_t group = 1;
    if (spacing < 0.5f)
        while ((spacing * float(length)) / float(length / group) < 0.5f)
            ++group;
    KLOG_VERBOSE("bucketcount: {}", length);
    KLOG_VERBOSE("sampleSize: {:f}", spacing);
    KLOG_VERBOSE("resolution: {}", group);
    // analyzer_ may already be empty by the time a lane is drawn; that does not count as
    // cancelled.
    const auto analysis = analyzer_.load();
    if (analysis && analysis->isCancelled())
        return nullptr;

    // Rounded up so that a fractional lane fits: a height of 16.8 gets 17 rows. The floor of 1
    // keeps the image valid for a tiny size.
    const int width = std::max(1, int(std::ceil(size.width())));
    const int height = std::max(1, int(std::ceil(size.height())));
    auto image = std::make_shared<QImage>(width, height, QImage::Format_ARGB32_Premultiplied);
    image->fill(Qt::transparent);
    QPainter painter(image.get());
    painter.setPen(QPen(kWaveformColor, 1.0));
    // The exact height, not the rounded one, so that the middle line matches the lane's place in
    // the strip.
    const double h = size.height();
    for (uint32_t i = 0; i < length; i += group) {
        float peak = peaks[i];
        // The loudest bucket stands for its group, so short peaks survive the merging. The last
        // group may be incomplete, hence the second bound.
        for (uint32_t j = i + 1; j < i + group && j < length; ++j)
            peak = std::max(peak, peaks[j]);
        // Half the length of the line: a peak of 0.5 in a lane 42 high gives 10.5, drawn from 31.5
        // to 10.5 around the middle at 21. The test below is written so that a NaN is skipped as
        // well as zero.
        const double v = double(peak) * h * 0.5;
        // A line of no length draws nothing (the raster engine would still set a pixel).
        if (!(v > 0.0))
            continue;
        // Placed at the first bucket of the group: with groups of 3 and a spacing of 0.2, the
        // second line stands at 0.6.
        const double x = double(i) * double(spacing);
        painter.drawLine(QPointF(x, h / 2 + v), QPointF(x, h / 2 - v));
    }
    return image;
}
