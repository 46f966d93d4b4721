/*
 * Turns the choices of the audio setup panel into the state of the engine and the streamers, and
 * keeps them in step as devices come and go. The selected title of the device pop-up is the choice
 * itself, with a disconnected suffix while its device is away; audioDeviceSelected() reads that
 * title, sets the flags and restarts the engine. The channel count runs from its pop-up through
 * the routing grid to audioChannelsSelected(), which rebuilds the processing format.
 * startManager() has to come first: it fills the panel from the user defaults, builds the device
 * list, gets the engine going and only then listens to the system. Panel work is on the main
 * thread, so the engine's events are passed over to it.
 */
#include "Audio/KavioAudioOutputManager.h"

#include "Audio/KavioAudioChannelsView.h"
#include "Audio/KavioAudioEngine.h"
#include "Audio/KavioAudioOutputPanel.h"
#include "Audio/KavioAudioStreamersManager.h"
#include "Interfaces/KavioVideoItemManagerInterface.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "Support/KavioAlert.h"
#include "UserDefaults.h"
#include "Views/KavioButton.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioSlider.h"
#include "Views/KavioTextField.h"

#include <QSpinBox>
#include <QTabWidget>

#include <cmath>

namespace {

const QString kExtendMonoFilesPopup = QStringLiteral("extendMonoFilesPopup");
const QString kExtendMonoFiles = QStringLiteral("extendMonoFiles");
const QString kAudioVolumeNormalization = QStringLiteral("audioVolumeNormalization");
const QString kAudioOutput = QStringLiteral("audioOutput");
const QString kAudioChannels = QStringLiteral("audioChannels");
const QString kShouldUseStereoDownmix = QStringLiteral("shouldUseStereoDownmix");

// Keys of the project record that saveData() writes and loadWithData() reads: changing one loses
// the value in saved projects. Under "audioChannels" the record keeps the pop-up's title, such as
// "Stereo", while the user default of the same name keeps a number.
const QString kRecordDevicesPopup = QStringLiteral("audioDevicesPopup");
const QString kRecordDeviceUID = QStringLiteral("selectedDefaultOutputDeviceUUID");
const QString kRecordMainVolume = QStringLiteral("mainVolumeSlider");
const QString kRecordChannelsView = QStringLiteral("audioChannelsView");
const QString kRecordDelay = QStringLiteral("audioDelay");
const QString kRecordChannels = QStringLiteral("audioChannels");

UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }
NotificationCenter& center() { return NotificationCenter::defaultCenter(); }

// A device item's represented object: device id, UID, output channels.
QVariantList deviceOf(const KavioPopUpButton* popup, int index) {
    // Fixed items and disconnected ones fail the size test: a disconnected item carries at most a
    // bare UID string, so it never counts as a present device.
    const QVariantList device = popup->itemAtIndex(index).representedObject.toList();
    return device.size() == 3 ? device : QVariantList{};
}

// The device an item stands for: a device item's UID, or the UID a disconnected item keeps of
// the device it was; empty for the fixed items.
QString uidOf(const KavioPopUpButton* popup, int index) {
    const QVariantList device = deviceOf(popup, index);
    if (!device.isEmpty()) return device[1].toString();
    const QVariant kept = popup->itemAtIndex(index).representedObject;
    return kept.typeId() == QMetaType::QString ? kept.toString() : QString();
}

// The device item of that UID, or -1.
int indexOfDeviceUid(const KavioPopUpButton* popup, const QString& uid) {
    for (int i = KavioAudioOutputPanel::kFixedOutputItems; i < popup->numberOfItems() && !uid.isEmpty(); ++i) {
        const QVariantList device = deviceOf(popup, i);
        if (!device.isEmpty() && device[1].toString() == uid) return i;
    }
    return -1;
}

// The streams-only title is not among them, so isOffered() accepts it with no server and no
// default device.
bool followsDefault(const QString& title) {
    return title == KavioAudioOutputPanel::kSystemsDefault || title == KavioAudioOutputPanel::kSystemsDefaultAndStreams;
}

}  // namespace

