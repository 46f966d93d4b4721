/*
 * Exercises a web page source and the cue built on it against real pages, served by a small HTTP
 * server that runs on its own thread. The usual path is to start the server, load one of its pages
 * into a source, turn rendering on and then keep the main queue running until the newest texture
 * shows an expected colour or a script evaluated in the page gives an expected answer. Colours
 * stand for page states, so one centre pixel tells which page or style is on show. The server
 * lives longer than the source in each test, and its request count tells real loads from skipped
 * ones.
 */
#include "SourcesTestSupport.h"

#include "../cue/CueTestSupport.h"
#include "GpuTestDevice.h"
#include "Sources/KavioBrowserSource.h"
#include "GpuTexture.h"
#include "WebPageRenderer.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QScopeGuard>
#include <QTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Upper bound in seconds for one wait. A wait ends as soon as its condition holds, so a long bound
// costs time only when something fails.
constexpr double kTimeout = 60.0;

// Pages on 127.0.0.1: "/red" a red page, "/video" a page that counts the pauses of its video,
// "/animate" a page turning green and blue in turn, "/ticking" the same, noting the time of each of
// its timer ticks and animation frames in window.ticks, "/bands" red, blue and yellow bands from top
// to bottom, the middle one turning green and blue in turn. Keeps the user agent and the number of requests of each.
class PageServer {
public:
    // Registers the routes first, then binds the port, then starts the listening thread. Once the
    // constructor returns, url() therefore has its port and a page can be loaded at once.
    PageServer()
    {
        server.Get("/red", [this](const httplib::Request& request, httplib::Response& response) {
            note(request);
            response.set_content("<html><head><style>body{margin:0;background:#f00}</style></head><body></body></html>", "text/html");
        });
        // The replacement of pause() stands in the head, so it is in place before the video
        // element is parsed. The video has no source: only the calls are counted, and no media has
        // to be decoded.
        server.Get("/video", [this](const httplib::Request& request, httplib::Response& response) {
            note(request);
            response.set_content("<html><head><script>window.pauses = 0; HTMLMediaElement.prototype.pause = "
                                 "function() { window.pauses++; };</script></head><body><video></video></body></html>",
                                 "text/html");
        });
        // The page starts green. The first tick makes n 1, which is odd, so it turns blue; the
        // second makes it 2 and green again, one change every 150 ms.
        server.Get("/animate", [this](const httplib::Request& request, httplib::Response& response) {
            note(request);
            response.set_content("<html><body style=\"margin:0;background:#0f0\"><script>var n = 0; setInterval(function() { "
                                 "document.body.style.background = (++n % 2) ? '#00f' : '#0f0'; }, 150);</script></body></html>",
                                 "text/html");
        });
        // Three bands of 24 pixels make 72, the full height of the 96 x 72 source that loads this
        // page. Its centre row 36 lies in the middle band (rows 24 to 47), so the centre colour
        // tells the animated pictures apart.
        server.Get("/bands", [this](const httplib::Request& request, httplib::Response& response) {
            note(request);
            response.set_content("<html><body style=\"margin:0\"><div style=\"height:24px;background:#f00\"></div>"
                                 "<div id=\"middle\" style=\"height:24px;background:#00f\"></div><div style=\"height:24px;"
                                 "background:#ff0\"></div><script>var n = 0; setInterval(function() { document.getElementById"
                                 "('middle').style.background = (++n % 2) ? '#0f0' : '#00f'; }, 150);</script></body></html>",
                                 "text/html");
        });
        // Timer and animation frame callbacks push into the same array, so a single count covers
        // both ways in which a page can run. Date.now() gives milliseconds since the epoch, which
        // a test can compare with its own clock.
        server.Get("/ticking", [this](const httplib::Request& request, httplib::Response& response) {
            note(request);
            response.set_content("<html><body style=\"margin:0;background:#0f0\"><script>window.ticks = []; var n = 0; "
                                 "function frame() { ticks.push(Date.now()); requestAnimationFrame(frame); } "
                                 "requestAnimationFrame(frame); setInterval(function() { ticks.push(Date.now()); "
                                 "document.body.style.background = (++n % 2) ? '#00f' : '#0f0'; }, 150);</script></body></html>",
                                 "text/html");
        });
        // Lets the system pick a free port, so suites running side by side do not clash. Binding
        // here rather than on the thread makes the number known before url() is first called.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~PageServer()
    {
        // The stop makes listen_after_bind() return, and only then can the join finish. The thread
        // uses members of this object, so it has to end before they are destroyed.
        server.stop();
        thread.join();
    }
    // The path has to begin with its own slash, as none is put between the port and the path.
    QUrl url(const char* path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)); }
    // Returns a copy made under the lock, since a handler may be writing the string on a server
    // thread at that moment.
    std::string userAgent()
    {
        std::lock_guard lock(mutex);
        return lastUserAgent;
    }
    // Atomic because tests read it on the main thread without the mutex while handlers count on
    // the server's threads.
    std::atomic<int> requests{0};

