/*
 * Builds the manager, connects it to its surroundings and brings the stored defaults to the
 * screen. Construction makes the queues and the master clock; finishInit() then subscribes to
 * notifications, which needs a shared owner; initManager() sets up the outlets, rendering and
 * helper managers; appLaunched() attaches to the GPU device and loads the playlist defaults.
 * Callbacks mostly hold the manager weakly, and the destructor removes its observers. Missing or
 * unusable defaults are repaired before they are read, and absent outlets are skipped. The
 * remaining methods are short answers drawn from the outlets, the delegate and the clock.
 */
#include "Controller/KavioVideoItemManager.h"

#include "Controller/KavioMovieProber.h"

#include "Interfaces/KavioWaveformManagerInterface.h"
#include "Clock/QVTClock.h"
#include "Interfaces/QVTTimelineMarkerControllerInterface.h"
#include "Cue/KavioVideoItem.h"
#include "Interfaces/KavioVideoItemPreferencesControllerInterface.h"
#include "Interfaces/KavioNDIManagerInterface.h"
#include "Interfaces/KavioVideoOutputManagerInterface.h"
#include "Interfaces/KavioATEMManagerInterface.h"
#include "Rendering/KavioOverlayFontManager.h"
#include "Rendering/KavioOverlayer.h"
#include "Rendering/KavioRenderClock.h"
#include "Interfaces/QVTMTKViewInterface.h"
#include "Rendering/QVTMetalManager.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Support/KavioColor.h"
#include "Interfaces/KavioColorWellInterface.h"
#include "Interfaces/KavioPopUpButtonInterface.h"
#include "Interfaces/KavioSliderInterface.h"
#include "DispatchQueue.h"
#include "RealTimeThread.h"
#include "GpuDevice.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "QVTOSCMessage.h"
#include "StrevalDirectory.h"
#include "UserDefaults.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <tuple>

namespace {

// The items queue carries this key's own address as its specific value.
const char kItemsQueueKey = 0;

// Whether a stored default can be read as the kind of `fallback`. Scalars come back from the
// settings file as text, so text that converts counts as the kind.
bool isOfKind(const QVariant& stored, const QVariant& fallback)
{
    // The type of the fallback picks the test; its value plays no part. Callers can therefore pass
    // 0 just to ask whether a stored value reads as an integer.
    switch (fallback.typeId()) {
    case QMetaType::Bool: {
        if (stored.typeId() == QMetaType::Bool)
            return true;
        // Only these exact spellings count, so "True" or "on" is refused. A stored integer 1
        // passes, because its text is "1".
        const QString text = stored.toString();
        return text == u"true" || text == u"false" || text == u"YES" || text == u"NO" || text == u"1" || text == u"0";
    }
    case QMetaType::Int:
    case QMetaType::LongLong: {
        // The whole text must be an integer: "42" passes, while "1.5", "abc" and an empty text
        // fail.
        bool ok = false;
        stored.toString().toLongLong(&ok);
        return ok;
    }
    // Raw bytes must have been stored as bytes. Text is not accepted, and the length is not
    // checked here.
    case QMetaType::QByteArray:
        return stored.typeId() == QMetaType::QByteArray;
    // For text fallbacks whatever converts to a string is good enough, so a number stored under a
    // text key is kept.
    default:
        return stored.canConvert<QString>();
    }
}

// Writes `fallback` when the key is absent or holds a value of another kind; answers whether
// it wrote.
bool ensureDefault(UserDefaults& defaults, const QString& key, const QVariant& fallback)
{
    // A usable value is never overwritten, so a user's choice survives each launch. The method
    // only sets the value; asking for a synchronize is left to the caller, for which the result
    // tells whether something changed.
    if (defaults.hasKey(key)) {
        if (isOfKind(defaults.objectForKey(key), fallback))
            return false;
        KLOG_WARN("user default {} holds a value of the wrong kind; writing its default", key.toStdString());
    }
    defaults.setObject(fallback, key);
    return true;
}

// Builds a message that carries exactly one value. The type must suit the value, since the two are
// passed on side by side without a check.
std::unique_ptr<QVTOSCMessage> feedbackMessage(const QString& address, int type, const QVariant& value)
{
    auto message = std::make_unique<QVTOSCMessage>(address);
    message->addOSCValue(std::make_shared<QVTOSCValue>(type, value));
    return message;
}

}  // namespace

