/*
 * Tests how cameras are shared, pulled from and tracked as they come and go, with generated test
 * patterns as capture devices and fake DeckLink devices. Cues register as clients of a camera by
 * name and UID, a device is chosen for the primary or secondary slot, and the newest frame is then
 * pulled from that slot. Connect and disconnect notifications change whether a camera counts as
 * missing, and the cues follow on the main thread. The DeckLink tests call the manager's capture
 * callbacks by hand on its queue. Some tests change the process's shared pattern devices or its
 * shared DeckLink browser and put a usable state back for the tests that follow.
 */
#include "SourcesTestSupport.h"

#include "../cue/CueTestSupport.h"
#include "Sources/KavioCamera.h"
#include "Sources/KavioCameraManager.h"
#include "CaptureDevice.h"
#include "NotificationCenter.h"
#include "PcmBuffer.h"
#include "RealTimeThread.h"
#include "TestPatternCaptureBackend.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

// Seconds allowed for one wait, enough for a device to open and deliver on a slow machine.
constexpr double kTimeout = 30.0;

// Packs four characters into one number, the first in the highest byte: "Hp25" gives 0x48703235.
// The parameter takes exactly four characters and the closing zero, so a text of another length
// does not compile. The casts to an unsigned byte keep a character above 127 from spreading its
// sign over the higher bytes.
std::uint32_t code(const char (&c)[5])
{
    return std::uint32_t(std::uint8_t(c[0])) << 24 | std::uint32_t(std::uint8_t(c[1])) << 16 |
           std::uint32_t(std::uint8_t(c[2])) << 8 | std::uint32_t(std::uint8_t(c[3]));
}

// Google Test makes a new fixture for each test, so the slots start empty and no client is left
// from another test. The capture service is the shared one of the process, and changes to its
// devices outlast a test.
struct CameraManagerTest : ::testing::Test {
    // Declared before the manager, whose initializer uses it: members are initialized in the order
    // of their declaration.
    std::shared_ptr<FakeDeckLinkBrowser> deckLink = std::make_shared<FakeDeckLinkBrowser>();
    std::shared_ptr<KavioCameraManager> manager =
        std::make_shared<KavioCameraManager>(CaptureService::shared(), deckLink);
    std::shared_ptr<KavioVideoItem> cueA = std::make_shared<KavioVideoItem>();
    std::shared_ptr<KavioVideoItem> cueB = std::make_shared<KavioVideoItem>();

    // Pulls from the primary slot until a frame is there and returns null after a time-out. If the
    // slot already holds a frame, it returns at once with that one, even when it came from an
    // earlier device, so it suits only a slot that has been empty so far.
    VideoFrameRef waitForPrimary()
    {
        VideoFrameRef frame;
        DispatchQueue::runMainUntil([&] { return (frame = manager->videoSampleBufferCopy()) != nullptr; }, kTimeout);
        return frame;
    }
};

TEST_F(CameraManagerTest, CuesShareACameraThatGoesWithItsLastClient)
{
    manager->startCaptureWithDevice("Red", cueA, TestPatternCaptureBackend::uidForName("Red"));
    manager->startCaptureWithDevice("Red", cueB, TestPatternCaptureBackend::uidForName("Red"));
    // The same cue starts the same camera again. It still counts as one client, so the camera has
    // two clients after three calls, and one removal per cue is enough below.
    manager->startCaptureWithDevice("Red", cueB, TestPatternCaptureBackend::uidForName("Red"));
    EXPECT_EQ(manager->deviceCount(), 1u);
    KavioCamera* camera = manager->findCameraWithUID(TestPatternCaptureBackend::uidForName("Red"), "Red");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->connectedClients().size(), 2u);

    // A UID of no camera falls back to the name; neither finds nothing.
    EXPECT_EQ(manager->findCameraWithUID("usb-0000:00:14.0-9", "Red"), camera);
    EXPECT_EQ(manager->findCameraWithUID(QString(), QString()), nullptr);

    // An empty UID is enough here because the name finds the camera. With cue B still connected,
    // the camera has to stay.
    manager->removeItem(cueA.get(), "Red", QString());
    EXPECT_EQ(manager->deviceCount(), 1u);
    manager->removeItem(cueB.get(), "Red", QString());
    EXPECT_EQ(manager->deviceCount(), 0u);
    EXPECT_EQ(manager->findCameraWithUID(QString(), "Red"), nullptr);
}