private:
    // Called first in each handler, before the content is set: once a page shows, its request has
    // been counted and its user agent stored.
    void note(const httplib::Request& request)
    {
        std::lock_guard lock(mutex);
        lastUserAgent = request.get_header_value("User-Agent");
        ++requests;
    }
    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex mutex;
    std::string lastUserAgent;
};

// Copies the whole texture into memory the CPU can read. The image is made with the texture's own
// size and passes its own row stride, so any padding at the end of a row is respected. The texture
// must not be null.
QImage pictureOf(const std::shared_ptr<GpuTexture>& texture)
{
    QImage image(int(texture->width()), int(texture->height()), QImage::Format_ARGB32_Premultiplied);
    GpuRegion region;
    region.width = texture->width();
    region.height = texture->height();
    texture->getBytes(image.bits(), std::size_t(image.bytesPerLine()), region);
    return image;
}

// Reads back the full texture for one pixel, which for 64 x 48 is the one at 32, 24. Callers check
// for null first.
QColor centreOf(const std::shared_ptr<GpuTexture>& texture)
{
    const QImage image = pictureOf(texture);
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

void saveForTheDeveloper(const std::shared_ptr<GpuTexture>& texture, const QString& name)
{
    // QImage::save() does not create directories, so the path is made first. The result of the
    // save is not checked: the picture is for looking at, and no test depends on it.
    QDir().mkpath(QStringLiteral(KAVIO_SCREENSHOT_DIR));
    pictureOf(texture).save(QStringLiteral(KAVIO_SCREENSHOT_DIR "/%1.png").arg(name));
}

// Waits for a newest frame other than `other` with the colour in its centre; nullptr if none came.
std::shared_ptr<GpuTexture> frameShowing(KavioBrowserSource& source, const QColor& colour,
                                         const std::shared_ptr<GpuTexture>& other = nullptr)
{
    std::shared_ptr<GpuTexture> frame;
    // Polls the newest texture while the main queue runs. The null check comes first because
    // centreOf() needs a texture. `other` is compared by pointer, which is reliable as long as the
    // caller holds it: a texture still held cannot have its address reused by a new one.
    const bool shown = DispatchQueue::runMainUntil([&] {
        frame = source.texture();
        return frame && frame != other && isNear(centreOf(frame), colour, 8);
    }, kTimeout);
    // After a time-out `frame` may still hold the last picture with the wrong colour, so the
    // result of the wait decides, not the pointer. On success the caller gets the very frame that
    // was tested, not a newer one.
    return shown ? frame : nullptr;
}

bool showsColour(KavioBrowserSource& source, const QColor& colour)
{
    return frameShowing(source, colour) != nullptr;
}

// Gives the source its URL before rendering is turned on. It does not wait; the caller does that
// with showsColour() or frameShowing().
void start(KavioBrowserSource& source, const PageServer& server, const char* path)
{
    source.loadURL(server.url(path));
    source.setShouldRender(true);
}

// Gives a test a known state to start from: once red has shown, the page has been requested,
// loaded, drawn and copied into a texture.
bool startsOnTheRedPage(KavioBrowserSource& source, const PageServer& server)
{
    start(source, server, "/red");
    return showsColour(source, Qt::red);
}

// Turns the asynchronous answer of the page into a return value by running the main queue until
// the callback has set `done`. Answers arrive as text, which is why callers wrap numbers and
// undefined values in String().
QString evaluate(KavioBrowserSource& source, const QString& script)
{
    QString result;
    bool done = false;
    source.page()->evaluate(script, [&](const QString& value) {
        result = value;
        done = true;
    });
    DispatchQueue::runMainUntil([&] { return done; }, kTimeout);
    return result;
}

TEST(KavioBrowserSource, SizesAndPlaces)
{
    struct Tag {
        std::int32_t tag;
        QSizeF size;
    };
    // For 1920 x 1080, tag 10 gives three quarters (1440 x 810) and tag 20 one half (960 x 540).
    // Tag 1 keeps the full size, and so does 7, which stands here for a tag without a factor of
    // its own.
    for (const Tag t : {Tag{10, {1440, 810}}, Tag{20, {960, 540}}, Tag{1, {1920, 1080}}, Tag{7, {1920, 1080}}}) {
        KavioBrowserSource source(QSizeF(1920, 1080), 30, true, GpuTestDevice::device());
        source.setRenderSizeMultiplierTag(t.tag);
        EXPECT_EQ(source.renderSize(), QSizeF(1920, 1080)) << "the tag alone changes nothing";
        // Setting the size applies the tag even though the size passed is the one the source
        // already has. A tag change therefore needs both calls, in this order.
        source.setRenderSize(QSizeF(1920, 1080));
        EXPECT_EQ(source.renderSize(), t.size) << t.tag;
        EXPECT_EQ(source.page()->size(), t.size.toSize()) << "the page window follows";
    }

    // The expected origins put the window just past the edges of the screens. At -400, -300 a
    // window of 400 x 300 ends exactly where the screen at 0, 0 begins. In the last case x is
    // 5000, the right edge of the wide screen and not the main screen's 3840, and y is 1080 - 300
    // = 780, so the window ends at the main screen's top edge value.
    struct Place {
        const char* what;
        QRectF main;
        QList<QRectF> screens;
        QPointF origin;
    };
    const QSizeF w(400, 300);
    for (const Place& p : {
             Place{"one wide screen", {0, 0, 1920, 1080}, {{0, 0, 1920, 1080}}, {-400, -300}},
             Place{"main screen on the right", {1920, 0, 1920, 1080}, {{1920, 0, 1920, 1080}, {0, 0, 1920, 1080}},
                   {1920 + 1920, -300}},
             Place{"main screen on the left", {0, 0, 1920, 1080}, {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, {-400, -300}},
             Place{"main screen on top", {0, 1080, 1080, 1080}, {{0, 1080, 1080, 1080}, {0, 0, 1080, 1080}},
                   {-400, 1080 + 1080}},
             Place{"main screen below", {0, 0, 1080, 1080}, {{0, 0, 1080, 1080}, {0, 1080, 1080, 1080}}, {-400, -300}},
             // A wide screen reaching further right than the rightmost one's right edge.
             Place{"a wider screen below", {1920, 1080, 1920, 1080}, {{1920, 1080, 1920, 1080}, {0, 0, 5000, 1080}},
                   {5000, 1080 - 300}},
         })
        EXPECT_EQ(KavioBrowserSource::safeWindowOrigin(p.main, p.screens, w), p.origin) << p.what;
}

TEST(KavioBrowserSource, RendersThePageWithItsStyle)
{
    REQUIRE_GPU_DEVICE();
    PageServer server;
    KavioBrowserSource source(QSizeF(64, 48), 30, true, GpuTestDevice::device());
    ASSERT_TRUE(startsOnTheRedPage(source, server));
    saveForTheDeveloper(source.texture(), "browser-source-red");
    // Can be read without a further wait: the red page has shown, so its request was noted before.
    EXPECT_EQ(server.userAgent(), kKavioBrowserSourceUserAgent.toStdString());

    // CSS from the record applies at the reload it causes; a quote and a line break do no harm.
    source.loadWithData({{kKavioBrowserSourceCustomCSSKey, "body{background:#0f0}"}});
    // The page's own style paints the body red, so green appears only if the custom rule was added
    // and won over it.
    ASSERT_TRUE(showsColour(source, Qt::green));
    source.loadWithData({{kKavioBrowserSourceCustomCSSKey, "/* it's \"fine\" */\nbody{background:#00f}"}});
    ASSERT_TRUE(showsColour(source, Qt::blue));
    saveForTheDeveloper(source.texture(), "browser-source-css");
    EXPECT_EQ(source.saveData().value(kKavioBrowserSourceCustomCSSKey).toString(), "/* it's \"fine\" */\nbody{background:#00f}");

    // A crafted CSS text stays text: it cannot run its own script.
    const QString crafted = "'; window.injected = 1; '</style><script>window.injected=2</script>";
    source.loadWithData({{kKavioBrowserSourceCustomCSSKey, crafted}});
    // The page has one style element of its own at index 0, so the custom one is at index 1. While
    // the reload is under way it may not exist yet; the empty object then gives undefined instead
    // of a script error. Waiting for the full text also makes sure that the next check looks at
    // the reloaded page.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return evaluate(source, "(document.querySelectorAll('style')[1] || {}).textContent") == crafted; }, kTimeout));
    // The text tries two ways out: closing a quoted script string would set 1, closing the style
    // element would set 2. String() turns the unset variable into the word "undefined".
    EXPECT_EQ(evaluate(source, "String(window.injected)"), "undefined");

    // Wrong types are ignored.
    source.loadWithData({{kKavioBrowserSourceShouldUnloadOnPauseKey, "yes"}, {kKavioBrowserSourceRenderSizeMultiplierTagKey, "20"}});
    // Both values are strings where a bool and a number belong. If text were converted, "20" would
    // give tag 20; the tag stays 1, and unloading stays off.
    EXPECT_FALSE(source.shouldUnloadOnPause());
    EXPECT_EQ(source.renderSizeMultiplierTag(), 1);
}

TEST(KavioBrowserSource, PausesVideosOnceAndReloadsAfterUnloading)
{
    REQUIRE_GPU_DEVICE();
    PageServer server;
    // The third argument is false here: the source belongs to a cue that is not current, which is
    // what makes it pause the videos.
    KavioBrowserSource source(QSizeF(64, 48), 30, false, GpuTestDevice::device());
    source.loadURL(server.url("/video"));
    // Until the page's script has run, the answer is "undefined", so the wait also covers the
    // load. Exactly one pause is expected, for the page's one video.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return evaluate(source, "String(window.pauses)") == "1"; }, kTimeout))
        << "a source of a cue that is not current pauses the videos after the first load";
    QUrl second = server.url("/video");
    // The query makes the second URL differ from the first while the server still answers with the
    // same page.
    second.setQuery("second");
    source.loadURL(second);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] {
        // Joins three facts into one answer: the new URL is in place, its load is complete, and
        // the page's counter exists. Without the first, the old page could satisfy the wait and
        // the next check would read its counter.
        return evaluate(source, "location.search + document.readyState + typeof window.pauses") == "?secondcompletenumber";
    }, kTimeout));
    // A new document starts counting at 0 again, so a pause after this load would show as 1.
    EXPECT_EQ(evaluate(source, "String(window.pauses)"), "0") << "only after the first load";

    source.setShouldUnloadOnPause(true);
    // Unloading follows a pause, so the source has to be shown before it is hidden. The blank
    // address is the sign that the page was really given up.
    source.setShouldRender(true);
    source.setShouldRender(false);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return evaluate(source, "location.href") == "about:blank"; }, kTimeout));
    // Taken before rendering is turned on again, since the new request may reach the server at any
    // time after that. One more than this number means the page was fetched again and not merely
    // woken.
    const int before = server.requests;
    source.setShouldRender(true);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return server.requests == before + 1; }, kTimeout)) << "reloaded at start";
    source.removeResources();
    EXPECT_EQ(source.texture(), nullptr);
}

