/*
 * Builds a cue from a file or a live source and takes it to its ready or missing state. Each
 * static initialiser makes the shared cue and hands it to initMovieCue or initLiveCue, which sets
 * the manager first because the later steps read render size, bit depth and loading state from it.
 * A movie is probed, may get a player, and ends in handleReadyToPlay on the main queue; a still is
 * decoded on a background queue and becomes ready when its frame comes back; a PDF page is
 * rendered in place. Failures set the missing state, which reaches the cue's row through the main
 * queue.
 */
#include "Cue/KavioVideoItem.h"

#include "Interfaces/KavioAudioOutputManagerInterface.h"
#include "Controller/KavioMovieProber.h"
#include "Sources/KavioCameraManager.h"
#include "Sources/KavioWindowSourceManager.h"

#include "Support/KavioAlert.h"
#include "Support/KavioApplicationBoundQueue.h"

#include "AudioSampleReader.h"
#include "DispatchQueue.h"
#include "RealTimePost.h"
#include "FileBookmark.h"
#include "Log.h"
#include "MediaPlayer.h"
#include "NotificationCenter.h"
#include "RealTimeThread.h"
#include "StillImage.h"
#include "UserDefaults.h"

#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <cmath>

namespace {

// Compared with a lower-cased suffix, so new entries must be lower case.
const QStringList kSupportedImageFormats = {"jpg",  "gif", "png", "jpeg", "tiff",
                                            "tif",  "bmp", "pdf", "heif", "heic"};
// A suffix found neither here nor among the images is opened as a movie, and loadMovieAtPath may
// still turn that cue into an audio cue.
const QStringList kSupportedAudioFormats = {"m4a", "mp3", "caf", "wav", "aif", "aiff", "flac"};

// Set once the user ticks the suppression box of the oversize warning; loadStillAtPath then
// shrinks such pictures without asking.
const QString kSuppressionImageExceedsLimitKey = QStringLiteral("KavioSuppressionImageExceedsLimit");
constexpr int kStillSizeLimit = 16384;
// The renderer's textures end at 16384: a shrunk picture stays one pixel inside.
constexpr int kShrunkStillLongestSide = 16383;
const QSizeF kAudioPictureSize(320, 240);
const KavioColor kMissingWarningColor{0.98, 0.822, 0.0, 1.0};

// Compares addresses, so a controller without a current item gives false.
bool isCurrentItemOf(const KavioVideoItem& cue, const std::shared_ptr<KavioVideoItemManagerInterface>& controller)
{
    return controller && controller->currentItem().get() == &cue;
}

// A cue without a controller counts as not loading, so it may become ready at once.
bool isLoading(const std::shared_ptr<KavioVideoItemManagerInterface>& controller)
{
    return controller && controller->isLoadingProject();
}

std::shared_ptr<KavioVideoItem> makeLiveCue(KavioMediaType type, const QString& source,
                                            const std::shared_ptr<KavioVideoItemManagerInterface>& manager)
{
    // The cue must already be owned by a shared pointer when initLiveCue runs: that method uses
    // weak_from_this(), and the camera start calls shared_from_this(), which throws on an object
    // nobody shares.
    auto cue = RealTimeThread::share(std::make_unique<KavioVideoItem>());
    cue->initLiveCue(type, source, manager);
    return cue;
}

}  // namespace

// --- Initialisers ------------------------------------------------------------------------------

std::shared_ptr<KavioVideoItem> KavioVideoItem::initWithMoviePath(
    const QString& path, const std::shared_ptr<KavioVideoItemManagerInterface>& manager,
    const QVariantMap& restoreRecord)
{
    auto cue = RealTimeThread::share(std::make_unique<KavioVideoItem>());
    // Null comes back only when initMovieCue returns false, which happens when loadNib fails. A
    // file that is absent or unreadable still gives a cue, marked missing.
    return cue->initMovieCue(path, manager, restoreRecord) ? cue : nullptr;
}

std::shared_ptr<KavioVideoItem> KavioVideoItem::initWithCamera(
    const QString& deviceName, const std::shared_ptr<KavioVideoItemManagerInterface>& manager)
{
    return makeLiveCue(KavioMediaTypeCamera, deviceName, manager);
}

std::shared_ptr<KavioVideoItem> KavioVideoItem::initWithSyphon(
    const QString& serverName, const std::shared_ptr<KavioVideoItemManagerInterface>& manager)
{
    return makeLiveCue(KavioMediaTypeSyphon, serverName, manager);
}

std::shared_ptr<KavioVideoItem> KavioVideoItem::initWithNDI(
    const QString& sourceName, const std::shared_ptr<KavioVideoItemManagerInterface>& manager)
{
    return makeLiveCue(KavioMediaTypeNDI, sourceName, manager);
}

