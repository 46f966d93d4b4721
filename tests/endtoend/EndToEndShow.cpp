/*
 * Builds small playlists from generated media, runs the whole program on them in this process and
 * measures what comes out. Project maps are written to a file, the program loads it, and GO
 * reaches it as an OSC datagram. Meanwhile one recorder notes the clock's ticks and another sits
 * in front of the render clock's delegate and reads back a few rows of each full screen frame.
 * Both stamp entries with the same steady clock, so ticks and pictures can be compared afterwards.
 * The output recorder must be installed after the outputs are on and removed before the program
 * goes.
 */
#include "EndToEndShow.h"

#include "../media/MediaFixtures.h"
#include "PulseAudioTestServer.h"

#include "AudioBackend.h"
#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "GpuTexture.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Outputs/KavioVideoOutputObject.h"
#include "QVTOSCManager.h"
#include "GpuCommandBuffer.h"
#include "Rendering/KavioRenderClock.h"
#include "Rendering/KavioRenderingSupport.h"
#include "Rendering/QVTMetalManager.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

constexpr int kMovieWidth = 320, kMovieHeight = 240;
constexpr int kBits = 8;

bool makeMovieB(const std::string& name)
{
    // The picture stream is copied, not encoded again, so the frames stay those of the source;
    // only the sound is made here. An empty path for the source ends the step before ffmpeg is
    // started.
    return !MediaFixtures::path("counter25from100.mp4").empty() &&
           MediaFixtures::ffmpeg("-i counter25from100.mp4 -f lavfi -i sine=frequency=880:sample_rate=48000:duration=2"
                                 " -c:v copy -c:a aac -ac 2 -shortest " + name);
}

// Both channels count samples: n mod 32000, as 16-bit values (the sample-counter audio).
bool makeCounter(const std::string& name)
{
    // The largest sample is 31999/32768, about 0.977, so the ramp never clips. It starts again
    // every 32000 samples, two thirds of a second at 48 kHz, and the 2 s file holds exactly three
    // ramps (96000 samples).
    return MediaFixtures::ffmpeg("-f lavfi -i \"aevalsrc=mod(n\\,32000)/32768|mod(n\\,32000)/32768:s=48000:d=2\""
                                 " -c:a pcm_s16le " + name);
}

// A plain orange picture: no bar code, and never black.
bool makeStill(const std::string& name)
{
    return MediaFixtures::ffmpeg("-f lavfi -i color=c=0xf08020:size=320x240 -frames:v 1 " + name);
}

// Rebuilds the bits of a 32-bit float from a 16-bit half: the sign moves up 16 places, the
// exponent is rebiased from 15 to 127 and the 10-bit mantissa moves up 13 places to fill 23. For
// example 0x3c00 has exponent 15, which becomes 127, giving 1.0. Exponent 31 maps to the float's
// infinity and NaN range.
float halfToFloat(std::uint16_t h)
{
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff, bits;
    if (exponent == 0) {
        if (mantissa == 0)
            bits = sign;
        else {  // subnormal
            // A subnormal half has no implied leading one, so the mantissa is shifted until bit 10
            // is set and the exponent drops by one for each shift. For 0x0001 that takes ten
            // shifts, from 113 to 103, which is 2 to the power -24.
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3ff) << 13);
        }
    } else if (exponent == 31)
        bits = sign | 0x7f800000 | (mantissa << 13);
    else
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

QVariantMap cueRecord(int index, const std::string& path, int mediaType)
{
    return {{"mediaPath", QString::fromStdString(path)},
            {"mediaType", mediaType},
            {"index", qulonglong(index)},
            {"uid", QStringLiteral("endtoend-%1").arg(index)},
            {"stopatend", false},
            {"opacity", 1.0f},
            {"volume", 1.0f},
            {"soundbutton", true},
            {"stopatbeginning", false},
            {"collapsed", true}};
}

bool waitFor(const std::function<bool()>& condition, double seconds)
{
    // The wait is counted in whole milliseconds, so a fraction of one is cut off. Events are
    // handled while waiting, which lets conditions that depend on main thread work come true.
    return QTest::qWaitFor(condition, int(seconds * 1000));
}

long residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    // The kernel gives this figure in kB, hence the division by 1024. substr(6) drops the label,
    // and stol skips the blanks before the number and stops at the unit after it. Without such a
    // line the answer is 0.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6)) / 1024;
    return 0;
}

void keepMainThreadBusy(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Volatile makes each addition a real memory access, so the loop cannot be reduced to a bare
    // clock check.
    volatile std::uint64_t work = 0;
    while (std::chrono::steady_clock::now() < until)
        work = work + 1;
}

