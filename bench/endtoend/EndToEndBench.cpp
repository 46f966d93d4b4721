// The program end to end, on the suite's harness (in this process: its window, clocks, render
// thread and audio on the test X and PulseAudio servers), driven over OSC on 127.0.0.1, on the
// program's own defaults (the preview's cue-time and frame-rate overlays on).
//
// go [GOs, default 100] [busy loops, default 0]: a list of 50 movie cues, A and B by turns, each stopped after its first
// picture, the next one made current (prerolled) and GO sent again. Each GO is timed from the
// datagram's sending to the render step that first shows the new cue's picture, in ms and in
// output frame periods; and to the first render step after the cue's player started (the
// stood-by cue already shows its first frame, so this is when the output begins to follow the
// running cue). Beside it, timed the same way in the same run: the floor, a bare UDP datagram
// on 127.0.0.1 received by a waiting thread and taken to the next tick of a grid of the output
// period (what any GO must wait for a frame to show it, about half a period); and a bare libav
// open of the same movie and decode of its first frame. The main thread waits as the program's event loop does,
// waking at once for the work posted to it (a test's wait that sleeps between turns would add
// its sleep to every hop onto the main thread).
//
// soak [seconds, default 600] [busy loops, default 0]: A, B and a 2 s still in a looping list,
// while `busy loops` threads of normal priority spin on the machine's cores. Reported: output
// frames whose movie picture strays by more than one frame from the clock's pace (dropped or
// repeated), the master clock's pace against CLOCK_MONOTONIC and, apart from it, the cue list's
// moves of the clock at hand-overs (apart from samples read late), file descriptors and threads
// at the start and at the end; and every 10 s the load average, the output's frames a second,
// the audio under-runs and resident memory, with the under-runs and the frame rate of the
// stretches the machine was quiet (load under 2) apart from the loaded ones.
//
// stall [runs, default 1] [busy loops, default 0] [hold ms, default 500]: the main thread kept
// busy for the hold (the suite's stand-in for an operator's heavy action) across the start of A's
// dissolve into B and across B's follow-on, and, in a second show, across two loop points of a
// looping movie. Each show runs calm and stalled, one after the other in this process, `runs`
// times, while `busy loops` threads of normal priority spin on the machine's cores; printed side
// by side: the clock's ticks (longest gap, largest step, the show's length) and the output's
// frames (longest gap between two, gaps over two periods, and the render passes dropped because
// the GPU's thread was behind) beside a bare reference, the same movie decoded with libav and
// presented full screen through GLX at the output's period for the calm show's length, right
// after it under the same load (BareOutput.h); and the sound the test sink played from GO (from
// its first sound to its last, the gaps in it and the longest); then a line a run: the stalled
// show's length against the calm one's, the longest tick gaps, and the real-time threads' waits
// (main-queue and other queues' syncs, spin waits). The targets: the stalled length within one frame of the calm one, the
// longest gap within two frames of the calm one's, no wait; and the picture's: the stalled show's
// output frames at least 90% of the calm one's, no movie picture up over three frames in either
// (from the first output frame showing it to the first showing another); and the sound's: no
// more gaps than the calm show's, none longer than its longest by over two frames. Last, each
// show's figures over all runs: output frames (the bare reference's too), the longest movie
// picture, render passes dropped.
//
// hold [runs, default 1] [busy loops, default 0] [hold s, default 20]: twelve movies following on,
// A and B by turns (24 s), then the still; the main thread held for the hold from 1.5 s (as a long
// copy on it would), against a calm run; reported and checked as the stall mode's.
// looplist [runs] [busy loops] [hold s, default 20]: a looping list of twenty 1 s movies with A's
// and B's tones, the main thread held for the hold from 2 s, across a whole pass of the list
// (each cue it left comes round again before the main thread is back), then stopped a pass after
// the hold; against a calm run, with the program's default overlays. Reported as the stall mode's, and after the
// hold: the clock's largest step and how far it went beyond host time, each cue's time current (none cut short), the longest the
// output showed one picture while the movies played (and over the whole run, the hold
// included), the output frames presented against the calm run's, and over the whole run the gaps
// in the sound against the calm run's.
// drop [runs] [busy loops]: twenty movie files dropped on the list (the main thread reads them
// into cues) 0.1 s before B's follow-on, against a calm run; reported and checked as the stall
// mode's, and checked that every drop added its twenty cues.
// Checked as done: every run played to its end, its stalls happened, ticks, frames and sound came,
// no real-time thread waited for the main thread, and the bare reference presented frames that
// read back as decoded.

#include "../BusyLoops.h"
#include "BareOutput.h"
#include "EndToEndShow.h"
#include "EndToEndSound.h"

