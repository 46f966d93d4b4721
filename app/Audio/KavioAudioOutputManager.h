#pragma once
// Owner of the program's audio output settings and controller of the preferences' audio
// section: which output the sound goes to (a device, the system's default, the streamers of the
// NDI and SDI outputs, both, or nothing), how many channels the engine processes and whether a
// stereo down-mix is used, the routing, the master volume and the global delay. It turns each
// choice into the engine's restart or channel-change sequence, switches the streamers, tells
// the cues by notification, follows the device list and the default device, and keeps its
// settings as the record stored under "audioOutputData". When the device the sound goes to
// leaves (a chosen one, or the last one the system's default could take), the output shows
// " - DISCONNECTED" and is silent, and one alert and log line say so; one more each when it is back.
// With no sound server at all, an output that plays to a device reads " - DISCONNECTED" from the
// start, and one alert says so.
//
// Threads: everything on the main thread, except the getters of KavioAudioOutputManagerInterface
// and mainVolume(), which any thread may read. Device events arrive on the backend's thread and
// move to the main queue.
//
// Ownership: one instance, made with the main window; the controller reaches it through its
// interface. It owns its panel until the preferences window takes it (Qt parent).

#include "Interfaces/KavioAudioOutputManagerInterface.h"
#include "AudioBackend.h"
#include "NotificationCenter.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class KavioAudioEngine;
class KavioAudioOutputPanel;
class KavioAudioStreamersManager;
class KavioVideoItemManagerInterface;

namespace KavioAudioNotification {
inline const QString ChannelsChanged = QStringLiteral("KavioAudioChannelsChanged");
inline const QString RoutingChanged = QStringLiteral("KavioAudioRoutingChanged");
inline const QString MasterVolumeChanged = QStringLiteral("KavioAudioMasterVolumeChanged");
inline const QString DelayChanged = QStringLiteral("KavioAudioDelayChanged");
inline const QString SetupChanged = QStringLiteral("KavioAudioSetupChanged");
inline const QString ProjectHasUnsavedChanges = QStringLiteral("ProjectHasUnsavedChanges");
inline const QString DeviceIDKey = QStringLiteral("KavioAudioDeviceIDKey");
inline const QString ChannelMappingKey = QStringLiteral("KavioAudioChannelMapping");
}  // namespace KavioAudioNotification

class KavioAudioOutputManager : public KavioAudioOutputManagerInterface {
public:
    static constexpr int32_t kKindStreamsOnly = 10;
    static constexpr int32_t kKindDevice = 20;
    static constexpr int32_t kKindDefaultAndStreams = 30;
    static inline const QString kDisconnectedSuffix = QStringLiteral(" - DISCONNECTED");

    KavioAudioOutputManager(KavioAudioEngine& engine, KavioAudioStreamersManager& streamers);
    // On the shared engine and streamers manager.
    KavioAudioOutputManager();
    ~KavioAudioOutputManager() override;
    KavioAudioOutputManager(const KavioAudioOutputManager&) = delete;
    KavioAudioOutputManager& operator=(const KavioAudioOutputManager&) = delete;

    KavioAudioOutputPanel* panel() const { return panel_; }
    // The controller, asked whether a project is loading (the "Blackmagic" alert waits then).
    void setController(std::weak_ptr<KavioVideoItemManagerInterface> controller);

    // Reads the defaults, builds the device list, chooses the output and channels (starting the
    // engine the first time) and starts following the system's devices. Once, at launch.
    void startManager();
    QVariantMap saveData() const;
    // nil does nothing; missing keys keep what is there.
    void loadWithData(const QVariantMap& record);

    // KavioAudioOutputManagerInterface.
    int32_t audioOutputKind() const override { return audioOutputKind_; }
    bool isDisabled() const override { return isDisabled_; }
    bool shouldUseStereoDownMix() const override { return shouldUseStereoDownMix_; }
    QList<int> outputChannelMapping() const override;
    int32_t delayInMs() const override { return delay_; }

    KavioAudioEngine& engine() const { return engine_; }
    double sampleRate() const { return 48000.0; }
    bool isSystemsDefault() const { return isSystemsDefault_; }
    bool hasNoOutputDeviceAtAll() const override { return hasNoOutputDeviceAtAll_; }
    // The device the engine is bound to (our device id), if any.
    std::optional<AudioDeviceID> selectedOutputDeviceUID() const override;
    // The master volume slider's linear gain.
    double mainVolume() const override { return mainVolume_; }
    bool isMainVolumeEnabled() const;
    AudioDeviceID systemDefaultAudioDeviceID() const { return defaultAudioDeviceID_; }
    void grabDefaultAudioDeviceID();

    // Actions of the panel (also called from code).
    void orderFrontAudioSetupWindow();
    void audioDeviceSelected();
    void changeAudioChannels();
    void audioChannelsSelected();
    enum class VolumeSender { Slider, Field };
    void masterVolumeChanged(VolumeSender sender = VolumeSender::Slider);
    void audioDelayChanged();
    void changeExtendMonoFiles();
    void changeAudioNormalizationEnabled();

    // The steps the actions and device events are made of.
    void buildAudioDevicesList();
    void handleAudioDeviceSelectionWithLastSelectedOption(const QString& title, const std::function<void()>& ifChanged);
    void restartAudioEngineWithNewSettings();
    void channelRoutingChanged();

private:
    void applyChannelCount(int channels);
    // The grid is editable exactly while no stereo down-mix is used.
    void applyGridEditing();
    void observeSystem();
    bool projectIsLoading() const;
    // Whether choosing `title` now sends sound to a device: an item of that title exists and,
    // once the system is followed, a default-following item has a default device to play to.
    bool isOffered(const QString& title) const;
    // The title of the device item standing for `device`; empty when there is none.
    QString deviceTitle(AudioDeviceID device) const;
    // The log line and the alert that the output's device went away (`lost`) or is back.
    void announceOutput(bool lost, const QString& device);
    // At the start with no sound server: the log line and the alert that the chosen output
    // cannot sound, unless it needs no server.
    void announceNoServer();

    KavioAudioEngine& engine_;
    KavioAudioStreamersManager& streamers_;
    QPointer<KavioAudioOutputPanel> panel_;
    std::weak_ptr<KavioVideoItemManagerInterface> controller_;
    std::atomic<int32_t> delay_{0};
    std::atomic<AudioDeviceID> defaultAudioDeviceID_{0};
    std::atomic<bool> isDisabled_{false};
    std::atomic<bool> shouldUseStereoDownMix_{true};
    std::atomic<bool> isSystemsDefault_{true};
    std::atomic<bool> hasNoOutputDeviceAtAll_{true};
    std::atomic<int32_t> audioOutputKind_{kKindDefaultAndStreams};
    std::atomic<AudioDeviceID> selectedOutputDevice_{0};  // 0: none
    std::atomic<double> mainVolume_{1.0};
    mutable std::mutex mappingGuard_;
    mutable QList<int> mapping_;
    std::vector<NotificationCenter::Token> tokens_;
    // Main thread: set once the manager follows the system's devices (after the start).
    bool followsSystem_ = false;
    // Main thread: the sound was said to be lost and is not yet said to be back.
    bool lossAnnounced_ = false;
    // Device events may arrive after the manager is gone; they check this first.
    std::shared_ptr<KavioAudioOutputManager*> alive_;
};