std::shared_ptr<KavioVideoItem> KavioVideoItem::initWithBrowser(
    const QString& url, const std::shared_ptr<KavioVideoItemManagerInterface>& manager)
{
    return makeLiveCue(KavioMediaTypeBrowser, url, manager);
}

std::shared_ptr<KavioVideoItem> KavioVideoItem::initWithWindow(
    const QString& windowName, const std::shared_ptr<KavioVideoItemManagerInterface>& manager)
{
    return makeLiveCue(KavioMediaTypeWindow, windowName, manager);
}

// Sets a live cue up in a fixed order: facts about the picture, manager, row, source, sound,
// renderer settings, readiness, and last the observers that follow the source coming and going.
void KavioVideoItem::initLiveCue(KavioMediaType type, const QString& source,
                                 const std::shared_ptr<KavioVideoItemManagerInterface>& manager)
{
    setMediaType(type);
    if (manager)
        setDurationOfNonMovies(manager->defaultNonMovieCueDuration());
    if (type == KavioMediaTypeSyphon) {
        // Code 10 makes makeRendererSettings ask for a flip, the same code handleReadyToPlay gives
        // a movie turned by half.
        setPreferedTransform(10);
        setHasAlpha(true);
    } else if (type == KavioMediaTypeBrowser) {
        setHasAlpha(true);
        setSourceSize(manager ? manager->renderSize() : QSizeF());
    } else if (type == KavioMediaTypeWindow) {
        setHasAlpha(false);
        setSourceSize(manager ? manager->renderSize() : QSizeF());
    }
    // Has to come before the source is started: the window and browser start steps read the render
    // size and frame rate from manager().
    setManager(manager);
    observeRenderingNotifications();
    // Under high-bit-depth rendering cameras connect for 10-bit formats (the cue's transfer
    // session is made with its first frame).
    if (type == KavioMediaTypeCamera && manager && manager->useHighBitDepthRendering())
        KavioCameraManager::sharedManager()->setIsHighBitDepth(true);
    if (!loadNib())
        return;

    switch (type) {
    case KavioMediaTypeCamera:
        startCameraWithName(source, QString());
        break;
    case KavioMediaTypeSyphon:
        startSyphonWithName(source);
        break;
    case KavioMediaTypeNDI:
        startNDIWithName(source);
        break;
    case KavioMediaTypeBrowser:
        startBrowserWithURL(source);
        break;
    // Reached by window cues; a new live type needs its own case, or it would be started as a
    // window.
    default:
        startWindowSourceWithName(source);
        break;
    }
    // These two live types can bring sound of their own. There is no file to name, hence the empty
    // path.
    if (type == KavioMediaTypeCamera || type == KavioMediaTypeNDI)
        setupAudioWithFileURL(QString());
    // Made after the start step, since makeRendererSettings reads the YUV fact that
    // startCameraWithName sets.
    layerRendererSettings_ = makeRendererSettings(false);
    refreshTitle();
    // Set a second time so that the render size stands whatever the start steps wrote as source
    // size.
    if (type == KavioMediaTypeBrowser || type == KavioMediaTypeWindow)
        setSourceSize(manager ? manager->renderSize() : QSizeF());
    setupTransition();
    // During a project load the cue is left as not ready here.
    if (!isLoading(manager))
        setIsReady(true);

    // The names the cue listens to, by type; liveSourcesChanged tells them apart again by name. A
    // browser cue has no list of sources to follow and observes none.
    QStringList observed;
    if (type == KavioMediaTypeCamera)
        observed << QStringLiteral("KavioCameraSourcesChanged");
    else if (type == KavioMediaTypeSyphon)
        observed << QStringLiteral("SyphonServerAnnounceNotification")
                 << QStringLiteral("SyphonServerRetireNotification");
    else if (type == KavioMediaTypeNDI)
        observed << QStringLiteral("kQVTNDISourcesChangedNotification");
    else if (type == KavioMediaTypeWindow)
        observed << QStringLiteral("KavioWindowSourcesChangedNotification");
    // Counted up once per window cue here and down once in releaseLiveSources; the two must stay
    // paired.
    if (type == KavioMediaTypeWindow)
        KavioWindowSourceManager::sharedManager().increaseNumberOfListeners();
    // Cameras come and go on their watcher's thread: the cue takes the change on the main thread,
    // where it reloads the inspector and opens or drops its source.
    for (const QString& name : observed) {
        NotificationCenter::defaultCenter().addObserver(
            this, name, nullptr,
            [weak = weak_from_this()](const Notification& notification) {
                // The handler holds the cue weakly, so observing does not keep it alive, and a
                // notification that arrives after its end does nothing.
                if (const auto cue = weak.lock())
                    cue->liveSourcesChanged(notification);
            },
            &DispatchQueue::main());
    }
}