TEST(KavioBrowserSource, FollowsTheChangesOfThePage)
{
    REQUIRE_GPU_DEVICE();
    PageServer server;
    KavioBrowserSource source(QSizeF(64, 48), 30, true, GpuTestDevice::device());
    ASSERT_TRUE(startsOnTheRedPage(source, server));
    // Another site renders in another process, into a new render widget of the view.
    QUrl animated = server.url("/animate");
    // The same server under another host name. To the browser engine it is a different site,
    // although the port and the page are the same.
    animated.setHost(QStringLiteral("localhost"));
    source.loadURL(animated);
    // Each colour has to appear after the one before, so the list covers several changes. A
    // picture frozen after the switch would pass the first step at most and then time out.
    for (const QColor colour : {Qt::green, Qt::blue, Qt::green, Qt::blue})
        ASSERT_TRUE(showsColour(source, colour)) << "follows the animation";
    saveForTheDeveloper(source.texture(), "browser-source-animated");
}

// A page that no render pass draws costs nothing: neither a page made for a cue that is not
// current nor one paused after it was shown runs a timer or an animation frame until it is shown
// again, when it animates again.
TEST(KavioBrowserSource, APageNotShownIsFrozenUntilShownAgain)
{
    REQUIRE_GPU_DEVICE();
    PageServer server;
    for (const bool shownBefore : {false, true}) {
        SCOPED_TRACE(shownBefore ? "paused after it was shown" : "made for a cue that is not current");
        KavioBrowserSource source(QSizeF(64, 48), 30, false, GpuTestDevice::device());
        // The server is shared by both rounds, so its count does not start at 0 in the second one.
        // The wait below looks for growth past this number.
        const int requests = server.requests;
        source.loadURL(server.url("/ticking"));
        if (shownBefore) {
            source.setShouldRender(true);
            ASSERT_TRUE(showsColour(source, Qt::blue));
            source.setShouldRender(false);
        } else {
            // A page that is not shown gives no colour to wait for, so its request to the server
            // is the sign that loading has begun.
            ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return server.requests > requests; }, kTimeout));
        }
        // The page loads and settles; the freeze reaches it through the page's own process, which a
        // loaded machine runs late.
        DispatchQueue::runMainUntil([] { return false; }, 2.5);
        // The measured span is the 1.5 seconds between `from` and `to`. A page left running would
        // record about 1500 / 150 = 10 timer ticks in it, and its animation frames on top.
        const qint64 from = QDateTime::currentMSecsSinceEpoch();
        DispatchQueue::runMainUntil([] { return false; }, 1.5);
        // Read before the page is shown again, so that the ticks of the woken page fall outside
        // the span.
        const qint64 to = QDateTime::currentMSecsSinceEpoch();

        source.setShouldRender(true);
        // The two waits together show a running timer: the page may have been frozen on blue, but
        // green after that needs a new tick.
        const auto blue = frameShowing(source, Qt::blue);
        ASSERT_NE(blue, nullptr) << "animates again when shown";
        ASSERT_NE(frameShowing(source, Qt::green, blue), nullptr) << "animates again when shown";
        // Both clocks count milliseconds since the epoch on the same machine, so the page's times
        // compare directly with the test's. The filter includes both ends of the span.
        const QString ticks = evaluate(source, QStringLiteral("String(ticks.filter(function(t) { return t >= %1 && t <= %2; }).length)")
                                                   .arg(from).arg(to));
        EXPECT_EQ(ticks.toStdString(), "0") << "timer ticks and animation frames while not shown";
        source.removeResources();
    }
}