std::shared_ptr<KavioVideoItemManager> KavioVideoItemManager::init()
{
    return init(UserDefaults::standardUserDefaults());
}

// Does only what needs no shared owner. Inside a constructor weak_from_this() is still empty, so
// the callbacks that capture it are registered in finishInit(). The defaults are held by reference
// and must outlive the manager.
KavioVideoItemManager::KavioVideoItemManager(UserDefaults& defaults, std::shared_ptr<QVTClockTimeSource> clockTimeSource)
    : defaults_(defaults),
      pixelbufferrenderingqueue_(std::make_unique<DispatchQueue>(kKavioPixelBufferRenderingQueueLabel.toStdString()))
{
    KLOG_VERBOSE("init");
    itemsQeue_ = std::make_unique<DispatchQueue>(kKavioItemsQueueLabel.toStdString());
    // Marks the queue so that runsItemsWorkInline() can recognise it. Using the variable's own
    // address as both key and value keeps the mark unique within the process.
    itemsQeue_->setSpecific(&kItemsQueueKey, const_cast<char*>(&kItemsQueueKey));

    // These defaults are filled in before displayTimeLeft is read below, so a first launch reads a
    // value that has been set.
    for (const auto& [key, value] : {std::pair{"displayTimeLeft", false}, {"displayTRT", true},
                                     {"displayCueTimeOverlay", true}, {"displaySubtitles", true},
                                     {"displayRenderingFPS", true}, {"autoScrollToCurrentCue", true}})
        ensureDefault(defaults_, QString::fromLatin1(key), value);

    masterClock_ = QVTClock::initClock(std::move(clockTimeSource));
    displayTimeLeft_ = defaults_.boolForKey(QStringLiteral("displayTimeLeft"));
}

