#pragma once
// The program run in this process as an operator meets it: its main interface on the suite's
// own X server, its video output full screen on the main display, its sound through the test
// PulseAudio server's "stereo" sink (the system default there), OSC on. The test writes the
// project file through the archive, sends commands over UDP to 127.0.0.1, and reads what the
// output window shows at every frame and what the sink plays.
//
// The show of the run: movie A (bar code 0..49, 440 Hz) dissolving for 1 s into movie B (bar
// code 100..149, 880 Hz), which follows on into the sample-counter audio cue, then a still held
// for 2 s; the playlist does not loop. Each picture is 320x240 with its bar code in the top rows
// (MediaFixtures).

#include "../shell/ShellTestSupport.h"
#include "../audio/PulseRecorder.h"
#include "../support/TimingChecks.h"

#include <QImage>
#include <QString>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class KavioRenderClockDelegate;
class KavioVideoItem;
class KavioVideoItemManager;

// The media of the show, made on first use.
struct EndToEndMedia {
    std::string movieA, movieB, counter, still;
    // True when every file was made (the calling test failed otherwise).
    bool make();
};

// A cue's record as a saved project holds it: its file, kind and place, uid "endtoend-<index>",
// full opacity and volume, collapsed.
QVariantMap cueRecord(int index, const std::string& path, int mediaType);
// The four cue records of the show.
QVariantMap showPlaylist(const EndToEndMedia& media);
// The whole project file's root: the playlist, OSC on, no loop, outputs at 1920 x 1080.
QVariantMap showProject(const EndToEndMedia& media);
// The show as a looping list of A, B and the still (which no longer stops at its end), without
// the counter's audio cue: a show that plays for as long as a measure likes.
QVariantMap loopingShowProject(const EndToEndMedia& media);
// Movie A without its dissolve, played three times (loop points at 2 s and 4 s), then the still.
QVariantMap loopPointsProject(const EndToEndMedia& media);
// A looping list of `movies` movies of 1 s following on, the first second of A and of B by turns
// (bar codes 0..24 and 100..124; without sound, or with A's and B's tones in PCM, which have no
// codec's priming or padding, so a silence between the list's first sound and its last is a
// gap): the list comes round every `movies` seconds. An empty map when the movies could not be
// made (the calling test failed then).
enum class ListSound { None, Tones };
QVariantMap loopingListProject(const EndToEndMedia& media, int movies, ListSound sound = ListSound::None);

// What the output window showed at one frame of the render clock.
struct ShownFrame {
    std::int64_t hostNs = 0;           // CLOCK_MONOTONIC at the start of the render step
    std::array<float, 8> bits{};       // brightness 0..1 of each bar-code bit
    std::array<float, 3> body{};       // mean red, green, blue 0..1 across the picture's row 30
    // The frame number the bar code shows, or -1 when some bit lies between dark and bright
    // (a dissolve, or no bar code at all).
    int code() const;
    bool isBlack() const;
};

// How far a movie's pictures strayed from the clock's pace of 25 frames a second, in frames:
// the spread of (frame shown - 25 x time) over the frames showing the bar codes first ..
// first + 49 cleanly, from the movie's first move to its last frame. `frameZeroNs` gets when
// the movie's frame 0 was due by those frames (CLOCK_MONOTONIC).
double paceSpread(const std::vector<ShownFrame>& frames, int first, std::int64_t* frameZeroNs = nullptr);
// The most a movie that keeps the pace spreads: the frame shown is a whole one (up to one frame),
// the step shows the clock's time as of its last tick (up to one more), and on a loaded machine
// the steps and ticks start late besides. A movie that stalls or runs ahead goes past it.
constexpr double kPaceSpreadFrames = 3.0;

// Every frame the output shows, read back from the output window's drawable right after the
// render step that presented it: the bar-code row and the picture row below it as the
// projection put them on the screen. Installs itself as the render clock's delegate, in front
// of the program's own; the frames are kept in a buffer sized in advance (the rendering thread
// never allocates), owned with the tap, so reads the GPU completes after the recorder went land
// in memory that still exists.
class OutputRecorder {
public:
    // Five minutes at 60 frames a second: the remote commands' table runs nearly three. A longer
    // run (the random command sequences' bench mode) writes over its oldest frames.
    explicit OutputRecorder(ShellTestProgram& program, std::size_t capacity = 60 * 300);
    ~OutputRecorder();
    // Frames recorded so far (any thread; the entries up to count() are complete).
    std::size_t count() const;
    // Frame `index` of count(), while it is among the last `capacity`.
    const ShownFrame& at(std::size_t index) const;
    // The frames held, oldest first: every one recorded until the buffer is written over.
    std::vector<ShownFrame> frames() const;
    // Asks for a pass (a stopped show at rest renders none) and waits for the frame it records;
    // false when none came within `seconds`.
    bool recordAnotherFrame(double seconds = 30.0);
    // The output's current picture, whole (a null image before the first frame).
    QImage snapshot() const;
    // Writes the output's current picture as a PNG (for a look at a failure or the report).
    void saveSnapshot(const QString& path);

private:
    class Tap;
    ShellTestProgram& program_;
    std::shared_ptr<Tap> tap_;
    std::shared_ptr<KavioRenderClockDelegate> original_;
};

// Datagrams to the program's OSC input on 127.0.0.1 (or another UDP port there).
class OSCSender {
public:
    explicit OSCSender(std::uint16_t port = 51000);
    ~OSCSender();
    void send(const std::vector<char>& datagram);
    void send(const std::string& address);                 // no argument
    void send(const std::string& address, float value);    // one float

private:
    int socket_ = -1;
    std::uint16_t port_;
};