// Loads a cue from a file, picking still, audio or movie by the suffix of the resolved path.
// Returns false only if loadNib fails; a load that fails leaves a usable cue in the missing state.
bool KavioVideoItem::initMovieCue(const QString& path,
                                  const std::shared_ptr<KavioVideoItemManagerInterface>& manager,
                                  const QVariantMap& restoreRecord)
{
    setManager(manager);
    // Without a manager, or with one that does not limit players to cues near playback, the
    // movie's player is opened during the load.
    setWantsPlayers(!(manager && manager->opensPlayersNearPlaybackOnly()));
    observeRenderingNotifications();
    // The restore keys read the path to decide whether the record's bookmark is needed.
    setMediaPath(path);
    applyImportantDataToRestoreOnInit(restoreRecord);
    QString workingPath = resolvedPathForPath(path);
    // The bookmark is a fallback for a path that no longer exists. It must lead to a regular file,
    // not a folder; the cue then takes the found path as its own, and links are resolved anew for
    // it.
    if (!QFileInfo::exists(path) && !bookmarkdata().isEmpty()) {
        const auto resolved = FileBookmark::resolve(bookmarkdata());
        if (resolved && QFileInfo(resolved->path).isFile()) {
            setMediaPath(resolved->path);
            workingPath = resolvedPathForPath(resolved->path);
        }
    }
    if (manager)
        setDurationOfNonMovies(manager->defaultNonMovieCueDuration());
    // Cleared before the load because loadPdfPage sets it again for a PDF, and the decoding test
    // below relies on it.
    setIsPDF(false);

    const QString extension = QFileInfo(workingPath).suffix().toLower();
    if (kSupportedImageFormats.contains(extension)) {
        setMediaType(KavioMediaTypeStill);
        // True here means the picture's size could be read. Its pixels come later from
        // decodeStill, which reports a failed decode by itself.
        if (!loadStillAtPath(workingPath))
            setIsMissing(true);
    } else if (kSupportedAudioFormats.contains(extension)) {
        setMediaType(KavioMediaTypeAudio);
    } else {
        setMediaType(KavioMediaTypeMovie);
        if (!loadMovieAtPath(workingPath)) {
            // The load may have stopped halfway, so the player and the player set are both
            // emptied, and the in point goes back to zero.
            normalVideoPlayer_.store(nullptr);
            setPlayerSet(nullptr, nullptr);
            setIsMissing(true);
            setInTime(MediaTime::zero());
        }
    }

    if (!loadNib())
        return false;
    // Brings the button in line with the loop state once loadNib has run.
    loopButton_.state = isLooping() ? 1 : 0;
    if (mediaType() == KavioMediaTypeStill) {
        // A still does not pass through handleReadyToPlay, where a movie gets its renderer
        // settings, so they are made here.
        layerRendererSettings_ = makeRendererSettings(false);
        layerRendererSettings_->inputSize = sourceSize();
    }
    // Tests the type again rather than the suffix: a movie file with sound but no picture was
    // turned into an audio cue by loadMovieAtPath and gets its sound and blank picture here.
    if (mediaType() == KavioMediaTypeAudio && !loadAudioAtPath(workingPath))
        setIsMissing(true);
    refreshTitle();

    // Read after every load step, since each of them may have marked the cue missing.
    const bool missing = isMissing();
    if (mediaType() == KavioMediaTypeStill || mediaType() == KavioMediaTypeAudio || missing) {
        setupTransition();
        // A missing movie never reaches its ready step, so it is ready now even while a project
        // loads: the show can run past it.
        // A picture becomes ready when it is decoded (decodeStill).
        const bool decoding = mediaType() == KavioMediaTypeStill && !isPDF() && !missing;
        // For example, a picture outside a project load waits for decodeStill, a sound file is
        // ready now, and during a project load a missing movie is ready now while a missing
        // picture is not.
        if ((!isLoading(manager) && !decoding) || (missing && mediaType() == KavioMediaTypeMovie))
            setIsReady(true);
        if (missing)
            KLOG_WARN("missing item: {}", mediaPath().toStdString());
    }
    if (!missing)
        startWatcher();
    // Missing or not, the cue is made.
    return true;
}

// --- Movies ------------------------------------------------------------------------------------