KavioAudioOutputManager::KavioAudioOutputManager(KavioAudioEngine& engine,
                                                 KavioAudioStreamersManager& streamers)
    : engine_(engine), streamers_(streamers), panel_(new KavioAudioOutputPanel),
      alive_(std::make_shared<KavioAudioOutputManager*>(this)) {
    // Passed by position, in the order device, channel count, volume slider, volume field, delay,
    // mono spread, normalisation, so the order here must match the panel's.
    panel_->setActions({
        [this] {
            // The operator's choice changes the project; a device that comes or goes does not.
            // What it sounds on now is the operator's to see: a loss said before is not followed
            // by a "back".
            center().post(KavioAudioNotification::ProjectHasUnsavedChanges);
            lossAnnounced_ = false;
            // A choice that cannot sound now (the system's default with no device or no server)
            // reads disconnected at once.
            handleAudioDeviceSelectionWithLastSelectedOption(panel_->audioDevicesPopup()->titleOfSelectedItem(), {});
            audioDeviceSelected();
        },
        [this] { changeAudioChannels(); },
        [this] { masterVolumeChanged(VolumeSender::Slider); },
        [this] { masterVolumeChanged(VolumeSender::Field); },
        [this] { audioDelayChanged(); },
        [this] { changeExtendMonoFiles(); },
        [this] { changeAudioNormalizationEnabled(); },
    });
}

KavioAudioOutputManager::KavioAudioOutputManager()
    : KavioAudioOutputManager(KavioAudioEngine::sharedEngine(), KavioAudioStreamersManager::sharedManager()) {}

KavioAudioOutputManager::~KavioAudioOutputManager() {
    // Goes first, so work already queued for the main thread finds the weak pointer empty and does
    // not touch a destroyed manager.
    alive_.reset();
    for (NotificationCenter::Token token : tokens_) center().removeObserver(token);
    // A panel with a Qt parent is deleted by that parent; only a panel without one is ours to
    // delete.
    if (panel_ && !panel_->parent()) delete panel_.data();
}

void KavioAudioOutputManager::setController(std::weak_ptr<KavioVideoItemManagerInterface> controller) {
    controller_ = std::move(controller);
}

bool KavioAudioOutputManager::projectIsLoading() const {
    auto controller = controller_.lock();
    return controller && controller->isLoadingProject();
}

QList<int> KavioAudioOutputManager::outputChannelMapping() const {
    // The grid lives on the main thread; other threads get the routing it last showed there.
    std::lock_guard lock(mappingGuard_);
    if (DispatchQueue::isMainThread() && panel_) mapping_ = panel_->channelsView()->channelMapping();
    return mapping_;
}

// The name notwithstanding, this is the device's number, not its UID text; 0 inside means no
// device and becomes an empty optional.
std::optional<AudioDeviceID> KavioAudioOutputManager::selectedOutputDeviceUID() const {
    const AudioDeviceID device = selectedOutputDevice_;
    return device ? std::optional(device) : std::nullopt;
}

bool KavioAudioOutputManager::isMainVolumeEnabled() const { return panel_->mainVolumeSliderWidget()->isEnabled(); }

void KavioAudioOutputManager::grabDefaultAudioDeviceID() {
    const AudioDeviceID device = engine_.backend()->defaultOutputDevice();
    if (device == 0) KLOG_VERBOSE("error, cannot get kAudioHardwarePropertyDefaultOutputDevice: {}", 0);
    // A 0 is stored too: isOffered() reads it as a system without a default device.
    defaultAudioDeviceID_ = device;
}

// --- Start -----------------------------------------------------------------------------------