ClockTickRecorder::ClockTickRecorder(KavioVideoItemManager& controller, std::size_t capacity)
    : controller_(controller), clock_(controller.masterClock()), ticks_(capacity)
{
    // The observer runs wherever the clock posts and fills the preallocated ticks_ in order. It
    // captures this, so the token must be given back before the recorder goes.
    token_ = clock_->notificationCenter().addObserver(
        this, QString::fromLatin1(QVTClockNotification::TimeChanged), clock_.get(), [this](const Notification& tick) {
            // Only this observer writes count_, so a relaxed load is enough here. Once the buffer
            // is full, later ticks are dropped and the earliest stay: the default 25 * 120 entries
            // last two minutes at 25 ticks a second.
            const std::size_t index = count_.load(std::memory_order_relaxed);
            if (index >= ticks_.size())
                return;
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            ticks_[index].hostNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
            // A shared copy of the posted string: no allocation on the clock thread.
            ticks_[index].smpte = tick.userInfo.value(QString::fromLatin1(QVTClockNotification::TimeChanged)).toString();
            const auto current = controller_.currentItem();
            ticks_[index].cue = current ? current->index() : 0;
            // The entry is filled before the count is raised with release order. ticks() loads the
            // count with acquire order and copies only that many entries, so it never sees one
            // half written.
            count_.store(index + 1, std::memory_order_release);
        });
}

ClockTickRecorder::~ClockTickRecorder()
{
    clock_->notificationCenter().removeObserver(token_);
}

std::int64_t ClockTickRecorder::frameOf(const Tick& tick) const
{
    return clock_->frameCountSMPTEString(tick.smpte);
}

std::vector<ClockTickRecorder::Tick> ClockTickRecorder::ticks() const
{
    return {ticks_.begin(), ticks_.begin() + long(count_.load(std::memory_order_acquire))};
}

bool EndToEndMedia::make()
{
    movieA = MediaFixtures::path("counter25.mp4");
    movieB = MediaFixtures::madePath("endtoendB.mp4", makeMovieB);
    counter = MediaFixtures::madePath("endtoendcounter.wav", makeCounter);
    still = MediaFixtures::madePath("endtoendstill.png", makeStill);
    return !movieA.empty() && !movieB.empty() && !counter.empty() && !still.empty();
}

QVariantMap showPlaylist(const EndToEndMedia& media)
{
    QVariantMap a = cueRecord(1, media.movieA, 0);
    // Only the first cue carries a transition. The keys "1" to "4" match the index inside each
    // record, and the functions below that rearrange this list keep the two in step.
    a.insert("transition", true);
    a.insert("transitiontype", 10);
    a.insert("transitiontime", 1.0f);
    QVariantMap still = cueRecord(4, media.still, 4);
    still.insert("duration", 2.0f);
    still.insert("stopatend", true);
    return {{"1", a}, {"2", cueRecord(2, media.movieB, 0)}, {"3", cueRecord(3, media.counter, 10)}, {"4", still}};
}

QVariantMap showProject(const EndToEndMedia& media)
{
    const QVariantMap preferences{{"oscEnableButton", true}, {"loopButton", false}, {"smpteFormat", int(QVTClockSMPTEFormat25)}};
    // A small picture keeps the frame's cost low on a software GPU.
    const QVariantMap outputs{{"screensRows", 1}, {"screensCols", 1}, {"renderResolution", "640 x 360"}};
    return {{"playlistData", showPlaylist(media)}, {"preferences", preferences}, {"videoOutputSettings", outputs}};
}

namespace {

// The show's project on `playlist`, with the Loop button on.
QVariantMap loopingProject(const EndToEndMedia& media, const QVariantMap& playlist)
{
    QVariantMap root = showProject(media);
    root.insert("playlistData", playlist);
    QVariantMap preferences = root.value("preferences").toMap();
    preferences.insert("loopButton", true);
    root.insert("preferences", preferences);
    return root;
}

}  // namespace

QVariantMap loopingShowProject(const EndToEndMedia& media)
{
    QVariantMap playlist = showPlaylist(media);
    // The still is copied out before its old entry is removed, then goes back in under key "3"
    // with its index changed to match. Its uid stays "endtoend-4", so look it up by uid with that
    // number and by place with 3.
    QVariantMap still = playlist.value("4").toMap();
    still.insert("index", qulonglong(3));
    still.insert("stopatend", false);
    playlist.remove("3");
    playlist.remove("4");
    playlist.insert("3", still);
    return loopingProject(media, playlist);
}

