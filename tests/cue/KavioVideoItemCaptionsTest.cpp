// Captions of a movie cue with the real caption readers: the tracks beside the movie and inside
// it, the selection, the delay, the start times, mixing and the subtitle settings.

#include "CueTestSupport.h"
#include "MediaFixtures.h"

#include "Caption/QVTCaption.h"
#include "DispatchQueue.h"
#include "MediaPlayer.h"
#include "NotificationCenter.h"
#include "RealTimeThread.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

namespace {

class MixingController : public FakeKavioVideoItemManager {
public:
    bool mixing = false;
    bool isMixing() const override { return mixing; }
};

void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

const QByteArray kSrt = "1\n00:00:00,200 --> 00:00:00,400\nFirst\n\n2\n00:00:01,000 --> 00:00:01,200\nOne\n";
const QByteArray kSrtBeta = "1\n00:00:00,600 --> 00:00:00,800\nAlpha\n\n2\n00:00:01,000 --> 00:00:01,200\nBeta\n";

// Holds a caption queue, as a long caption file being read holds it, until end() (or 20 s, so
// that a caller waiting for the queue fails the test rather than hanging it).
class QueueHold {
public:
    explicit QueueHold(DispatchQueue& queue)
    {
        queue.async([released = release_.get_future().share(), holding = holding_] {
            released.wait_for(std::chrono::seconds(20));
            holding->store(false);
        });
    }
    ~QueueHold() { end(); }
    bool holding() const { return holding_->load(); }
    void end()
    {
        if (!ended_)
            release_.set_value();
        ended_ = true;
    }

private:
    std::promise<void> release_;
    std::shared_ptr<std::atomic<bool>> holding_ = std::make_shared<std::atomic<bool>>(true);
    bool ended_ = false;
};

// A copy of counter25 (2 s) as Show.mov in a folder of its own, with the caption files given.
struct CaptionedMovie {
    QTemporaryDir dir;
    std::shared_ptr<MixingController> controller = std::make_shared<MixingController>();
    std::shared_ptr<KavioVideoItem> cue = std::make_shared<KavioVideoItem>();

    explicit CaptionedMovie(const std::vector<std::pair<QString, QByteArray>>& files)
    {
        controller->clock = QVTClock::initClock();
        controller->clock->setSmpteFormat(QVTClockSMPTEFormat25);
        const QString movie = dir.filePath("Show.mov");
        EXPECT_TRUE(QFile::copy(QString::fromStdString(MediaFixtures::path("counter25.mp4")), movie));
        QDir(dir.path()).mkdir("sub");
        for (const auto& [name, text] : files)
            writeText(dir.filePath(name), text);
        EXPECT_TRUE(cue->initMovieCue(movie, controller, {}));
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isReady(); }, 60.0));
        NotificationCenter::defaultCenter().addObserver(this, kKavioCaptionReadersChangedNotification, cue.get(),
                                                        [this](const Notification&) { ++readersTold; });
        waitForReaders();
    }
    ~CaptionedMovie() { NotificationCenter::defaultCenter().removeObserver(this); }
    // Until the readers of the selections made so far are built and the cue told of them.
    void waitForReaders()
    {
        if (!cue->captionQueue())
            return;
        cue->captionQueue()->sync([] {});
        DispatchQueue::drainMain();
    }
    void standAt(double seconds)
    {
        const MediaTime target = MediaTime::makeWithSeconds(seconds, 600);
        cue->videoPlayer()->seekToTime(target, MediaTime::zero(), MediaTime::zero(), DispatchQueue::main(), {});
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->videoPlayer()->currentTime() == target; }, 30.0));
    }
    int readersTold = 0;  // the cue's word that its latest selection's readers are in
    bool shows(const char* text) const
    {
        const auto output = cue->currentCaptionOutput();
        const auto preview = cue->currentCaptionPreview();
        return output && preview && output->anyLineContainsText(text) && preview->anyLineContainsText(text);
    }
};

