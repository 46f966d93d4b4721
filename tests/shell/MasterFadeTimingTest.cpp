// The master fade keeps its length in wall-clock time however many frames render: the whole
// program under the test's X server, its render passes held to 5 a second (as a loaded machine
// renders them while the display still ticks at its refresh) or left at the display's 60, the
// Fade button clicked and Panic pressed in the real main window. Read back: the pass that ended
// the fade, the fader, and for the panic the clock's stop.

#include "MovieShow.h"

#include "../support/TimingChecks.h"
#include "Clock/QVTClock.h"
#include "Interfaces/KavioPopUpButtonInterface.h"
#include "Rendering/KavioRenderClock.h"
#include "Views/KavioSlider.h"

#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr double kFadeSeconds = 1.0;

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// In front of the program's render step: lets at most `rate` passes a second through (every
// tick of the display at 0), and notes when each began and whether a master fade still ran after
// it. Sized in advance: the render thread allocates nothing.
class PacedPasses : public KavioRenderClockDelegate {
public:
    struct Pass {
        std::int64_t startNs = 0;
        bool fading = false;
    };

    PacedPasses(std::shared_ptr<KavioRenderClockDelegate> inner, std::shared_ptr<KavioVideoItemManager> controller,
                double rate)
        : inner_(std::move(inner)), controller_(std::move(controller)),
          periodNs_(rate > 0 ? std::int64_t(1e9 / rate) : 0), passes_(20000)
    {
    }

    bool renderIfCanAtTime(double time) override
    {
        const std::int64_t now = monotonicNs();
        // The display's ticks jitter: one a little early for its slot still takes it.
        constexpr std::int64_t kEarlyNs = 4'000'000;
        if (periodNs_ > 0 && now < dueNs_ - kEarlyNs)
            return false;
        dueNs_ = now - dueNs_ < periodNs_ ? dueNs_ + periodNs_ : now + periodNs_;
        const bool rendered = inner_->renderIfCanAtTime(time);
        const std::size_t n = count_.load(std::memory_order_relaxed);
        if (n < passes_.size()) {
            passes_[n] = {now, controller_->shouldFadeOut() || controller_->shouldFadeIn()};
            count_.store(n + 1, std::memory_order_release);
        }
        return rendered;
    }

    std::vector<Pass> passes() const
    {
        return {passes_.begin(), passes_.begin() + long(count_.load(std::memory_order_acquire))};
    }

private:
    std::shared_ptr<KavioRenderClockDelegate> inner_;
    std::shared_ptr<KavioVideoItemManager> controller_;
    std::int64_t periodNs_;
    std::int64_t dueNs_ = 0;  // render thread
    std::vector<Pass> passes_;
    std::atomic<std::size_t> count_{0};
};

// Puts the pacer in front of the render clock's delegate for its life.
class PacedRendering {
public:
    PacedRendering(MovieShow& show, double rate) : clock_(show.controller->renderClock())
    {
        EXPECT_TRUE(clock_);
        if (!clock_)
            return;
        original_ = clock_->delegate();
        EXPECT_TRUE(original_);
        if (!original_)
            return;
        pacer_ = std::make_shared<PacedPasses>(original_, show.controller, rate);
        clock_->setDelegate(pacer_);
    }
    ~PacedRendering()
    {
        if (!pacer_)
            return;
        clock_->setDelegate(original_);
        // The pacer may be in its step: the step after the next one no longer reaches it.
        std::atomic<int> passes{0};
        clock_->addCompletedHandlerForCurrentRenderPass([&passes] { ++passes; });
        DispatchQueue::runMainUntil([&passes] { return passes.load() > 0; }, 10);
    }
    std::vector<PacedPasses::Pass> passes() const { return pacer_ ? pacer_->passes() : std::vector<PacedPasses::Pass>(); }

private:
    std::shared_ptr<KavioRenderClock> clock_;
    std::shared_ptr<KavioRenderClockDelegate> original_;
    std::shared_ptr<PacedPasses> pacer_;
};

enum class Press { FadeButton, Panic };

struct Row {
    const char* name;
    Press press;
    double rate;  // passes a second; 0: the display's own
};

const Row kRows[] = {
    {"FadeButtonAt5", Press::FadeButton, 5},
    {"FadeButtonAt60", Press::FadeButton, 0},
    {"PanicAt5", Press::Panic, 5},
    {"PanicAt60", Press::Panic, 0},
};

class MasterFadeTiming : public ::testing::TestWithParam<Row> {};