void KavioAudioOutputManager::startManager() {
    KavioPopUpButton* spread = panel_->extendMonoFilesEnabledPopup();
    if (defaults().hasKey(kExtendMonoFilesPopup)) {
        spread->selectItemWithTag(defaults().integerForKey(kExtendMonoFilesPopup));
    } else {
        // A stored true under "extendMonoFiles" selects the item tagged 10. It is looked at only
        // while "extendMonoFilesPopup" has no value, and the result is then stored under that key.
        if (defaults().hasKey(kExtendMonoFiles) && defaults().boolForKey(kExtendMonoFiles)) spread->selectItemWithTag(10);
        defaults().setInteger(int(spread->selectedTag()), kExtendMonoFilesPopup);
    }
    if (defaults().hasKey(kAudioVolumeNormalization))
        panel_->audioVolumeNormalizationEnabledButton()->setState(defaults().boolForKey(kAudioVolumeNormalization) ? 1 : 0);
    else
        defaults().setBool(true, kAudioVolumeNormalization);

    delay_ = 0;
    defaultAudioDeviceID_ = 0;
    selectedOutputDevice_ = 0;
    hasNoOutputDeviceAtAll_ = true;
    isDisabled_ = false;
    isSystemsDefault_ = true;
    panel_->audioDevicesPopup()->selectItemWithTitle(KavioAudioOutputPanel::kSystemsDefaultAndStreams);
    audioOutputKind_ = kKindDefaultAndStreams;
    grabDefaultAudioDeviceID();
    buildAudioDevicesList();
    // Chosen only after the list is built, since device titles are in the pop-up only from then
    // on.
    if (defaults().hasKey(kAudioOutput))
        panel_->audioDevicesPopup()->selectItemWithTitle(defaults().stringForKey(kAudioOutput));
    else
        defaults().setString(KavioAudioOutputPanel::kSystemsDefaultAndStreams, kAudioOutput);

    shouldUseStereoDownMix_ = true;
    panel_->channelsView()->disableEditing();
    KavioPopUpButton* channelsPopup = panel_->audioChannelsPopup();
    long channels = 2;
    if (!defaults().hasKey(kAudioChannels)) {
        defaults().setInteger(2, kAudioChannels);
        defaults().synchronizeSoon();
    } else if (defaults().integerForKey(kAudioChannels) == 0) {
        KLOG_VERBOSE("error, no channels in user preferences...");
        defaults().setInteger(2, kAudioChannels);
    } else {
        channels = defaults().integerForKey(kAudioChannels);
        if (!channelsPopup->selectItemWithTitle(QString::number(channels))) {
            KLOG_VERBOSE("error, there are no audio channel popup item with: {}", channels);
            // Two channels everywhere, so the pop-up, the grid and the engine agree.
            channels = 2;
            defaults().setInteger(2, kAudioChannels);
        }
    }
    if (channels == 2) channelsPopup->selectItemWithTitle(QStringLiteral("2"));
    if (defaults().hasKey(kShouldUseStereoDownmix)) {
        shouldUseStereoDownMix_ = defaults().boolForKey(kShouldUseStereoDownmix);
    } else {
        defaults().setBool(true, kShouldUseStereoDownmix);
        defaults().synchronizeSoon();
    }
    // The down-mix is stored apart from the count: with 2 channels it shows as "Stereo", so it
    // survives a restart.
    if (shouldUseStereoDownMix_ && channels == 2) channelsPopup->selectItemWithTitle(KavioAudioOutputPanel::kStereo);
    // Both calls are needed: the first sets the highest source number a field accepts, the second
    // makes one field per output.
    panel_->channelsView()->setPlayerChannelCount(uint64_t(channels));
    panel_->channelsView()->rebuildChannelsViewWithCount(int(channels));

    // The stored choice too reads disconnected when it cannot sound.
    handleAudioDeviceSelectionWithLastSelectedOption(panel_->audioDevicesPopup()->titleOfSelectedItem(), {});
    // While the engine has no format, choosing the system's default here changes flags but starts
    // nothing; audioChannelsSelected() then sets the first format and starts the engine. For a
    // chosen device the first call does both already, and the second finds nothing to rebuild.
    audioDeviceSelected();
    audioChannelsSelected();
    if (!engine_.isRunning()) KLOG_VERBOSE("error, engine is not running!");
    observeSystem();
    // Set after the first choice has been applied: until then isOffered() accepts the system's
    // default without a device behind it, and buildAudioDevicesList() announces no loss.
    followsSystem_ = true;
    if (!engine_.backend()->hasServer()) announceNoServer();
}

void KavioAudioOutputManager::observeSystem() {
    std::weak_ptr<KavioAudioOutputManager*> alive = alive_;
    // Wraps work so that it runs later on the main thread, and only if the manager is still alive
    // then. The weak pointer is captured by value, as the lambdas outlive this function.
    auto onMain = [alive](std::function<void(KavioAudioOutputManager&)> work) {
        DispatchQueue::main().async([alive, work = std::move(work)] {
            if (auto self = alive.lock()) work(**self);
        });
    };
    tokens_.push_back(center().addObserver(this, KavioAudioEngine::kConfigurationChangeNotification, &engine_,
                                           [onMain](const Notification&) {
                                               onMain([](KavioAudioOutputManager& self) {
                                                   KLOG_VERBOSE("KavioAudioEngine interrupted!");
                                                   self.restartAudioEngineWithNewSettings();
                                               });
                                           }));
    tokens_.push_back(center().addObserver(this, KavioAudioEngine::kDevicesChangedNotification, &engine_,
                                           [onMain](const Notification&) {
                                               KLOG_VERBOSE("audio configuration has been changed!");
                                               onMain([](KavioAudioOutputManager& self) {
                                                   center().post(KavioAudioNotification::SetupChanged);
                                                   self.buildAudioDevicesList();
                                               });
                                           }));
    tokens_.push_back(center().addObserver(
        this, KavioAudioEngine::kDefaultOutputChangedNotification, &engine_, [alive, onMain](const Notification&) {
            KLOG_VERBOSE("default audio device has been changed!");
            auto self = alive.lock();
            if (!self) return;
            (*self)->grabDefaultAudioDeviceID();
            // True for the streams-only choice as well, so its device follows the system too; a
            // device chosen by name stays where it is.
            if (!(*self)->isSystemsDefault()) return;
            onMain([](KavioAudioOutputManager& manager) {
                // Read again on the main thread: after two quick changes both passes use the
                // newest device.
                manager.selectedOutputDevice_ = manager.defaultAudioDeviceID_.load();
                manager.restartAudioEngineWithNewSettings();
            });
        }));
    // The grid posts on the main thread, so this observer works directly; its token is removed in
    // the destructor, before the captured pointer goes stale.
    tokens_.push_back(center().addObserver(this, KavioAudioChannelsView::kChannelMappingChanged,
                                           panel_->channelsView(),
                                           [this](const Notification&) { channelRoutingChanged(); }));
}