TEST(KavioBrowserSource, CopiesEachPictureUprightIntoATextureNothingElseHolds)
{
    REQUIRE_GPU_DEVICE();
    PageServer server;
    KavioBrowserSource source(QSizeF(96, 72), 30, true, GpuTestDevice::device());
    start(source, server, "/bands");
    // A picture after the first, held here as the render side holds the frame it draws.
    const auto blue = frameShowing(source, Qt::blue);
    ASSERT_NE(blue, nullptr);
    const auto held = frameShowing(source, Qt::green, blue);
    ASSERT_NE(held, nullptr);
    // A copy in main memory, kept to compare with the held texture after more pictures have been
    // made.
    const QImage picture = pictureOf(held);
    saveForTheDeveloper(held, "browser-source-bands");
    struct Band {
        int y;
        QColor colour;
    };
    // Rows 12, 36 and 60 are the middles of the three bands, and column 48 is half of the width of
    // 96. A picture turned upside down would have yellow at row 12 and red at row 60.
    for (const Band& b : {Band{12, Qt::red}, Band{36, Qt::green}, Band{60, Qt::yellow}})
        EXPECT_TRUE(isNear(picture.pixelColor(48, b.y), b.colour, 8))
            << "upright: row " << b.y << " is " << picture.pixelColor(48, b.y).name().toStdString();
    // Covers every pixel, since a transparent edge or corner would not show in the three samples
    // above.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ASSERT_EQ(qAlpha(picture.pixel(x, y)), 255) << "opaque at " << x << ", " << y;

    // Begins with blue because the held frame is green. Passing it as the frame to exclude means
    // that green has to come from another texture. If a later picture were written into the held
    // one, its middle band would change and the comparison would fail.
    for (const QColor colour : {Qt::blue, Qt::green, Qt::blue, Qt::green}) {
        ASSERT_NE(frameShowing(source, colour, held), nullptr) << "later pictures come in other textures";
        EXPECT_EQ(pictureOf(held), picture) << "the held frame keeps its picture";
    }
}