// Must run once a shared_ptr owns the manager; before that weakSelf would be empty and each
// callback would silently do nothing.
void KavioVideoItemManager::finishInit()
{
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    NotificationCenter& clockCenter = masterClock_->notificationCenter();
    // Subscribes to notifications from this manager's own clock only, so another manager's clock
    // does not reach it. The weak capture is locked for the length of the call, which keeps the
    // manager alive while its handler runs.
    const auto observeClock = [&](const char* name, void (KavioVideoItemManager::*handler)(const Notification&)) {
        observerTokens_.push_back(clockCenter.addObserver(this, QString::fromLatin1(name), masterClock_.get(),
                                                          [weakSelf, handler](const Notification& n) {
                                                              if (const auto self = weakSelf.lock())
                                                                  ((*self).*handler)(n);
                                                          }));
    };
    using Plain = void (KavioVideoItemManager::*)();
    // The same subscription for handlers that take no notification, used where the event itself
    // says enough.
    const auto observeClockPlain = [&](const char* name, Plain handler) {
        observerTokens_.push_back(clockCenter.addObserver(this, QString::fromLatin1(name), masterClock_.get(),
                                                          [weakSelf, handler](const Notification&) {
                                                              if (const auto self = weakSelf.lock())
                                                                  ((*self).*handler)();
                                                          }));
    };
    observeClock(QVTClockNotification::TimeChanged, &KavioVideoItemManager::processOnCurrentClockTime);
    observeClockPlain(QVTClockNotification::Started, &KavioVideoItemManager::handleClockStart);
    observeClockPlain(QVTClockNotification::Stopped, &KavioVideoItemManager::handleClockStop);
    observeClockPlain(QVTClockNotification::Rewinded, &KavioVideoItemManager::handleClockRewind);
    observeClock(QVTClockNotification::ExtStartTimeSet, &KavioVideoItemManager::handleExternalStartTimeSet);
    observeClockPlain(QVTClockNotification::MTCFramerateChanged, &KavioVideoItemManager::frameRateChangedByMTC);
    observeClockPlain(QVTClockNotification::SlaveStateChanged, &KavioVideoItemManager::handleClockSlaveStateChanged);
    observeClock(QVTClockNotification::JumpToItem, &KavioVideoItemManager::jumpToItemByClock);
    // MMC and MSC commands take their turn with every other surface's.
    masterClock_->setCommandPath([weakSelf](QVTMachineCommand command) {
        if (const auto self = weakSelf.lock())
            self->performMachineCommand(std::move(command));
    });
    // The eight network commands share one handler, which receives the notification and can tell
    // them apart by its name.
    for (const char* name : {QVTClockNotification::SeekNMCCommand, QVTClockNotification::GotoNMCCommand,
                             QVTClockNotification::JumpNMCCommand, QVTClockNotification::JumpAndPlayNMCCommand,
                             QVTClockNotification::PlayNMCCommand, QVTClockNotification::StopNMCCommand,
                             QVTClockNotification::PanicNMCCommand, QVTClockNotification::RewindNMCCommand})
        observeClock(name, &KavioVideoItemManager::handleNMCBackupCommand);

    // A cue the operator selects is touched: the inspector, scrubbing and preview use its player.
    NotificationCenter::defaultCenter().addObserver(this, kKavioSelectionChangedNotification, nullptr,
                                                    [weakSelf](const Notification&) {
                                                        if (const auto self = weakSelf.lock())
                                                            self->requestOpenPlayersUpdate();
                                                    });
    NotificationCenter::defaultCenter().addObserver(this, kKavioCueOSCAddressSpaceChangedNotification, nullptr,
                                                    [weakSelf](const Notification& n) {
                                                        if (const auto self = weakSelf.lock())
                                                            self->handleOSCFeedbackOnCueChanges(n);
                                                    });

    // The feedback messages exist with these starting values before any cue has been played or
    // selected.
    trtmsg_ = feedbackMessage(QStringLiteral("/kavio/currentCueTRT"), QVTOSCValueTypeString, QStringLiteral("00:00:00:00"));
    selectedcuenamemsg_ = feedbackMessage(QStringLiteral("/kavio/selectedCueName"), QVTOSCValueTypeString, QStringLiteral("-"));
    selectedcueidmsg_ = feedbackMessage(QStringLiteral("/kavio/selectedCueID"), QVTOSCValueTypeString, QStringLiteral("-"));
    pongmsg_ = feedbackMessage(QStringLiteral("/kavio/pong"), QVTOSCValueTypeInteger, 1);

    previewoverlayer_ = std::make_unique<KavioOverlayer>();
    outputoverlayer_ = std::make_unique<KavioOverlayer>();
    // The stored overlay settings are read once now and again whenever KavioUpdateUI is posted,
    // then on the main queue.
    readOverlayDefaults();
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("KavioUpdateUI"), nullptr,
                                                    [weakSelf](const Notification&) {
                                                        if (const auto self = weakSelf.lock())
                                                            self->readOverlayDefaults();
                                                    },
                                                    &DispatchQueue::main());
}

// Observers are removed from two centres, because the clock posts through its own. The first
// removal also covers what initManager() and appLaunched() registered; the device callback in
// appLaunched() captures a plain this and depends on it.
KavioVideoItemManager::~KavioVideoItemManager()
{
    // Tests make many controllers: none may be called back once it is gone.
    NotificationCenter::defaultCenter().removeObserver(this);
    // A window that is already gone gives a null pointer here, and deleting null does nothing.
    delete loadingSheet_.window.data();
    delete convertWindow_.data();
    if (masterClock_)
        masterClock_->notificationCenter().removeObserver(this);
}