// --- Devices ---------------------------------------------------------------------------------

void KavioAudioOutputManager::buildAudioDevicesList() {
    KLOG_VERBOSE("buildAudioDevicesList");
    KavioPopUpButton* popup = panel_->audioDevicesPopup();
    // All three are read before the old items go: a title needs its item, and
    // selectedOutputDevice_ can be named only while the device is still listed.
    const QString remembered = popup->titleOfSelectedItem();
    const QString rememberedUid = uidOf(popup, popup->indexOfSelectedItem());
    const QString playedTo = deviceTitle(selectedOutputDevice_);
    while (popup->numberOfItems() > KavioAudioOutputPanel::kFixedOutputItems) popup->removeItemAtIndex(popup->numberOfItems() - 1);
    // The list and the default device read together, so a default that went with its device is
    // known here.
    grabDefaultAudioDeviceID();
    const std::vector<AudioDeviceInfo> devices = engine_.backend()->devices();
    KLOG_VERBOSE("audiodevice count: {}", devices.size());
    std::vector<AudioDeviceInfo> outputs;
    for (const AudioDeviceInfo& device : devices) {
        if (device.outputChannels <= 0) {
            KLOG_VERBOSE("current device has no output, move to the next...");
            continue;
        }
        AudioDeviceInfo shown = device;
        if (shown.name.empty()) shown.name.push_back(' ');
        KLOG_VERBOSE("(output) UID:{} Name:{} Channels:{}", device.uid, shown.name, device.outputChannels);
        if (shown.name != shown.uid) outputs.push_back(shown);
    }
    const std::vector<std::string> titles = distinctDeviceTitles(outputs);
    for (size_t i = 0; i < outputs.size(); ++i) {
        // Titled after it is added, so that two devices of one title both appear.
        popup->addItemWithTitle(QString());
        const int index = popup->numberOfItems() - 1;
        popup->setItemTitle(index, QString::fromStdString(titles[i]));
        // The shape deviceOf() expects: id, UID, channels. The id is what the engine is bound to,
        // the UID what finds the device again in a rebuilt list.
        popup->setItemRepresentedObject(
            index, QVariantList{uint(outputs[i].id), QString::fromStdString(outputs[i].uid), outputs[i].outputChannels});
        hasNoOutputDeviceAtAll_ = false;
    }
    // The chosen device is found by its UID: its title changes when another of its name comes or goes.
    const bool wasLost = remembered.contains(kDisconnectedSuffix);
    QString title = remembered;
    // The suffix is put back for a device that was lost, although it is present again: only the
    // suffixed title leads to the branch that clears isDisabled_ and calls ifChanged. With the
    // plain title the item would be selected and the engine left as it was.
    if (const int index = indexOfDeviceUid(popup, rememberedUid); index >= 0)
        title = popup->itemAtIndex(index).title + (wasLost ? kDisconnectedSuffix : QString());
    handleAudioDeviceSelectionWithLastSelectedOption(title, [this] { audioDeviceSelected(); });
    // When "USB" goes, its suffixed item is selected and the loss is told once; further rebuilds
    // find wasLost set and stay quiet. When it returns, the suffix is gone from the selection and
    // lossAnnounced_ leads to one message that it is back.
    const bool lost = popup->titleOfSelectedItem().contains(kDisconnectedSuffix);
    // The new disconnected item has no device object, so the UID is kept on it; the next rebuild
    // finds the device by it even under a changed title.
    if (lost && !rememberedUid.isEmpty()) popup->setItemRepresentedObject(popup->indexOfSelectedItem(), rememberedUid);
    // Said only of sound that played: a start with no device, then one, loses nothing.
    if (followsSystem_ && lost && !wasLost && !playedTo.isEmpty()) {
        lossAnnounced_ = true;
        announceOutput(true, playedTo);
    } else if (!lost && lossAnnounced_) {
        lossAnnounced_ = false;
        announceOutput(false, deviceTitle(selectedOutputDevice_));
    }
}

