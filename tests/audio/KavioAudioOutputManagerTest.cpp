// The audio output manager on its own engine over the null backend: defaults, device choice,
// hot-plug, channels, volume, delay and its record, driven through its panel's widgets.

#include "Audio/KavioAudioChannelsView.h"
#include "Audio/KavioAudioEngine.h"
#include "Audio/KavioAudioOutputManager.h"
#include "Audio/KavioAudioOutputPanel.h"
#include "Audio/KavioAudioStreamersManager.h"
#include "AudioTestEnvironments.h"
#include "AudioTestSupport.h"
#include "CueTestSupport.h"
#include "DispatchQueue.h"
#include "NullAudioBackend.h"
#include "Support/KavioAlert.h"
#include "UserDefaults.h"
#include "Views/KavioButton.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioTextField.h"

#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace AudioTestSupport;
namespace N = KavioAudioNotification;

namespace {

// Registered during static initialisation, so the environment is set up before the first test
// runs. googletest takes ownership of the pointer and deletes it.
const auto* environment = testing::AddGlobalTestEnvironment(new PrivateSettingsEnvironment);

// Each test gets its own backend and engine but no manager: the test calls start() itself, after
// it has changed the devices or stored defaults that the manager should find. The manager works on
// references to the engine and streamers, so it is declared after them and goes before them.
class KavioAudioOutputManagerTest : public testing::Test {
protected:
    void SetUp() override {
        // Stored defaults outlive a test, and a running manager writes them. Removing these keys
        // makes each test begin as a first launch, whatever ran before it.
        for (const char* key : {"extendMonoFilesPopup", "extendMonoFiles", "audioVolumeNormalization", "audioOutput",
                                "audioChannels", "shouldUseStereoDownmix"})
            UserDefaults::standardUserDefaults().removeObjectForKey(key);
        backend = std::make_shared<NullAudioBackend>();
        builtIn = backend->addDevice("builtin", "Built-in Output", 0, 2);
        eight = backend->addDevice("eight", "Eight Out", 0, 8);
        backend->addDevice("mic", "Microphone", 1, 0);
        backend->setDefaultOutputDevice(builtIn);
        engine = std::make_unique<KavioAudioEngine>(backend);
        // Every alert is recorded and answered at once with its first button, so a test that
        // raises a question also takes that button's branch.
        KavioAlert::setAnswerer([this](const KavioAlertSpec& spec) {
            alerts.push_back(spec.messageText);
            return KavioAlertAnswer{KavioAlert::FirstButtonReturn};
        });
    }
    void TearDown() override {
        // The manager goes while the engine, the streamers and the answerer are still there. The
        // answerer captures this fixture and must not outlive it.
        manager.reset();
        KavioAlert::setAnswerer({});
    }
    // A test that starts twice resets the manager first. Assigning over a live one would construct
    // the second before destroying the first, with both on the same engine.
    void start() {
        manager = std::make_unique<KavioAudioOutputManager>(*engine, streamers);
        manager->setController(controller);
        manager->startManager();
    }
    KavioPopUpButton* outputs() const { return manager->panel()->audioDevicesPopup(); }
    // Chooses an output item as the operator does.
    void choose(KavioPopUpButton* popup, const QString& title) {
        const int index = popup->indexOfItemWithTitle(title);
        // A fatal assertion leaves only this helper: the test is marked failed, but the caller
        // carries on with its next line.
        ASSERT_GE(index, 0) << title.toStdString();
        popup->chooseItemAtIndex(index);
    }
    // Device list and default changes reach the manager through the main queue, so tests run the
    // queue until the expected state shows. The result is false if the limit passes first, hence
    // the ASSERT_TRUE around most calls.
    bool settle(const std::function<bool()>& done) { return DispatchQueue::runMainUntil(done, 5); }