QVariantMap loopPointsProject(const EndToEndMedia& media)
{
    QVariantMap project = showProject(media);
    const QVariantMap playlist = project.value("playlistData").toMap();
    QVariantMap loop = playlist.value("1").toMap();
    loop.insert("transition", false);
    loop.insert("isLooping", true);
    loop.insert("loopcount", 3);
    QVariantMap still = playlist.value("4").toMap();
    // The still moves to second place while its uid remains "endtoend-4". Movie A keeps both uid
    // and place.
    still.insert("index", qulonglong(2));
    project.insert("playlistData", QVariantMap{{"1", loop}, {"2", still}});
    return project;
}

namespace {

// The first second of a movie's picture, without sound or with a tone of `frequency` Hz.
bool makeFirstSecond(const std::string& name, const std::string& from, int frequency)
{
    const std::string picture = " -c:v libx264 -g 12 -bf 2 -crf 16 ";
    if (MediaFixtures::path(from).empty())
        return false;
    // A frequency of 0 stands for no sound: -an then drops the source's own track. With a tone,
    // the explicit maps take the picture from the movie and the sound from the generated sine,
    // whatever sound the movie has.
    if (!frequency)
        return MediaFixtures::ffmpeg("-i " + from + " -t 1 -an" + picture + name);
    return MediaFixtures::ffmpeg("-i " + from + " -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                                 ":sample_rate=48000:duration=1 -t 1 -map 0:v -map 1:a" + picture +
                                 "-c:a pcm_s16le -ac 2 " + name);
}

}  // namespace

QVariantMap loopingListProject(const EndToEndMedia& media, int movies, ListSound sound)
{
    // Each combination of movie and sound has its own file name, so the silent and toned versions
    // never stand in for each other.
    const bool tones = sound == ListSound::Tones;
    const std::string a =
        tones ? MediaFixtures::madePath("second25tone.mov",
                                        [](const std::string& name) { return makeFirstSecond(name, "counter25.mp4", 440); })
              : MediaFixtures::madePath("second25.mp4",
                                        [](const std::string& name) { return makeFirstSecond(name, "counter25.mp4", 0); });
    const std::string b =
        tones ? MediaFixtures::madePath("second25from100tone.mov",
                                        [](const std::string& name) {
                                            return makeFirstSecond(name, "counter25from100.mp4", 880);
                                        })
              : MediaFixtures::madePath("second25from100.mp4", [](const std::string& name) {
                    return makeFirstSecond(name, "counter25from100.mp4", 0);
                });
    if (a.empty() || b.empty())
        return {};
    QVariantMap playlist;
    // Odd places get A and even places B: three movies give A, B, A. With an odd count the list
    // therefore goes from A straight to A when it comes round, and the bar codes jump from 24 back
    // to 0 there instead of changing to the other range.
    for (int i = 1; i <= movies; ++i)
        playlist.insert(QString::number(i), cueRecord(i, i % 2 ? a : b, 0));
    return loopingProject(media, playlist);
}

// --- What the output shows ---------------------------------------------------------------------

int ShownFrame::code() const
{
    // Element 0 is the lowest bit, so bright bits 0, 2 and 5 give 1 + 4 + 32 = 37. A bit above 0.8
    // counts as one and a bit up to 0.2 as zero. The still's orange averages (240 + 128 + 32) /
    // 765, about 0.52, which falls between them and gives -1. A wholly dark row reads as 0, the
    // same as a movie's frame 0.
    int number = 0;
    for (int b = 0; b < kBits; ++b) {
        if (bits[b] > 0.8f)
            number |= 1 << b;
        else if (bits[b] > 0.2f)
            return -1;
    }
    return number;
}

bool ShownFrame::isBlack() const
{
    // Only the row below the bar code is judged, because the bar code's own row can be bright or
    // dark with the frame number.
    return body[0] < 0.02f && body[1] < 0.02f && body[2] < 0.02f;
}