bool KavioAudioOutputManager::isOffered(const QString& title) const {
    // A title must be in the pop-up in any case; for the two system's default titles a server is
    // needed too, and once the manager follows the system, a default device.
    if (panel_->audioDevicesPopup()->indexOfItemWithTitle(title) < 0) return false;
    if (!followsDefault(title)) return true;
    // With no sound server at all the system has no default to play to, from the start on.
    if (!engine_.backend()->hasServer()) return false;
    return !followsSystem_ || defaultAudioDeviceID_ != 0;
}

QString KavioAudioOutputManager::deviceTitle(AudioDeviceID device) const {
    const KavioPopUpButton* popup = panel_->audioDevicesPopup();
    for (int i = KavioAudioOutputPanel::kFixedOutputItems; i < popup->numberOfItems() && device; ++i) {
        const QVariantList item = deviceOf(popup, i);
        if (!item.isEmpty() && item[0].toUInt() == device) return popup->itemAtIndex(i).title;
    }
    return {};
}

void KavioAudioOutputManager::announceOutput(bool lost, const QString& device) {
    // The leading space belongs to the name, so the sentence reads well both as "The audio device
    // “USB” is back" and, without a name, as "The audio device is back".
    const QString named = device.isEmpty() ? QString() : QStringLiteral(" \u201c%1\u201d").arg(device);
    KavioAlertSpec alert;
    if (lost) {
        KLOG_WARN("the audio output is lost: the audio device{} has gone away; no sound plays until it is back",
                  named.toStdString());
        alert.messageText = QStringLiteral("The sound is lost");
        alert.informativeText = QStringLiteral("The audio device%1 has gone away. The show goes on without sound until "
                                               "the device is back.").arg(named);
    } else {
        KLOG_INFO("the audio output is back: the audio device{} plays the sound again", named.toStdString());
        alert.messageText = QStringLiteral("The sound is back");
        alert.informational = true;
        alert.informativeText = QStringLiteral("The audio device%1 is back and plays the sound again.").arg(named);
    }
    KavioAlert::showWithoutWaiting(alert);
}

void KavioAudioOutputManager::announceNoServer() {
    // With no server isOffered() refuses the system's default, so that choice already carries the
    // suffix here, as does a device that is not listed.
    const QString chosen = panel_->audioDevicesPopup()->titleOfSelectedItem();
    // The operator chose no sound, or the streams alone, which need no server.
    if (!chosen.contains(kDisconnectedSuffix)) return;
    KLOG_WARN("no sound server answers: the show plays without sound on \"{}\"", chosen.toStdString());
    KavioAlert::showWithoutWaiting({QStringLiteral("The sound is lost"),
                                    QStringLiteral("No sound server answers (PulseAudio, PipeWire or JACK). The show goes "
                                                   "on without sound; start a sound server, then Kavio again."),
                                    {QStringLiteral("OK")},
                                    QString()});
}

// Selects the item that fits the title and adds a disconnected one when there is none. ifChanged
// runs in every case but a title offered as it stands, which only gets selected and leaves
// isDisabled_ alone. Callers that pass an empty ifChanged call audioDeviceSelected() themselves
// right after.
void KavioAudioOutputManager::handleAudioDeviceSelectionWithLastSelectedOption(const QString& title,
                                                                               const std::function<void()>& ifChanged) {
    KavioPopUpButton* popup = panel_->audioDevicesPopup();
    if (isOffered(title)) {
        popup->selectItemWithTitle(title);
        return;
    }
    if (title.contains(kDisconnectedSuffix)) {
        // "USB" plus the suffix is tried as "USB": if that is offered again, it is selected and
        // the disabled flag is cleared.
        QString stripped = title;
        stripped.remove(kDisconnectedSuffix);
        if (isOffered(stripped)) {
            popup->selectItemWithTitle(stripped);
            isDisabled_ = false;
        } else {
            // Still missing: it stays selected as disconnected, and output stays off.
            popup->addItemWithTitle(title);
            popup->selectItemWithTitle(title);
            isDisabled_ = true;
        }
    } else {
        // A device gone, or the system's default with no device left to play to.
        const QString disconnected = title + kDisconnectedSuffix;
        if (popup->indexOfItemWithTitle(disconnected) < 0) popup->addItemWithTitle(disconnected);
        popup->selectItemWithTitle(disconnected);
        isDisabled_ = true;
    }
    if (ifChanged) ifChanged();
}

// --- Output choice ---------------------------------------------------------------------------