// Answers true in two cases: the caller is already on the items queue, where waiting for the same
// queue could deadlock, or it is on a thread with a real-time role.
bool KavioVideoItemManager::runsItemsWorkInline() const
{
    // The clock thread never waits for the queue, which the main thread holds while it edits
    // the list: it works on the list's current snapshot.
    return DispatchQueue::getSpecific(&kItemsQueueKey) == &kItemsQueueKey || RealTimeThread::currentRole();
}

void KavioVideoItemManager::syncOnItemsQueue(const std::function<void()>& body) const
{
    itemsQeue_->syncInPlace(body);
}

QByteArray KavioVideoItemManager::colorDefault(const QString& key, const QByteArray& fallback) const
{
    // ensureDefault() checks only that the value is bytes, so a record of the wrong length would
    // pass it. Removing such a record first makes the key count as absent, and the fallback is
    // then written.
    if (defaults_.hasKey(key) && defaults_.dataForKey(key).size() != KavioColor::kRecordBytes) {
        KLOG_WARN("user default {} is not a colour of {} bytes; writing its default", key.toStdString(), KavioColor::kRecordBytes);
        defaults_.removeObjectForKey(key);
    }
    if (ensureDefault(defaults_, key, fallback))
        defaults_.synchronizeSoon();
    // The value is read back from the defaults, so the caller gets the stored colour whether it
    // was kept or just repaired.
    return defaults_.dataForKey(key);
}

