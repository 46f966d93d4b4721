// A jump to a closed movie cue: from the call to the cue being current with its picture in its
// frame source (the jump settled), the show stopped, on the real controller, cues and GPU.
// Beside it, timed the same way in the same run and interleaved with it, the work no jump can
// avoid: libav opening the same file, reading its stream facts, opening its decoder, seeking to
// the start and decoding the first picture. The target the jump is held to: that reference plus
// one frame (40 ms at 25 fps).
//
// Usage: go_open_bench [samples] (default 10 of each)

#include "GoBenchSupport.h"
#include "Cue/KavioPlayerItemVideoOutput.h"
#include "Interfaces/KavioVideoOutputManagerInterface.h"
#include "Rendering/KavioMetalTransitionRenderer.h"
#include "Rendering/QVTMetalLayerRenderer.h"

#include <QGuiApplication>

namespace {

using GoBench::Clock;

constexpr int kCues = 6;
constexpr double kFrameMs = 40.0;

struct FullHDOutputs : KavioVideoOutputManagerInterface {
    void initManager() override {}
    void renderWithTexture(const std::shared_ptr<GpuTexture>&) override {}
    void presentDrawables() override {}
    QSizeF renderSize() const override { return {1920, 1080}; }
    bool useHighBitDepthRendering() const override { return false; }
};

// The reference, the simplest good way: open, probe, open the decoder (threads as libav
// chooses), seek to the start, decode until the first picture.
double bareOpenSeekAndFirstPicture(const std::string& path)
{
    const auto start = Clock::now();
    AVFormatContext* format = nullptr;
    check(avformat_open_input(&format, path.c_str(), nullptr, nullptr) == 0 && avformat_find_stream_info(format, nullptr) >= 0,
          "libav opened the movie");
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    check(stream >= 0 && codec, "the movie has a picture");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
    check(avcodec_open2(context, codec, nullptr) == 0, "libav opened the decoder");
    av_seek_frame(format, stream, 0, AVSEEK_FLAG_BACKWARD);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool decoded = false;
    while (!decoded && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(context, packet) == 0)
            decoded = avcodec_receive_frame(context, frame) == 0;
        av_packet_unref(packet);
    }
    if (!decoded) {
        avcodec_send_packet(context, nullptr);
        decoded = avcodec_receive_frame(context, frame) == 0;
    }
    const double ms = GoBench::msSince(start);
    check(decoded && frame->width == 1920 && frame->height == 1080, "libav decoded the first picture");
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    GoBench::Environment env;
    QVTMetalManager& gpu = env.gpu;
    QVTMetalLayerRendererInterface::setFactory([&gpu](QSizeF size, bool yuv, bool hbd, bool flip, bool deinterlace) {
        return std::make_shared<QVTMetalLayerRenderer>(size, yuv, hbd, flip, deinterlace, gpu);
    });
    KavioMetalTransitionRendererInterface::setFactory([&gpu](QSizeF size, bool hbd, std::int32_t type) {
        return std::make_shared<KavioMetalTransitionRenderer>(size, hbd, type, gpu);
    });
    KavioPlayerItemVideoOutput::setDefaultMetalManager(&gpu);

    // Eight seconds of 1080p H.264 at 25 fps with stereo sound, a file per cue.
    const std::string first = env.home.filePath(QStringLiteral("cue0.mp4")).toStdString();
    check(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25:duration=8 -f lavfi -i "
                       "sine=frequency=440:sample_rate=48000:duration=8 -c:v libx264 -g 50 -pix_fmt yuv420p -c:a aac "
                       "-ac 2 -shortest " + first).c_str()) == 0,
          "the ffmpeg command made the movie");
    std::vector<std::string> files{first};
    for (int i = 1; i < kCues; ++i) {
        files.push_back(env.home.filePath(QStringLiteral("cue%1.mp4").arg(i)).toStdString());
        check(std::system(("cp " + first + " " + files.back()).c_str()) == 0, "the movie was copied");
    }

    const auto outputs = std::make_shared<FullHDOutputs>();
    auto controller = KavioVideoItemManager::init(env.defaults);
    controller->setMetalManager(gpu);
    KavioVideoItemManagerOutlets outlets;
    outlets.videoOutputManager = outputs;
    controller->setOutlets(outlets);
    controller->createTextureCache();
    std::vector<std::shared_ptr<KavioVideoItem>> cues;
    for (const std::string& file : files) {
        auto cue = std::make_shared<KavioVideoItem>([](const QVTOSCMessage&) {});
        check(cue->initMovieCue(QString::fromStdString(file), controller, {}), "a movie cue was made");
        check(GoBench::waitFor([&] { return cue->isReady(); }), "the movie cue became ready");
        controller->insertItem(cue, cues.size() + 1);
        cues.push_back(cue);
    }
    controller->buildItemQueue();
    controller->setCurrentItem(cues.front());
    check(GoBench::waitFor([&] { return !cues.front()->awaitsPicture(); }), "the first cue shows its picture");

    // Between the first cue and one far from it, so the target is never the next cue, which is
    // kept open ahead.
    std::vector<double> jumps, bare;
    for (int n = 0; n < samples; ++n) {
        const auto target = cues[n % 2 == 0 ? kCues / 2 : 0];
        check(GoBench::waitFor([&] { return !target->hasOpenPlayers(); }), "the target closed before its jump");
        bare.push_back(bareOpenSeekAndFirstPicture(files[n % 2 == 0 ? kCues / 2 : 0]));
        const auto start = Clock::now();
        controller->jumpToItem(target);
        check(GoBench::waitFor([&] {
                  return controller->currentItem() == target && controller->canJump() && !target->awaitsPicture();
              }),
              "the jump made its cue current with its picture");
        jumps.push_back(GoBench::msSince(start));
    }

    std::printf("A jump to a closed 8 s 1080p H.264 movie cue, the show stopped\n");
    GoBench::reportHeader("figure");
    GoBench::report("jump: call to cue current with its picture", jumps, kFrameMs);
    GoBench::report("reference: libav open, probe, seek, decode", bare, kFrameMs);
    std::sort(jumps.begin(), jumps.end());
    std::sort(bare.begin(), bare.end());
    const double jumpMedian = jumps[jumps.size() / 2], bareMedian = bare[bare.size() / 2];
    std::printf("median jump %.1f ms against %.1f ms + one frame (%.1f ms): %s\n", jumpMedian, bareMedian,
                bareMedian + kFrameMs, jumpMedian <= bareMedian + kFrameMs ? "met" : "NOT met");

    controller->setCurrentItem(nullptr);
    DispatchQueue::drainMain();
    QVTMetalLayerRendererInterface::setFactory({});
    KavioMetalTransitionRendererInterface::setFactory({});
    KavioPlayerItemVideoOutput::setDefaultMetalManager(nullptr);
    return 0;
}