bool KavioVideoItem::loadMovieAtPath(const QString& path)
{
    // A project's loader reads its files ahead, off the main thread.
    const auto controller = manager();
    // A probe that failed counts as an answer: its error is reported and the file is not opened a
    // second time. Only without a probe is the file opened here.
    const auto probed = controller ? controller->probedMovie(path) : nullptr;
    MediaError error;
    const auto asset = probed ? probed->asset : MediaAsset::open(path.toStdString(), &error);
    if (!asset) {
        KLOG_VERBOSE("cannot open movie: {}", (probed ? probed->error : error).message);
        return false;
    }
    asset_.store(asset);
    // Null when the file was opened here instead of ahead by the loader.
    soundProbe_ = probed;
    hasMovieProbe_ = true;
    const MediaTime duration = asset->duration();
    // An asset may have no numeric duration; the cue then lasts 0 seconds instead of carrying an
    // invalid time into its calculations.
    assetDuration_ = duration.isNumeric() ? duration.seconds() : 0.0;
    setItemDuration(float(assetDuration_.load()));
    KLOG_VERBOSE("::: asset duration: {} (timescale:{})", itemDuration(), duration.timescale);
    setIsHAP(asset->isHap());

    if (!asset->hasVideo()) {
        if (asset->hasAudio()) {
            KLOG_VERBOSE("no video, so might be an audio only file...");
            // Success without a video player: initMovieCue sees the new type and loads the sound
            // with loadAudioAtPath.
            setMediaType(KavioMediaTypeAudio);
            return true;
        }
        KLOG_VERBOSE("no video!");
        return false;
    }
    // The decode format sets the cue's YUV and ProRes facts. The player itself hands on the
    // decoder's own planes, which the layer renderer converts on the GPU: no CPU conversion per
    // frame (pictures without YCbCr planes still come as BGRA; Hap frames stay compressed).
    videoPixelFormat_ = decodeFormatWithFormatDescription(asset->firstVideoTrack());
    // Checked before a player is tried, so a cue that opens its player later still learns at load
    // that its codec has no decoder.
    if (!asset->firstVideoTrack()->decodable) {
        KLOG_VERBOSE("cannot make a player: no decoder for {}", asset->firstVideoTrack()->codecName);
        setIsMissing(true);
        return false;
    }
    // A cue far from playback is ready from the probe alone; its player comes when it is wanted.
    if (wantsPlayers() && !openMoviePlayer(path))
        return false;
    // Queued ahead of the status or ready step, so the movie's sound is taken care of first.
    queueOnMain([](KavioVideoItem& cue) { cue.handleTracksLoaded(); });
    if (normalVideoPlayer_.load()) {
        queueOnMain([](KavioVideoItem& cue) { cue.observePlayerStatus(); });
    } else {
        // With no player there is no preroll to report success, so the ready step is queued
        // directly and works from the probed track.
        queueOnMain([](KavioVideoItem& cue) { cue.handleReadyToPlay(); });
        // A cue loaded again (relinked) is ready already: the controller opens it if wanted.
        if (controller)
            controller->requestOpenPlayersUpdate();
    }
    searchForCaptions();
    return true;
}

// Makes and places the player in one go; the two halves are separate methods, so making a player
// needs nothing from the cue but its path and asset.
bool KavioVideoItem::openMoviePlayer(const QString& path)
{
    MediaError error;
    auto player = makeMoviePlayer(path, asset_.load(), &error);
    return placeMoviePlayer(std::move(player), error);
}

std::shared_ptr<MediaPlayer> KavioVideoItem::makeMoviePlayer(const QString& path,
                                                             std::shared_ptr<const MediaAsset> asset, MediaError* error)
{
    MediaPlayerOptions options;
    // Native leaves the decoder's own planes as they are; the layer renderer does the conversion.
    options.pixelFormat = MediaPixelFormat::Native;
    // Probed at load: an open near playback reads only what decoding needs.
    options.asset = std::move(asset);
    return RealTimeThread::share(MediaPlayer::open(path.toStdString(), options, error));
}

bool KavioVideoItem::placeMoviePlayer(std::shared_ptr<MediaPlayer> player, const MediaError& error)
{
    // Stored even when null, so a failed open leaves no earlier player behind.
    normalVideoPlayer_.store(player);
    if (!player) {
        KLOG_VERBOSE("cannot make a player: {}", error.message);
        setIsMissing(true);
        return false;
    }
    // The player set takes over this reference; normalVideoPlayer_ holds its own.
    setPlayerSet(std::move(player), nullptr);
    if (isHAP())
        setupVideoOutputForItem();
    return true;
}

// Gives a movie its sound player. Skipped for a missing cue, for a movie without sound and when a
// sound player is already there, so running it again does not replace one.
void KavioVideoItem::handleTracksLoaded()
{
    const auto asset = asset_.load();
    if (!asset || isMissing())
        return;
    KLOG_VERBOSE("tracks: {}", asset->tracks().size());
    // The player decodes pictures only: the movie's sound plays through the cue's own player.
    if (!asset->hasAudio())
        return;
    KLOG_VERBOSE("audio has been disabled on video!");
    // A cue far from playback makes its player without reading: it reads when the cue opens.
    if (!audioPlayer())
        setupAudioWithFileURL(resolvedPathForPath(mediaPath()));
}

