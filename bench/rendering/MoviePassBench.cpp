// What a playing movie costs the render passes: a 1080p H.264 movie at 25 fps played for a few
// seconds on the program's cue list controller (its master clock on its own thread, the render
// pass on a render clock at 60 frames a second on the GPU), at its own speed (frames from the
// read-ahead ring) and at half speed (frames read from the decoder at each pass's time). Counted
// a second: the passes, the frames the passes uploaded and the pixel conversions they drew, with
// the process's CPU time. A pass whose movie has no new frame uploads and converts nothing: the
// target is one upload and one conversion a picture (25 or 12.5 a second), not one a pass.
// Beside each, timed the same way in the same run: libav decoding the same movie on the same
// 60-a-second grid, taking each picture as it falls due at that speed and uploading its planes
// once with plain OpenGL on the device's own context (what the least program must do with each
// picture).
// Checked: the movie played on the clock, the passes uploaded at least half its pictures (a
// loaded machine's passes skip some), and the reference decoded and uploaded each picture of the
// stretch.
//
// Usage: movie_pass_bench [seconds] (default 4)

#include "../go/GoBenchSupport.h"
#include "../LoadAverage.h"
#include "Rendering/KavioFrameSlots.h"
#include "Rendering/QVTMetalLayerRenderer.h"
#include "RealTimeThread.h"

#include <QGuiApplication>
#include <QOpenGLFunctions>

#include <sys/resource.h>

#include <thread>
#include <utility>
#include <vector>

namespace {

using GoBench::Clock;
using GoBench::waitFor;

constexpr int kPassesPerSecond = 60;
constexpr int kMovieFps = 25;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Figures {
    double seconds = 0, passes = 0, uploads = 0, conversions = 0, pictures = 0, cpu = 0;
    void print(const char* name) const
    {
        std::printf("%-34s %9.1f %10.1f %14.1f %11.1f %9.0f\n", name, passes / seconds, uploads / seconds,
                    conversions / seconds, pictures / seconds, cpu / seconds * 1e3);
    }
};

// The reference: the movie decoded by libav on a grid of kPassesPerSecond for `seconds`, each
// picture taken when it falls due at `speed` and its planes uploaded once into textures of their own.
Figures bareMovie(const std::string& path, GpuDevice& device, double seconds, double speed)
{
    AVFormatContext* format = nullptr;
    check(avformat_open_input(&format, path.c_str(), nullptr, nullptr) == 0
              && avformat_find_stream_info(format, nullptr) >= 0,
          "libav opened the movie");
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    check(stream >= 0 && codec, "the movie has a picture");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
    check(avcodec_open2(context, codec, nullptr) == 0, "libav opened the decoder");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    GLuint textures[3] = {};
    device.runOnRenderThread([&] {
        auto* gl = QOpenGLContext::currentContext()->functions();
        gl->glGenTextures(3, textures);
        for (int i = 0; i < 3; ++i) {
            gl->glBindTexture(GL_TEXTURE_2D, textures[i]);
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, i ? 960 : 1920, i ? 540 : 1080, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        }
    });
    const auto decodeNext = [&] {
        while (true) {
            if (avcodec_receive_frame(context, frame) == 0)
                return true;
            if (av_read_frame(format, packet) < 0)
                return false;
            if (packet->stream_index == stream)
                avcodec_send_packet(context, packet);
            av_packet_unref(packet);
        }
    };
    Figures figures;
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    auto next = start;
    for (int pass = 0; pass < int(seconds * kPassesPerSecond); ++pass) {
        const double time = std::chrono::duration<double>(Clock::now() - start).count();
        const int due = int(time * kMovieFps * speed);
        bool fresh = false;
        while (figures.pictures <= due && decodeNext()) {
            ++figures.pictures;
            fresh = true;
        }
        if (fresh) {
            device.runOnRenderThread([&] {
                auto* gl = QOpenGLContext::currentContext()->functions();
                gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
                for (int i = 0; i < 3; ++i) {
                    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, frame->linesize[i]);
                    gl->glBindTexture(GL_TEXTURE_2D, textures[i]);
                    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, i ? 960 : 1920, i ? 540 : 1080, GL_RED, GL_UNSIGNED_BYTE,
                                        frame->data[i]);
                }
                gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
                gl->glFinish();
            });
            ++figures.uploads;
            ++figures.conversions;
        }
        ++figures.passes;
        next += std::chrono::microseconds(1'000'000 / kPassesPerSecond);
        std::this_thread::sleep_until(next);
    }
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.cpu = cpuSeconds() - cpuStart;
    device.runOnRenderThread([&] { QOpenGLContext::currentContext()->functions()->glDeleteTextures(3, textures); });
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    check(figures.pictures >= seconds * kMovieFps * speed - 2, "the reference decoded each picture of the stretch");
    return figures;
}