#include "Audio/KavioAudioEngine.h"
#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "RealTimeCounts.h"
#include "RealTimeSpinCount.h"
#include "RealTimeThread.h"
#include "Rendering/KavioRenderClock.h"
#include "Rendering/QVTMTKView.h"
#include "Shell/AppDelegate.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using EndToEndSound::Timeline;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Opens the movie and decodes its first picture with nothing but libav; false when it cannot.
bool bareFirstFrame(const std::string& path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return false;
    bool decoded = false;
    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                           : -1;
    if (stream >= 0 && codec && (context = avcodec_alloc_context3(codec)) &&
        avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(context, codec, nullptr) >= 0) {
        for (bool more = true; more && !decoded;) {
            more = av_read_frame(format, packet) >= 0;
            if (more && packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            avcodec_send_packet(context, more ? packet : nullptr);
            av_packet_unref(packet);
            decoded = avcodec_receive_frame(context, frame) >= 0;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return decoded;
}

// One datagram sent on loopback, received by a thread blocked on it, and carried to the next
// tick of a grid of `period` seconds: ms from the sending to that tick.
double bareFloor(double period)
{
    const int in = ::socket(AF_INET, SOCK_DGRAM, 0), out = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    double result = -1;
    if (in >= 0 && out >= 0 && ::bind(in, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(in, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        const std::int64_t grid = nowNs();
        const auto periodNs = std::int64_t(period * 1e9);
        std::int64_t sent = 0, tick = 0;
        std::thread receiver([&] {
            char byte = 0;
            if (::recv(in, &byte, 1, 0) == 1) {
                const std::int64_t got = nowNs();
                tick = grid + ((got - grid) / periodNs + 1) * periodNs;
            }
        });
        // A phase of the grid drawn from the clock's low bits, as a GO falls anywhere in a frame.
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::int64_t(nowNs() % periodNs)));
        sent = nowNs();
        const char byte = 1;
        ::sendto(out, &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        receiver.join();
        if (tick)
            result = double(tick - sent) * 1e-6;
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    return result;
}

struct Stats {
    std::vector<double> values;
    double percentile(double p)
    {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0 : values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
    }
    double mean() const
    {
        double sum = 0;
        for (double v : values)
            sum += v;
        return values.empty() ? 0 : sum / double(values.size());
    }
};

// The first frame at or after `from` showing a bar code of [first, first + 50) drawn after
// `sentNs`; its step's start time, or 0 before `deadline`.
std::int64_t firstShown(const OutputRecorder& output, std::size_t& from, int first, std::int64_t sentNs, double deadline)
{
    std::int64_t at = 0;
    DispatchQueue::runMainUntil([&] {
        for (; from < output.count(); ++from) {
            const ShownFrame& frame = output.at(from);
            const int code = frame.code();
            if (frame.hostNs >= sentNs && code >= first && code < first + 50) {
                at = frame.hostNs;
                return true;
            }
        }
        return false;
    }, deadline);
    return at;
}

double loadAverage()
{
    double load = -1;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

int runGo(int gos, int busyLoops)
{
    EndToEndRun run;
    if (!run.available()) {
        std::fprintf(stderr, "cannot run: %s\n", run.reason().c_str());
        return 1;
    }
    // 50 movie cues, A and B by turns, each pausing at its end.
    QVariantMap playlist;
    const QVariantMap show = showPlaylist(run.media);
    const QVariantMap a = show.value("1").toMap(), b = show.value("2").toMap();
    for (int i = 1; i <= 50; ++i) {
        QVariantMap cue = i % 2 ? a : b;
        cue.insert("index", qulonglong(i));
        cue.insert("uid", QStringLiteral("bench-%1").arg(i));
        cue.insert("transition", false);
        cue.insert("stopatend", true);
        playlist.insert(QString::number(i), cue);
    }
    QVariantMap root = showProject(run.media);
    root.insert("playlistData", playlist);
    const QString project = run.env.dir.filePath("Go.kavio2");
    writeProjectFile(project, root);
    run.launch(project);
    KavioVideoItemManager& controller = run.controller();
    if (controller.items()->size() != 50 || !run.output) {
        std::fprintf(stderr, "the show did not load\n");
        return 1;
    }
    const double period = 1.0 / controller.renderClock()->renderingFPS();
    // Room for every frame of the run: a GO takes about 1.5 s (the stand-by's crossover is 1 s),
    // and a recorder that fills up stops recording, which would read as GOs never shown.
    const std::size_t capacity = std::size_t(gos) * 4 * 70 + 600;
    run.output.reset();  // its tap goes before the larger one takes the render clock
    run.output = std::make_unique<OutputRecorder>(run.program(), capacity);

    // The GOs, the floor and the bare open all under the same load.
    const BusyLoops load(busyLoops);
    const double loadStart = loadAverage();
    Stats go, following, bare, floor;
    QVTMTKView* preview = run.app().outlets().preview;
    std::size_t from = 0;
    int lost = 0;
    for (int i = 0; i < gos; ++i) {
        if (run.output->count() + 600 > capacity) {
            std::fprintf(stderr, "the output recorder is full after %d GOs: the run ends here\n", i);
            break;
        }
        // Stand-by on the next cue, prerolled: stopped, current and ready.
        const auto current = controller.currentItem();
        const int index = current ? int(current->index()) : 1;
        const int first = index % 2 ? 0 : 100;
        from = run.output->count();
        const std::int64_t sent = nowNs();
        run.osc.send("/kavio/togglePlay");
        const std::size_t from0 = from;
        const std::int64_t shown = firstShown(*run.output, from, first, sent, 10);
        if (shown)
            go.values.push_back(double(shown - sent) * 1e-6);
        else
            std::fprintf(stderr, "GO %d: cue %d never showed (playing: %d)\n", i, index, int(controller.isPlaying()));
        // The player's clock tells when it started: its time now less the time it has run, read
        // at any point of its play (a loaded machine may give the main thread no turn for a while).
        std::int64_t startedNs = 0;
        DispatchQueue::runMainUntil([&] {
            const double ran = current ? current->currentCMTime().seconds() : 0;
            if (current && current->isPlaying() && ran > 0)
                startedNs = nowNs() - std::int64_t(ran * 1e9);
            return startedNs != 0;
        }, 10);
        if (!startedNs) {
            // What stood instead: the GO lost, or the cue played through while the main thread
            // had no turn to read it (the cue then stands at its end).
            const auto now = controller.currentItem();
            std::fprintf(stderr, "GO %d: cue %d never started (show playing: %d; current cue %d, its player playing: %d at %.3f s)\n",
                         i, index, int(controller.isPlaying()), now ? int(now->index()) : -1,
                         int(now && now->isPlaying()), now ? now->currentCMTime().seconds() : -1.0);
            ++lost;
        }
        std::size_t after = from0;
        DispatchQueue::runMainUntil([&] {
            for (; startedNs && after < run.output->count(); ++after)
                if (run.output->at(after).hostNs >= startedNs) {
                    following.values.push_back(double(run.output->at(after).hostNs - sent) * 1e-6);
                    return true;
                }
            return !startedNs;
        }, 10);
        run.osc.send("/kavio/stop");
        DispatchQueue::runMainUntil([&] { return !controller.isPlaying(); }, 10);
        if (index == 50) {
            // Back to the first cue as a controller goes there: played and stopped over OSC, in
            // the order sent (a call of the controller's own would pass the stop ahead of it).
            std::vector<char> playFirst;
            putOSCString(playFirst, "/kavio/playCueAtIndex");
            putOSCString(playFirst, ",i");
            playFirst.insert(playFirst.end(), {0, 0, 0, 1});
            run.osc.send(playFirst);
            run.osc.send("/kavio/stop");
        } else
            controller.jumpToNextItem();
        DispatchQueue::runMainUntil([&] {
            const auto next = controller.currentItem();
            return !controller.isPlaying() && next && next != current && next->isReady();
        }, 10);
        // The next cue's preroll settles as the operator's stand-by would: ten more frames, or
        // the show at rest (a stopped show renders a frame only when something changed).
        const std::size_t settled = run.output->count() + 10;
        const std::uint64_t resting = preview ? preview->skippedPassCount() + 10 : 0;
        DispatchQueue::runMainUntil([&] {
            return run.output->count() > settled || (preview && preview->skippedPassCount() > resting);
        }, 10);
        if (const double ms = bareFloor(period); ms >= 0)
            floor.values.push_back(ms);

        const auto start = Clock::now();
        if (!bareFirstFrame(run.media.movieA)) {
            std::fprintf(stderr, "bare libav could not decode %s\n", run.media.movieA.c_str());
            return 1;
        }
        bare.values.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("GO over OSC to the first output frame of the new cue, %d GOs on 50 cues, %zu shown within 10 s, "
                "%d never started (output period %.2f ms), %d busy loops on %u cores, load %.1f -> %.1f:\n",
                gos, go.values.size(), lost, period * 1e3, busyLoops, std::thread::hardware_concurrency(), loadStart,
                loadAverage());
    std::printf("  GO      mean %7.2f ms  median %7.2f ms  p95 %7.2f ms  max %7.2f ms  = median %.2f periods\n",
                go.mean(), go.percentile(0.5), go.percentile(0.95), go.percentile(1.0), go.percentile(0.5) / (period * 1e3));
    std::printf("  started  mean %7.2f ms  median %7.2f ms  p95 %7.2f ms  max %7.2f ms  = median %.2f periods "
                "(to the first render step after the cue's player started; %zu measured)\n",
                following.mean(), following.percentile(0.5), following.percentile(0.95), following.percentile(1.0),
                following.percentile(0.5) / (period * 1e3), following.values.size());
    std::printf("  floor, bare UDP receive to the next tick of the output period: mean %7.2f ms  median %7.2f ms  "
                "p95 %7.2f ms; GO / floor: median %.2f, p95 %.2f\n",
                floor.mean(), floor.percentile(0.5), floor.percentile(0.95),
                floor.percentile(0.5) > 0 ? go.percentile(0.5) / floor.percentile(0.5) : 0.0,
                floor.percentile(0.95) > 0 ? go.percentile(0.95) / floor.percentile(0.95) : 0.0);
    std::printf("  p95 within one output period (%.2f ms): %s\n", period * 1e3,
                go.percentile(0.95) <= period * 1e3 ? "yes" : "no");
    std::printf("  bare libav open + first frame: mean %7.2f ms  median %7.2f ms  p95 %7.2f ms\n", bare.mean(),
                bare.percentile(0.5), bare.percentile(0.95));
    return lost == 0 && go.values.size() == std::size_t(gos) ? 0 : 1;
}

long statusField(const char* name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0)
            return std::stol(line.substr(std::string(name).size()));
    return -1;
}

long openFiles()
{
    return long(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size());
}

// What the clock's pace and the cue list's moves of the clock came to over a run.
struct ClockPace {
    double drift = 0;  // seconds the clock gained on CLOCK_MONOTONIC while left to run
    double measured = 0;  // host seconds over which it was left to run
    long moves = 0;  // hand-overs that set the clock elsewhere than it had run to
    double moved = 0;  // seconds those moves added, together
    long restarts = 0;  // moves back to the start of the looping list
    long lateReads = 0;  // samples read late or early: steps off the pace that cancel out
};

// The clock's time and the host's at each frame the clock posts, kept in room reserved up front:
// they are taken on the clock's real-time thread.
class ClockSamples {
public:
    explicit ClockSamples(std::size_t capacity) : samples_(capacity) {}
    void add(const QVTClock& clock)
    {
        const std::size_t n = count_.load(std::memory_order_relaxed);
        if (n < samples_.size()) {
            samples_[n] = {clock.clockTime(), nowNs()};
            count_.store(n + 1, std::memory_order_release);
        }
    }

    // Between two samples the clock advances as the host did, unless the cue list moved it. A
    // move shows as one or more steps off the host's pace that add up to it; a sample read late
    // (its observer ran late on a loaded machine) shows as steps off that cancel out (long into
    // it, short out of it, over one sample or more). So the steps off the pace are gathered
    // until the pace holds again for kSteadySteps steps, and a gathering is a move only when its
    // steps add up to more than kMoveSeconds.
    ClockPace pace() const
    {
        const std::size_t n = count_.load(std::memory_order_acquire);
        const auto deviation = [&](std::size_t i) {
            return (samples_[i].clock - samples_[i - 1].clock) - double(samples_[i].hostNs - samples_[i - 1].hostNs) * 1e-9;
        };
        ClockPace pace;
        bool gathering = false;
        double gathered = 0;
        int steady = 0;
        const auto close = [&] {
            if (gathered < -kRestartSeconds)
                ++pace.restarts;
            else if (std::abs(gathered) > kMoveSeconds)
                ++pace.moves, pace.moved += gathered;
            else
                ++pace.lateReads;
            gathering = false;
            gathered = 0;
        };
        for (std::size_t i = 1; i < n; ++i) {
            const double d = deviation(i);
            if (std::abs(d) > kMoveSeconds) {
                gathering = true;
                gathered += d;
                steady = 0;
                continue;
            }
            pace.drift += d;
            pace.measured += double(samples_[i].hostNs - samples_[i - 1].hostNs) * 1e-9;
            if (gathering && ++steady >= kSteadySteps)
                close();
        }
        if (gathering)
            close();
        return pace;
    }

private:
    // A step off the host's by more than this is off the pace: the clock's own cycles are 1.7 ms.
    static constexpr double kMoveSeconds = 0.001;
    static constexpr double kRestartSeconds = 0.5;
    static constexpr int kSteadySteps = 2;
    struct Sample {
        double clock = 0;
        std::int64_t hostNs = 0;
    };
    std::vector<Sample> samples_;
    std::atomic<std::size_t> count_{0};
};

// What the soak reads at the end of each stretch of the run.
struct SoakStretch {
    double seconds = 0;  // from the start of the run
    double load = 0;  // the 1-minute load average
    long rss = 0;  // kB
    // The allocator's own account, in kB: what the program holds, and what is freed but kept in
    // the allocator's areas. Beside the resident size they tell a leak (held grows), freed
    // memory the areas keep (free grows) and memory from outside the allocator (neither grows).
    long heapHeld = 0;
    long heapFree = 0;
    std::uint64_t underruns = 0;  // since the start
    std::size_t frames = 0;  // output frames since the start
};

constexpr int kSoakStretchSeconds = 10;

int runSoak(int seconds, int busyLoops)
{
    EndToEndRun run;
    if (!run.available()) {
        std::fprintf(stderr, "cannot run: %s\n", run.reason().c_str());
        return 1;
    }
    const QVariantMap root = loopingShowProject(run.media);
    const QString project = run.env.dir.filePath("Soak.kavio2");
    writeProjectFile(project, root);
    run.launch(project);
    KavioVideoItemManager& controller = run.controller();
    if (controller.items()->size() != 3 || !run.output) {
        std::fprintf(stderr, "the show did not load\n");
        return 1;
    }
    run.output.reset();  // its tap goes before the larger one takes the render clock
    run.output = std::make_unique<OutputRecorder>(run.program(), std::size_t(seconds + 30) * 70);
    const BusyLoops load(busyLoops);
    const long rssStart = statusField("VmRSS:"), fdStart = openFiles(), threadsStart = statusField("Threads:");
    const double loadStart = loadAverage();
    KavioAudioEngine& engine = KavioAudioEngine::sharedEngine();
    const std::uint64_t underrunsStart = engine.outputUnderruns();
    run.osc.send("/kavio/togglePlay");
    waitFor([&] { return controller.isPlaying(); }, 10);

    // The clock against CLOCK_MONOTONIC, read on the clock's thread at each frame it posts.
    const auto clock = controller.masterClock();
    ClockSamples samples(std::size_t(seconds + 30) * 40);
    const NotificationCenter::Token sampling = clock->notificationCenter().addObserver(
        nullptr, QVTClockNotification::TimeChanged, clock.get(), [&](const Notification&) { samples.add(*clock); });
    // Memory, load, under-runs and output frames at the end of every stretch: what grows, and
    // whether the under-runs and the slow output come with the machine's load.
    const std::size_t framesStart = run.output->count();
    const auto started = Clock::now();
    std::vector<SoakStretch> stretches;
    for (int done = 0; done < seconds;) {
        const int stretch = std::min(kSoakStretchSeconds, seconds - done);
        waitFor([] { return false; }, double(stretch));
        done += stretch;
        const struct mallinfo2 heap = mallinfo2();
        stretches.push_back({std::chrono::duration<double>(Clock::now() - started).count(), loadAverage(),
                             statusField("VmRSS:"), long((heap.uordblks + heap.hblkhd) / 1024),
                             long(heap.fordblks / 1024), engine.outputUnderruns() - underrunsStart,
                             run.output->count() - framesStart});
    }
    const bool playing = controller.isPlaying();
    // Before the stop: what its drop of the output's buffer does is no part of the run.
    const std::uint64_t underruns = engine.outputUnderruns() - underrunsStart;
    run.osc.send("/kavio/stop");
    waitFor([&] { return !controller.isPlaying(); }, 10);
    clock->notificationCenter().removeObserver(sampling);
    const ClockPace pace = samples.pace();
    const long rssEnd = statusField("VmRSS:"), fdEnd = openFiles(), threadsEnd = statusField("Threads:");

    // Frames off the pace: within each movie's stretch, a step of the code that the time between
    // the frames does not explain by more than one frame.
    const std::vector<ShownFrame> frames = run.output->frames();
    long off = 0, judged = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const int a = frames[i - 1].code(), b = frames[i].code();
        const bool sameMovie = (a >= 0 && a < 49 && b >= 0 && b < 49) || (a >= 100 && a < 149 && b >= 100 && b < 149);
        if (!sameMovie || b < a)
            continue;
        ++judged;
        const double expected = 25.0 * double(frames[i].hostNs - frames[i - 1].hostNs) * 1e-9;
        off += std::abs(double(b - a) - expected) > 1.5;
    }
    const double span = frames.size() > 1 ? double(frames.back().hostNs - frames.front().hostNs) * 1e-9 : 0;
    std::printf("Soak of %d s, a three-cue looping show, %d busy loops on %u cores (still playing at the end: %s):\n",
                seconds, busyLoops, std::thread::hardware_concurrency(), playing ? "yes" : "NO");
    std::printf("  output frames %zu in %.1f s (%.1f a second); frames off the movie's pace %ld of %ld\n", frames.size(),
                span, span > 0 ? double(frames.size()) / span : 0, off, judged);
    const auto perMinute = [&](double drift) { return pace.measured > 0 ? drift * 1e3 * 60 / pace.measured : 0; };
    std::printf("  clock pace against CLOCK_MONOTONIC: %+.3f ms over %.1f s (%+.3f ms a minute)\n", pace.drift * 1e3,
                pace.measured, perMinute(pace.drift));
    std::printf("  clock moved by the cue list at hand-overs: %ld times, together %+.3f ms (%+.3f ms a minute); "
                "restarts by the playlist loop: %ld; samples read late (steps off the pace that cancel): %ld\n",
                pace.moves, pace.moved * 1e3, perMinute(pace.moved), pace.restarts, pace.lateReads);
    std::printf("  clock drift, pace and hand-overs together: %+.3f ms a minute\n", perMinute(pace.drift + pace.moved));
    std::printf("  file descriptors %ld -> %ld; threads %ld -> %ld\n", fdStart, fdEnd, threadsStart, threadsEnd);
    std::printf("  audio under-runs of the output (%s): %llu\n", engine.backend()->name().c_str(),
                static_cast<unsigned long long>(underruns));
    std::printf("  every %d s: seconds, load average (1 min), output frames a second, audio under-runs, resident kB, "
                "heap held kB, heap freed but kept kB\n",
                kSoakStretchSeconds);
    SoakStretch before{0, loadStart, rssStart, 0, 0, 0, 0};
    long rssLow = rssStart, rssHigh = rssStart;
    double quietSeconds = 0, quietFrames = 0;
    std::uint64_t quietUnderruns = 0, loadedUnderruns = 0;
    for (const SoakStretch& each : stretches) {
        const double length = each.seconds - before.seconds;
        const double rate = length > 0 ? double(each.frames - before.frames) / length : 0;
        const std::uint64_t runs = each.underruns - before.underruns;
        std::printf("    %6.0f  %5.2f  %5.1f  %3llu  %ld  %ld  %ld\n", each.seconds, each.load, rate,
                    static_cast<unsigned long long>(runs), each.rss, each.heapHeld, each.heapFree);
        // A stretch is quiet when the machine was under a load of 2 at both its ends.
        if (each.load < 2 && before.load < 2) {
            quietSeconds += length;
            quietFrames += double(each.frames - before.frames);
            quietUnderruns += runs;
        } else {
            loadedUnderruns += runs;
        }
        rssLow = std::min(rssLow, each.rss);
        rssHigh = std::max(rssHigh, each.rss);
        before = each;
    }
    // The second half's growth tells a leak from the first minutes' warming up.
    const SoakStretch* half = stretches.empty() ? nullptr : &stretches[stretches.size() / 2];
    const double halfMinutes = half ? (stretches.back().seconds - half->seconds) / 60 : 0;
    std::printf("  resident memory %ld kB at the start, %ld kB at the end, %ld .. %ld kB through the run; "
                "second half %+.0f kB a minute\n",
                rssStart, rssEnd, rssLow, rssHigh,
                halfMinutes > 0 ? double(stretches.back().rss - half->rss) / halfMinutes : 0.0);
    if (half && halfMinutes > 0)
        std::printf("  second half, kB a minute: heap held %+.0f, heap freed but kept %+.0f, outside the heap %+.0f\n",
                    double(stretches.back().heapHeld - half->heapHeld) / halfMinutes,
                    double(stretches.back().heapFree - half->heapFree) / halfMinutes,
                    double((stretches.back().rss - stretches.back().heapHeld - stretches.back().heapFree) -
                           (half->rss - half->heapHeld - half->heapFree)) /
                        halfMinutes);
    if (quietSeconds > 0)
        std::printf("  quiet machine (load under 2) for %.0f s: %.1f output frames a second, %llu audio under-runs\n",
                    quietSeconds, quietFrames / quietSeconds, static_cast<unsigned long long>(quietUnderruns));
    else
        std::printf("  the machine was never quiet (load under 2) through a whole stretch\n");
    std::printf("  audio under-runs while loaded (load 2 or more): %llu\n", static_cast<unsigned long long>(loadedUnderruns));
    return playing ? 0 : 1;
}

// What one run of a show, calm or stalled, came to.
struct StallRun {
    bool ended = false;
    std::size_t stalls = 0;  // stalls that happened
    int mainWaits = 0;  // main-queue waits of real-time threads during the run
    bool stallWorkDone = true;  // what the stalls did was done by the show's end (or soon after)
    int queueWaits = 0;  // their syncs onto other queues
    long spinWaits = 0;  // their spin waits
    std::string spinners;  // where the threads that spun did, when any did
    std::size_t ticks = 0;
    double longestTickGap = 0;  // seconds
    QString longestTickGapAt;  // the timecode of the tick after it
    std::int64_t largestStep = 0;  // frames forward between two ticks
    double showLength = 0;  // host seconds from the first tick to the last
    std::size_t frames = 0;
    double longestFrameGap = 0;  // seconds
    long longFrameGaps = 0;  // gaps between output frames over two output periods
    // The longest one movie picture stayed on the output, in seconds: from the first frame
    // showing it to the first frame showing another (a movie's first picture, which looks as a
    // black output does, and its last, which may stay up until the next cue's, left out).
    double longestMoviePicture = 0;
    // Render passes left out because the GPU's thread had not started the one before: a gap
    // there comes from the GPU's side of the output, not from the render thread.
    std::uint64_t droppedPasses = 0;
    // The clock's cues and the output's picture from the first tick, and from the end of the
    // last stall (from the first tick without one).
    ShowSince whole, afterStalls;
    // What the test sink played from GO: the gaps between its first sound and its last.
    EndToEndSound::Timeline::Gaps sound;
    double period = 0;  // the output's, in seconds
    // A calm run's bare reference, run right after it: the same movie presented with the bare
    // libraries at the output's period for the run's length.
    BareOutput bare;
};

// What the main thread does at each stall, the most seconds it may take, and whether its work
// was done once the show ended (unset: nothing to check).
struct MainStall {
    std::function<void(KavioVideoItemManager&)> act;
    double seconds = 0;
    std::function<bool(KavioVideoItemManager&)> done;
};

MainStall busyFor(int holdMs)
{
    return {[holdMs](KavioVideoItemManager&) { keepMainThreadBusy(holdMs); }, holdMs * 1e-3, {}};
}

// A show that does not end by itself (a looping list) is stopped over OSC `stopAfter` seconds
// after GO.
StallRun runStallShow(const QVariantMap& project, const std::vector<double>& stallsAt, const char* name,
                      const MainStall& stall, double stopAfter = 0)
{
    StallRun result;
    EndToEndRun run;
    if (!run.available()) {
        std::fprintf(stderr, "cannot run: %s\n", run.reason().c_str());
        return result;
    }
    const QString path = run.env.dir.filePath(QStringLiteral("%1.kavio2").arg(QLatin1String(name)));
    writeProjectFile(path, project);
    const std::size_t threadsBefore = RealTimeCounts::markedThreads();
    run.launch(path);
    if (::testing::Test::HasFatalFailure() || !run.output)
        return result;
    KavioVideoItemManager& controller = run.controller();
    const double period = 1.0 / controller.renderClock()->renderingFPS();
    result.period = period;
    const int waitsBefore = RealTimeThread::mainWaitCount();
    const int queueWaitsBefore = RealTimeThread::queueWaitCount();
    const long spinsBefore = RealTimeThread::spinWaitCount();
    ClockTickRecorder recorder(controller);
    const QVTMTKView* preview = run.app().outlets().preview;
    const std::uint64_t droppedBefore = preview ? preview->droppedPassCount() : 0;
    const std::size_t firstFrame = run.go();
    const auto started = Clock::now();
    std::int64_t stallsEnd = 0;
    bool stopSent = false;
    result.ended = waitFor(
        [&] {
            if (result.stalls < stallsAt.size() && controller.masterClock()->clockTime() >= stallsAt[result.stalls]) {
                ++result.stalls;
                stall.act(controller);
                stallsEnd = nowNs();
            }
            if (stopAfter > 0 && !stopSent && Clock::now() - started >= std::chrono::duration<double>(stopAfter)) {
                stopSent = true;
                run.osc.send("/kavio/stop");
            }
            return !controller.isPlaying();
        },
        std::max(60.0, stopAfter + 10) + 2.0 * stall.seconds * double(stallsAt.size()));
    if (stall.done && result.stalls > 0)
        result.stallWorkDone = waitFor([&] { return stall.done(controller); }, 30);
    result.mainWaits = RealTimeThread::mainWaitCount() - waitsBefore;
    result.queueWaits = RealTimeThread::queueWaitCount() - queueWaitsBefore;
    result.spinWaits = RealTimeThread::spinWaitCount() - spinsBefore;
    for (const RealTimeCounts::ThreadCounts& thread : RealTimeCounts::markedThreadCounts(threadsBefore))
        if (thread.spinWaits > 0)
            result.spinners += thread.describe(4);
    if (preview)
        result.droppedPasses = preview->droppedPassCount() - droppedBefore;
    if (run.sound)
        result.sound = EndToEndSound::listen(run.sound->stop()).gaps();

    const std::vector<ClockTickRecorder::Tick> ticks = recorder.ticks();
    result.ticks = ticks.size();
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const double gap = double(ticks[i].hostNs - ticks[i - 1].hostNs) * 1e-9;
        if (gap > result.longestTickGap)
            result.longestTickGap = gap, result.longestTickGapAt = ticks[i].smpte;
        result.largestStep = std::max(result.largestStep, recorder.frameOf(ticks[i]) - recorder.frameOf(ticks[i - 1]));
    }
    if (ticks.size() > 1)
        result.showLength = double(ticks.back().hostNs - ticks.front().hostNs) * 1e-9;
    // The output's frames from GO to the last tick.
    const std::vector<ShownFrame> frames = run.output->frames();
    result.whole = showSince(recorder, frames, 0);
    result.afterStalls = showSince(recorder, frames, stallsEnd);
    const std::int64_t lastTick = ticks.empty() ? 0 : ticks.back().hostNs;
    // Code 0 is a black output as well (a sound cue's): A's first picture is left out with it.
    const auto moviePicture = [](int code) { return (code >= 1 && code < 49) || (code >= 100 && code < 149); };
    const auto pictureUntil = [&](std::size_t shown, std::int64_t untilNs) {
        if (moviePicture(frames[shown].code()))
            result.longestMoviePicture =
                std::max(result.longestMoviePicture, double(untilNs - frames[shown].hostNs) * 1e-9);
    };
    std::size_t shown = firstFrame;
    for (std::size_t i = firstFrame + 1; i < frames.size() && frames[i].hostNs <= lastTick; ++i) {
        ++result.frames;
        const double gap = double(frames[i].hostNs - frames[i - 1].hostNs) * 1e-9;
        result.longestFrameGap = std::max(result.longestFrameGap, gap);
        result.longFrameGaps += gap > 2 * period;
        if (frames[i].code() != frames[shown].code()) {
            pictureUntil(shown, frames[i].hostNs);
            shown = i;
        }
    }
    // A picture still up at the last tick counts until then.
    if (shown < frames.size())
        pictureUntil(shown, lastTick);
    return result;
}

// A calm run of the show, then its bare reference on `movie`, on the same machine and load.
StallRun runCalmShow(const QVariantMap& project, const char* name, const MainStall& stall, const std::string& movie,
                     double stopAfter = 0)
{
    StallRun calm = runStallShow(project, {}, name, stall, stopAfter);
    calm.bare = presentBare(movie, calm.period, calm.showLength);
    return calm;
}

double framesAgainstCalm(const StallRun& calm, const StallRun& stalled)
{
    return calm.frames ? 100.0 * double(stalled.frames) / double(calm.frames) : 0.0;
}

// Prints the calm and the stalled run side by side; answers whether both ran as asked.
bool reportStall(const char* title, const StallRun& calm, const StallRun& stalled, std::size_t stallsAsked)
{
    std::printf("%s\n", title);
    std::printf("  %-44s %12s %12s\n", "", "calm", "stalled");
    std::printf("  %-44s %12zu %12zu\n", "clock ticks", calm.ticks, stalled.ticks);
    std::printf("  %-44s %12.1f %12.1f   (stalled at %s)\n", "longest gap between clock ticks (ms)",
                calm.longestTickGap * 1e3, stalled.longestTickGap * 1e3, qPrintable(stalled.longestTickGapAt));
    std::printf("  %-44s %12lld %12lld\n", "largest clock step (frames)", (long long)calm.largestStep,
                (long long)stalled.largestStep);
    std::printf("  %-44s %12.3f %12.3f   (stalled - calm: %+.1f ms)\n", "show length, first tick to last (s)",
                calm.showLength, stalled.showLength, (stalled.showLength - calm.showLength) * 1e3);
    std::printf("  %-44s %12zu %12zu\n", "output frames", calm.frames, stalled.frames);
    std::printf("  %-44s %12.1f %12.1f\n", "longest gap between output frames (ms)", calm.longestFrameGap * 1e3,
                stalled.longestFrameGap * 1e3);
    std::printf("  %-44s %12ld %12ld\n", "output gaps over two periods", calm.longFrameGaps, stalled.longFrameGaps);
    std::printf("  %-44s %12s %11.1f%%\n", "output frames presented against calm", "", framesAgainstCalm(calm, stalled));
    std::printf("  %-44s %12zu %12s   (%zu read back as decoded, %s priority%s%s)\n",
                "bare libav + GLX frames, same movie and length", calm.bare.frames, "", calm.bare.rightCodes,
                calm.bare.realTime ? "real-time" : "normal", calm.bare.failure.empty() ? "" : "; ",
                calm.bare.failure.c_str());
    std::printf("  %-44s %12.1f %12.1f\n", "longest unchanged movie picture (ms)", calm.longestMoviePicture * 1e3,
                stalled.longestMoviePicture * 1e3);
    std::printf("  %-44s %12llu %12llu\n", "render passes dropped, GPU's thread behind",
                (unsigned long long)calm.droppedPasses, (unsigned long long)stalled.droppedPasses);
    std::printf("  %-44s %12.3f %12.3f\n", "sound, first to last (s)", Timeline::seconds(calm.sound.sounding),
                Timeline::seconds(stalled.sound.sounding));
    std::printf("  %-44s %12ld %12ld\n", "gaps in the sound", calm.sound.count, stalled.sound.count);
    std::printf("  %-44s %12.0f %12.0f\n", "longest gap in the sound (ms)", Timeline::seconds(calm.sound.longest) * 1e3,
                Timeline::seconds(stalled.sound.longest) * 1e3);
    std::printf("  %-44s %12d %12d\n", "main-queue waits of real-time threads", calm.mainWaits, stalled.mainWaits);
    std::printf("  %-44s %12d %12d\n", "other queues' waits of real-time threads", calm.queueWaits, stalled.queueWaits);
    std::printf("  %-44s %12ld %12ld\n", "spin waits of real-time threads", calm.spinWaits, stalled.spinWaits);
    const auto ran = [](const StallRun& r, std::size_t stalls) {
        return r.ended && r.stalls == stalls && r.stallWorkDone && r.ticks > 1 && r.frames > 1 && r.sound.sounding > 0 &&
               r.mainWaits == 0;
    };
    const bool bareDone = calm.bare.failure.empty() && calm.bare.frames > 0 && calm.bare.rightCodes == calm.bare.frames;
    const bool done = ran(calm, 0) && ran(stalled, stallsAsked) && bareDone;
    std::printf("  both shows played to their end with their stalls: %s\n", done ? "yes" : "NO");
    return done;
}

// The clock's targets and the picture's: a clock that keeps time is no show while the output
// stops following it.
constexpr char kTargets[] =
    "Targets (stalled length within a frame of calm, longest tick gap within two frames of calm, no real-time "
    "wait; output frames of the stalled show at least 90% of calm's, no movie picture up over three frames in "
    "either show; no more gaps in the sound than calm's, none longer than calm's longest by over two frames):";
constexpr double kFramesAgainstCalmPercent = 90;
constexpr double kMoviePictureFrames = 3;

// The sound of a stalled run against its calm one's: no gap more, none longer by over two frames.
bool soundMet(const StallRun& calm, const StallRun& stalled, double frame)
{
    return stalled.sound.count <= calm.sound.count &&
           Timeline::seconds(stalled.sound.longest) <= Timeline::seconds(calm.sound.longest) + 2 * frame;
}

// The sound's figures for a run's line against its targets.
std::string soundFigures(const StallRun& calm, const StallRun& stalled)
{
    char line[160];
    std::snprintf(line, sizeof line, "sound gaps %ld, longest %.0f ms (calm %ld, %.0f ms)", stalled.sound.count,
                  Timeline::seconds(stalled.sound.longest) * 1e3, calm.sound.count,
                  Timeline::seconds(calm.sound.longest) * 1e3);
    return line;
}

// One line of a run against the targets; answers whether it met them.
bool reportTargets(const char* show, int run, const StallRun& calm, const StallRun& stalled, double frame)
{
    const double lengthDelta = stalled.showLength - calm.showLength;
    const long waits = long(stalled.mainWaits + stalled.queueWaits) + stalled.spinWaits;
    const bool clockMet = std::abs(lengthDelta) <= frame &&
                          stalled.longestTickGap <= calm.longestTickGap + 2 * frame && waits == 0;
    const double longestPicture = std::max(calm.longestMoviePicture, stalled.longestMoviePicture);
    const bool pictureMet = framesAgainstCalm(calm, stalled) >= kFramesAgainstCalmPercent &&
                            longestPicture <= kMoviePictureFrames * frame;
    const bool heardMet = soundMet(calm, stalled, frame);
    const bool met = clockMet && pictureMet && heardMet;
    const char* missed = !clockMet ? "MISSED" : !pictureMet && !heardMet ? "MISSED (the picture and the sound)"
                                               : !pictureMet            ? "MISSED (the picture)"
                                                                        : "MISSED (the sound)";
    std::printf("  %-6s run %2d: length %+7.1f ms, longest tick gap %6.1f ms (calm %6.1f), real-time waits %ld; "
                "output frames %zu (calm %zu, %.0f%%; bare %zu), longest movie picture %.0f ms (calm %.0f); %s: %s\n",
                show, run, lengthDelta * 1e3, stalled.longestTickGap * 1e3, calm.longestTickGap * 1e3, waits,
                stalled.frames, calm.frames, framesAgainstCalm(calm, stalled), calm.bare.frames,
                stalled.longestMoviePicture * 1e3,
                calm.longestMoviePicture * 1e3, soundFigures(calm, stalled).c_str(), met ? "met" : missed);
    if (!stalled.spinners.empty())
        std::printf("%s", stalled.spinners.c_str());
    return met;
}

// `runs` pairs of one show, calm and then stalled, each pair reported, then every run against the
// targets; answers whether every run was done.
bool runCalmAndStalled(const char* show, int runs, const QVariantMap& project, const std::vector<double>& stallsAt,
                       const MainStall& stall, const QString& title, const std::string& movie)
{
    bool done = true;
    std::vector<std::pair<StallRun, StallRun>> pairs;
    const std::string calmName = std::string("calm-") + show;
    for (int run = 0; run < runs; ++run) {
        pairs.emplace_back(runCalmShow(project, calmName.c_str(), stall, movie),
                           runStallShow(project, stallsAt, show, stall));
        const QString runTitle = QStringLiteral("Run %1: %2").arg(run + 1).arg(title);
        done = reportStall(qPrintable(runTitle), pairs.back().first, pairs.back().second, stallsAt.size()) && done;
    }
    // The shows run at 25 frames a second.
    constexpr double kFrame = 0.04;
    std::printf("%s\n", kTargets);
    int met = 0;
    for (std::size_t run = 0; run < pairs.size(); ++run)
        met += reportTargets(show, int(run) + 1, pairs[run].first, pairs[run].second, kFrame);
    std::printf("  %d of %d runs met the targets\n", met, runs);
    return done;
}

// Twelve movies following on, A and B by turns, then the still: long enough for the main thread
// to be held 20 s in its middle.
QVariantMap chainProject(const EndToEndMedia& media)
{
    constexpr int kMovies = 12;
    QVariantMap project = showProject(media);
    QVariantMap still = project.value("playlistData").toMap().value("4").toMap();
    QVariantMap playlist;
    for (int i = 1; i <= kMovies; ++i)
        playlist.insert(QString::number(i), cueRecord(i, i % 2 ? media.movieA : media.movieB, 0));
    still.insert("index", qulonglong(kMovies + 1));
    still.insert("uid", QStringLiteral("endtoend-%1").arg(kMovies + 1));
    playlist.insert(QString::number(kMovies + 1), still);
    project.insert("playlistData", playlist);
    return project;
}

int runHold(int runs, int busyLoops, int holdSeconds)
{
    EndToEndMedia media;
    if (!media.make()) {
        std::fprintf(stderr, "cannot make the media\n");
        return 1;
    }
    const BusyLoops load(busyLoops);
    const int holdMs = holdSeconds * 1000;
    std::printf("%d busy loops on %u cores, main thread held %d s from 1.5 s, %d runs, running as uid %u\n",
                busyLoops, std::thread::hardware_concurrency(), holdSeconds, runs, unsigned(getuid()));
    const QString title = QStringLiteral("main thread busy %1 s from 1.5 s through twelve follow-ons:").arg(holdSeconds);
    return runCalmAndStalled("chain", runs, chainProject(media), {1.5}, busyFor(holdMs), title, media.movieA) ? 0 : 1;
}

// Whether a looping list's stalled run met the targets after the hold, and the sound's over
// the whole run.
struct LoopListMet {
    bool afterHold = false, sound = false;
};

// The cues and the picture of a looping list after a hold across a whole pass, beside the calm
// run's, and its sound over the whole run (the hold included: the audience hears it).
LoopListMet reportLoopList(int run, const StallRun& calm, const StallRun& stalled, double frame)
{
    const auto cut = [frame](const ShowSince& since) {
        return std::count_if(since.cueLengths.begin(), since.cueLengths.end(),
                             [frame](double length) { return std::abs(length - 1.0) > 2 * frame; });
    };
    std::printf("  %-44s %12s %12s\n", "the looping list, after the hold", "calm", "stalled");
    std::printf("  %-44s %12lld %12lld\n", "largest clock step (frames)", (long long)calm.afterStalls.largestStep,
                (long long)stalled.afterStalls.largestStep);
    std::printf("  %-44s %12.1f %12.1f\n", "largest clock leap beyond host time (frames)", calm.afterStalls.largestLeap,
                stalled.afterStalls.largestLeap);
    std::printf("  %-44s %12zu %12zu\n", "cues made current", calm.afterStalls.cueLengths.size(),
                stalled.afterStalls.cueLengths.size());
    std::printf("  %-44s %12.3f %12.3f\n", "shortest cue (s)", calm.afterStalls.shortestCue(),
                stalled.afterStalls.shortestCue());
    std::printf("  %-44s %12ld %12ld\n", "cues off their 1 s by over two frames", long(cut(calm.afterStalls)),
                long(cut(stalled.afterStalls)));
    std::printf("  %-44s %12.3f %12.3f\n", "longest still output picture (s)", calm.afterStalls.longestStill,
                stalled.afterStalls.longestStill);
    std::printf("  %-44s %12.3f %12.3f   (the hold included)\n", "longest still output picture, whole run (s)",
                calm.whole.longestStill, stalled.whole.longestStill);
    const bool met = stalled.afterStalls.largestLeap <= 1.5 && cut(stalled.afterStalls) == 0 &&
                     !stalled.afterStalls.cueLengths.empty() &&
                     stalled.afterStalls.longestStill <= calm.afterStalls.longestStill + 2 * frame;
    std::printf("  looplist run %2d after the hold: leap %.1f frames, %ld cues cut, still %.3f s (calm %.3f): %s\n",
                run, stalled.afterStalls.largestLeap, long(cut(stalled.afterStalls)),
                stalled.afterStalls.longestStill, calm.afterStalls.longestStill, met ? "met" : "MISSED");
    const bool heard = soundMet(calm, stalled, frame);
    std::printf("  looplist run %2d over the whole run, the hold included: %s: %s\n", run,
                soundFigures(calm, stalled).c_str(), heard ? "met" : "MISSED");
    return {met, heard};
}

int runLoopList(int runs, int busyLoops, int holdSeconds)
{
    EndToEndMedia media;
    if (!media.make()) {
        std::fprintf(stderr, "cannot make the media\n");
        return 1;
    }
    constexpr int kMovies = 20;
    const QVariantMap project = loopingListProject(media, kMovies, ListSound::Tones);
    if (project.isEmpty()) {
        std::fprintf(stderr, "cannot make the movies\n");
        return 1;
    }
    const BusyLoops load(busyLoops);
    std::printf("%d busy loops on %u cores, a looping list of %d movies of 1 s, main thread held %d s from 2 s, "
                "%d runs, the program's default overlays, running as uid %u\n",
                busyLoops, std::thread::hardware_concurrency(), kMovies, holdSeconds, runs, unsigned(getuid()));
    // A pass after the hold's end, then stopped: the list does not end.
    const double stopAfter = 2.0 + holdSeconds + kMovies * 0.6;
    const MainStall hold = busyFor(holdSeconds * 1000);
    // The show runs at 25 frames a second.
    constexpr double kFrame = 0.04;
    bool done = true;
    int met = 0, heard = 0;
    for (int run = 1; run <= runs; ++run) {
        const StallRun calm = runCalmShow(project, "calm-looplist", hold, media.movieA, stopAfter);
        const StallRun stalled = runStallShow(project, {2.0}, "looplist", hold, stopAfter);
        const QString title = QStringLiteral("Run %1: main thread busy %2 s from 2 s on a looping list of %3 s:")
                                  .arg(run)
                                  .arg(holdSeconds)
                                  .arg(kMovies);
        done = reportStall(qPrintable(title), calm, stalled, 1) && done;
        const LoopListMet runMet = reportLoopList(run, calm, stalled, kFrame);
        met += runMet.afterHold;
        heard += runMet.sound;
    }
    std::printf("Targets after the hold (the clock at most a frame and a half beyond host time between ticks, every "
                "cue 1 s within two frames, the longest still picture within two frames of calm): %d of %d runs met "
                "them\n",
                met, runs);
    std::printf("The sound's target over the whole run (no more gaps than calm's, none longer than calm's longest by "
                "over two frames): %d of %d runs met it\n",
                heard, runs);
    return done ? 0 : 1;
}

// A show's output frames, longest movie picture and dropped passes over all its runs, calm and stalled.
void reportAcrossRuns(const char* show, const std::vector<std::pair<StallRun, StallRun>>& runs)
{
    std::size_t bareLow = SIZE_MAX, bareHigh = 0;
    for (const auto& pair : runs)
        bareLow = std::min(bareLow, pair.first.bare.frames), bareHigh = std::max(bareHigh, pair.first.bare.frames);
    std::printf("  %-6s %-8s output frames %4zu .. %4zu\n", show, "bare", bareLow, bareHigh);
    for (const bool stalled : {false, true}) {
        std::size_t framesLow = SIZE_MAX, framesHigh = 0;
        double pictureLow = 1e9, pictureHigh = 0;
        std::uint64_t droppedLow = UINT64_MAX, droppedHigh = 0;
        for (const auto& pair : runs) {
            const StallRun& r = stalled ? pair.second : pair.first;
            framesLow = std::min(framesLow, r.frames), framesHigh = std::max(framesHigh, r.frames);
            pictureLow = std::min(pictureLow, r.longestMoviePicture);
            pictureHigh = std::max(pictureHigh, r.longestMoviePicture);
            droppedLow = std::min(droppedLow, r.droppedPasses), droppedHigh = std::max(droppedHigh, r.droppedPasses);
        }
        std::printf("  %-6s %-8s output frames %4zu .. %4zu, longest movie picture %6.0f .. %6.0f ms, passes dropped "
                    "%4llu .. %4llu\n",
                    show, stalled ? "stalled" : "calm", framesLow, framesHigh, pictureLow * 1e3, pictureHigh * 1e3,
                    (unsigned long long)droppedLow, (unsigned long long)droppedHigh);
    }
}

int runStall(int runs, int busyLoops, int holdMs)
{
    EndToEndMedia media;
    if (!media.make()) {
        std::fprintf(stderr, "cannot make the media\n");
        return 1;
    }
    const BusyLoops load(busyLoops);
    std::printf("%d busy loops on %u cores, main thread held %d ms, %d runs, running as uid %u\n", busyLoops,
                std::thread::hardware_concurrency(), holdMs, runs, unsigned(getuid()));
    // A dissolving into B at 1 s, B following on into the audio cue at 3 s, then the still.
    const std::vector<double> cueChanges{0.8, 2.8};
    // A movie that plays three times (loop points at 2 s and 4 s), then the still.
    const std::vector<double> loopPoints{1.8, 3.8};
    bool done = true;
    std::vector<std::pair<StallRun, StallRun>> cueRuns, loopRuns;
    for (int run = 0; run < runs; ++run) {
        cueRuns.emplace_back(runCalmShow(showProject(media), "calm", busyFor(holdMs), media.movieA),
                             runStallShow(showProject(media), cueChanges, "stalled", busyFor(holdMs)));
        loopRuns.emplace_back(runCalmShow(loopPointsProject(media), "calm-loop", busyFor(holdMs), media.movieA),
                              runStallShow(loopPointsProject(media), loopPoints, "stalled-loop", busyFor(holdMs)));
        const QString cues = QStringLiteral("Run %1: main thread busy %2 ms from 0.8 s and 2.8 s (across the dissolve's "
                                            "start and the follow-on):")
                                 .arg(run + 1)
                                 .arg(holdMs);
        const QString loops = QStringLiteral("Run %1: main thread busy %2 ms from 1.8 s and 3.8 s (across two loop "
                                             "points):")
                                  .arg(run + 1)
                                  .arg(holdMs);
        done = reportStall(qPrintable(cues), cueRuns.back().first, cueRuns.back().second, cueChanges.size()) && done;
        done = reportStall(qPrintable(loops), loopRuns.back().first, loopRuns.back().second, loopPoints.size()) && done;
    }
    // Both shows run at 25 frames a second.
    constexpr double kFrame = 0.04;
    std::printf("%s\n", kTargets);
    int met = 0;
    for (int run = 0; run < runs; ++run) {
        met += reportTargets("cues", run + 1, cueRuns[std::size_t(run)].first, cueRuns[std::size_t(run)].second, kFrame);
        met += reportTargets("loops", run + 1, loopRuns[std::size_t(run)].first, loopRuns[std::size_t(run)].second, kFrame);
    }
    std::printf("  %d of %d runs met the targets\n", met, 2 * runs);
    std::printf("Over the %d runs (lowest .. highest):\n", runs);
    reportAcrossRuns("cues", cueRuns);
    reportAcrossRuns("loops", loopRuns);
    return done ? 0 : 1;
}

int runDrop(int runs, int busyLoops)
{
    EndToEndMedia media;
    if (!media.make()) {
        std::fprintf(stderr, "cannot make the media\n");
        return 1;
    }
    // Twenty movies of their own, as an operator drags a folder onto the list.
    constexpr int kFiles = 20;
    const QTemporaryDir folder;
    QStringList dropped;
    for (int i = 0; i < kFiles; ++i) {
        dropped << folder.filePath(QStringLiteral("dropped%1.mp4").arg(i));
        if (!QFile::copy(QString::fromStdString(i % 2 ? media.movieB : media.movieA), dropped.back())) {
            std::fprintf(stderr, "cannot copy the movies to drop\n");
            return 1;
        }
    }
    const BusyLoops load(busyLoops);
    std::printf("%d busy loops on %u cores, %d files dropped on the list 0.1 s before the follow-on, %d runs, "
                "running as uid %u\n",
                busyLoops, std::thread::hardware_concurrency(), kFiles, runs, unsigned(getuid()));
    // B follows on into the audio cue at 3 s.
    const std::vector<double> dropAt{2.9};
    // The show's four cues and the twenty the drop adds once they are read.
    const std::size_t showCues = std::size_t(showPlaylist(media).size());
    const MainStall drop{[&](KavioVideoItemManager& controller) { controller.createItemsWithPathes(dropped); }, 10.0,
                         [&](KavioVideoItemManager& controller) {
                             return controller.items()->size() == showCues + kFiles;
                         }};
    const QString title = QStringLiteral("%1 files dropped at 2.9 s, before B's follow-on:").arg(kFiles);
    return runCalmAndStalled("drop", runs, showProject(media), dropAt, drop, title, media.movieA) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "go";
    if (mode == "go")
        return runGo(argc > 2 ? std::atoi(argv[2]) : 100, argc > 3 ? std::atoi(argv[3]) : 0);
    if (mode == "soak")
        return runSoak(argc > 2 ? std::atoi(argv[2]) : 600, argc > 3 ? std::atoi(argv[3]) : 0);
    if (mode == "stall")
        return runStall(argc > 2 ? std::atoi(argv[2]) : 1, argc > 3 ? std::atoi(argv[3]) : 0,
                        argc > 4 ? std::atoi(argv[4]) : 500);
    if (mode == "hold")
        return runHold(argc > 2 ? std::atoi(argv[2]) : 1, argc > 3 ? std::atoi(argv[3]) : 0,
                       argc > 4 ? std::atoi(argv[4]) : 20);
    if (mode == "looplist")
        return runLoopList(argc > 2 ? std::atoi(argv[2]) : 1, argc > 3 ? std::atoi(argv[3]) : 0,
                           argc > 4 ? std::atoi(argv[4]) : 20);
    if (mode == "drop")
        return runDrop(argc > 2 ? std::atoi(argv[2]) : 1, argc > 3 ? std::atoi(argv[3]) : 0);
    std::fprintf(stderr, "usage: endtoend_bench go [GOs] [busy loops] | soak [seconds] [busy loops] | stall [runs] [busy loops] [hold ms] | "
                         "hold [runs] [busy loops] [hold s] | looplist [runs] [busy loops] [hold s] | drop [runs] [busy loops]\n");
    return 2;
}