// Prerolls the player at the cue's rate and turns the outcome into handleReadyToPlay or
// handlePlayerFailed on the main queue.
void KavioVideoItem::observePlayerStatus()
{
    MediaPlayer* player = normalVideoPlayer_.load().get();
    if (!player)
        return;
    // The raw pointer is captured for comparison only and is not followed in the callback, so it
    // may outlive the player it names.
    player->prerollAtRate(float(playbackRate()), DispatchQueue::main(),
                          [weak = weak_from_this(), player](bool decoded) {
                              const auto cue = weak.lock();
                              // A player released or replaced meanwhile has nothing to report.
                              if (!cue || cue->normalVideoPlayer_.load().get() != player)
                                  return;
                              if (decoded)
                                  cue->handleReadyToPlay();
                              else
                                  cue->handlePlayerFailed(QStringLiteral("no picture could be decoded"));
                          });
}

// Copies the track's facts into the cue, then prepares output, thumbnail, transition and renderer
// settings. It serves cues with and without a player, so every use of the player is tested first.
void KavioVideoItem::handleReadyToPlay()
{
    KLOG_VERBOSE("status change -> AVPlayerItemStatusReadyToPlay {}", title().toStdString());
    const auto asset = asset_.load();
    if (avplayeritemstatusreadytoplayposted_ || !asset)
        return;
    // Raised before the work starts, so a second report of readiness does not repeat it and
    // overwrite geometry set since.
    avplayeritemstatusreadytoplayposted_ = true;
    const MediaTrack* track = asset->firstVideoTrack();
    if (!track)
        return;
    const auto controller = manager();

    setPixelAspect(float(track->pixelAspect));
    KLOG_VERBOSE("pixelAspect: {}", pixelAspect());
    setVideoEncodedSize(QSizeF(track->width, track->height));
    // Encoded pixels need not be square: 1280 x 1080 with a pixel aspect of 1.5 is shown as 1920 x
    // 1080. The product is rounded down to whole pixels, and this size becomes the source size.
    setVideoPresentationSize(QSizeF(std::floor(track->width * track->pixelAspect), track->height));
    setSourceSize(videoPresentationSize());
    KLOG_VERBOSE("presentationSize: {} x {}", videoPresentationSize().width(), videoPresentationSize().height());

    const double angle = track->rotationDegrees;
    KLOG_VERBOSE("preferedTransform: {}", angle);
    const QSizeF render = controller ? controller->renderSize() : QSizeF();
    // Scale change for a picture turned on its side. At a render size of 1920 x 1080 it is 1080 /
    // 1920 - 1 = -0.4375; without a render width it is 0, which also avoids a division by zero.
    const float turnedScale = render.width() > 0 ? float(render.height() / render.width() - 1.0) : 0.0f;
    // Records the quarter turn's code in every case, but leaves rotation and scale alone while a
    // project loads.
    const auto turn = [&](std::int32_t code, float rotation) {
        setPreferedTransform(code);
        if (isLoading(controller))
            return;
        setGeometryRotate(rotation);
        setGeometryScaleH(turnedScale);
        setGeometryScaleV(turnedScale);
    };
    // Half a turn may be told as +180 or -180.
    if (std::fabs(angle) >= 179.0 && std::fabs(angle) <= 181.0)
        setPreferedTransform(10);
    else if (angle >= 89.0 && angle <= 91.0)
        turn(20, 90.0f);
    else if (angle >= -91.0 && angle <= -89.0)
        turn(30, -90.0f);

    if (track->fullRange) {
        setIsFullRange(true);
        KLOG_VERBOSE("movie is full range!");
    }
    if (track->hasAlpha) {
        setHasAlpha(true);
        KLOG_VERBOSE(isHAP() ? "HAP movie has alpha channel!" : "movie has alpha channel!");
    }
    if (track->interlaced) {
        setIsInterlaced(true);
        KLOG_VERBOSE("field count: 2");
    }
    // Tells the BT.2020 colour matrix (1) from all others (0).
    workingcolorspace_ = track->colorMatrix == MediaColorMatrix::ITU_R_2020 ? 1 : 0;

    if (normalVideoPlayer_.load() && setupVideoOutputForItem()) {
        // Time jumps are observed only on a player whose output could be set up.
        observeTimeJumpsOf(normalVideoPlayer_.load().get());
        KLOG_VERBOSE("video output has been set!");
    } else if (normalVideoPlayer_.load()) {
        KLOG_VERBOSE("cannot setup video output!");
    }

    // A track that does not state its depth is taken as 8 bits.
    const int bitDepth = track->bitsPerComponent > 0 ? track->bitsPerComponent : 8;
    KLOG_VERBOSE("bitdepth: {}", bitDepth);
    setBitDepthString(isProRes() ? QStringLiteral("up to %1").arg(bitDepth) : QString::number(bitDepth));
    if (controller && !controller->isLoadingProject())
        generateThumbnailAsync();
    // With a player, readiness waits for the rewind and preroll; without one there is nothing to
    // wait for.
    if (normalVideoPlayer_.load())
        rewindAndPrerollWhenNotIsReady();
    else
        becomeReadyWithoutPlayer();
    setupTransition();
    // Comes after the transform and interlacing are known, because makeRendererSettings copies
    // them. Deinterlacing needs both an interlaced track and a mode other than 0 in the
    // controller.
    layerRendererSettings_ = makeRendererSettings(isInterlaced() && controller && controller->deinterlaceMode() != 0);
    layerRendererSettings_->inputSize = sourceSize();
}