TEST(KavioVideoItemCaptions, FilesBesideTheMovieAreFoundByPrefixAndExactExtension)
{
    CaptionedMovie movie({{"Show.srt", kSrt}, {"Show2.scc", "Scenarist_SCC V1.0\n"}, {"Show.SRT", kSrt},
                          {"sub/Show.srt", kSrt}, {"Other.srt", kSrt}});
    EXPECT_EQ(movie.cue->availableCaptions(), (QStringList{".srt", "2.scc"}));
    EXPECT_TRUE(movie.cue->hasCaption());
    EXPECT_EQ(movie.cue->selectedCaptionTrack(), 0);
}

TEST(KavioVideoItemCaptions, DelayShiftsTheLookupAndTheActualStart)
{
    CaptionedMovie movie({{"Show.srt", kSrt}});
    auto& cue = *movie.cue;
    const auto& clock = movie.controller->clock;
    movie.standAt(1.5);
    EXPECT_EQ(cue.currentCaptionOutput(), nullptr);  // between captions
    cue.setCaptionDelaySeconds(0.5);
    EXPECT_TRUE(movie.shows("One"));  // the file's 1.0 s caption at cue time 1.5 s
    EXPECT_EQ(cue.originalCaptionStartTimeSMTPE(), clock->smpteRepresentationOfTime(0.2));
    EXPECT_EQ(cue.actualCaptionStartTimeSMTPE(), clock->smpteRepresentationOfTime(0.7));

    movie.controller->mixing = true;
    EXPECT_EQ(cue.currentCaptionOutput(), nullptr);
    EXPECT_EQ(cue.currentCaptionPreview(), nullptr);
    movie.controller->mixing = false;

    // An index out of range keeps the readers and stores the index; the delay goes back to 0.
    cue.setSelectedCaptionTrack(5);
    EXPECT_EQ(cue.selectedCaptionTrack(), 5);
    EXPECT_DOUBLE_EQ(cue.captionDelaySeconds(), 0.0);
    movie.standAt(1.1);
    EXPECT_TRUE(movie.shows("One"));

    // New subtitle settings rebuild the readers of the track (index 0 again) and reset the delay.
    cue.setSelectedCaptionTrack(0);
    cue.setCaptionDelaySeconds(0.5);
    NotificationCenter::defaultCenter().post(kKavioSubtitleSettingsChangedNotification);
    EXPECT_DOUBLE_EQ(cue.captionDelaySeconds(), 0.0);
    movie.waitForReaders();
    EXPECT_TRUE(movie.shows("One"));

    cue.setSelectedCaptionTrack(-1);
    EXPECT_FALSE(cue.hasCaption());
    EXPECT_EQ(cue.currentCaptionOutput(), nullptr);
}