TEST_F(CameraManagerTest, SlotsHandOutSharedReferencesToTheNewestFrame)
{
    EXPECT_EQ(manager->videoSampleBufferCopy(), nullptr) << "no frame before a device delivers";
    manager->startCaptureWithDevice("Red", cueA, QString());
    manager->setCurrentDevice("Red", QString());
    // The same device is put in both slots, so one stream has to feed the two of them.
    manager->setSecondaryDevice("Red", QString());

    const VideoFrameRef first = waitForPrimary();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pixelFormat(), MediaPixelFormat::YUV422_8);
    EXPECT_EQ(first->width(), 64);
    EXPECT_TRUE(isNear(colorOf2vuy(first->data()), Qt::red)) << colorOf2vuy(first->data()).name().toStdString();
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return manager->videoSampleBufferSecondary() != nullptr; }, kTimeout))
        << "one device fills both slots";

    // Each pull is a new reference to the same pixels; the manager drops its previous one.
    std::weak_ptr<const VideoFrame> released = manager->videoSampleBufferCopy();
    const VideoFrameRef again = manager->videoSampleBufferCopy();
    EXPECT_TRUE(released.expired());
    EXPECT_NE(again, nullptr);

    // The slot moves to a device that delivers nothing: the old device's last frame stays.
    manager->startCaptureWithDevice("No Such Camera", cueB, QString());
    // No such device exists, so nothing new can arrive in the slot. The frame pulled next can
    // therefore only be the red one kept from before.
    manager->setCurrentDevice("No Such Camera", QString());
    const VideoFrameRef kept = manager->videoSampleBufferCopy();
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(isNear(colorOf2vuy(kept->data()), Qt::red));

    // Emptying the secondary slot keeps its frame too; a new manager has none.
    manager->setSecondaryDevice(QString(), QString());
    EXPECT_NE(manager->videoSampleBufferSecondary(), nullptr);
}

