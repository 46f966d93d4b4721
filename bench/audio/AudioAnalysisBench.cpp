// Loudness analysis of a 60-minute stereo 48 kHz file (the whole read, the level of every
// channel and the kept peaks) against a bare libav loop doing the same work in the same run
// (read, decode, samples to float, the level of both channels), as a ratio, with how far each
// raised the resident memory at its highest, over interleaved pairs. Each side of each pair runs
// in a fresh process of this program, so neither works over a heap the other grew. The two levels
// must agree, so both really read the whole file.
// Run: audio_analysis_bench [minutes]

#include "Audio/AudioAnalyzer.h"
#include "DispatchQueue.h"
#include "../LoadAverage.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The resident memory of the process now, in MiB.
double residentMiB()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// How much the resident memory rose above where it stood, at its highest, while `work` ran
// (sampled every 2 ms).
double peakRiseMiB(const std::function<void()>& work, double* seconds)
{
    const double base = residentMiB();
    std::atomic<bool> running{true};
    std::atomic<double> highest{base};
    std::thread sampler([&] {
        while (running) {
            highest = std::max(highest.load(), residentMiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    *seconds = secondsOf(work);
    running = false;
    sampler.join();
    return std::max(highest.load(), residentMiB()) - base;
}

// The bare reference: every sample of the first audio stream as float, the louder of channels
// 1 and 2 in dBFS on the sine scale (RMS + 3 dB, as the analyser measures); NaN when the file
// cannot be read.
double bareLevel(const std::string& path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return NAN;
    const AVCodec* codec = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) < 0
                           ? -1
                           : av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    AVCodecContext* context = stream >= 0 && codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context || avcodec_parameters_to_context(context, format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(context, codec, nullptr) < 0 || context->sample_fmt != AV_SAMPLE_FMT_S16) {
        avcodec_free_context(&context);
        avformat_close_input(&format);
        return NAN;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const int channels = context->ch_layout.nb_channels;
    double sums[2] = {0.0, 0.0};
    long long count = 0;
    const auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            const auto* samples = reinterpret_cast<const std::int16_t*>(frame->data[0]);
            for (long n = 0; n < frame->nb_samples; ++n)
                for (int c = 0; c < std::min(channels, 2); ++c) {
                    const double value = samples[n * channels + c] / 32768.0;
                    sums[c] += value * value;
                }
            count += frame->nb_samples;
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(context, packet) == 0)
            drain();
        av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    if (count == 0)
        return NAN;
    const double louder = std::max(sums[0], channels > 1 ? sums[1] : 0.0);
    return 20.0 * std::log10(std::sqrt(louder / double(count))) + 3.0;
}

// One side measured in this process: prints "side <seconds> <peak rise MiB> <level dBFS>".
int measureSide(const std::string& side, const std::string& file)
{
    double seconds = 0, level = NAN;
    double rise = 0;
    if (side == "bare") {
        rise = peakRiseMiB([&] { level = bareLevel(file); }, &seconds);
    } else {
        rise = peakRiseMiB(
            [&] {
                DispatchQueue queue("analysis bench");
                std::promise<void> done;
                const auto analyzer = AudioAnalyzer::initWithFile(QString::fromStdString(file), false, queue,
                                                                  [&](AudioAnalyzer&) { done.set_value(); });
                done.get_future().wait();
                level = double(analyzer->rmsOnChannels({1, 2}));
            },
            &seconds);
    }
    std::printf("side %.6f %.3f %.4f\n", seconds, rise, level);
    return 0;
}

struct Side {
    double seconds = 0, riseMiB = 0, level = NAN;
};

// Runs one side in a fresh process of this program.
Side runSide(const QString& self, const char* side, const std::string& file)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, {QStringLiteral("--side"), QLatin1String(side), QString::fromStdString(file)});
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        std::fprintf(stderr, "the %s side did not run\n", side);
        std::exit(1);
    }
    Side figures;
    if (std::sscanf(child.readAllStandardOutput().constData(), "side %lf %lf %lf", &figures.seconds,
                    &figures.riseMiB, &figures.level) != 3) {
        std::fprintf(stderr, "the %s side printed no figures\n", side);
        std::exit(1);
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--side")
        return measureSide(argv[2], argv[3]);
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("long.wav")).toStdString();
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i \"sine=f=440:sample_rate=48000\" -t " +
                             std::to_string(minutes * 60) + " -ac 2 -c:a pcm_s16le '" + file + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the file\n");
        return 1;
    }

    // Pairs interleaved, the side that goes first alternating, so that a machine busier in one
    // stretch of the run weighs on both sides alike; the ratio is the median pair's.
    constexpr int kPairs = 7;
    const QString self = QCoreApplication::applicationFilePath();
    const std::string loadBefore = loadAverage();
    std::vector<double> ratios;
    double bareRise = 0, ourRise = 0;
    std::printf("file: %d min stereo 48 kHz 16-bit WAV; each side in a process of its own\n", minutes);
    for (int pair = 0; pair < kPairs; ++pair) {
        Side bare, ours;
        if (pair % 2 == 0) {
            bare = runSide(self, "bare", file);
            ours = runSide(self, "ours", file);
        } else {
            ours = runSide(self, "ours", file);
            bare = runSide(self, "bare", file);
        }
        bareRise = std::max(bareRise, bare.riseMiB);
        ourRise = std::max(ourRise, ours.riseMiB);
        ratios.push_back(ours.seconds / bare.seconds);
        std::printf("pair %d (%s first): AudioAnalyzer (read + levels + peaks) %.3f s, bare libav decode + level %.3f s, "
                    "ratio %.2f; levels %.2f and %.2f dBFS\n",
                    pair + 1, pair % 2 == 0 ? "bare" : "ours", ours.seconds, bare.seconds, ratios.back(), ours.level,
                    bare.level);
        // Both must have read the whole file to the same level.
        if (!(std::fabs(ours.level - bare.level) < 0.1)) {
            std::fprintf(stderr, "the levels differ: the work was not the same\n");
            return 1;
        }
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio (ours / bare libav), median of %d interleaved pairs: %.2f (from %.2f to %.2f; target at most "
                "1.10); load average %s before, %s after\n",
                kPairs, ratios[ratios.size() / 2], ratios.front(), ratios.back(), loadBefore.c_str(),
                loadAverage().c_str());
    std::printf("peak memory: AudioAnalyzer +%.1f MiB, bare libav +%.1f MiB (target at most 64 MiB)\n", ourRise, bareRise);
    return 0;
}