TEST(KavioBrowserSource, LeavesTheMainThreadFreeWhileThePageStaysTheSame)
{
    REQUIRE_GPU_DEVICE();
    PageServer server;
    // A large size at 60 frames a second makes needless copies costly enough to be noticed on the
    // main thread.
    KavioBrowserSource source(QSizeF(1920, 1080), 60, true, GpuTestDevice::device());
    ASSERT_TRUE(startsOnTheRedPage(source, server));
    DispatchQueue::runMainUntil([] { return false; }, 1.0);  // the page settles

    // The count is compared as a difference, as the load and the settling have already produced
    // frames. Copying at the full rate would add about 120 in the two seconds; up to 2 are allowed
    // for late ones.
    const std::uint64_t frames = source.frameCount();
    int ticks = 0;
    QTimer timer;
    timer.callOnTimeout([&] { ++ticks; });
    // A tick every 10 ms gives at most about 200 in two seconds. Asking for 50 leaves room for a
    // busy machine but fails if the thread is blocked for most of the time.
    timer.start(10);
    DispatchQueue::runMainUntil([] { return false; }, 2.0);
    timer.stop();
    EXPECT_LE(source.frameCount() - frames, 2u) << "a page that does not change is not read back";
    EXPECT_GE(ticks, 50) << "a main-thread timer at 100 Hz keeps ticking";

    // A change of size is a change of the page.
    source.setRenderSizeMultiplierTag(20);
    // Tag 20 halves the size to 960 x 540 once the render size is set. The old frame is red as
    // well, so the wait checks width and height before colour to be sure that the frame is a new
    // one.
    source.setRenderSize(QSizeF(1920, 1080));
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] {
        const auto texture = source.texture();
        return texture && texture->width() == 960 && texture->height() == 540 && isNear(centreOf(texture), Qt::red, 8);
    }, kTimeout));
}