// A movie whose picture cannot be decoded gives up its sound too: the sound player is released and
// the sound button is switched off on the main thread.
void KavioVideoItem::handlePlayerFailed(const QString& reason)
{
    KLOG_VERBOSE("cannot load AVPlayer, reason: {}", reason.toStdString());
    setIsMissing(true);
    if (const auto player = audioPlayer()) {
        player->removeResources();
        setAudioPlayer(nullptr);
    }
    queueOnMain([](KavioVideoItem& cue) {
        cue.soundButton_.enabled = false;
        cue.soundButton_.state = 0;
    });
}

// --- Stills, PDF pages and audio-only pictures ----------------------------------------------------

MediaPixelFormat KavioVideoItem::stillPixelFormat() const
{
    // Half-float pixels under high-bit-depth rendering, BGRA otherwise and without a manager.
    const auto controller = manager();
    return controller && controller->useHighBitDepthRendering() ? MediaPixelFormat::RGBAHalf : MediaPixelFormat::BGRA;
}

// Reads the picture's size now and leaves the pixels to decodeStill. False means the size could
// not be read, or for a PDF that the page could not be rendered.
bool KavioVideoItem::loadStillAtPath(const QString& path)
{
    if (QFileInfo(path).suffix().toLower() == QLatin1String("pdf"))
        return loadPdfPage(path);
    // Emptying the buffer also makes decodeStill decode again: it skips the work only while a
    // picture of the wanted size is held.
    stillPixelBuffer_.store(nullptr);
    QString error;
    const auto size = StillImage::imageSize(path, &error);
    if (!size) {
        KLOG_VERBOSE("cannot read image: {}", error.toStdString());
        return false;
    }
    // A side of exactly 16384 still passes. The warning does not stop the load; the shrinking
    // happens in decodeStill, whatever the user answers.
    if (size->width() > kStillSizeLimit || size->height() > kStillSizeLimit) {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        if (!defaults.boolForKey(kSuppressionImageExceedsLimitKey)) {
            KavioAlertSpec alert;
            alert.messageText = QStringLiteral("Image dimension exceeds limit.");
            alert.informativeText =
                QStringLiteral("The dimension of this image is %1x%2 which exceeds limit (16384x16384).\n"
                               "Kavio automatically downscaling it below limit, but please consider using a "
                               "smaller image to avoid performance problems.")
                    .arg(size->width())
                    .arg(size->height());
            alert.suppressionText = QStringLiteral("Do not show this warning again.");
            if (KavioAlert::runModal(alert).suppressed) {
                defaults.setBool(true, kSuppressionImageExceedsLimitKey);
                KLOG_VERBOSE("KavioSuppressionImageExceedsLimit is on!");
            }
        }
    }
    // The picture's own size; what is decoded may be smaller (decodeStill).
    setSourceSize(QSizeF(*size));
    decodeStill(path);
    return true;
}