    std::shared_ptr<NullAudioBackend> backend;
    AudioDeviceID builtIn = 0, eight = 0;
    std::unique_ptr<KavioAudioEngine> engine;
    KavioAudioStreamersManager streamers;
    std::shared_ptr<FakeKavioVideoItemManager> controller = std::make_shared<FakeKavioVideoItemManager>();
    std::unique_ptr<KavioAudioOutputManager> manager;
    std::vector<QString> alerts;
};

TEST_F(KavioAudioOutputManagerTest, FirstLaunchTakesTheDefaultsAndWritesThem) {
    // Switched off beforehand, so that finding the streamers enabled below proves that the start
    // did it.
    streamers.setIsEnabled(false);
    backend->addDevice("nameless", "", 0, 2);
    backend->addDevice("hidden", "hidden", 0, 2);  // named as its UID: not listed
    start();
    EXPECT_EQ(outputs()->titleOfSelectedItem(), KavioAudioOutputPanel::kSystemsDefaultAndStreams);
    EXPECT_EQ(manager->audioOutputKind(), 30);
    EXPECT_FALSE(manager->isDisabled());
    EXPECT_FALSE(manager->hasNoOutputDeviceAtAll());
    // Channel numbers in the mapping count from 1.
    EXPECT_EQ(manager->outputChannelMapping(), (QList<int>{1, 2}));
    EXPECT_EQ(manager->panel()->audioChannelsPopup()->titleOfSelectedItem(), "Stereo");
    EXPECT_TRUE(manager->shouldUseStereoDownMix());
    // The stereo downmix locks the channels view; a plain count such as "8" opens it for editing.
    EXPECT_FALSE(manager->panel()->channelsView()->isEditingEnabled());
    EXPECT_TRUE(streamers.isEnabled());
    EXPECT_EQ(streamers.channelCount(), 2);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(engine->processingFormat()->channelLayoutTag(), 0x650002u);
    EXPECT_EQ(backend->runningOutputDevice(), builtIn);
    // SetUp removed these keys, so the values read here were written by the start itself.
    UserDefaults& d = UserDefaults::standardUserDefaults();
    EXPECT_EQ(d.stringForKey("audioOutput"), KavioAudioOutputPanel::kSystemsDefaultAndStreams);
    EXPECT_EQ(d.integerForKey("audioChannels"), 2);
    EXPECT_TRUE(d.boolForKey("shouldUseStereoDownmix"));
    EXPECT_TRUE(d.boolForKey("audioVolumeNormalization"));
    EXPECT_TRUE(manager->panel()->audioVolumeNormalizationEnabledButton()->state() == 1);
    EXPECT_TRUE(d.hasKey("extendMonoFilesPopup"));
    // Devices with outputs follow the fixed items; the microphone has none.
    EXPECT_EQ(outputs()->numberOfItems(), KavioAudioOutputPanel::kFixedOutputItems + 3);
    // A device with an empty name is listed under a single space, so that it still has an item to
    // choose.
    EXPECT_GE(outputs()->indexOfItemWithTitle(" "), KavioAudioOutputPanel::kFixedOutputItems);
}

TEST_F(KavioAudioOutputManagerTest, StoredChannelCountsAndDownMixSurviveARestart) {
    struct Case {
        long stored;
        bool downmix;
        QString shown;
        int channels;
    };
    // A count of 2 has two titles, and the downmix flag decides between "Stereo" and "2". The
    // counts 40 and 0 are not on offer and fall back to 2. The 8 is kept although the default
    // device has two outputs: the format follows the chosen count, not the device.
    for (const Case& c : {Case{2, true, "Stereo", 2}, Case{2, false, "2", 2}, Case{8, false, "8", 8},
                          Case{40, false, "2", 2}, Case{0, false, "2", 2}}) {
        UserDefaults::standardUserDefaults().setInteger(c.stored, "audioChannels");
        UserDefaults::standardUserDefaults().setBool(c.downmix, "shouldUseStereoDownmix");
        start();
        EXPECT_EQ(manager->panel()->audioChannelsPopup()->titleOfSelectedItem(), c.shown) << c.stored;
        EXPECT_EQ(manager->outputChannelMapping().size(), c.channels) << c.stored;
        EXPECT_EQ(engine->processingFormat()->channelCount(), uint32_t(c.channels)) << c.stored;
        // The fallback is written back too: a stored 40 reads 2 after the start.
        EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey("audioChannels"), c.channels) << c.stored;
        manager.reset();
    }
}

