// The waveform manager: the busy count from the jobs' notifications (also posted off the main
// thread) and what the indicator says is still being made, the strip's image, building state and warnings for the current cue, the shown range.

#include "Audio/KavioWaveformManager.h"
#include "Cue/KavioVideoItem.h"
#include "CueAudioFakes.h"
#include "NotificationCenter.h"

#include <QImage>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Drives a real waveform manager through notifications and direct calls, with two recording fakes
// in place of the widgets it updates. The manager writes to the strip and the spinner, and the
// tests read back what was last written. Notifications posted from another thread take effect once
// the main queue runs, so those tests pump it with runMainUntil before checking. Those posted on
// the main thread are checked straight after the post.
class RecordingStrip : public KavioWaveformViewInterface {
public:
    bool isHidden() const override { return hidden; }
    void setDisplayMin(float v) override { min = v; }
    void setDisplayMax(float v) override { max = v; }
    void setIsBuilding(bool v) override { building = v; }
    void setImage(std::shared_ptr<const QImage> v) override { image = std::move(v); }
    void setChannels(int v) override { channels = v; }
    void setShowsWarning(bool v) override { warning = v; }
    void setWarningText(const QString& v) override { text = v; }
    void setWarningType(int v) override { type = v; }
    void setDrawsMixing(bool v) override { mixing = v; }
    void redraw() override { ++redraws; }

    bool hidden = false;
    float min = -1, max = -1;
    // Building, warning and image start out set, the reverse of what a refresh without a cue must
    // leave, so a manager that wrote nothing would fail the first checks. The -1 values below and
    // above serve the same end.
    bool building = true, warning = true, mixing = false;
    std::shared_ptr<const QImage> image = std::make_shared<QImage>(1, 1, QImage::Format_ARGB32);
    int channels = -1, type = -1, redraws = 0;
    QString text;
};

class RecordingSpinner : public KavioWaveformProgressInterface {
public:
    // Start and stop share one flag, so a second start before a stop leaves no trace; the tests
    // see the state, not the number of calls.
    void startAnimation() override { spinning = true; }
    void stopAnimation() override { spinning = false; }
    void setPreparingText(const QString& v) override { text = v; }
    bool spinning = false;
    QString text;
};

// GoogleTest builds a new fixture for each test, so counts and recorded values start afresh, while
// the default notification center is shared between the tests.
class WaveformManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        manager->awakeFromNib();
        manager->setWaveformView(strip);
        manager->setProgressIndicator(spinner);
    }
    std::shared_ptr<KavioWaveformManager> manager = std::make_shared<KavioWaveformManager>();
    std::shared_ptr<RecordingStrip> strip = std::make_shared<RecordingStrip>();
    std::shared_ptr<RecordingSpinner> spinner = std::make_shared<RecordingSpinner>();
};

TEST_F(WaveformManagerTest, TheIndicatorSpinsWhileAnyJobRuns)
{
    auto& center = NotificationCenter::defaultCenter();
    // The jobs post from the waveform queue.
    auto postFromQueue = [&](const QString& name) {
        // The name is captured by value because the block may run after this call has returned and
        // its argument is gone.
        manager->waveformQueue().async([name] { NotificationCenter::defaultCenter().post(name); });
    };
    postFromQueue(KavioWaveformNotification::DidStart);
    postFromQueue(KavioWaveformNotification::DidStart);
    postFromQueue(KavioWaveformNotification::DidEnd);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return manager->waveformsInProgress() == 1; }, 30.0));
    EXPECT_TRUE(spinner->spinning);
    // This end is posted on the main thread, and the count is read on the next line without
    // pumping the queue, so it must be handled before post returns.
    center.post(KavioWaveformNotification::DidEnd);
    EXPECT_EQ(manager->waveformsInProgress(), 0);
    EXPECT_FALSE(spinner->spinning);
}