// Chooses the longest side to decode at, where 0 means full size, and decodes on the still queue.
// The cue becomes ready when the result is taken on the main thread.
void KavioVideoItem::decodeStill(const QString& path)
{
    const QSizeF own = sourceSize();
    const auto controller = manager();
    const QSizeF render = controller ? controller->renderSize() : QSizeF();
    int longestSide = std::max(own.width(), own.height()) > kStillSizeLimit ? kShrunkStillLongestSide : 0;
    // No rendering at the picture's own scale shows more of it than what covers the render
    // size: a picture larger than that is decoded at that size and costs no more than it.
    if (render.width() >= 1.0 && render.height() >= 1.0 && !own.isEmpty()) {
        // The larger ratio is the scale at which the picture covers the whole render area. A
        // picture of 8192 x 2160 on 1920 x 1080 gives max(0.234, 0.5) = 0.5, so its longest side
        // becomes 4096 and its height 1080.
        const double cover = std::max(render.width() / own.width(), render.height() / own.height());
        const int covering = int(std::ceil(std::max(own.width(), own.height()) * cover));
        if (cover < 1.0 && (longestSide == 0 || covering < longestSide))
            longestSide = covering;
    }
    // Nothing to do if the held picture was asked for at this very size.
    if (longestSide == stillDecodedLongestSide_.load() && stillPixelBuffer())
        return;
    // Each request takes a new number, and a result whose number is no longer the latest is
    // dropped, so a slow older decode cannot replace a newer picture.
    const std::uint64_t generation = ++stillGeneration_;
    stillDecodedLongestSide_ = longestSide;
    // Off the main thread: a huge picture takes seconds to decode, and the interface paints on.
    stillQueue().async([weak = weak_from_this(), path, format = stillPixelFormat(), longestSide, generation] {
        QString error;
        auto still = StillImage::readImage(path, format, longestSide, &error);
        DispatchQueue::main().async([weak, still = std::move(still), error, longestSide, generation] {
            const auto cue = weak.lock();
            if (!cue || cue->stillGeneration_.load() != generation)
                return;  // a newer decode took its place
            if (!still) {
                if (longestSide)
                    KLOG_VERBOSE("error, couldn't create smaller CGImageRef... {}", error.toStdString());
                else
                    KLOG_VERBOSE("cannot decode image: {}", error.toStdString());
                // A picture that fails to decode is missing and also ready, so nothing goes on
                // waiting for it.
                cue->setIsMissing(true);
                cue->setIsReady(true);
                return;
            }
            cue->setBitDepthString(QString::number(still->bitsPerSample));
            if (still->hasAlpha)
                cue->setHasAlpha(true);
            // Stored before the cue is called ready, so whoever reacts to readiness finds the
            // frame.
            cue->stillPixelBuffer_.store(still->frame);
            KLOG_VERBOSE("still image rendersize: {} x {}", still->frame->width(), still->frame->height());
            cue->setIsReady(true);
        });
    });
}

// One queue shared by every cue, made on first use.
KavioApplicationBoundQueue& KavioVideoItem::stillQueue()
{
    // Decoding is done with Qt's image readers: none may run during the process's exit.
    static KavioApplicationBoundQueue queue("com.dalvek.kavio.stills");
    return queue;
}

// Renders the chosen page on the calling thread, so the frame is there on return, unlike a picture
// from decodeStill. The source size is that of the rendered page.
bool KavioVideoItem::loadPdfPage(const QString& path)
{
    setIsPDF(true);
    pdfPageCount_ = 0;
    stillPixelBuffer_.store(nullptr);
    std::uint64_t count = 0;
    QString error;
    const auto page =
        StillImage::renderPdfPage(path, pdfPage(), stillPixelFormat(), kShrunkStillLongestSide, &count, &error);
    // Kept even when the page itself could not be rendered, as the count may still be known.
    pdfPageCount_ = count;
    if (!page) {
        KLOG_VERBOSE("cannot show PDF page: {}", error.toStdString());
        return false;
    }
    setHasAlpha(true);
    stillPixelBuffer_.store(page->frame);
    setSourceSize(QSizeF(page->frame->width(), page->frame->height()));
    KLOG_VERBOSE("pdf page sourcesize: {} x {}", page->frame->width(), page->frame->height());
    return true;
}

// For a cue that is not a PDF the number is just stored, and loadPdfPage reads it if one is loaded
// later. For a PDF the page is rendered again at once.
void KavioVideoItem::setPdfPage(std::uint64_t page)
{
    pdfPage_.store(page);
    if (!isPDF())
        return;
    loadStillAtPath(resolvedPathForPath(mediaPath()));
    const auto controller = manager();
    if (!isLoading(controller))
        generateThumbnailAsync();
}

// False means the file does not exist. One that cannot be read still returns true, but the cue is
// missing with its own reason.
bool KavioVideoItem::loadAudioAtPath(const QString& path)
{
    if (!QFileInfo::exists(path))
        return false;
    setupAudioWithFileURL(path);
    // A sound player may be absent merely because the machine has no output device; the file is
    // then read directly, and the cue is not called missing if that works.
    if (!audioPlayer() && !readSoundWithNowhereToPlay(path))
        setIsMissingBecause(QStringLiteral("Audio file is unreadable..."));
    // Gives the sound cue a fully transparent frame, so it has a picture and a source size like
    // other cues.
    QImage transparent(kAudioPictureSize.toSize(), QImage::Format_ARGB32_Premultiplied);
    transparent.fill(Qt::transparent);
    stillPixelBuffer_.store(StillImage::frameFromImage(transparent, stillPixelFormat()));
    KLOG_VERBOSE("cvpixelbuffer for audio is ready...");
    setSourceSize(kAudioPictureSize);
    return true;
}