TEST_F(KavioAudioOutputManagerTest, UnpluggedDeviceShowsDisconnectedUntilItComesBack) {
    start();
    choose(outputs(), "Eight Out");
    EXPECT_EQ(manager->audioOutputKind(), 20);
    EXPECT_FALSE(streamers.isEnabled());
    EXPECT_EQ(backend->runningOutputDevice(), eight);
    // Counting begins after the choice, so the single post expected below belongs to the
    // unplugging alone.
    PostCounter posts({N::SetupChanged});

    backend->removeDevice("eight");
    ASSERT_TRUE(settle([&] { return outputs()->titleOfSelectedItem() == "Eight Out - DISCONNECTED"; }));
    EXPECT_TRUE(manager->isDisabled());
    EXPECT_FALSE(manager->isMainVolumeEnabled());
    EXPECT_EQ(posts.count(N::SetupChanged), 1);

    // Another list change while it is still missing keeps it selected and output off.
    backend->addDevice("other", "Other Out", 0, 2);
    // Waiting for the new title shows that the list change has been handled; only then does an
    // unchanged selection mean anything.
    ASSERT_TRUE(settle([&] { return outputs()->indexOfItemWithTitle("Other Out") >= 0; }));
    EXPECT_EQ(outputs()->titleOfSelectedItem(), "Eight Out - DISCONNECTED");
    EXPECT_TRUE(manager->isDisabled());

    // The device returns under the same UID and is selected again without the operator. The
    // running device is compared with the id from SetUp, so the backend has to give a known UID
    // its old id.
    backend->addDevice("eight", "Eight Out", 0, 8);
    ASSERT_TRUE(settle([&] { return outputs()->titleOfSelectedItem() == "Eight Out"; }));
    EXPECT_FALSE(manager->isDisabled());
    EXPECT_TRUE(manager->isMainVolumeEnabled());
    EXPECT_EQ(backend->runningOutputDevice(), eight);
}

TEST_F(KavioAudioOutputManagerTest, BlackmagicDevicesAskFirstExceptWhileLoading) {
    backend->addDevice("bmd", "Blackmagic UltraStudio", 0, 2);
    start();
    choose(outputs(), "Blackmagic UltraStudio");
    // Fatal, because the next line reads the first element. The fixture's answer is the first
    // button, which turns the choice into the streams-only output instead of the card.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Please confirm selection");
    EXPECT_EQ(outputs()->titleOfSelectedItem(), KavioAudioOutputPanel::kStreamsOnly);  // "Use NDI & SDI"
    EXPECT_EQ(manager->audioOutputKind(), 10);
    EXPECT_TRUE(streamers.isEnabled());

    // While a project loads the question is skipped and the device is taken directly, so the alert
    // count stays at 1.
    controller->loadingProject = true;
    choose(outputs(), "Blackmagic UltraStudio");
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(outputs()->titleOfSelectedItem(), "Blackmagic UltraStudio");
}

// Nothing played before the first device came: no loss to tell, only the choice's question.
TEST_F(KavioAudioOutputManagerTest, AStartWithoutADeviceLosesNothingWhenOneComesAndIsChosen) {
    for (const char* uid : {"builtin", "eight", "mic"}) backend->removeDevice(uid);
    backend->setDefaultOutputDevice(0);
    start();
    backend->addDevice("bmd", "Blackmagic UltraStudio", 0, 2);
    ASSERT_TRUE(settle([&] { return outputs()->indexOfItemWithTitle("Blackmagic UltraStudio") >= 0; }));
    // The condition is never true, so the queue runs for the whole time and a late alert would
    // still be recorded before the list is compared.
    DispatchQueue::runMainUntil([] { return false; }, 0.5);
    choose(outputs(), "Blackmagic UltraStudio");
    EXPECT_EQ(alerts, std::vector<QString>{"Please confirm selection"});
}