void KavioAudioOutputManager::audioDeviceSelected() {
    KLOG_VERBOSE("audioDeviceSelected");
    KavioPopUpButton* popup = panel_->audioDevicesPopup();
    // Not asked while a project loads, so that loading does not stop at a dialog.
    if (!projectIsLoading() && popup->titleOfSelectedItem().contains(QStringLiteral("Blackmagic"))) {
        KavioAlertSpec alert;
        alert.messageText = QStringLiteral("Please confirm selection");
        alert.informativeText = QStringLiteral(
            "If you intend to output audio & video thru a Blackmagic device, please select the \"NDI & SDI\" output "
            "option instead to maintain sync between audio & video.");
        alert.buttons = {QStringLiteral("Use NDI & SDI"), QStringLiteral("Keep selection")};
        if (KavioAlert::runModal(alert).response == KavioAlert::FirstButtonReturn)
            popup->selectItemWithTitle(KavioAudioOutputPanel::kStreamsOnly);
    }
    const QString title = popup->titleOfSelectedItem();
    auto announceVolume = [] { center().post(KavioAudioNotification::MasterVolumeChanged, nullptr); };
    if (title == KavioAudioOutputPanel::kDisabled) {
        // selectedOutputDevice_ keeps the earlier device: choosing that device again finds the
        // same id and only announces the volume before the restart.
        isDisabled_ = true;
        streamers_.setIsEnabled(false);
        isSystemsDefault_ = false;
        panel_->setMainVolumeEnabled(false);
        announceVolume();
    } else if (title == KavioAudioOutputPanel::kSystemsDefault || title == KavioAudioOutputPanel::kSystemsDefaultAndStreams) {
        const bool wasSystemsDefault = isSystemsDefault_;
        isDisabled_ = false;
        isSystemsDefault_ = true;
        const bool withStreams = title == KavioAudioOutputPanel::kSystemsDefaultAndStreams;
        streamers_.setIsEnabled(withStreams);
        audioOutputKind_ = withStreams ? kKindDefaultAndStreams : kKindDevice;
        selectedOutputDevice_ = defaultAudioDeviceID_.load();
        panel_->setMainVolumeEnabled(true);
        announceVolume();
        // Coming from a named device or from disabled, the channels are applied anew; between the
        // default titles and streams-only isSystemsDefault_ was true already, and this step is
        // skipped.
        if (!wasSystemsDefault) audioChannelsSelected();
    } else if (title == KavioAudioOutputPanel::kStreamsOnly) {
        isDisabled_ = false;
        isSystemsDefault_ = true;
        streamers_.setIsEnabled(true);
        audioOutputKind_ = kKindStreamsOnly;
        selectedOutputDevice_ = defaultAudioDeviceID_.load();
        panel_->setMainVolumeEnabled(true);
        announceVolume();
    } else if (title.contains(kDisconnectedSuffix)) {
        // isSystemsDefault_, the streamers and the device id are left as they were: a lost
        // system's default still follows the system when a new default device appears.
        isDisabled_ = true;
        panel_->setMainVolumeEnabled(false);
        announceVolume();
    } else {
        isDisabled_ = false;
        isSystemsDefault_ = false;
        audioOutputKind_ = kKindDevice;
        streamers_.setIsEnabled(false);
        panel_->setMainVolumeEnabled(true);
        const QVariantList device = deviceOf(popup, popup->indexOfSelectedItem());
        // An item without a device object gives 0, which setAUDeviceID() refuses; the restart then
        // falls back to the default device.
        const AudioDeviceID id = device.isEmpty() ? 0 : device[0].toUInt();
        if (id == selectedOutputDevice_) {
            announceVolume();
        } else {
            // Set before audioChannelsSelected(), which puts this id into the ChannelsChanged
            // message.
            selectedOutputDevice_ = id;
            KLOG_VERBOSE("setSelectedOutputDeviceUID: {}", id);
            audioChannelsSelected();
        }
    }
    restartAudioEngineWithNewSettings();
}

void KavioAudioOutputManager::restartAudioEngineWithNewSettings() {
    // Nothing to restart before the first format; audioChannelsSelected() sets that one.
    if (!engine_.processingFormat()) return;
    // Stopped before the changes: on a running engine the new format and the new device would each
    // reopen the stream. Stopped, both are only noted and one start opens it.
    engine_.stopEngine();
    engine_.setupProcessingFormatWithChannels(int(outputChannelMapping().size()), shouldUseStereoDownMix_);
    // An id of 0 or of a device that is gone is refused. The fallback binds the default device but
    // leaves selectedOutputDevice_ alone, so later restarts try the choice again.
    if (engine_.setAUDeviceID(selectedOutputDevice_) != 0) {
        KLOG_VERBOSE("cannot set AU device ID, device is possibly missing. Fallback to system's default...");
        if (engine_.setAUDeviceID(defaultAudioDeviceID_) != 0)
            KLOG_VERBOSE("... couldn't set it, there is a BIG problem now!");
    }
    center().post(KavioAudioNotification::MasterVolumeChanged, this);
    engine_.startEngine();
}