// Expects the outlets to be assigned and a shared owner to exist, since both are captured or read
// here. Absent outlets are skipped one by one, while defaults that do not depend on an outlet are
// still written.
void KavioVideoItemManager::initManager()
{
    const KavioVideoItemManagerOutlets& o = outlets_;
    itemToSelectAfterStop_.store(nullptr);
    newcueindex_ = 1;
    // A provisional limit; the Metal view's own maximum replaces it further down if there is a
    // view.
    setMaxRenderSize(16384);
    setJumpBehaviour(1);
    setPanicBehaviour(10);

    if (ensureDefault(defaults_, QStringLiteral("playbackmode"), 0))
        defaults_.synchronizeSoon();
    if (o.playbackModeOnOpen)
        o.playbackModeOnOpen->selectItemWithTag(storedPlaybackModeOnOpen());

    // Both switches start as false when nothing usable is stored. The buttons then show the stored
    // value as state 1 or 0.
    for (const auto& [key, button] : {std::pair{"autoStart", o.autoStartButton}, {"autoFullscreen", o.autoFullscreenButton}}) {
        const QString name = QString::fromLatin1(key);
        if (ensureDefault(defaults_, name, false))
            defaults_.synchronizeSoon();
        if (button)
            button->setState(defaults_.boolForKey(name) ? 1 : 0);
    }

    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    // The connection names no receiver object, so it lasts as long as the menu item and may
    // outlive the manager. The weak pointer turns a later trigger into a no-op.
    if (o.rewindCurrentItemMenuItem)
        QObject::connect(o.rewindCurrentItemMenuItem, &QAction::triggered, [weakSelf] {
            if (const auto self = weakSelf.lock())
                self->rewindCurrentItem();
        });

    // One missing or unreadable key is enough to clear this flag. If position and size are stored
    // but the colour is not, the first two popups take their stored tags, the third keeps its
    // selection, and changeCueTimesOverlay() runs once after the loop.
    bool overlayStored = true;
    for (const auto& [key, popup] : {std::pair{"cueTimesOverlayPosition", o.cueTimesOverlayPosition},
                                     {"cueTimesOverlaySize", o.cueTimesOverlaySize},
                                     {"cueTimesOverlayColor", o.cueTimesOverlayColor}}) {
        const QString name = QString::fromLatin1(key);
        if (defaults_.hasKey(name) && isOfKind(defaults_.objectForKey(name), 0)) {
            if (popup)
                popup->selectItemWithTag(defaults_.integerForKey(name));
        } else {
            overlayStored = false;
        }
    }
    if (!overlayStored)
        changeCueTimesOverlay();

    const QString fontSizeKey = QStringLiteral("subtitlesFontSize");
    if (o.subtitleOverlaySize) {
        // The popup's initial selection supplies the fallback, so without the popup no font size
        // is written.
        ensureDefault(defaults_, fontSizeKey, qlonglong(o.subtitleOverlaySize->selectedTag()));
        o.subtitleOverlaySize->selectItemWithTag(defaults_.integerForKey(fontSizeKey));
    }

    // Caption text is always drawn opaque; the background keeps its stored alpha.
    KavioColor text = KavioColor::fromRecord(colorDefault(QStringLiteral("subtitlesFontColor"), KavioColor{1.0, 1.0, 1.0, 1.0}.toRecord()));
    // Only this copy is made opaque; the stored record keeps its alpha. A stored text alpha of 0.4
    // is drawn as 1.0, while a background alpha of 0.65 stays 0.65.
    text.alpha = 1.0;
    const KavioColor background = KavioColor::fromRecord(colorDefault(QStringLiteral("subtitlesBackgroundColor"), KavioColor{0.0, 0.0, 0.0, 0.65}.toRecord()));
    if (o.subtitleOverlayFontColor)
        o.subtitleOverlayFontColor->setColor(text.toQColor());
    if (o.subtitleOverlayBackgroundColor)
        o.subtitleOverlayBackgroundColor->setColor(background.toQColor());
    // The font manager gets the colours even when the colour wells are absent, because drawing
    // does not depend on the preferences pane.
    KavioOverlayFontManager::sharedManager().setSubtitleFontColor(text);
    KavioOverlayFontManager::sharedManager().setSubtitleBackgroundColor(background);

    const QString fontKey = QStringLiteral("subtitlesFont");
    ensureDefault(defaults_, fontKey, QStringLiteral("Helvetica Neue"));
    // The font is matched by title, unlike the size, which is matched by tag.
    if (o.subtitleOverlayFont)
        o.subtitleOverlayFont->selectItemWithTitle(defaults_.stringForKey(fontKey));

    const QString deinterlaceKey = QStringLiteral("deinterlaceMode");
    if (o.renderingDeinterlacePopup) {
        // The fallback tag 10 is only selected, not written to the defaults.
        const bool stored = defaults_.hasKey(deinterlaceKey) && isOfKind(defaults_.objectForKey(deinterlaceKey), 0);
        o.renderingDeinterlacePopup->selectItemWithTag(stored ? defaults_.integerForKey(deinterlaceKey) : 10);
        // The mode is taken from the popup after the selection, so it follows what the popup
        // actually shows. Only the low eight bits count: a tag of 10 gives 10, and 266 also gives
        // 10.
        setDeinterlaceMode(o.renderingDeinterlacePopup->selectedTag() & 0xff);
    }

    const QString transcoded = transcodedVideosDir();
    if (!QFileInfo(transcoded).isDir()) {
        // mkpath() also creates missing parent folders. A failure is logged and the setup goes on.
        if (QDir().mkpath(transcoded))
            KLOG_INFO("::: app-support directories created!");
        else
            KLOG_ERROR("::: ERROR: cannot create app support dir: {}", ("cannot create " + transcoded).toStdString());
    }

    if (o.masterSlider)
        o.masterSlider->setOSCAddress(QStringLiteral("/kavio/mainFader"));
    const auto marker = o.markerController.lock();
    // The marker starts disabled; validateTransport() enables it when its rules say so.
    if (marker)
        marker->setEnabled(false);
    if (o.masterButton)
        o.masterButton->setButtonType(KavioButtonType::MomentaryPushIn);

    // The render clock gets its delegate before it is stored in the shared member, so a reader
    // there does not find one without a delegate.
    auto renderClock = std::make_shared<KavioRenderClock>();
    renderClock->setDelegate(o.mtkView);
    renderClock_.store(std::move(renderClock));

    if (const auto outputs = o.videoOutputManager.lock())
        outputs->initManager();
    if (const auto inspector = o.itemPreferencesController.lock())
        inspector->loadPreferenceItems();
    StrevalDirectory::sharedDirectory();  // discovery of NDI sources begins

    for (KavioButtonInterface* toggle : {o.defaultToggleAudio, o.defaultToggleFadeIn, o.defaultToggleFadeOut,
                                         o.defaultToggleTransition, o.defaultTogglePauseAtBeginning,
                                         o.defaultTogglePauseAtEnd, o.defaultToggleLoop,
                                         o.defaultTogglePlaylistLoop, o.defaultTogglePlaylistTransition})
        if (toggle)
            toggle->setButtonType(KavioButtonType::OnOff);
    // Each entry ties a button to its number of seconds and its handler. The number goes into the
    // OSC address, so the first button answers to /kavio/goto10.
    for (const auto& [button, seconds, handler] :
         {std::tuple{o.goto10Button, 10, &KavioVideoItemManager::performGoto10},
          {o.goto20Button, 20, &KavioVideoItemManager::performGoto20},
          {o.goto30Button, 30, &KavioVideoItemManager::performGoto30}}) {
        if (!button)
            continue;
        button->setButtonType(KavioButtonType::MomentaryPushIn);
        // The init capture makes a copy of the handler. Before C++20 a structured binding cannot
        // be captured by its plain name, and a reference to it would dangle after the loop.
        button->setAction([weakSelf, handler = handler] {
            if (const auto self = weakSelf.lock())
                ((*self).*handler)();
        });
        button->setOSCAddress(QStringLiteral("/kavio/goto%1").arg(seconds));
    }

    masterClock_->runClockRenderer();
    storeDefaultNonMovieCueDuration(2.0);
    // With a view, its limit replaces the provisional 16384; without one, that value stays in
    // force.
    if (const auto view = o.mtkView.lock())
        setMaxRenderSize(view->maxRenderSize());
    KLOG_INFO("_maxRenderSize: {}", maxRenderSize());
    if (marker) {
        marker->addMarkerAndThrottler();
        marker->redrawMarkerView();
    }
    canjump_ = true;

    // One callback serves both subscriptions below. The frame change is accepted only from this
    // Metal view, whereas WindowResized is accepted from any sender.
    const auto resized = [weakSelf](const Notification&) {
        if (const auto self = weakSelf.lock())
            self->handleMiddleViewResize();
    };
    NotificationCenter& center = NotificationCenter::defaultCenter();
    if (const auto view = o.mtkView.lock())
        center.addObserver(this, kKavioViewFrameDidChangeNotification, view.get(), resized);
    center.addObserver(this, QStringLiteral("WindowResized"), nullptr, resized);

    if (const auto atem = o.atemManager.lock()) {
        // The delegate is set before the manager starts, so whatever it reports while starting
        // already has a receiver. The NDI manager below follows the same order.
        atem->setDelegate(weakSelf);
        atem->startManager();
    }
    if (const auto ndi = o.ndiManager.lock()) {
        ndi->setDelegate(weakSelf);
        ndi->startManager();
    }
}