// Returns true only if there is no output device at all and the file can be read; it then keeps
// the duration and channel count that a player would otherwise supply.
bool KavioVideoItem::readSoundWithNowhereToPlay(const QString& path)
{
    const auto output = audioOutputManager();
    if (!output || !output->hasNoOutputDeviceAtAll())
        return false;
    // Read as the player would read it, so the cue lasts what it will once it can play, and a
    // file no player could read is no more readable here.
    MediaError error;
    const auto file = AudioSampleReader::open(path.toStdString(), AudioReadFormat{}, &error);
    if (!file) {
        KLOG_VERBOSE("no audio track in {}: {}", path.toStdString(), error.message);
        return false;
    }
    // A negative duration, or one that is not a number, becomes 0.
    soundFileDuration_ = std::max(0.0, file->duration().seconds());
    soundFileChannels_ = file->sourceChannelCount();
    return true;
}

// --- Ready and missing --------------------------------------------------------------------------

void KavioVideoItem::setIsReady(bool ready)
{
    isReady_ = ready;
    // The exchange lets one caller through, even with several threads, so a cue that turns unready
    // for a source switch and ready again does not post a second time.
    if (ready && !sentBecameAvailableMessage_.exchange(true))
        NotificationCenter::defaultCenter().post(kKavioItemBecameReadyNotification);
}

// The flag changes at once on the calling thread, while the row follows on the main thread; code
// reading isMissing() right after need not wait for it.
void KavioVideoItem::setIsMissing(bool missing)
{
    isMissing_ = missing;
    queueOnMain([missing](KavioVideoItem& cue) { cue.applyMissingToRow(missing); });
}

// Shows a reason of its own on the error button. A later plain setIsMissing(true) puts the general
// text back.
void KavioVideoItem::setIsMissingBecause(const QString& why)
{
    setIsMissing(true);
    // Follows, and so replaces, the tool tip the missing state gives (the row follows the button).
    queueOnMain([why](KavioVideoItem& cue) { cue.errorButton_.toolTip = why; });
}

void KavioVideoItem::applyMissingToRow(bool missing)
{
    // Groups the announcements below, so listeners hear of them together.
    KavioCueChangeBatch batch(*this);
    announce(KavioCueChange::Missing);
    // Leaving the missing state hides the error button only; the audio meter and the waveform
    // dropped below are not brought back here.
    if (!missing) {
        errorButton_.hidden = true;
        return;
    }
    audioMeterHidden_ = true;
    announce(KavioCueChange::Audio);
    audioWaveform_.store(nullptr);
    // The waveform view needs a refresh only if it may be showing this cue's dropped waveform.
    if (isCurrentItemOf(*this, manager()))
        NotificationCenter::defaultCenter().post(kKavioRefreshWaveformViewNotification);
    errorButton_.enabled = true;
    errorButton_.toolTip = QStringLiteral("Source unavailable...");
    errorButton_.hidden = false;
    if (errorButtonDrawColor_ != kMissingWarningColor)
        errorButtonDrawColor_ = kMissingWarningColor;
}

void KavioVideoItem::replaceMedia()
{
    const auto controller = manager();
    if (!controller)
        return;
    // Only a file put in marks the project changed: a chooser cancelled changes nothing.
    if (isFileBased()) {
        controller->replaceItem(shared_from_this());
        return;
    }
    // A live source is chosen in the inspector, which shows the selected cue.
    controller->selectItem(shared_from_this());
}

// Points the cue at a copy of its file. The watcher is restarted only if one was running, so that
// it follows the new path.
void KavioVideoItem::moveMediaToCopy(const QString& copy, std::shared_ptr<const MediaAsset> copiedAsset)
{
    setMediaPath(copy);
    if (isWatchingFile())
        startWatcher();
    // The asset is exchanged only for a movie that already has one, so players opened later read
    // from the copy.
    if (copiedAsset && asset_.load() && mediaType() == KavioMediaTypeMovie)
        asset_.store(std::move(copiedAsset));
    // A playing cue keeps its open players, so playback is not interrupted.
    if (isPlaying() || isMissing())
        return;
    // Players and the sound reader let go of the old file; the controller is then asked to open
    // again whichever players are wanted.
    closePlayers();
    if (const auto sound = normalAudioPlayer())
        sound->releaseReader();
    if (const auto controller = manager())
        controller->requestOpenPlayersUpdate();
}

// --- Shared steps -------------------------------------------------------------------------------

KavioLayerRendererSettings KavioVideoItem::makeRendererSettings(bool deinterlace) const
{
    const auto controller = manager();
    KavioLayerRendererSettings settings;
    settings.outputSize = controller ? controller->renderSize() : QSizeF();
    settings.yuvToRGB = isYUV();
    settings.highBitDepth = controller && controller->useHighBitDepthRendering();
    settings.shouldFlip = preferedTransform() == 10;
    settings.deinterlace = deinterlace;
    return settings;
}