// Counts the passes of the render loop it wraps.
class CountedLoop : public GoBench::RenderLoop {
public:
    using RenderLoop::RenderLoop;
    bool renderIfCanAtTime(double time) override
    {
        passes.fetch_add(1, std::memory_order_relaxed);
        return RenderLoop::renderIfCanAtTime(time);
    }
    std::atomic<long> passes{0};
};

// The program: the movie as the only cue of a show at `percent` speed, played for `seconds` under
// the render clock, counted.
Figures playedMovie(GoBench::Environment& run, const std::string& file, int percent, double seconds)
{
    const GoBench::GpuShow show(run);
    const auto& app = show.app;
    const auto& controller = show.controller;
    auto cue = RealTimeThread::share(std::make_unique<KavioVideoItem>([](const QVTOSCMessage&) {}));
    check(cue->initMovieCue(QString::fromStdString(file), controller, {}), "a movie cue was made");
    check(waitFor([&] { return cue->isReady(); }), "the movie cue became ready");
    std::atomic<bool> retimed{false};
    cue->setPlaybackRatePercent(percent, [&] { retimed = true; });
    check(waitFor([&] { return retimed.load(); }), "the movie took its speed");
    controller->insertItem(cue, 1);
    controller->buildItemQueue();
    controller->setCurrentItem(cue);
    controller->handleEndOfTemporaryPlaybackStopWithCompletedHandler({});
    controller->masterClock()->runClockRenderer();
    auto loop = std::make_shared<CountedLoop>(run.gpu, *controller);
    loop->start(kPassesPerSecond);
    controller->setRenderClock(loop->renderClock());
    check(waitFor([&] { return !cue->awaitsPicture(); }), "the movie shows its picture");

    const double speed = percent / 100.0;
    GoBench::setPlaying(*app, *controller, true);
    const long passesStart = loop->passes.load();
    const std::uint64_t uploadsStart = KavioFrameSlots::uploads();
    const std::uint64_t conversionsStart = QVTMetalLayerRenderer::conversions();
    const double clockStart = controller->masterClock()->clockTime();
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    DispatchQueue::runMainUntil([] { return false; }, seconds);
    Figures program;
    program.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    program.cpu = cpuSeconds() - cpuStart;
    program.passes = double(loop->passes.load() - passesStart);
    program.uploads = double(KavioFrameSlots::uploads() - uploadsStart);
    program.conversions = double(QVTMetalLayerRenderer::conversions() - conversionsStart);
    program.pictures = (controller->masterClock()->clockTime() - clockStart) * kMovieFps * speed;
    GoBench::setPlaying(*app, *controller, false);
    controller->setRenderClock(nullptr);
    loop->stop();
    controller->setCurrentItem(nullptr);
    DispatchQueue::drainMain();
    check(program.pictures >= (seconds - 0.5) * kMovieFps * speed, "the movie played on the clock");
    // A loaded machine's passes may skip pictures the player passed meanwhile: most must come.
    check(program.uploads >= program.pictures * 0.5, "the passes uploaded the movie's pictures");
    return program;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 4.0;
    GoBench::Environment run;
    const GoBench::GpuRenderers renderers(run.gpu);

    const std::string file = run.home.filePath(QStringLiteral("movie.mp4")).toStdString();
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25:duration="
                                + std::to_string(int(2 * seconds) + 4) + " -c:v libx264 -g 50 -pix_fmt yuv420p " + file;
    check(std::system(command.c_str()) == 0, "the ffmpeg command made the movie");

    const std::string loadBefore = loadAverage();
    std::vector<std::pair<Figures, Figures>> runs;
    for (const int percent : {100, 50})
        runs.emplace_back(playedMovie(run, file, percent, seconds), bareMovie(file, *run.device, seconds, percent / 100.0));
    const std::string loadAfter = loadAverage();

    std::printf("A 1080p H.264 movie at %d fps played %.1f s at each speed under a render clock at %d fps; load "
                "average %s before, %s after\n",
                kMovieFps, seconds, kPassesPerSecond, loadBefore.c_str(), loadAfter.c_str());
    std::printf("%-34s %9s %10s %14s %11s %9s\n", "", "passes/s", "uploads/s", "conversions/s", "pictures/s", "cpu ms/s");
    const auto verdict = [](bool ok) { return ok ? "ok" : "OVER"; };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& [program, bare] = runs[i];
        program.print(i == 0 ? "program, own speed" : "program, half speed");
        bare.print("reference: libav + OpenGL upload");
        const double uploadsPerPicture = program.uploads / program.pictures;
        const double conversionsPerPicture = program.conversions / program.pictures;
        std::printf("  uploads a picture %.2f (target <= 1.05 %s), conversions a picture %.2f (target <= 1.05 %s); "
                    "CPU %.2fx the reference's\n",
                    uploadsPerPicture, verdict(uploadsPerPicture <= 1.05), conversionsPerPicture,
                    verdict(conversionsPerPicture <= 1.05), program.cpu / program.seconds / (bare.cpu / bare.seconds));
    }
    return 0;
}