// Fits no line; it takes each frame's lead or lag against an ideal 25 frames a second and returns
// the distance between the extremes. A constant offset cancels out, so only uneven pace counts. It
// answers 0 too when no frame moved past the first code, so callers should know that frames were
// recorded.
double paceSpread(const std::vector<ShownFrame>& frames, int first, std::int64_t* frameZeroNs)
{
    int start = -1, count = 0;
    double earliest = 0, latest = 0, sum = 0;
    std::int64_t origin = 0;
    for (const ShownFrame& frame : frames) {
        const int code = frame.code() - first;
        // Unreadable pictures (-1) and other movies' codes fall outside the range. So does the
        // movie's last code, first + 49, since a last picture that stays up would look like a
        // movie falling behind.
        if (code < 0 || code >= 49)
            continue;
        if (start < 0)
            start = code, origin = frame.hostNs;
        // The first code seen only sets the origin. Its repeats are passed over because a movie
        // may rest on its first picture before it starts to move.
        if (code == start)
            continue;
        // Positive means ahead of the pace, negative behind. A movie first seen at code 0 that
        // shows code 10 after 0.44 s gives 10 - 11 = -1.
        const double lag = code - 25.0 * double(frame.hostNs - origin) * 1e-9;
        if (earliest == 0 && latest == 0)
            earliest = latest = lag;
        earliest = std::min(earliest, lag), latest = std::max(latest, lag);
        sum += lag, ++count;
    }
    // The mean lag tells how far the origin lies from the true start of frame 0. A mean of 2
    // frames puts that start 80 ms before the origin. Without a counted frame the caller's value
    // is left as it was.
    if (frameZeroNs && count)
        *frameZeroNs = origin - std::int64_t(sum / count / 25.0 * 1e9);
    return latest - earliest;
}

// Stands in for the program's render clock delegate: it passes each step on, then queues a
// readback of the frame just drawn. The render thread reserves a slot and writes its time, and the
// completion handler fills in the colours and raises the count. Handlers hold a shared pointer to
// the tap, so it outlives the recorder while readbacks are pending.
class OutputRecorder::Tap : public KavioRenderClockDelegate, public std::enable_shared_from_this<OutputRecorder::Tap> {
public:
    Tap(std::size_t capacity, std::shared_ptr<KavioRenderClockDelegate> inner,
        std::shared_ptr<KavioVideoOutputObject> output, QSizeF renderSize)
        : frames(capacity), inner_(std::move(inner)), output_(std::move(output)), renderSize_(renderSize)
    {
        // Room for 256 rows of 4096 pixels at 8 bytes each, 8 MiB, taken once here so that read()
        // need not allocate. read() checks that its rows fit.
        block_.resize(std::size_t(4096) * 8 * 256);
    }

    bool renderIfCanAtTime(double time) override
    {
        // The step picks the pictures for the time it starts at.
        const std::int64_t start = monotonicNs();
        // The program's own delegate runs first, since the drawable to read exists only after it
        // has drawn. Its answer is returned unchanged on every path, so the clock sees the same
        // result as without the tap.
        const bool rendered = inner_->renderIfCanAtTime(time);
        if (!rendered || !output_->isFullscreen())
            return rendered;
        std::shared_ptr<GpuTexture> drawn = output_->mtkView()->currentDrawableTexture();
        const auto queue = QVTMetalManager::sharedManager().commandQueue();
        // The slot number is taken only for a frame that will be read, and it travels with the
        // handler, so picture and time meet in the same slot even when the handler runs several
        // steps later.
        if (!drawn || !queue)
            return rendered;
        // Read once the GPU has done the frame, on its own thread: the render thread does not
        // wait, and the drawable is not drawn again before the next two frames.
        const std::size_t n = reserved_++;
        frames[n % frames.size()].hostNs = start;
        const auto buffer = queue->commandBuffer();
        buffer->addCompletedHandler([self = shared_from_this(), n, drawn = std::move(drawn)] {
            self->read(*drawn, n);
        });
        buffer->commit();
        return rendered;
    }