void KavioVideoItemManager::appLaunched()
{
    // The frame slots come with the GPU's device, which the first picture makes (createItemWithPath).
    QVTMetalManager& gpu = metalManager();
    // Runs either at once or when the device notification arrives, so it must not rely on anything
    // local to this call. It looks the device up again at that time and copes with there being
    // none.
    const auto deviceMade = [this] {
        createTextureCache();
        const auto& device = metalManager().device();
        KLOG_INFO("main screen rendering is on {}", device ? device->name() : std::string("no GPU"));
    };
    // If the device was made earlier, waiting for its notification could mean waiting for one that
    // has already been posted, so the work is done directly.
    if (gpu.isDeviceMade())
        deviceMade();
    else
        NotificationCenter::defaultCenter().addObserver(this, kKavioMetalDeviceReadyNotification, &gpu,
                                                        [deviceMade](const Notification&) { deviceMade(); });
    // Both transition flags are cleared before the controls are validated. The playlist defaults
    // come last because validation can switch the loop button off, which would undo a loop setting
    // they had just made.
    setIsProcessingGlobalTransition(false);
    setWillProcessingGlobalTransition(false);
    validateTransport();
    loadPlaylistDefaults();
}

// The entries are lower case and have no dot, so a file's suffix has to be compared in that form
// or without regard to case. The list is built on the first call and then shared by reference, as
// are the two below.
const QStringList& KavioVideoItemManager::supportedImageFormats()
{
    static const QStringList formats{"jpg", "gif", "png", "jpeg", "tiff", "tif", "bmp", "pdf", "heif", "heic"};
    return formats;
}