// --- Channels --------------------------------------------------------------------------------

void KavioAudioOutputManager::changeAudioChannels() {
    const QString title = panel_->audioChannelsPopup()->titleOfSelectedItem();
    int channels = 2;
    // "Stereo" and "2" both give two channels and differ in the down-mix flag alone. Other titles
    // are numbers: "6" gives 6, and a title that is no number reads as 0 and is raised to 1.
    if (title == KavioAudioOutputPanel::kStereo) {
        defaults().setBool(true, kShouldUseStereoDownmix);
    } else {
        channels = std::clamp(title.toInt(), 1, KavioAudioOutputPanel::kMaxChannels);
        defaults().setBool(false, kShouldUseStereoDownmix);
    }
    applyChannelCount(channels);
}

// The grid is rebuilt before audioChannelsSelected(), which takes the channel count from the
// number of its fields.
void KavioAudioOutputManager::applyChannelCount(int channels) {
    defaults().setInteger(channels, kAudioChannels);
    defaults().synchronizeSoon();
    panel_->channelsView()->setPlayerChannelCount(uint64_t(channels));
    panel_->channelsView()->rebuildChannelsViewWithCount(channels);
    audioChannelsSelected();
}

void KavioAudioOutputManager::audioChannelsSelected() {
    center().post(KavioAudioNotification::ProjectHasUnsavedChanges);
    const bool oldDownMix = shouldUseStereoDownMix_;
    shouldUseStereoDownMix_ = panel_->audioChannelsPopup()->titleOfSelectedItem() == KavioAudioOutputPanel::kStereo;
    // A rebuilt grid comes editable, so this has to follow each rebuild.
    applyGridEditing();
    const QList<int> mapping = outputChannelMapping();
    const auto format = engine_.processingFormat();
    // Going from "Stereo" to "2" keeps the count at 2 but flips the flag, so the format is still
    // rebuilt. A new routing with the same number of fields rebuilds nothing here.
    const bool rebuild =
        !format || int(format->channelCount()) != mapping.size() || oldDownMix != shouldUseStereoDownMix_;
    if (rebuild) {
        engine_.stopEngine();
        engine_.setupProcessingFormatWithChannels(int(mapping.size()), shouldUseStereoDownMix_);
    }
    streamers_.setChannelCount(int32_t(mapping.size()));
    if (!rebuild) return;
    QVariantMap info;
    if (const AudioDeviceID device = selectedOutputDevice_) {
        QVariantList routing;
        for (int v : mapping) routing.append(v);
        info = {{KavioAudioNotification::DeviceIDKey, uint(device)}, {KavioAudioNotification::ChannelMappingKey, routing}};
    }
    // Sent after the new format is set and before the engine starts, so receivers see the new
    // channel count.
    center().post(KavioAudioNotification::ChannelsChanged, this, info);
    engine_.startEngine();
}

void KavioAudioOutputManager::applyGridEditing() {
    if (shouldUseStereoDownMix_)
        panel_->channelsView()->disableEditing();
    else
        panel_->channelsView()->enableEditing();
}

void KavioAudioOutputManager::channelRoutingChanged() { center().post(KavioAudioNotification::RoutingChanged, this); }

// --- Volume, delay, mono spread, normalisation -----------------------------------------------

void KavioAudioOutputManager::masterVolumeChanged(VolumeSender sender) {
    KavioTextField* field = panel_->mainVolumeField();
    if (sender == VolumeSender::Field) {
        bool ok = false;
        const double decibels = field->text().toDouble(&ok);
        // Decibels to gain: -20 gives 0.1. Text that is no finite number leaves the volume alone
        // and is overwritten below.
        if (ok && std::isfinite(decibels)) panel_->setMainVolume(std::pow(10.0, decibels / 20.0));
    }
    mainVolume_ = panel_->mainVolume();
    // A gain of 0.5 shows as -6.021, four significant digits. Gain 0 shows as "-inf", which the
    // isfinite() test refuses when the field is read back, so the volume stays at 0.
    field->setStringValue(QString::number(20.0 * std::log10(mainVolume_.load()), 'g', 4));
    center().post(KavioAudioNotification::ProjectHasUnsavedChanges);
    center().post(KavioAudioNotification::MasterVolumeChanged, this);
}

void KavioAudioOutputManager::audioDelayChanged() {
    const int delay = panel_->audioDelayField()->value();
    if (delay == delay_) return;
    delay_ = delay;
    center().post(KavioAudioNotification::DelayChanged, this);
}