    // The movie's place on the window: fitted into the render size with its aspect ratio, the
    // render size stretched over the window.
    QRectF pictureRect(QSizeF window) const
    {
        // For a 640 x 360 render size the scale is min(2, 1.5) = 1.5, which fits the movie as 480
        // x 360 with 80 pixels free on each side. On a 1920 x 1080 window both stretches are 3,
        // and the rectangle becomes x 240, y 0, 1440 x 1080.
        const double scale = std::min(renderSize_.width() / kMovieWidth, renderSize_.height() / kMovieHeight);
        const QSizeF fitted(kMovieWidth * scale, kMovieHeight * scale);
        const double sx = window.width() / renderSize_.width(), sy = window.height() / renderSize_.height();
        return QRectF((renderSize_.width() - fitted.width()) / 2 * sx, (renderSize_.height() - fitted.height()) / 2 * sy,
                      fitted.width() * sx, fitted.height() * sy);
    }

private:
    // The rows from the bar code's middle to the picture's row 30 (below the bar code), once.
    void read(const GpuTexture& texture, std::size_t n)
    {
        ShownFrame& frame = frames[n % frames.size()];
        const QRectF picture = pictureRect(QSizeF(texture.width(), texture.height()));
        const double rowScale = picture.height() / kMovieHeight;
        // Row 8 lies within the bar code and row 30 below it. With a picture 1080 rows high the
        // scale is 4.5, so rows 36 to 135 are read, 100 in all. One block covers both rows and
        // needs a single transfer.
        const int barY = int(picture.top() + rowScale * 8.0), bodyY = int(picture.top() + rowScale * 30.0);
        const bool half = texture.pixelFormat() == GpuPixelFormat::RGBA16Float;
        const std::size_t bytesPerPixel = half ? 8 : 4, rowBytes = texture.width() * bytesPerPixel;
        const int rows = bodyY - barY + 1;
        if (barY < 0 || std::uint32_t(bodyY) >= texture.height() || rowBytes * std::size_t(rows) > block_.size())
            return;
        const bool got = texture.getBytes(block_.data(), rowBytes, GpuRegion{0, std::uint32_t(barY), texture.width(), std::uint32_t(rows)});
        if (!got)
            return;
        // Takes x in window pixels and a row counted from the block's top, and returns red, green,
        // blue. Half-float pixels are stored in that order; the four-byte ones hold blue first,
        // hence the reversed indexes.
        const auto pixel = [&](int x, int row) -> std::array<float, 3> {
            const std::uint8_t* p = &block_[std::size_t(row) * rowBytes + std::size_t(std::clamp(x, 0, int(texture.width()) - 1)) * bytesPerPixel];
            if (half) {
                std::uint16_t h[4];
                std::memcpy(h, p, sizeof h);
                return {halfToFloat(h[0]), halfToFloat(h[1]), halfToFloat(h[2])};
            }
            return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f};
        };
        for (int b = 0; b < kBits; ++b) {
            // Each bit is 40 movie pixels wide and is sampled at its middle, away from edges
            // softened by scaling. Bit 7 sits at movie pixel 300, which is window pixel 240 + 1440
            // * 300 / 320 = 1590 in a 1920 x 1080 window.
            const auto rgb = pixel(int(picture.left() + picture.width() * (40.0 * b + 20.0) / kMovieWidth), 0);
            frame.bits[b] = (rgb[0] + rgb[1] + rgb[2]) / 3.0f;
        }
        std::array<float, 3> sum{};
        constexpr int kSamples = 16;
        for (int i = 0; i < kSamples; ++i) {
            // Sixteen evenly spaced points, each at the middle of its sixteenth of the width, are
            // averaged on the block's last row, which is the picture's row 30.
            const auto rgb = pixel(int(picture.left() + picture.width() * (i + 0.5) / kSamples), rows - 1);
            for (int c = 0; c < 3; ++c)
                sum[c] += rgb[c] / kSamples;
        }
        frame.body = sum;
        // Raised last and with release order, so a thread that reads this count with acquire order
        // also sees the slot's colours.
        count.store(n + 1, std::memory_order_release);
    }

public:
    std::vector<ShownFrame> frames;
    std::atomic<std::size_t> count{0};
    std::shared_ptr<KavioRenderClockDelegate> inner_;
    std::shared_ptr<KavioVideoOutputObject> output_;

private:
    QSizeF renderSize_;
    std::size_t reserved_ = 0;         // rendering thread
    std::vector<std::uint8_t> block_;  // GPU thread
};

OutputRecorder::OutputRecorder(ShellTestProgram& program, std::size_t capacity) : program_(program)
{
    const auto clock = program.ui->controller()->renderClock();
    const auto outputs = program.ui->videoOutputManager();
    EXPECT_TRUE(clock && outputs && !outputs->outputObjects().empty());
    // The expectation above only records a failure, so the constructor must still leave early.
    // tap_ then stays null: count() gives 0, frames() and snapshot() are empty, and at() must not
    // be called.
    if (!clock || !outputs || outputs->outputObjects().empty())
        return;
    original_ = clock->delegate();
    EXPECT_TRUE(original_) << "the render clock has no delegate";
    if (!original_)
        return;
    tap_ = std::make_shared<Tap>(capacity, original_, outputs->outputObjects().front(), outputs->renderResolution());
    clock->setDelegate(tap_);
}