TEST_P(MasterFadeTiming, EndsAtItsLengthWhateverTheRenderRate)
{
    const Row& row = GetParam();
    MovieShow show([](const QString& folder) { return makeStills(folder, 1); }, 30.0);
    KavioWindow& window = show.program.ui->window();
    auto* fadeButton = window.findChild<KavioButton*>(QStringLiteral("masterButton"));
    auto* fader = window.findChild<KavioSlider*>(QStringLiteral("masterSlider"));
    ASSERT_TRUE(fadeButton && fader);
    chooseItemWithTitle(show.controller->outlets().defaultFadeDurationPopup, QStringLiteral("1"));
    ASSERT_EQ(fader->floatValue(), 1.0f);
    const auto clock = show.controller->masterClock();
    if (row.press == Press::Panic) {
        show.click(show.program.app().outlets().playButton);
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return show.controller->isPlaying() && clock->isRunning(); }, 30));
    }

    PacedRendering paced(show, row.rate);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // A few passes at the rate first, so the press meets the pacing under way.
    QTest::qWait(500);

    const std::int64_t pressedNs = monotonicNs();
    if (row.press == Press::FadeButton)
        QTest::mouseClick(fadeButton, Qt::LeftButton);
    else
        QTest::keyClick(window.windowHandle(), Qt::Key_Period, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(show.controller->shouldFadeOut()) << "the press started no fade";
    // The fade begins somewhere in the press's handling: a pass may start after the press yet
    // before that. The passes counted start once the press was handled.
    const std::int64_t handledNs = monotonicNs();

    // What the main thread sees, as it sees it.
    std::int64_t faderDownNs = 0, stoppedNs = 0;
    float faderAtStop = -1.0f;
    const bool settled = DispatchQueue::runMainUntil(
        [&] {
            const std::int64_t now = monotonicNs();
            if (!faderDownNs && fader->floatValue() <= 0.0f)
                faderDownNs = now;
            if (row.press == Press::Panic && !stoppedNs && !clock->isRunning()) {
                stoppedNs = now;
                faderAtStop = fader->floatValue();
            }
            return faderDownNs && (row.press != Press::Panic || stoppedNs);
        },
        kFadeSeconds + 4.0);
    const auto seconds = [pressedNs](std::int64_t ns) { return double(ns - pressedNs) * 1e-9; };
    EXPECT_TRUE(settled) << "after " << kFadeSeconds + 4.0 << " s the fader reads " << fader->floatValue()
                         << (row.press == Press::Panic && clock->isRunning() ? " and the show plays on" : "");

    // The passes from the press on: the fade ends with the first one after which none runs.
    std::vector<PacedPasses::Pass> passes;
    const auto notFading = [](const PacedPasses::Pass& p) { return !p.fading; };
    DispatchQueue::runMainUntil(
        [&] {
            passes = paced.passes();
            passes.erase(passes.begin(), std::find_if(passes.begin(), passes.end(),
                                                      [&](const auto& p) { return p.startNs >= handledNs; }));
            return std::any_of(passes.begin(), passes.end(), notFading);
        },
        2.0);
    const auto end = std::find_if(passes.begin(), passes.end(), notFading);
    ASSERT_NE(end, passes.end()) << "no pass ended the fade";
    const double ended = seconds(end->startNs);
    // The frame of the rate the passes came at, and by how much they came later than that (a
    // loaded machine holds the render thread back now and then): the first after the press, and
    // each one after the one before.
    const double frame = 1.0 / (row.rate > 0 ? row.rate : 60.0);
    // Only a first pass that comes the fade's length after the press (a loaded machine's) ends it.
    if (end == passes.begin())
        ASSERT_GE(ended, kFadeSeconds - frame) << "the first pass after the press found no fade";
    const double rendered = end == passes.begin() ? 0.0 : double(end - passes.begin()) / seconds(end[-1].startNs);
    double late = std::max(0.0, seconds(passes.front().startNs) - frame);
    for (auto p = passes.begin() + 1; p <= end; ++p)
        late = std::max(late, double(p->startNs - p[-1].startNs) * 1e-9 - frame);
    std::printf("%s: %.1f passes a second, fade of %.1f s ended by the pass at %.3f s (passes late by up to "
                "%.3f s), fader at 0 seen at %.3f s, show stopped at %.3f s\n",
                row.name, rendered, kFadeSeconds, ended, late, faderDownNs ? seconds(faderDownNs) : -1.0,
                stoppedNs ? seconds(stoppedNs) : -1.0);

    EXPECT_EQ(fader->floatValue(), 0.0f);
    EXPECT_GE(ended, kFadeSeconds - frame) << "the fade ended early";
    if (timingChecked("the fade's end within a frame of its length"))
        EXPECT_LE(ended, kFadeSeconds + frame + late) << "the fade ran past its length";
    if (row.press == Press::Panic) {
        EXPECT_EQ(faderAtStop, 0.0f) << "the show stopped before it was silent";
        EXPECT_FALSE(show.controller->isPlaying());
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, MasterFadeTiming, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