// Nothing of a page shows outside the program's outputs: its window lies wholly beside the
// screens, and the X server's picture of the screen holds none of the page's red, at each size.
TEST(KavioBrowserSource, ThePageWindowShowsNothingOnTheScreen)
{
    REQUIRE_GPU_DEVICE();
    PageServer server;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // Covers sizes below, at and above a common screen size, as the window has to stay outside
    // whatever its extent.
    for (const QSizeF size : {QSizeF(1920, 1080), QSizeF(640, 360), QSizeF(3840, 2160)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        KavioBrowserSource source(size, 30, true, GpuTestDevice::device());
        ASSERT_TRUE(startsOnTheRedPage(source, server));
        QWindow* window = source.webWindow();
        ASSERT_NE(window, nullptr);
        // Let the window system place it as it will.
        DispatchQueue::runMainUntil([] { return false; }, 0.5);
        // Checks all the screens, not only the primary one, and uses the frame geometry so that
        // any window border counts too.
        for (const QScreen* any : QGuiApplication::screens())
            EXPECT_FALSE(window->frameGeometry().intersects(any->geometry()))
                << "the page window at (" << window->frameGeometry().x() << ", " << window->frameGeometry().y()
                << ") lies on a screen";
        // Window id 0 asks for the screen itself rather than one window. The conversion to 32 bits
        // per pixel is what allows a row to be read as QRgb values below.
        const QImage shown = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        int red = 0;
        for (int y = 0; y < shown.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
            // The limits accept a red that has been slightly changed on its way to the screen.
            // Each match adds 1 to the count.
            for (int x = 0; x < shown.width(); ++x)
                red += qRed(row[x]) > 200 && qGreen(row[x]) < 60 && qBlue(row[x]) < 60;
        }
        // One of the three sizes is enough for the saved picture; the others would overwrite the
        // same file.
        if (size.width() == 1920) {
            QDir().mkpath(QStringLiteral(KAVIO_SCREENSHOT_DIR));
            shown.save(QStringLiteral(KAVIO_SCREENSHOT_DIR "/web-page-screen.png"));
        }
        // Zero alone could also mean that the page had stopped drawing, so the check for red in
        // the source's own texture after it is part of the proof.
        EXPECT_EQ(red, 0) << "pixels of the page on the screen";
        // The page still renders there.
        EXPECT_TRUE(showsColour(source, Qt::red));
        source.removeResources();
    }
}

TEST(KavioBrowserCue, ShowsItsPage)
{
    REQUIRE_GPU_DEVICE();
    PageServer server;
    const auto controller = std::make_shared<FakeKavioVideoItemManager>();
    controller->size = QSizeF(64, 48);
    const auto cue = KavioVideoItem::initWithBrowser(server.url("/red").toString(), controller);
    EXPECT_FALSE(cue->isMissing());
    EXPECT_EQ(cue->mediaPath(), server.url("/red").toString());
    // The test never marks the cue as current, so it turns rendering on directly in the source.
    cue->browserSource()->setShouldRender(true);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] {
        const auto texture = cue->browserSourceTexture();
        return texture && isNear(centreOf(texture), Qt::red, 8);
    }, kTimeout));
    cue->switchBrowserTo(server.url("/video").toString());
    // The red page was the first request, so a second one shows that the switch reached the
    // server. The video page has no colour to wait for.
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return server.requests >= 2; }, kTimeout));
    cue->removeResources();
}