OutputRecorder::~OutputRecorder()
{
    if (!tap_)
        return;
    if (const auto clock = program_.ui->controller()->renderClock()) {
        // The program's delegate goes back first, so that later steps bypass the tap; only then is
        // the wait for a finished pass of any use.
        clock->setDelegate(original_);
        // The tap may be in its step: the step after the next one no longer reaches it.
        std::atomic<int> passes{0};
        clock->addCompletedHandlerForCurrentRenderPass([&passes] { ++passes; });
        waitFor([&passes] { return passes.load() > 0; }, 10.0);
    }
}

std::vector<ShownFrame> OutputRecorder::frames() const
{
    if (!tap_)
        return {};
    const std::vector<ShownFrame>& ring = tap_->frames;
    const std::size_t n = count();
    if (n <= ring.size())
        return {ring.begin(), ring.begin() + long(n)};
    // Written over: the oldest held is the one the next frame replaces.
    std::vector<ShownFrame> held(ring.begin() + long(n % ring.size()), ring.end());
    held.insert(held.end(), ring.begin(), ring.begin() + long(n % ring.size()));
    return held;
}

std::size_t OutputRecorder::count() const
{
    return tap_ ? tap_->count.load(std::memory_order_acquire) : 0;
}

bool OutputRecorder::recordAnotherFrame(double seconds)
{
    // The count is taken before the pass is requested. Taken afterwards, it could already include
    // the new frame, and the wait would be for one that may not come.
    const std::size_t before = count();
    KavioRenderingSupport::setNeedsRender();
    return waitFor([&] { return count() > before; }, seconds);
}

const ShownFrame& OutputRecorder::at(std::size_t index) const
{
    return tap_->frames[index % tap_->frames.size()];
}

void OutputRecorder::saveSnapshot(const QString& path)
{
    snapshot().save(path);
}

QImage OutputRecorder::snapshot() const
{
    if (!tap_)
        return {};
    const std::shared_ptr<GpuTexture> drawn = tap_->output_->mtkView()->currentDrawableTexture();
    if (!drawn)
        return {};
    QImage image(int(drawn->width()), int(drawn->height()), QImage::Format_RGB32);
    // A 32-bit RGB image keeps blue, green, red and a filler byte in memory on a little-endian
    // machine, so this format is copied straight in. Any other format is read as four half floats
    // a pixel, and each channel is rounded and clamped to 0..255, which cuts off values brighter
    // than white.
    if (drawn->pixelFormat() == GpuPixelFormat::BGRA8Unorm) {
        drawn->getBytes(image.bits(), std::size_t(image.bytesPerLine()), GpuRegion{0, 0, drawn->width(), drawn->height()});
    } else {
        std::vector<std::uint16_t> halves(std::size_t(drawn->width()) * drawn->height() * 4);
        drawn->getBytes(halves.data(), std::size_t(drawn->width()) * 8, GpuRegion{0, 0, drawn->width(), drawn->height()});
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const std::uint16_t* h = &halves[(std::size_t(y) * drawn->width() + std::size_t(x)) * 4];
                const auto c = [&](int i) { return std::clamp(int(halfToFloat(h[i]) * 255.0f + 0.5f), 0, 255); };
                image.setPixel(x, y, qRgb(c(0), c(1), c(2)));
            }
    }
    return image;
}

