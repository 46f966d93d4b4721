// A stop behind a backlog of jumps: from the stop's arrival on the transport's ordered path, behind
// N GOs queued at once (N = 1, 40, 1000), to the show standing stopped on the cue the last GO
// named, beside a stop with no backlog in the same run. The master clock runs its own thread on
// the host's time; the render pass is driven by a render clock at 60 frames a second on the GPU,
// as an output's would; the cues are movies whose picture the pass takes.
//
// Usage: go_backlog_bench [samples] (default 10 of each backlog).

#include "GoBenchSupport.h"

#include <QGuiApplication>

namespace {

using GoBench::Clock;
using GoBench::waitFor;

constexpr int kFramesPerCue = 250;

// A ten-second Hap movie cue without media.
class BacklogBenchCue : public GoBench::FixedFramesCue {
public:
    BacklogBenchCue(std::shared_ptr<QVTClock> clock, int number) : FixedFramesCue(std::move(clock), number, kFramesPerCue)
    {
        setMediaType(KavioMediaTypeMovie);
        setIsHAP(true);
    }
    std::shared_ptr<GpuTexture> hapTexture() override { return nullptr; }
};

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    GoBench::Environment run;

    auto app = std::make_shared<KavioPlayingBenchDelegate>();
    std::vector<std::shared_ptr<BacklogBenchCue>> cues;
    auto controller = GoBench::show<BacklogBenchCue>(
        run.defaults, nullptr, app, 3,
        [](const std::shared_ptr<QVTClock>& clock, int number) { return std::make_shared<BacklogBenchCue>(clock, number); },
        cues);
    controller->setMetalManager(run.gpu);
    controller->handleEndOfTemporaryPlaybackStopWithCompletedHandler({});
    controller->masterClock()->runClockRenderer();
    DispatchQueue::drainMain();
    auto loop = std::make_shared<GoBench::RenderLoop>(run.gpu, *controller);
    loop->start(60);

    const auto stopped = [&] { return !controller->isPlaying() && GoBench::isSettled(*controller); };
    std::vector<std::pair<int, std::vector<double>>> rows;
    for (const int backlog : {0, 1, 40, 1000}) {
        std::vector<double> times;
        for (int i = 0; i < samples; ++i) {
            GoBench::setPlaying(*app, *controller, true);
            // GO after GO, each to the cue after the one before: the last names the cue to stop on.
            const std::size_t first = std::size_t(std::find(cues.begin(), cues.end(), controller->currentItem()) - cues.begin());
            std::shared_ptr<KavioVideoItem> last = controller->currentItem();
            for (int j = 1; j <= backlog; ++j) {
                last = cues[(first + std::size_t(j)) % cues.size()];
                controller->performJumpToItem([cue = last] { return cue; }, true);
            }
            const auto start = Clock::now();
            controller->performTransportPlayState(false, [&] { app->performTogglePlayWithCompletedHandler({}); });
            check(waitFor(stopped), "the stop took effect");
            times.push_back(GoBench::msSince(start));
            check(controller->currentItem() == last, "the show stands on the cue the last GO named");
        }
        rows.emplace_back(backlog, std::move(times));
    }
    const double period = loop->measuredPeriod();
    loop->stop();
    controller->setCurrentItem(nullptr);
    DispatchQueue::drainMain();

    char title[96];
    std::snprintf(title, sizeof title, "stop behind N GOs, output 60 fps (%.2f ms)", period);
    GoBench::reportHeader(title);
    for (const auto& [backlog, times] : rows) {
        char name[64];
        std::snprintf(name, sizeof name, backlog ? "stop behind %d GOs" : "reference: stop, no backlog", backlog);
        GoBench::report(name, times, period);
        const double worst = *std::max_element(times.begin(), times.end());
        std::printf("%-46s %s (worst %.0f ms, target 1000 ms)\n", "", worst <= 1000.0 ? "within" : "OVER", worst);
    }
    return 0;
}