// While the caption queue is busy (a track being read), a render pass on a thread marked as the
// render thread takes its caption without waiting.
TEST(KavioVideoItemCaptions, TheRenderPassNeverWaitsForTheCaptionQueue)
{
    CaptionedMovie movie({{"Show.srt", kSrt}});
    auto& cue = *movie.cue;
    movie.standAt(1.1);
    std::promise<void> holding, release;
    cue.captionQueue()->async([&] {
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    auto pass = std::async(std::launch::async, [&] {
        RealTimeThread::markCurrent("render");
        auto caption = cue.currentCaptionOutput();
        RealTimeThread::markCurrent(nullptr);
        return caption;
    });
    const bool completed = pass.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(completed) << "the render pass waited for the caption queue";
    const auto caption = pass.get();
    EXPECT_TRUE(caption && caption->anyLineContainsText("One"));
}

// The caption queue held as a long file holds it: the selection returns at once, the start is
// not the old track's meanwhile, and the new track's captions come once it is read.
TEST(KavioVideoItemCaptions, SelectingATrackDoesNotWaitForItsFileToBeRead)
{
    CaptionedMovie movie({{"Show.srt", kSrt}, {"Show.zz.srt", kSrtBeta}});
    auto& cue = *movie.cue;
    const auto& clock = movie.controller->clock;
    movie.standAt(1.1);
    ASSERT_TRUE(movie.shows("One"));
    const int told = movie.readersTold;
    QueueHold hold(*cue.captionQueue());
    cue.setSelectedCaptionTrack(1);
    EXPECT_TRUE(hold.holding()) << "the selection waited for the caption queue";
    EXPECT_EQ(cue.originalCaptionStartTimeSMTPE(), "00:00:00:00");
    EXPECT_TRUE(movie.shows("One"));  // the readers in until the new ones are
    hold.end();
    movie.waitForReaders();
    EXPECT_TRUE(movie.shows("Beta"));
    EXPECT_EQ(cue.originalCaptionStartTimeSMTPE(), clock->smpteRepresentationOfTime(0.6));
    EXPECT_EQ(movie.readersTold, told + 1);

    // No track: nothing shows from the call on, though the readers go later.
    QueueHold again(*cue.captionQueue());
    cue.setSelectedCaptionTrack(-1);
    EXPECT_TRUE(again.holding());
    EXPECT_EQ(cue.currentCaptionOutput(), nullptr);
    EXPECT_EQ(cue.currentCaptionPreview(), nullptr);
}

// Two selections while the queue is busy: the first is never swapped in, not even for a moment
// (a task between the two builds looks), and the cue tells once, of the last.
TEST(KavioVideoItemCaptions, ALaterSelectionSupersedesOneStillWaiting)
{
    CaptionedMovie movie({{"Show.srt", kSrt}, {"Show.zz.srt", kSrtBeta}});
    auto& cue = *movie.cue;
    movie.standAt(1.1);
    const int told = movie.readersTold;
    QueueHold hold(*cue.captionQueue());
    cue.setSelectedCaptionTrack(1);
    std::shared_ptr<QVTCaption> between;
    cue.captionQueue()->async([&] { between = cue.currentCaptionOutput(); });
    cue.setSelectedCaptionTrack(0);
    hold.end();
    movie.waitForReaders();
    EXPECT_TRUE(between && between->anyLineContainsText("One")) << "the superseded track was swapped in";
    EXPECT_TRUE(movie.shows("One"));
    EXPECT_EQ(movie.readersTold, told + 1);
}

TEST(KavioVideoItemCaptions, BadOrMissingCaptionsShowNothing)
{
    {
        SCOPED_TRACE("no captions");
        CaptionedMovie movie({});
        EXPECT_FALSE(movie.cue->hasCaption());
        EXPECT_EQ(movie.cue->currentCaptionOutput(), nullptr);
        EXPECT_EQ(movie.cue->currentCaptionPreview(), nullptr);
        EXPECT_EQ(movie.cue->originalCaptionStartTimeSMTPE(), "00:00:00:00");
        EXPECT_EQ(movie.cue->actualCaptionStartTimeSMTPE(), "00:00:00:00");
    }
    {
        SCOPED_TRACE("damaged file");
        CaptionedMovie movie({{"Show.srt", QByteArray("\xff\xfe\x00garbage -->\n\n\x01", 16)}});
        movie.standAt(1.1);
        EXPECT_EQ(movie.cue->currentCaptionOutput(), nullptr);
    }
    {
        SCOPED_TRACE("file gone after the search");
        CaptionedMovie movie({{"Show.srt", kSrt}, {"Show.en.srt", kSrt}});
        ASSERT_TRUE(QFile::remove(movie.dir.filePath("Show.srt")));
        movie.cue->setSelectedCaptionTrack(1);  // now past the end of the shorter list: kept
        movie.standAt(1.1);
        EXPECT_TRUE(movie.shows("One"));
        ASSERT_TRUE(QFile::remove(movie.dir.filePath("Show.en.srt")));
        movie.cue->reloadCaption();
        EXPECT_TRUE(movie.cue->availableCaptions().isEmpty());
    }
}

TEST(KavioVideoItemCaptions, EmbeddedTrackIsListedAndSelectable)
{
    auto controller = std::make_shared<MixingController>();
    auto cue = std::make_shared<KavioVideoItem>();
    ASSERT_TRUE(cue->initMovieCue(QString::fromStdString(MediaFixtures::path("captions.mp4")), controller, {}));
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isReady(); }, 60.0));
    const QStringList tracks = cue->availableCaptions();
    // The fixture folder also holds the caption file the movie was made from.
    const auto embedded = std::find_if(tracks.begin(), tracks.end(),
                                       [](const QString& track) { return track.startsWith(":embedded:"); });
    ASSERT_NE(embedded, tracks.end());
    cue->setSelectedCaptionTrack(std::int32_t(embedded - tracks.begin()));
    EXPECT_TRUE(cue->hasCaption());
}

}  // namespace