ShowSince showSince(const ClockTickRecorder& recorder, const std::vector<ShownFrame>& frames, std::int64_t fromNs)
{
    const std::vector<ClockTickRecorder::Tick> ticks = recorder.ticks();
    ShowSince since;
    std::int64_t cueFrom = 0, firstCue = 0;
    // Starts at 1 because every figure compares a tick with the one before. Only the later tick
    // must lie at or after fromNs, so the first step counted may begin before it.
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        if (ticks[i].hostNs < fromNs)
            continue;
        const std::int64_t step = recorder.frameOf(ticks[i]) - recorder.frameOf(ticks[i - 1]);
        if (step > since.largestStep)
            since.largestStep = step, since.largestStepAt = ticks[i].smpte;
        // 25e-9 is the number of frames in a nanosecond at 25 a second. A step of 5 frames over
        // 200 ms is no leap, while the same step over 40 ms is a leap of 4.
        if (const double leap = double(step) - double(ticks[i].hostNs - ticks[i - 1].hostNs) * 25e-9;
            leap > since.largestLeap)
            since.largestLeap = leap, since.largestLeapAt = ticks[i].smpte;
        if (ticks[i].cue == ticks[i - 1].cue)
            continue;
        // A length needs a change at both ends. The first change only marks the start, and the cue
        // still current at the last tick adds no length.
        if (cueFrom)
            since.cueLengths.push_back(double(ticks[i].hostNs - cueFrom) * 1e-9);
        else
            firstCue = ticks[i].hostNs;
        cueFrom = ticks[i].hostNs;
    }
    // From the first cue made current since then: a cue current already may wait for its picture.
    if (!firstCue)
        return since;
    std::int64_t stillFrom = firstCue;
    // code() never returns -2, so the first frame looked at always starts a new picture. If no
    // frame falls in the range, -2 remains as the code reported.
    int code = -2;
    const auto stillUntil = [&](std::int64_t hostNs) {
        if (const double still = double(hostNs - stillFrom) * 1e-9; still > since.longestStill)
            since.longestStill = still, since.stillCode = code;
    };
    for (const ShownFrame& frame : frames) {
        // Frames and ticks share one time line, so the same bounds apply to both. Frames after the
        // last tick are left out because the measure ends there.
        if (frame.hostNs < firstCue || frame.hostNs > ticks.back().hostNs)
            continue;
        // Time is measured from the first frame with a given code. Unreadable pictures all share
        // -1, so a dissolve or a held still counts as one unchanging picture.
        if (frame.code() != code)
            code = frame.code(), stillFrom = frame.hostNs;
        stillUntil(frame.hostNs);
    }
    // The last picture stays up until the last tick; an output that showed no new frame at all
    // stood still from the first cue on.
    stillUntil(ticks.back().hostNs);
    return since;
}

double ShowSince::shortestCue() const
{
    return cueLengths.empty() ? 0 : *std::min_element(cueLengths.begin(), cueLengths.end());
}

std::string ShowSince::describe() const
{
    char number[32];
    std::snprintf(number, sizeof number, "%.1f", largestLeap);
    std::string line = "largest step " + std::to_string(largestStep) + " frames at " + largestStepAt.toStdString() +
                       ", largest leap beyond host time " + number + " frames at " + largestLeapAt.toStdString() + ", " +
                       std::to_string(cueLengths.size()) + " cues current for";
    for (const double length : cueLengths) {
        std::snprintf(number, sizeof number, " %.3f", length);
        line += number;
    }
    std::snprintf(number, sizeof number, "%.3f", longestStill);
    return line + " s, the output's longest still picture " + number + " s (code " + std::to_string(stillCode) + ")";
}

// --- OSC ----------------------------------------------------------------------------------------

OSCSender::OSCSender(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_DGRAM, 0)), port_(port) {}

OSCSender::~OSCSender()
{
    if (socket_ >= 0)
        ::close(socket_);
}

void OSCSender::send(const std::vector<char>& datagram)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void putOSCString(std::vector<char>& datagram, const std::string& text)
{
    datagram.insert(datagram.end(), text.begin(), text.end());
    // The ending zero is added even when the text already fills a multiple of four.
    // "/kavio/togglePlay" has 17 characters, 18 with the zero, and is padded to 20. The loop looks
    // at the whole datagram's size, so what is already in it must end on a multiple of four.
    datagram.push_back(0);
    while (datagram.size() % 4)
        datagram.push_back(0);
}

void OSCSender::send(const std::string& address)
{
    std::vector<char> b;
    putOSCString(b, address);
    // A message without arguments still carries a type tag string, which is a lone comma padded to
    // four bytes.
    putOSCString(b, ",");
    send(b);
}

void OSCSender::send(const std::string& address, float value)
{
    std::vector<char> b;
    putOSCString(b, address);
    putOSCString(b, ",f");
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // OSC numbers travel with the highest byte first, whatever the machine's own order. 1.0 is
    // 0x3f800000 and goes out as 3f 80 00 00.
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(char((bits >> shift) & 0xff));
    send(b);
}

// --- The run ------------------------------------------------------------------------------------

EndToEndRun::EndToEndRun()
{
    if (!PulseAudioTestServer::ensureRunning(&reason_))
        return;
    PulseAudioTestServer::pactl("set-default-sink stereo");
    // The program picks its audio server at start: this one, not the environment's silence.
    setenv("KAVIO_AUDIO_BACKEND", "pulse", 1);
    if (!media.make())
        reason_ = "the media could not be made";
}

EndToEndRun::~EndToEndRun()
{
    // The recorder goes first because its destructor reaches the render clock through the program.
    // The copied defaults go last, so the program finds them until it has ended; their destructor
    // uses only its own list of keys and not the program's store.
    output.reset();
    sound.reset();
    program_.reset();
    standardDefaults.reset();
}