// Only http, https and file pages load, whichever way the URL comes: any other is kept as the
// cue's URL, the page stays blank and the cue is missing, saying why.
TEST(KavioBrowserCue, LoadsOnlyWebAndFileURLsAndSaysWhyNot)
{
    REQUIRE_GPU_DEVICE();
    PageServer server;
    const auto controller = std::make_shared<FakeKavioVideoItemManager>();
    controller->size = QSizeF(64, 48);
    const auto cue = KavioVideoItem::initWithBrowser(QStringLiteral("chrome://gpu"), controller);
    // The test needs the page itself to run scripts in it, so it casts the cue's source to the
    // concrete class. The assertion stops the test if the cue was given another kind of source.
    auto* browser = dynamic_cast<KavioBrowserSource*>(cue->browserSource().get());
    ASSERT_TRUE(browser);
    KavioBrowserSource& source = *browser;
    // Asks for three signs at the same moment: the cue is missing, its row gives the reason, and
    // the page is blank. The wait is needed because the page answers asynchronously.
    const auto refusedWithItsReason = [&] {
        return DispatchQueue::runMainUntil([&] {
            return cue->isMissing() &&
                   cue->errorButton().toolTip.get().contains("only http, https and file URLs are loaded") &&
                   evaluate(source, "location.href") == "about:blank";
        }, kTimeout);
    };
    EXPECT_TRUE(refusedWithItsReason()) << cue->errorButton().toolTip.get().toStdString();
    EXPECT_EQ(cue->mediaPath(), "chrome://gpu");

    QTemporaryDir dir;
    QFile page(dir.filePath("page.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><body>file</body></html>");
    // Closing writes out the buffered text before the page is loaded. The directory object lives
    // to the end of the test and removes the file with it.
    page.close();
    // The last entry is a bare path without a scheme. QUrl::fromUserInput() makes a file URL of
    // it, so the page ends at the same address as for the entry before.
    const QString loaded[] = {server.url("/red").toString(), QUrl::fromLocalFile(page.fileName()).toString(),
                              page.fileName()};
    // The view-source entry wraps a URL that would load on its own, so looking for "http"
    // somewhere in the text would not be enough to refuse it.
    const QString refused[] = {"ftp://127.0.0.1/page.html", "javascript:alert(1)", "data:text/html,<p>hi</p>",
                               "view-source:" + server.url("/red").toString(), "qrc:/page.html", "about:gpu"};
    // The cue is missing when the loop starts, because of the URL it was made with. A good URL
    // therefore has to clear that state as well as load.
    for (const QString& url : loaded) {
        cue->switchBrowserTo(url);
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] {
            return !cue->isMissing() && evaluate(source, "location.href") == QUrl::fromUserInput(url).toString();
        }, kTimeout)) << url.toStdString();
    }
    for (const QString& url : refused) {
        cue->switchBrowserTo(url);
        EXPECT_TRUE(refusedWithItsReason()) << url.toStdString();
        EXPECT_EQ(cue->mediaPath(), url);
    }
    // Only the red page in the first list is served from here: the file pages need no server, and
    // the refused view-source URL for the same page made no second request.
    EXPECT_EQ(server.requests, 1);
    cue->removeResources();
}

