// A caption track being read when its cue is released or the application object ends: the read
// ends there, before the application's fonts go. The captions of the file beside the movie are
// plain until the last one, whose bold face is the first font looked up in the font database
// after the start: a read going on past the application's end meets it there and aborts the
// process ("QFontDatabase: Must construct a QGuiApplication"). A process of its own: the test
// makes and ends its own application object.

#include "CueTestSupport.h"
#include "MediaFixtures.h"

#include "DispatchQueue.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Plain captions, half a second each from 1 s, then a bold one.
QByteArray captionsEndingBold(int plain)
{
    QByteArray text;
    const auto time = [](int ms) {
        return QStringLiteral("%1:%2:%3,%4")
            .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
            .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
            .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
            .arg(ms % 1000, 3, 10, QLatin1Char('0'))
            .toUtf8();
    };
    for (int n = 0; n <= plain; ++n) {
        const int start = 1000 + n * 500;
        text += QByteArray::number(n + 1) + '\n' + time(start) + " --> " + time(start + 400) + '\n' +
                (n < plain ? "Line " + QByteArray::number(n) : QByteArray("<b>Last</b>")) + "\n\n";
    }
    return text;
}

struct EndCase {
    const char* name;
    bool releaseFirst;  // the cue is released before the application ends; else after
};

class CaptionReadEnds : public testing::TestWithParam<EndCase> {};

TEST_P(CaptionReadEnds, BeforeTheApplicationsFontsGo)
{
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "cue_caption_end_tests";
    char* argv[] = {name, nullptr};
    auto application = std::make_unique<QGuiApplication>(argc, argv);

    QTemporaryDir dir;
    const QString movie = dir.filePath("Show.mov");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(MediaFixtures::path("counter25.mp4")), movie));
    QFile srt(dir.filePath("Show.srt"));
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    srt.write(captionsEndingBold(150000));
    srt.close();
    auto controller = std::make_shared<FakeKavioVideoItemManager>();
    controller->clock = QVTClock::initClock();
    controller->clock->setSmpteFormat(QVTClockSMPTEFormat25);
    auto cue = std::make_shared<KavioVideoItem>();
    // Made ready, the cue selects the file's track and starts reading it.
    ASSERT_TRUE(cue->initMovieCue(movie, controller, {}));
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isReady(); }, 60.0));
    ASSERT_TRUE(cue->hasCaption());
    std::weak_ptr<KavioVideoItem> released = cue;
    // Not read yet: the start would be the first caption's, 1 s.
    ASSERT_EQ(cue->originalCaptionStartTimeSMTPE(), "00:00:00:00") << "the track was read before the test ended it";

    if (GetParam().releaseFirst) {
        cue.reset();
        application.reset();
    } else {
        application.reset();
        // Whatever was still to be read is not: the queue is idle at once.
        cue->captionQueue()->sync([] {});
        cue.reset();
    }
    // The cue ends once its last task on the main queue has run: a read still going on would
    // meet the bold caption meanwhile.
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return released.expired(); }, 60.0));
}

INSTANTIATE_TEST_SUITE_P(Cue, CaptionReadEnds,
                         testing::Values(EndCase{"ReleasedThenTheApplicationEnds", true},
                                         EndCase{"TheApplicationEndsThenReleased", false}),
                         [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