ProgramDefaultsInStandardStore::~ProgramDefaultsInStandardStore()
{
    UserDefaults& standard = UserDefaults::standardUserDefaults();
    for (const QString& key : copied_)
        standard.removeObjectForKey(key);
}

void ProgramDefaultsInStandardStore::copy()
{
    UserDefaults& standard = UserDefaults::standardUserDefaults();
    // Keys already in the standard store keep their values and are not listed, so destruction
    // removes only what was put there here. A second call adds new keys but does not refresh those
    // copied before.
    for (const QString& key : program_.storedKeys())
        if (!standard.hasKey(key)) {
            standard.setObject(program_.objectForKey(key), key);
            copied_.append(key);
        }
}

void EndToEndRun::launch(const QString& project)
{
    standardDefaults.reset();
    program_ = std::make_unique<ShellTestProgram>(env);
    // The defaults registered as the program is made (the overlay switches the preview reads as
    // it is made), then those registered as it launches.
    standardDefaults = std::make_unique<ProgramDefaultsInStandardStore>(*program_->defaults);
    standardDefaults->copy();
    program_->launch({project});
    standardDefaults->copy();
    // Long lists take longer than the launch waits.
    ASSERT_TRUE(waitFor([this] { return !app().isLoadingProject(); }, 120));
    ASSERT_EQ(app().projectURL(), project);
    ASSERT_TRUE(waitFor([this] { return everyCueSettled(); })) << "the cues never became ready";
    KavioVideoOutputManager& outputs = *program_->ui->videoOutputManager();
    // The call is a toggle, so outputs that are already on must not get it.
    if (!outputs.shouldOutput())
        outputs.toggleFullscreen();
    ASSERT_TRUE(waitFor([&outputs] { return outputs.renderAllowed() && outputs.shouldOutput(); }));
    ASSERT_TRUE(QVTOSCManager::sharedManager().portOfInputWithName(QStringLiteral("Kavio")) == 51000)
        << "OSC does not listen";
    // Made only now because the recorder needs an output object to exist and its tap skips frames
    // while the output is not full screen. The frame awaited next proves that the whole path from
    // render step to readback works.
    output = std::make_unique<OutputRecorder>(*program_);
    ASSERT_TRUE(output->recordAnotherFrame()) << "the output shows nothing";
}

void EndToEndRun::terminate()
{
    // The recorder must give the render clock its own delegate back while the program is still
    // whole, before the quit begins to take things down.
    output.reset();
    app().applicationWillTerminate();
    program_.reset();
    standardDefaults.reset();
}

QString EndToEndRun::launchShow()
{
    const QString project = env.dir.filePath("Show.kavio2");
    writeProjectFile(project, showProject(media));
    launch(project);
    return project;
}

std::size_t EndToEndRun::go()
{
    // Recording starts before GO so that the beginning of the sound is not lost. The frame count
    // is likewise taken before sending, so frames from the returned index on include the first
    // ones after the command.
    sound = std::make_unique<PulseRecorder>("stereo", 2);
    EXPECT_TRUE(sound->start()) << "the sink cannot be recorded";
    const std::size_t before = output->count();
    osc.send("/kavio/togglePlay");
    EXPECT_TRUE(waitFor([this] { return controller().isPlaying(); }, 10)) << "GO over OSC did not start the show";
    return before;
}

std::map<QString, QVariantMap> cueRecords(KavioVideoItemManager& controller)
{
    // Keyed by uid, so two sets of records can be compared whatever the order of the cues. If two
    // cues shared a uid, the later one would replace the earlier.
    std::map<QString, QVariantMap> records;
    for (const auto& cue : *controller.items())
        records[cue->uid()] = cue->saveData();
    return records;
}

KavioVideoItemManager& EndToEndRun::controller()
{
    return *program_->ui->controller();
}

std::shared_ptr<KavioVideoItem> EndToEndRun::cue(int index)
{
    const auto items = controller().items();
    // Index 1 is the first element. Zero, negative numbers, an index past the end and a list that
    // does not exist all give a null pointer.
    return items && index >= 1 && std::size_t(index) <= items->size() ? (*items)[std::size_t(index - 1)] : nullptr;
}

bool EndToEndRun::everyCueSettled()
{
    const auto items = controller().items();
    // An empty list counts as not settled, so a wait on this does not end before the project's
    // cues are there. A missing cue counts as settled because otherwise the wait would run to its
    // limit.
    if (!items || items->empty())
        return false;
    for (const auto& cue : *items)
        if (!cue->isReady() && !cue->isMissing())
            return false;
    return true;
}