void KavioAudioOutputManager::changeExtendMonoFiles() {
    defaults().setInteger(int(panel_->extendMonoFilesEnabledPopup()->selectedTag()), kExtendMonoFilesPopup);
    defaults().synchronizeSoon();
    // Posted after the new tag is stored, so that a receiver reading the defaults finds it.
    channelRoutingChanged();
}

void KavioAudioOutputManager::changeAudioNormalizationEnabled() {
    defaults().setBool(panel_->audioVolumeNormalizationEnabledButton()->state() != 0, kAudioVolumeNormalization);
    defaults().synchronizeSoon();
}

void KavioAudioOutputManager::orderFrontAudioSetupWindow() {
    // The panel is a tab of the preferences window: that tab comes to the front.
    for (QWidget* w = panel_->parentWidget(); w; w = w->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->widget(i)->objectName() == KavioAudioOutputPanel::kTabIdentifier ||
                    tabs->widget(i)->isAncestorOf(panel_))
                    tabs->setCurrentIndex(i);
            // Only the nearest tab widget above the panel is switched. With none, the window is
            // just shown.
            break;
        }
    panel_->window()->show();
    panel_->window()->raise();
    panel_->window()->activateWindow();
}

// --- Record ----------------------------------------------------------------------------------

QVariantMap KavioAudioOutputManager::saveData() const {
    KavioPopUpButton* popup = panel_->audioDevicesPopup();
    QVariantMap record;
    // The operator's choice, not whether it is there now: a project saved while its device is
    // away opens on that device once it is back.
    QString chosen = popup->titleOfSelectedItem();
    chosen.remove(kDisconnectedSuffix);
    record.insert(kRecordDevicesPopup, chosen);
    const QVariantList device = deviceOf(popup, popup->indexOfSelectedItem());
    // The fixed items have no UID; loading such a record goes by the title.
    if (!device.isEmpty()) record.insert(kRecordDeviceUID, device[1].toString());
    record.insert(kRecordMainVolume, float(mainVolume_.load()));
    record.insert(kRecordChannelsView, panel_->channelsView()->saveData());
    record.insert(kRecordDelay, int(delay_));
    record.insert(kRecordChannels, panel_->audioChannelsPopup()->titleOfSelectedItem());
    return record;
}

void KavioAudioOutputManager::loadWithData(const QVariantMap& record) {
    if (record.isEmpty()) return;
    // delay_ is set before the field: should setValue() fire the field's action,
    // audioDelayChanged() finds the same number and posts nothing. A record without a delay gives
    // 0.
    delay_ = record.value(kRecordDelay).toInt();
    panel_->audioDelayField()->setValue(delay_);

    if (record.contains(kRecordChannels) &&
        !panel_->audioChannelsPopup()->selectItemWithTitle(record.value(kRecordChannels).toString()))
        panel_->audioChannelsPopup()->selectItemWithTitle(QStringLiteral("2"));
    // Comes before the grid is loaded below, because it rebuilds the grid in default routing. It
    // also stores the project's count in the user defaults.
    changeAudioChannels();

    // The device's UID finds it even when another device now has its name.
    KavioPopUpButton* popup = panel_->audioDevicesPopup();
    const int byUid = indexOfDeviceUid(popup, record.value(kRecordDeviceUID).toString());
    if (byUid >= 0) popup->selectItemAtIndex(byUid);
    // Only without a match by UID does the title decide; a title not offered is then selected as
    // disconnected. A record with neither keeps the present selection.
    if (byUid < 0 && record.contains(kRecordDevicesPopup))
        handleAudioDeviceSelectionWithLastSelectedOption(record.value(kRecordDevicesPopup).toString(), {});
    audioDeviceSelected();

    KavioAudioChannelsView* grid = panel_->channelsView();
    // The count the pop-up has just set wins over the grid's own. With "2" chosen and a grid
    // record for 6 source channels, the grid goes back to two fields in default routing.
    const uint64_t players = grid->playerChannelCount();
    grid->loadWithData(record.value(kRecordChannelsView).toMap());
    if (grid->playerChannelCount() != players) {
        KLOG_VERBOSE("devicechannels: {}, playerchannelcount: {}", players, grid->playerChannelCount());
        grid->setPlayerChannelCount(players);
        grid->rebuildChannelsViewWithCount(int32_t(players));
        audioChannelsSelected();
    }
    // The loaded grid comes editable; with the down-mix the routing is not its to decide.
    applyGridEditing();

    if (record.contains(kRecordMainVolume)) panel_->setMainVolume(record.value(kRecordMainVolume).toDouble());
    // The slider path is used because the field may still show the old decibels; this writes the
    // loaded volume into it.
    masterVolumeChanged(VolumeSender::Slider);
}