// The render pass pulls frames without the manager's queue: while a slow device change holds the
// queue, a pull on a thread marked as the render thread completes with the newest frame.
TEST_F(CameraManagerTest, APullNeverWaitsForTheQueue)
{
    manager->startCaptureWithDevice("Red", cueA, QString());
    manager->setCurrentDevice("Red", QString());
    const VideoFrameRef first = waitForPrimary();
    ASSERT_NE(first, nullptr);

    // One promise tells the test that the queue is really blocked, the other lets the queue go on.
    // Without the first, the pull could run before the block and prove nothing.
    std::promise<void> holding, release;
    manager->cameraFramesQueue().async([&] {
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    // Runs on a thread of its own, so that a pull that does block leaves the test free to notice
    // it after 20 seconds. The render mark applies to that thread alone and is cleared before it
    // ends.
    auto pull = std::async(std::launch::async, [&] {
        RealTimeThread::markCurrent("render");
        VideoFrameRef frame = manager->videoSampleBufferCopy();
        RealTimeThread::markCurrent(nullptr);
        return frame;
    });
    // The outcome is stored and the queue released before the assertion. A failing assertion
    // leaves the function at once, and the future's destructor waits for its thread: with the
    // queue still held, a blocked pull would hang the test instead of failing it.
    const bool completed = pull.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(completed) << "the pull waited for the camera queue";
    const VideoFrameRef pulled = pull.get();
    ASSERT_NE(pulled, nullptr);
    EXPECT_EQ(pulled->width(), first->width());
}

TEST_F(CameraManagerTest, MissingFollowsTheDevices)
{
    // Going by the results expected here, deviceIsAvailable() returns true when a camera is in use
    // but its device is missing. It returns false both for a present device and for a name that no
    // cue has started.
    EXPECT_FALSE(manager->deviceIsAvailable("Red", QString())) << "no camera: not missing";
    // The cue starts a camera whose device does not exist yet. The camera is kept and waits, which
    // lets the device be found when it is added below.
    manager->startCaptureWithDevice("Gone", cueA, "lavfi:Gone");
    EXPECT_TRUE(manager->deviceIsAvailable("Gone", "lavfi:Gone"));
    manager->startCaptureWithDevice("Red", cueB, QString());
    EXPECT_FALSE(manager->deviceIsAvailable("Red", QString()));
    EXPECT_GT(manager->fpsOfDevice("Red", QString()), -1.0f);

    // Every camera manager of the process posts; the shared one may exist too.
    int changes = 0;
    NotificationCenter::defaultCenter().addObserver(this, kKavioCameraSourcesChangedNotification, nullptr,
                                                    [&](const Notification&) { ++changes; });
    // Each manager posts once for a change, so the count per change is 1, or 2 if the shared
    // manager exists. After one device has been added and removed, the total is 2 or 4.
    const int managers = KavioCameraManagerInterface::sharedManager() ? 2 : 1;
    TestPatternCaptureBackend* patterns = CaptureService::shared().testPatterns();
    ASSERT_NE(patterns, nullptr);
    // The checks that follow do not wait, so the manager has to handle the notification before
    // this call returns.
    patterns->addDevice("Gone", "color=c=lime:s=32x32:r=25");
    EXPECT_FALSE(manager->deviceIsAvailable("Gone", "lavfi:Gone"));
    EXPECT_EQ(changes, managers);
    // The slot has had no device until now, so the first frame that waitForPrimary() finds has to
    // come from this one.
    manager->setCurrentDevice("Gone", "lavfi:Gone");
    const VideoFrameRef green = waitForPrimary();
    ASSERT_NE(green, nullptr);
    EXPECT_TRUE(isNear(colorOf2vuy(green->data()), Qt::green));
    // The cue takes the camera's name and UID.
    EXPECT_EQ(cueA->mediaPath(), "Gone");
    EXPECT_EQ(cueA->deviceUID(), "lavfi:Gone");

    patterns->removeDevice("Gone");
    EXPECT_TRUE(manager->deviceIsAvailable("Gone", "lavfi:Gone"));
    EXPECT_EQ(changes, 2 * managers);
    // The observer refers to the local counter, so it has to be gone before the function returns.
    NotificationCenter::defaultCenter().removeObserver(this);
}

// Devices come and go on the capture and DeckLink threads: a manager going meanwhile waits out
// the notification running there, which then never reaches the manager that went.
TEST(KavioCameraManagerLifetime, GoesWhileDevicesArriveOnAnotherThread)
{
    // Atomic because the main thread sets it while the posting thread reads it.
    std::atomic<bool> done{false};
    std::thread devices([&] {
        // No camera has this name, so the posts change nothing and only keep the managers'
        // observers busy.
        const QVariantMap info{{CaptureService::kDeviceNameKey, QStringLiteral("Nobody")}};
        while (!done.load())
            NotificationCenter::defaultCenter().post(CaptureService::kDeviceWasConnectedNotification, nullptr, info);
    });
    // Each manager is destroyed as soon as it is made, while the other thread posts without a
    // pause. Many rounds are needed because the two meet at a different point each time.
    for (int i = 0; i < 300; ++i)
        std::make_shared<KavioCameraManager>(CaptureService::shared(), std::make_shared<FakeDeckLinkBrowser>()).reset();
    // The flag ends the loop of the thread, and only then can the join return.
    done = true;
    devices.join();
}

TEST_F(CameraManagerTest, DeckLinkInputsThroughTheBrowser)
{
    auto first = std::make_shared<FakeDeckLinkDevice>();
    // The first device is found by its persistent id, giving the UID "7". The second has only a
    // topological id, giving "9".
    first->persistent = 7;
    // The 1080p25 mode appears twice, with different pixel formats, to show that the format menu
    // lists it once.
    first->formats = {deckLinkFormat(code("Hp25"), code("2vuy")), deckLinkFormat(code("Hp29"), code("2vuy"), 1001, 30000),
                      deckLinkFormat(code("Hp25"), code("v210")), deckLinkFormat(code("hp50"), code("2vuy"))};
    auto second = std::make_shared<FakeDeckLinkDevice>();
    second->topological = 9;
    second->name = "DeckLink Duo";
    second->formats = {deckLinkFormat(code("Hp25"), code("v210")), deckLinkFormat(code("hp50"), code("2vuy"))};
    deckLink->devices = {first, second};

    auto deckLinkCue = std::make_shared<AudioCue>();
    deckLinkCue->setIsDeckLinkDevice(true);
    manager->startCaptureWithDevice("DeckLink Mini", deckLinkCue, "7");
    manager->startCaptureWithDevice("DeckLink Duo", deckLinkCue, "9");
    EXPECT_EQ(first->starts, 1);
    EXPECT_EQ(first->delegate, manager.get());
    // No active format: the first 8-bit one is chosen.
    EXPECT_EQ(manager->formatDescriptionOfDevice("DeckLink Mini", "7")->displayMode, code("Hp25"));
    EXPECT_FLOAT_EQ(manager->fpsOfDevice("DeckLink Mini", "7"), 25.0f);

    // The format has a frame duration of 1001 at a time scale of 30000, and 30000 / 1001 is about
    // 29.97. The second start shows that the device was opened again with it.
    manager->setVideoFormat(first->formats[1], "DeckLink Mini", "7");
    EXPECT_NEAR(manager->fpsOfDevice("DeckLink Mini", "7"), 29.97f, 1e-3);
    EXPECT_EQ(first->starts, 2) << "a manual format reconnects";
    // A frame duration of 0 gives no usable rate. The expected answer is 0, not the result of a
    // division by zero.
    manager->setVideoFormat(deckLinkFormat(code("Hp25"), code("2vuy"), 0, 25), "DeckLink Mini", "7");
    EXPECT_EQ(manager->fpsOfDevice("DeckLink Mini", "7"), 0.0f);

    // Dereferences the optional without a check, so the callers must pass one that has a value.
    const auto titles = [](const std::optional<QList<KavioFormatMenuItem>>& items) {
        QStringList list;
        for (const auto& item : *items)
            list << item.title;
        return list;
    };
    const auto one = manager->supportedCommonFormatsOfDecklinkDevices({{"DeckLink Mini", "7"}});
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(titles(one), QStringList({"1080p25", "1080p29.97", "720p50"}));
    // Only modes that both devices have remain. The second device lacks the 29.97 mode, so that
    // entry goes; the order of the others stays.
    const auto both = manager->supportedCommonFormatsOfDecklinkDevices({{"DeckLink Mini", "7"}, {"DeckLink Duo", "9"}});
    EXPECT_EQ(titles(both), QStringList({"1080p25", "720p50"}));
    // A camera that is not a DeckLink input gives no value at all, which differs from an empty
    // list of common formats.
    EXPECT_FALSE(manager->supportedCommonFormatsOfDecklinkDevices({{"Red", "lavfi:Red"}}).has_value());

    // Frames and audio of the primary device reach the slot and its cues; others are dropped.
    manager->setCurrentDevice("DeckLink Mini", "7");
    // Eight stereo frames are 16 samples of two bytes, so 32 bytes. The value 16384 is half of
    // 32768 and becomes 0.5 as a float.
    std::vector<std::int16_t> samples(2 * 8, 16384);
    KavioDeckLinkAudioBuffer audio;
    audio.sampleCount = 8;
    audio.data = samples.data();
    audio.byteSize = samples.size() * 2;
    // This pixel format takes two bytes a pixel: 64 x 2 = 128 bytes a row and 4 rows make 512. The
    // vector is also passed to the frame as its last argument, beside the raw pointer into it.
    auto bytes = std::make_shared<std::vector<uint8_t>>(64 * 2 * 4);
    auto frame = std::make_shared<VideoFrame>(MediaPixelFormat::YUV422_8, 64, 4, 128, bytes->data(), MediaTime::zero(), bytes);
    // The callbacks are run on the manager's own queue. As sync() returns only when the block has
    // finished, the checks after it need no wait. The second device is not the current one, so
    // neither its frame nor its sound may get through.
    manager->cameraFramesQueue().sync([&] {
        manager->didCaptureVideoSampleBuffer(second.get(), frame);
        manager->didCaptureAudioSampleBuffer(second.get(), audio);
    });
    EXPECT_EQ(manager->videoSampleBufferCopy(), nullptr);
    EXPECT_EQ(deckLinkCue->count(), 0u);
    manager->cameraFramesQueue().sync([&] {
        manager->didCaptureVideoSampleBuffer(first.get(), frame);
        manager->didCaptureAudioSampleBuffer(first.get(), audio);
    });
    const VideoFrameRef pulled = manager->videoSampleBufferCopy();
    ASSERT_NE(pulled, nullptr);
    EXPECT_EQ(pulled->data(), frame->data()) << "no pixel copy";
    ASSERT_EQ(deckLinkCue->count(), 1u);
    // Looks at the last of the eight frames in the second channel, so a conversion that stopped
    // early or mixed up the interleaved channels would have a chance to show.
    EXPECT_FLOAT_EQ(deckLinkCue->buffers[0]->floatChannelData(1)[7], 0.5f);

    // A device that disconnects leaves its camera missing; back, present again.
    deckLink->devices = {second};
    const QVariantMap firstInfo{{kDeckLinkDeviceNameKey, first->displayName()}, {kDeckLinkDeviceUIDKey, first->uid()}};
    NotificationCenter::defaultCenter().post(kDeckLinkDeviceWasDisconnectedNotification, nullptr, firstInfo);
    EXPECT_TRUE(manager->deviceIsAvailable("DeckLink Mini", "7"));
    deckLink->devices = {first, second};
    NotificationCenter::defaultCenter().post(kDeckLinkDeviceWasConnectedNotification, nullptr, firstInfo);
    EXPECT_FALSE(manager->deviceIsAvailable("DeckLink Mini", "7"));
    // The cue was the only client of this camera, so removing it has to stop the device.
    manager->removeItem(deckLinkCue.get(), "DeckLink Mini", "7");
    EXPECT_GE(first->stops, 1);
}

TEST(KavioCameraManagerAudio, SixteenBitSamplesBecomeFloat)
{
    std::vector<std::int16_t> samples(2 * 1920);
    for (std::size_t i = 0; i < 1920; ++i) {
        // The channels get different values so that a swap would be seen: 16384 / 32768 is 0.5,
        // and -32768 / 32768 is exactly -1.
        samples[2 * i] = 16384;
        samples[2 * i + 1] = -32768;
    }
    KavioDeckLinkAudioBuffer buffer;
    buffer.sampleCount = 1920;
    buffer.data = samples.data();
    buffer.byteSize = samples.size() * 2;
    const auto pcm = KavioCameraManager::convertDeckLinkAudio(buffer);
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm->frameLength(), 1920u);
    EXPECT_EQ(pcm->format().channelCount(), 2u);
    EXPECT_EQ(pcm->format().channelLayoutTag(), (147u << 16) | 2u);
    EXPECT_FLOAT_EQ(pcm->floatChannelData(0)[1919], 0.5f);
    EXPECT_FLOAT_EQ(pcm->floatChannelData(1)[0], -1.0f);

    // More bytes than the buffer's frame count: only the frame count is written.
    buffer.sampleCount = 4;
    const auto capped = KavioCameraManager::convertDeckLinkAudio(buffer);
    ASSERT_NE(capped, nullptr);
    EXPECT_EQ(capped->frameCapacity(), 4u);

    struct Refused {
        const char* why;
        std::uint32_t formatID, flags, bits, channels, bytesPerFrame;
    };
    // Each row departs in one respect from the 16-bit integer form that the tests above accept.
    // The last two have a zero count, which would leave the layout of the samples undefined.
    for (const Refused r : {Refused{"float", 0x6C70636D, 1, 32, 2, 8}, Refused{"24-bit", 0x6C70636D, 4, 24, 2, 6},
                            Refused{"not lpcm", 0x61632D33, 4, 16, 2, 4}, Refused{"no channels", 0x6C70636D, 4, 16, 0, 4},
                            Refused{"no bytes per frame", 0x6C70636D, 4, 16, 2, 0}}) {
        // Starts from a copy of the good buffer, so the data pointer and the sizes stay valid and
        // only the format can be the cause of the refusal.
        KavioDeckLinkAudioBuffer bad = buffer;
        bad.formatID = r.formatID;
        bad.formatFlags = r.flags;
        bad.bitsPerChannel = r.bits;
        bad.channelsPerFrame = r.channels;
        bad.bytesPerFrame = r.bytesPerFrame;
        EXPECT_EQ(KavioCameraManager::convertDeckLinkAudio(bad), nullptr) << r.why;
    }
}

TEST(KavioCameraManagerNames, DisplayModes)
{
    struct Case {
        std::uint32_t code;
        const char* name;
    };
    // Codes always have four characters, so "pal " needs its space at the end. Both 0 and a
    // well-formed code that is not in the table give "unknown" instead of an empty name.
    for (const Case c : {Case{code("Hp25"), "1080p25"}, Case{code("pal "), "PAL"}, Case{code("2d59"), "2kDCI59.97"},
                         Case{code("4d59"), "4kDCI59.94"}, Case{code("8d60"), "8kDCI60"}, Case{code("ntsc"), "NTSC"},
                         Case{0, "unknown"}, Case{code("Hp26"), "unknown"}})
        EXPECT_EQ(KavioCameraManager::displayModeNameWithDisplayModeNumber(c.code), c.name) << c.name;
}

TEST(KavioDeckLinkCapture, UIDText)
{
    struct Case {
        std::int64_t persistent, topological;
        const char* uid;
    };
    // A persistent id counts only when it is above zero: 12 wins over 5, while 0 and -1 give way
    // to the topological id. With both at 0 the text is empty, not "0".
    for (const Case c : {Case{0, 5, "5"}, Case{0, 0, ""}, Case{12, 5, "12"}, Case{-1, 3, "3"}}) {
        FakeDeckLinkDevice device;
        device.persistent = c.persistent;
        device.topological = c.topological;
        EXPECT_EQ(device.uid(), c.uid);
    }
}

TEST(KavioCameraCue, ShowsItsDeviceAndFollowsIt)
{
    const auto controller = std::make_shared<FakeKavioVideoItemManager>();
    FakeInspector inspector;
    controller->inspector = &inspector;
    const auto cue = KavioVideoItem::initWithCamera(QStringLiteral("Blue"), controller);
    // The inspector is told which cue it shows, so that the refresh after the device has gone can
    // be counted.
    inspector.shown = cue;
    EXPECT_FALSE(cue->isMissing());
    EXPECT_TRUE(cue->isYUV());
    EXPECT_EQ(cue->mediaPath(), "Blue");
    // Making the cue current is what points the primary slot at its device; until then there is no
    // frame to expect.
    cue->markAsCurrent(true);
    std::shared_ptr<const VideoFrame> frame;
    // The slot may still hold another device's last frame until this one delivers.
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] {
        frame = cue->pixelBufferCopy();
        return frame && isNear(colorOf2vuy(frame->data()), Qt::blue);
    }, kTimeout));
    EXPECT_EQ(cue->sourceSize(), QSizeF(64, 48));
    // The format is known once the device has opened.
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return cue->codecString() == "2vuy"; }, kTimeout));
    EXPECT_FLOAT_EQ(cue->videoFPS(), 25.0f);

    // The device goes: missing, and the inspector showing the cue refreshes; back: present. The
    // cue takes each change on the main thread.
    TestPatternCaptureBackend* patterns = CaptureService::shared().testPatterns();
    patterns->removeDevice("Blue");
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isMissing(); }, kTimeout));
    // The manager's slot keeps the last frame of a device, but a missing cue must not hand that
    // old picture out.
    EXPECT_EQ(cue->pixelBufferCopy(), nullptr);
    EXPECT_GE(inspector.pulls, 1);
    // The device comes back under the same name, and the cue finds it again without being started
    // anew.
    patterns->addDevice("Blue", "color=c=blue:s=64x48:r=25");
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return !cue->isMissing(); }, kTimeout));
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return cue->pixelBufferCopy() != nullptr; }, kTimeout));

    // A switch to a device that is not there leaves the cue missing, and ready.
    cue->switchCameraTo(QStringLiteral("Studio Camera 3"), QStringLiteral("usb-3"));
    EXPECT_TRUE(cue->isMissing());
    EXPECT_TRUE(cue->isReady());
    EXPECT_EQ(cue->mediaPath(), "Studio Camera 3");
    cue->removeResources();
    // The lookup by name finds nothing, which shows that the cue was taken off the camera and that
    // the camera went with its last client, although its device was never there.
    EXPECT_EQ(KavioCameraManager::sharedManager()->findCameraWithUID(QString(), "Studio Camera 3"), nullptr);
}