// With no sound server at all nothing sounds, and the screen says so as it says a lost device: the
// output reads "… - DISCONNECTED" from the start, stored choice or the operator's, and one alert
// says the sound is lost. The streams need no server and still take the sound; the project keeps
// the choice as made.
TEST_F(KavioAudioOutputManagerTest, NoSoundServerAtAllShowsTheOutputDisconnectedAndSaysSo) {
    const QString lost = KavioAudioOutputPanel::kSystemsDefault + " - DISCONNECTED";
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "the stored choice" : "the first start's choice");
        // The first pass has no stored choice, as SetUp removed the key, and gets the first-launch
        // output. The second pass overwrites what the first one stored.
        if (stored) UserDefaults::standardUserDefaults().setString(KavioAudioOutputPanel::kSystemsDefault, "audioOutput");
        alerts.clear();
        // The manager must go before the engine it refers to is replaced.
        manager.reset();
        backend = std::make_shared<NullAudioBackend>(NullAudioBackend::Server::None);
        engine = std::make_unique<KavioAudioEngine>(backend);
        start();
        const QString chosen = stored ? KavioAudioOutputPanel::kSystemsDefault : KavioAudioOutputPanel::kSystemsDefaultAndStreams;
        EXPECT_EQ(outputs()->titleOfSelectedItem(), chosen + " - DISCONNECTED");
        EXPECT_TRUE(manager->isDisabled());
        EXPECT_FALSE(manager->isMainVolumeEnabled());
        EXPECT_TRUE(settle([&] { return !alerts.empty(); }));
        EXPECT_EQ(alerts, std::vector<QString>{"The sound is lost"});
        // The suffix belongs to the display only. Saving it would make the project look for a
        // device of that name later.
        EXPECT_EQ(manager->saveData().value("audioDevicesPopup").toString(), chosen);
    }

    choose(outputs(), KavioAudioOutputPanel::kStreamsOnly);
    EXPECT_EQ(outputs()->titleOfSelectedItem(), KavioAudioOutputPanel::kStreamsOnly);
    EXPECT_FALSE(manager->isDisabled());
    EXPECT_TRUE(streamers.isEnabled());
    choose(outputs(), KavioAudioOutputPanel::kSystemsDefault);
    EXPECT_EQ(outputs()->titleOfSelectedItem(), lost) << "the operator's choice of the default cannot sound either";
    EXPECT_TRUE(manager->isDisabled());
    manager->loadWithData({{"audioDevicesPopup", KavioAudioOutputPanel::kSystemsDefaultAndStreams}});
    EXPECT_EQ(outputs()->titleOfSelectedItem(), KavioAudioOutputPanel::kSystemsDefaultAndStreams + " - DISCONNECTED");
    EXPECT_TRUE(manager->isDisabled());
    DispatchQueue::runMainUntil([] { return false; }, 0.3);
    // The list was cleared at the start of the second pass, so the one alert is from that start.
    // Neither the operator's choice nor the loaded project adds another.
    EXPECT_EQ(alerts.size(), 1u) << "said once";
}