// The program's own defaults where the parts of it that read the process-wide settings store
// look for them (the preview's overlay switches, the overlay's place and fonts, the cue rows'
// running time): the program run as the operator runs it registers its defaults in that store,
// while the harness gives each run a store of its own. copy() copies each key the run's store
// holds and the process-wide one lacks; those keys are taken out again on destruction.
class ProgramDefaultsInStandardStore {
public:
    explicit ProgramDefaultsInStandardStore(const UserDefaults& program) : program_(program) {}
    ~ProgramDefaultsInStandardStore();
    ProgramDefaultsInStandardStore(const ProgramDefaultsInStandardStore&) = delete;
    ProgramDefaultsInStandardStore& operator=(const ProgramDefaultsInStandardStore&) = delete;
    void copy();

private:
    const UserDefaults& program_;
    QStringList copied_;
};

// One launch of the program on the show, with the outputs on and the sound recorded, on the
// program's own defaults (the preview's overlays on).
class EndToEndRun {
public:
    // Skips the calling test when the PulseAudio test server cannot run (reason()).
    EndToEndRun();
    ~EndToEndRun();
    bool available() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }

    // Launches the program on `project` (already written) and waits until it is loaded, its
    // cues ready or missing, its outputs on and rendering, and OSC listening.
    void launch(const QString& project);
    // Every cue of the show is ready or known missing.
    bool everyCueSettled();
    // Writes the show as "Show.kavio2" in the test's folder and launches on it; answers its path.
    QString launchShow();
    // Starts recording the sink, sends GO and waits until the show plays; answers the output
    // frames counted before GO (check HasFatalFailure()).
    std::size_t go();
    // Ends the program as a quit does (the questions answered before), and drops it.
    void terminate();
    AppDelegate& app() { return program_->app(); }
    ShellTestProgram& program() { return *program_; }
    KavioVideoItemManager& controller();
    // The cue at `index` (1-based) of the list.
    std::shared_ptr<KavioVideoItem> cue(int index);

    ShellTestEnvironment env;
    EndToEndMedia media;
    std::unique_ptr<ShellTestProgram> program_;
    std::unique_ptr<ProgramDefaultsInStandardStore> standardDefaults;
    std::unique_ptr<OutputRecorder> output;
    std::unique_ptr<PulseRecorder> sound;
    OSCSender osc;

private:
    std::string reason_;
};

// Launches the standard show in the test's `run`, skipping the test where the sound server cannot
// run and ending it on a fatal failure while launching.
#define KAVIO_LAUNCH_SHOW_OR_SKIP(run)   \
    if (!(run).available())             \
        GTEST_SKIP() << (run).reason(); \
    (run).launchShow();                 \
    if (HasFatalFailure())              \
        return

// The records of the program's cues by uid, as it would save them.
std::map<QString, QVariantMap> cueRecords(KavioVideoItemManager& controller);

// An OSC string: its bytes, a zero and zeros to a multiple of four.
void putOSCString(std::vector<char>& datagram, const std::string& text);

// Runs the main queue until `condition` holds or `seconds` pass; answers the condition.
bool waitFor(const std::function<bool()>& condition, double seconds = 30.0);

// This process's resident memory, in megabytes.
long residentMegabytes();

// The test's stand-in for an operator's heavy action (a large project opened, a save, an edit):
// keeps the calling main thread busy computing for `milliseconds`, taking no events meanwhile.
void keepMainThreadBusy(int milliseconds);

// Every tick of the master clock ("CLOCK_TIME_CHANGED"), as the clock thread posted it: the host
// time of the post, the timecode it carried and the cue current once the tick was handled. Kept in a buffer sized in advance (the clock thread
// never allocates); observes from construction to destruction.
class ClockTickRecorder {
public:
    explicit ClockTickRecorder(KavioVideoItemManager& controller, std::size_t capacity = 25 * 120);
    ~ClockTickRecorder();
    struct Tick {
        std::int64_t hostNs = 0;  // CLOCK_MONOTONIC
        QString smpte;
        std::uint64_t cue = 0;  // the current cue's index (1-based), 0 without one
    };
    std::vector<Tick> ticks() const;
    // The tick's timecode as a frame count on the clock's line.
    std::int64_t frameOf(const Tick& tick) const;

private:
    KavioVideoItemManager& controller_;
    std::shared_ptr<class QVTClock> clock_;
    std::uint64_t token_ = 0;
    std::vector<Tick> ticks_;
    std::atomic<std::size_t> count_{0};
};

// How a show ran from a host time on (CLOCK_MONOTONIC ns), by its ticks and its output's frames.
struct ShowSince {
    std::int64_t largestStep = 0;    // frames forward between two ticks (a loop's restart steps back)
    QString largestStepAt;           // the timecode of the tick after it
    // The most frames the clock went forward between two ticks beyond the host time between
    // them (at 25 a second): a clock thread held up by the machine steps as far as it was held
    // up, a cue list that moves the clock on steps further.
    double largestLeap = 0;
    QString largestLeapAt;
    std::vector<double> cueLengths;  // seconds each cue made current since then stayed current
    // The longest the output showed one picture (one bar code, or none), in seconds, from the
    // first of those cues' start to the last tick, and that picture's code.
    double longestStill = 0;
    int stillCode = -1;
    double shortestCue() const;
    // The figures on one line.
    std::string describe() const;
};
ShowSince showSince(const ClockTickRecorder& recorder, const std::vector<ShownFrame>& frames, std::int64_t fromNs);