TEST(KavioCameraCue, NamesFromTheDevices)
{
    const auto controller = std::make_shared<FakeKavioVideoItemManager>();
    // No name: the system's first device.
    const auto first = KavioVideoItem::initWithCamera(QString(), controller);
    EXPECT_EQ(first->mediaPath(), "Red");
    EXPECT_EQ(first->deviceUID(), "lavfi:Red");
    first->removeResources();

    // DeckLink inputs by name or id; the UID is the persistent id, else the topological one.
    auto browser = std::make_shared<FakeDeckLinkBrowser>();
    auto topological = std::make_shared<FakeDeckLinkDevice>();
    topological->topological = 5;
    topological->name = "DeckLink 8K";
    auto none = std::make_shared<FakeDeckLinkDevice>();
    none->name = "DeckLink Quad";
    browser->devices = {topological, none};
    // Replaces the browser for the whole process, and has to happen before the cues start because
    // they look their device up through it.
    KavioDeckLinkCaptureBrowserInterface::setSharedBrowser(browser);
    struct Case {
        QString name, uid;
        const char* expectedUID;
        bool deckLink;
    };
    // The first cue is found by name and gets the UID 5. The second has a name that matches
    // nothing and is found by its UID. The third is found by name but has no id, so its UID stays
    // empty and it is still a DeckLink cue. The last matches neither and is an ordinary camera.
    for (const Case& c : {Case{"DeckLink 8K", "", "5", true}, Case{"Anything", "5", "5", true},
                          Case{"DeckLink Quad", "", "", true}, Case{"Webcam", "", "", false}}) {
        const auto cue = std::make_shared<KavioVideoItem>();
        cue->setMediaType(KavioMediaTypeCamera);
        cue->startCameraWithName(c.name, c.uid);
        EXPECT_EQ(cue->deviceUID(), c.expectedUID) << c.name.toStdString();
        EXPECT_EQ(cue->isDeckLinkDevice(), c.deckLink) << c.name.toStdString();
        cue->removeResources();
    }
    // Leaves an empty browser behind, so that cues in later tests do not find these devices.
    KavioDeckLinkCaptureBrowserInterface::setSharedBrowser(std::make_shared<FakeDeckLinkBrowser>());
}

// A real V4L2 device end to end, where the machine has one.
TEST(V4L2Capture, FirstDeviceDelivers)
{
    // QDir counts device nodes as system entries, so the filter is needed to see them at all.
    if (QDir("/dev").entryList({"video*"}, QDir::System).isEmpty())
        GTEST_SKIP() << "no /dev/video* on this machine";
    QList<CaptureDeviceInfo> devices;
    for (const CaptureDeviceInfo& device : CaptureService::shared().devices())
        if (!device.uid.startsWith("lavfi:"))
            devices << device;
    if (devices.isEmpty())
        GTEST_SKIP() << "no V4L2 node captures video";
    // Atomic because the frame callback may run on another thread than the test. It is declared
    // before the stream, so the stream is released first and the counter outlives it.
    std::atomic<int> frames{0};
    auto stream = CaptureService::shared().start(devices.first().uid, false, [&](VideoFrameRef f) {
        // A frame may be null, and only 8-bit 4:2:2 frames count, so a stream in another pixel
        // format lets the wait below run out.
        if (f && f->pixelFormat() == MediaPixelFormat::YUV422_8)
            ++frames;
    });
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return frames > 0; }, kTimeout));
}

}  // namespace