const QStringList& KavioVideoItemManager::supportedVideoFormats()
{
    static const QStringList formats{"mov", "mp4", "m4v", "mxf", "avi", "mpg", "dxv", "dv", "hevc"};
    return formats;
}

const QStringList& KavioVideoItemManager::supportedAudioFormats()
{
    static const QStringList formats{"m4a", "mp3", "caf", "wav", "aif", "aiff", "flac"};
    return formats;
}

// Only composes the path; initManager() creates the folder. The base is the user's movies location
// as Qt reports it.
QString KavioVideoItemManager::transcodedVideosDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/Kavio/Transcoded");
}

// The queue belongs to the waveform manager, and the pointer does not keep that manager alive. The
// result is null when there is no waveform manager.
DispatchQueue* KavioVideoItemManager::waveformQueue() const
{
    const auto waveform = outlets_.waveformManager.lock();
    return waveform ? &waveform->waveformQueue() : nullptr;
}

bool KavioVideoItemManager::defaultToggleAudioIsOn() const
{
    // A missing button counts as off, and so does any state other than 1.
    return outlets_.defaultToggleAudio && outlets_.defaultToggleAudio->state() == 1;
}

// --- What cues ask ----------------------------------------------------------------------------

bool KavioVideoItemManager::shouldEnablePauseAtEndBecauseOfOldProject() const
{
    const auto app = delegate();
    // Without a delegate the answer is false.
    return app && app->shouldEnablePauseAtEndBecauseOfOldProject();
}

void KavioVideoItemManager::setHasUnsavedChanges(bool hasUnsavedChanges)
{
    if (const auto app = delegate())
        app->setHasUnsavedChanges(hasUnsavedChanges);
}

QSizeF KavioVideoItemManager::renderSize() const
{
    const auto outputs = outlets_.videoOutputManager.lock();
    // Without an output manager the result is a default QSizeF, which Qt treats as invalid, with
    // -1 for width and height rather than 0. Callers should test it before dividing or scaling by
    // it.
    return outputs ? outputs->renderSize() : QSizeF();
}

double KavioVideoItemManager::secondsForSMPTEString(const QString& smpte) const
{
    // This is the conversion that undoApplyStartTime() also uses, so cues and the playlist start
    // read timecode text alike.
    return masterClock_->secondsForSMPTEString(smpte);
}

bool KavioVideoItemManager::useHighBitDepthRendering() const
{
    const auto outputs = outlets_.videoOutputManager.lock();
    // Without an output manager, high bit depth counts as off.
    return outputs && outputs->useHighBitDepthRendering();
}

// The temporary shared owner ends with this statement, so the returned pointer does not extend the
// controller's life. Callers should use it at once rather than keep it, and must expect null.
KavioVideoItemPreferencesControllerInterface* KavioVideoItemManager::itemPreferencesController() const
{
    return outlets_.itemPreferencesController.lock().get();
}


// --- Handlers the owning concerns fill ----------------------------------------------------------