TEST_F(KavioAudioOutputManagerTest, SameChoicesAgainRebuildNothing) {
    start();
    choose(outputs(), "Eight Out");
    PostCounter posts({N::ChannelsChanged, N::MasterVolumeChanged, KavioAudioEngine::kWillStopNotification});
    choose(outputs(), "Eight Out");
    EXPECT_EQ(posts.count(N::ChannelsChanged), 0);
    EXPECT_GE(posts.count(N::MasterVolumeChanged), 1);

    // Choosing the same device again may stop the engine, so the channel choice is measured
    // against this count and not against zero.
    const int stops = posts.count(KavioAudioEngine::kWillStopNotification);
    // An impossible count as a marker: choosing "Stereo" again must still hand the streamers their
    // 2 channels, although the engine is not stopped and no channel change is posted.
    streamers.setChannelCount(99);
    choose(manager->panel()->audioChannelsPopup(), "Stereo");
    EXPECT_EQ(posts.count(KavioAudioEngine::kWillStopNotification), stops);
    EXPECT_EQ(posts.count(N::ChannelsChanged), 0);
    EXPECT_EQ(streamers.channelCount(), 2);

    choose(manager->panel()->audioChannelsPopup(), "8");
    EXPECT_EQ(posts.count(N::ChannelsChanged), 1);
    EXPECT_EQ(engine->processingFormat()->channelCount(), 8u);
    EXPECT_EQ(manager->outputChannelMapping(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(manager->panel()->channelsView()->isEditingEnabled());
}

TEST_F(KavioAudioOutputManagerTest, DefaultFollowingOutputMovesWithTheDefault) {
    start();
    choose(outputs(), KavioAudioOutputPanel::kSystemsDefault);
    EXPECT_EQ(manager->audioOutputKind(), 20);
    backend->setDefaultOutputDevice(eight);
    ASSERT_TRUE(settle([&] { return backend->runningOutputDevice() == eight; }));
    // Despite its name this returns the numeric device id, which has moved to the new default
    // without a new choice.
    EXPECT_EQ(manager->selectedOutputDeviceUID(), eight);

    // A lost server restarts the engine.
    PostCounter posts({KavioAudioEngine::kDidStartNotification});
    backend->loseServer();
    ASSERT_TRUE(settle([&] { return posts.count(KavioAudioEngine::kDidStartNotification) == 1; }));
}

TEST_F(KavioAudioOutputManagerTest, MasterVolumeInDecibelsAndDelay) {
    start();
    PostCounter posts({N::MasterVolumeChanged, N::DelayChanged});
    QLineEdit* field = manager->panel()->mainVolumeField();
    EXPECT_EQ(field->text(), "0");
    field->setText("-6");
    // Setting the text from code does not emit editingFinished, so the test emits it as the end of
    // an edit. The gain is 10^(-6/20), about 0.501.
    emit field->editingFinished();
    EXPECT_NEAR(manager->mainVolume(), 0.501, 0.001);
    EXPECT_EQ(posts.count(N::MasterVolumeChanged), 1);
    field->setText("loud");
    // Text that is no number leaves the volume as it was.
    emit field->editingFinished();
    EXPECT_NEAR(manager->mainVolume(), 0.501, 0.001);

    QSpinBox* delay = manager->panel()->audioDelayField();
    delay->setValue(250);
    emit delay->editingFinished();
    // The second signal carries the same 250, and an unchanged delay is not announced again: one
    // post for two signals.
    emit delay->editingFinished();
    EXPECT_EQ(manager->delayInMs(), 250);
    EXPECT_EQ(posts.count(N::DelayChanged), 1);

    choose(outputs(), KavioAudioOutputPanel::kDisabled);
    EXPECT_TRUE(manager->isDisabled());
    EXPECT_FALSE(streamers.isEnabled());
    EXPECT_FALSE(manager->isMainVolumeEnabled());
}

TEST_F(KavioAudioOutputManagerTest, RecordRoundTripAndOddRecords) {
    start();
    choose(manager->panel()->audioChannelsPopup(), "8");
    choose(outputs(), "Eight Out");
    // A swapped pair and a 0 differ from the plain 1 to 8 order, so a load that merely rebuilt the
    // default mapping would be caught.
    manager->panel()->channelsView()->rebuildChannelsViewWithSettings({2, 1, 0, 4, 5, 6, 7, 8});
    manager->panel()->setMainVolume(0.25);
    // The panel's value is set from code, so the manager is told of the change by hand before the
    // record is taken.
    manager->masterVolumeChanged();
    const QVariantMap record = manager->saveData();
    EXPECT_EQ(record.value("audioDevicesPopup").toString(), "Eight Out");
    EXPECT_EQ(record.value("selectedDefaultOutputDeviceUUID").toString(), "eight");
    EXPECT_EQ(record.value("audioChannels").toString(), "8");
    manager.reset();

    start();
    manager->loadWithData(record);
    EXPECT_EQ(outputs()->titleOfSelectedItem(), "Eight Out");
    EXPECT_EQ(manager->outputChannelMapping(), (QList<int>{2, 1, 0, 4, 5, 6, 7, 8}));
    EXPECT_NEAR(manager->mainVolume(), 0.25, 1e-6);
    EXPECT_EQ(backend->runningOutputDevice(), eight);

    // The UID finds the device although its title is another one now.
    QVariantMap renamed = record;
    renamed["audioDevicesPopup"] = "Old Name";
    // Moves the selection away first, so that the load has to find the device again through its
    // UID.
    choose(outputs(), KavioAudioOutputPanel::kSystemsDefault);
    manager->loadWithData(renamed);
    EXPECT_EQ(outputs()->titleOfSelectedItem(), "Eight Out");

    // Missing keys keep what is there; an unknown title comes back disconnected.
    manager->loadWithData({{"audioDelay", "not a number"}});
    EXPECT_EQ(outputs()->titleOfSelectedItem(), "Eight Out");
    EXPECT_NEAR(manager->mainVolume(), 0.25, 1e-6);
    EXPECT_EQ(manager->delayInMs(), 0);
    // This record has no UID, so only the title can be looked for. The unknown channel title gives
    // "2", not the 8 channels in use before.
    manager->loadWithData({{"audioDevicesPopup", "Gone Card"}, {"audioChannels", "Quadraphonic"}});
    EXPECT_EQ(outputs()->titleOfSelectedItem(), "Gone Card - DISCONNECTED");
    EXPECT_TRUE(manager->isDisabled());
    EXPECT_EQ(manager->panel()->audioChannelsPopup()->titleOfSelectedItem(), "2");
}

}  // namespace

namespace {

TEST_F(KavioAudioOutputManagerTest, SetupWindowComesForwardOnItsTab) {
    start();
    QTabWidget preferences;
    preferences.addTab(new QWidget, "General");
    preferences.addTab(manager->panel(), "Audio");
    // The window starts hidden and on the other tab, so both the tab switch and the showing must
    // come from the call below.
    preferences.setCurrentIndex(0);
    manager->orderFrontAudioSetupWindow();
    EXPECT_EQ(preferences.currentWidget(), manager->panel());
    EXPECT_EQ(manager->panel()->objectName(), "audiooutput");
    EXPECT_TRUE(preferences.isVisible());
    // The window is local to this test and deletes its pages when the body ends, which is before
    // TearDown would reset the manager.
    manager.reset();  // the panel belongs to the window now
}

}  // namespace