// A web cue whose page cannot be shown at all (the web module refuses to load: here, an
// application without shared OpenGL contexts) is missing, its row's "!" saying why, as a PDF cue
// is without its module; a new URL does not clear that.
TEST(KavioBrowserCue, AWebModuleThatCannotLoadMarksTheCueMissingWithItsReason)
{
    const auto controller = std::make_shared<FakeKavioVideoItemManager>();
    controller->size = QSizeF(64, 48);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, false);
    // The attribute belongs to the whole process, and the other tests need it. The guard sets it
    // again however this test ends.
    const auto restore = qScopeGuard([] { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); });
    // An http URL passes the check on schemes, so the reason the cue gives can only be the module.
    // No server is needed, as the page is not loaded.
    const auto cue = KavioVideoItem::initWithBrowser(QStringLiteral("http://127.0.0.1:9/page"), controller);
    const QString reason = QStringLiteral("Web page not shown: the application was made without shared OpenGL contexts");
    // The row's "!" is said on the main queue.
    const auto saysWhy = [&] {
        return DispatchQueue::runMainUntil([&] { return cue->errorButton().toolTip.get().contains(reason); }, kTimeout);
    };
    EXPECT_TRUE(cue->isMissing());
    EXPECT_TRUE(saysWhy()) << cue->errorButton().toolTip.get().toStdString();
    cue->switchBrowserTo(QStringLiteral("http://127.0.0.1:9/other"));
    EXPECT_TRUE(cue->isMissing());
    EXPECT_TRUE(saysWhy());
    cue->removeResources();
}

}  // namespace