TEST_F(WaveformManagerTest, TheIndicatorSaysWhatIsStillBeingMadeUntilTheLastThumbnailOrWaveformEnds)
{
    auto& center = NotificationCenter::defaultCenter();
    const QString thumbnailStarts = KavioThumbnailNotification::DidStart;
    const QString thumbnailEnds = KavioThumbnailNotification::DidEnd;
    const QString waveformStarts = KavioWaveformNotification::DidStart;
    const QString waveformEnds = KavioWaveformNotification::DidEnd;
    // Each step posted, then what the indicator shows; thumbnails end on their own thread.
    const struct {
        QString posted;
        bool spinning;
        // The text is empty once nothing is being made; a kind with a count of zero is left out,
        // and one is singular.
        QString text;
    } steps[] = {
        {thumbnailStarts, true, QStringLiteral("Generating 1 thumbnail...")},
        {thumbnailStarts, true, QStringLiteral("Generating 2 thumbnails...")},
        {waveformStarts, true, QStringLiteral("Generating 2 thumbnails and 1 audio waveform...")},
        {waveformEnds, true, QStringLiteral("Generating 2 thumbnails...")},
        {thumbnailEnds, true, QStringLiteral("Generating 1 thumbnail...")},
        {waveformStarts, true, QStringLiteral("Generating 1 thumbnail and 1 audio waveform...")},
        {waveformStarts, true, QStringLiteral("Generating 1 thumbnail and 2 audio waveforms...")},
        {thumbnailEnds, true, QStringLiteral("Generating 2 audio waveforms...")},
        {waveformEnds, true, QStringLiteral("Generating 1 audio waveform...")},
        {waveformEnds, false, QString()},
    };
    // Over the ten steps the thumbnail count runs 1, 2, 2, 2, 1, 1, 1, 0, 0, 0 and the waveform
    // count 0, 0, 1, 0, 0, 1, 2, 2, 1, 0. The spinner must turn until both are zero.
    for (const auto& step : steps) {
        std::thread([&] { center.post(step.posted); }).join();
        // Each text differs from the one before it, so the wait cannot be met by the previous
        // step's state. Keep that so when adding steps.
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return spinner->text == step.text; }, 30.0))
            << "after " << step.posted.toStdString() << ": \"" << spinner->text.toStdString() << "\"";
        EXPECT_EQ(spinner->spinning, step.spinning) << step.text.toStdString();
    }
    EXPECT_EQ(manager->thumbnailsInProgress(), 0);
    EXPECT_EQ(manager->waveformsInProgress(), 0);
}

TEST_F(WaveformManagerTest, TheStripShowsTheCurrentCue)
{
    manager->refreshWaveformView();  // no current cue
    EXPECT_FALSE(strip->building);
    EXPECT_FALSE(strip->warning);
    EXPECT_FALSE(strip->image);

    const auto cue = std::make_shared<KavioVideoItem>();
    cue->setMediaType(KavioMediaTypeAudio);
    const auto player = std::make_shared<RecordingAudioPlayer>();
    player->fileChannels = 2;
    cue->setAudioPlayer(player);
    cue->setIsBuildingAudioWaveform(true);
    manager->setCurrentItem(cue);
    // Taken after setCurrentItem, so a redraw made by choosing the cue cannot pass for the one the
    // notification causes.
    const int redraws = strip->redraws;
    // Off the main thread the refresh is handled on the main queue.
    std::thread([] { NotificationCenter::defaultCenter().post(kKavioRefreshWaveformViewNotification); }).join();
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return strip->redraws > redraws; }, 30.0));
    EXPECT_TRUE(strip->building);
    // The count comes from the player's fileChannels, set to 2 above.
    EXPECT_EQ(strip->channels, 2);
    EXPECT_FALSE(strip->image);
    EXPECT_FALSE(strip->warning);

    manager->redrawMinMaxOnWaveformWithMin(12, 300);
    EXPECT_EQ(strip->min, 12);
    EXPECT_EQ(strip->max, 300);
    strip->hidden = true;
    // A hidden strip is not given the new range: the minimum stays 12 instead of becoming 1.
    manager->redrawMinMaxOnWaveformWithMin(1, 2);
    EXPECT_EQ(strip->min, 12);

    // The strip is still hidden here, yet the reset must reach it: building goes from true to
    // false and channels from 2 to 1.
    manager->resetWaveformView();
    EXPECT_FALSE(strip->building);
    EXPECT_EQ(strip->channels, 1);
}

TEST_F(WaveformManagerTest, WarningsOfTheCurrentCue)
{
    // A cue whose audio could not be set up has an audio error.
    const auto controller = std::make_shared<AudioController>();
    const auto broken = std::make_shared<KavioVideoItem>();
    broken->setManager(controller);
    broken->setMediaType(KavioMediaTypeAudio);
    broken->setupAudioWithFileURL(QStringLiteral("/nonexistent/sound.wav"));
    // Checked first, so that a missing warning below points to the manager and not to a cue that
    // set up without error.
    ASSERT_TRUE(broken->hasAudioError());
    manager->setCurrentItem(broken);
    manager->refreshWaveformView();
    EXPECT_TRUE(strip->warning);
    EXPECT_EQ(strip->text, "This file has bad sections. \nPlayback is unstable.");
    EXPECT_EQ(strip->type, 0);

    const auto ndi = std::make_shared<KavioVideoItem>();
    ndi->setMediaType(KavioMediaTypeNDI);
    manager->setCurrentItem(ndi);
    NotificationCenter::defaultCenter().post(QStringLiteral("KavioHandlePlaybackStateChangeOnWaveform"));
    EXPECT_TRUE(strip->warning);
    // The warning flag was already true from the broken cue, so the text and the type, 10 instead
    // of 0, are what show that the strip now follows the NDI cue.
    EXPECT_EQ(strip->text, "No audio while paused. \nStart playback to play audio.");
    EXPECT_EQ(strip->type, 10);
    // The same cue is kept and its playing state alone changes; the second post then has the
    // manager look again and withdraw the warning.
    ndi->setIsPlaying(true);
    NotificationCenter::defaultCenter().post(QStringLiteral("KavioHandlePlaybackStateChangeOnWaveform"));
    EXPECT_FALSE(strip->warning);
}

}  // namespace
