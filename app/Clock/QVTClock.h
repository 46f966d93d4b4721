#pragma once
// The show's master clock: the show time in seconds on the single timecode line, advanced by a
// real-time thread of its own, with the SMPTE arithmetic (HH:MM:SS:FF at 24, 25 or 30 frames a
// second) that the whole program uses.
//
// Ownership: the cue list controller creates the one clock (initClock) and owns it; the clock owns
// its private notification centre and its thread. Every notification below is posted on that
// centre with the clock as object and delivered synchronously on the posting thread, so an
// observer of "CLOCK_TIME_CHANGED" runs on the clock thread while the clock runs on its own.
//
// Threads: every operation may be called from any thread unless it says otherwise. Stop and
// restart requests are completed by the clock thread at the end of its current cycle; their
// completions, "QVTCLOCK_STOPPED" and the network stop run there.
//
// Slaving: the clock can follow MIDI time code, MMC and MSC from chosen MIDI sources (through the
// MIDI manager's notifications, handled on the MIDI input thread), LTC decoded from audio blocks
// (on the audio input's thread) and the network link's packets (on the link's thread). Every
// input ends in the transport operations below; times read from timecode reach the clock through
// handleNewTimeInSlaveMode, on the main thread. Work that must follow a stop (a locate, a jump, a
// rewind) runs in that stop's completion, on the clock thread.
//
// The clock thread never waits for the main thread and never sleeps but to its cycle deadline:
// the show must keep time while the interface is busy (a project opening, a save, an edit). What
// runs on it (the tick's observers, stop completions, performOnClockThread messages) starts
// players, switches loop players and rewinds cues itself, with the tick's host time, and posts
// interface work to the main queue asynchronously; it never calls DispatchQueue::main().sync,
// nor sync onto any other queue, whose tasks may wait in turn (the thread is marked real-time,
// so such a call is logged as an error and fails the tests), and never destroys an object whose destructor joins threads (see RealTimeThread.h).

#include "Remote/KavioNMCManager.h"
#include "InlineFunction.h"
#include "NotificationCenter.h"
#include "Support/KavioSnapshotCell.h"

#include <QString>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

class QVTMIDIManager;
class QVTMIDINode;
typedef struct LTCDecoder LTCDecoder;
class QVTAudioInput;

// The show's frame rate, as the rate codes of MIDI time code. Frames are never dropped: the
// drop-frame code counts 30 whole frames a second like code 3; any other code counts as 30 too.
enum QVTClockSMPTEFormat : int32_t {
    QVTClockSMPTEFormat24 = 0,
    QVTClockSMPTEFormat25 = 1,
    QVTClockSMPTEFormat30DropFrame = 2,
    QVTClockSMPTEFormat30 = 3,
};

// Notification names on the clock's centre; each user-info dictionary (where there is one) has a
// single entry whose key is the notification's name.
namespace QVTClockNotification {
// Value: the clock time as SMPTE. Posted once per frame by the running internal clock.
inline constexpr char TimeChanged[] = "CLOCK_TIME_CHANGED";
inline constexpr char Started[] = "QVTCLOCK_STARTED";  // value: the name itself
inline constexpr char Stopped[] = "QVTCLOCK_STOPPED";  // value: the name itself
inline constexpr char Rewinded[] = "QVTCLOCK_REWINDED";  // value: the name itself
// Value: the clock time as SMPTE after a locate, a slave start or a clamp to the maximum.
inline constexpr char ExtStartTimeSet[] = "QVTCLOCK_EXT_START_TIME_SET";
inline constexpr char MTCFramerateChanged[] = "QVTCLOCK_MTC_FRAMERATE_CHANGED";  // value: the name
inline constexpr char SlaveStateChanged[] = "QVTCLOCK_SLAVE_STATE_CHANGED";  // no user info
inline constexpr char JumpToItem[] = "jumpToItem";  // value: the 0-based cue index

// The network link's backup commands, posted as received for the cue list controller to carry
// out. "cue" is the packet's cue byte, "time" its time as "HH:MM:SS:FF", "seconds" its seconds
// byte; every number is an int.
inline constexpr char SeekNMCCommand[] = "KavioSeekNMCCommand";  // value: [cue, time]
inline constexpr char RewindNMCCommand[] = "KavioRewindNMCCommand";  // value: cue
inline constexpr char GotoNMCCommand[] = "KavioGotoNMCCommand";  // value: [cue, seconds]
inline constexpr char JumpNMCCommand[] = "KavioJumpNMCCommand";  // value: cue
inline constexpr char JumpAndPlayNMCCommand[] = "KavioJumpAndPlayNMCCommand";  // value: cue
inline constexpr char StopNMCCommand[] = "KavioStopNMCCommand";  // value: [cue, time]
inline constexpr char PlayNMCCommand[] = "KavioPlayNMCCommand";  // value: [cue, time]
inline constexpr char PanicNMCCommand[] = "KavioPanicNMCCommand";  // value: cue
}  // namespace QVTClockNotification

// Where the clock reads the host's monotonic time and waits for its deadlines. The host source
// is CLOCK_MONOTONIC with absolute-deadline sleeps; tests give the clock a source of their own so
// that cycles run without sleeping.
class QVTClockTimeSource {
public:
    virtual ~QVTClockTimeSource() = default;
    // Monotonic nanoseconds. Any thread.
    virtual uint64_t monotonicNanoseconds() = 0;
    // Returns once the monotonic time has reached the deadline (at once when it has passed).
    // Called by the clock thread only.
    virtual void sleepUntil(uint64_t deadlineNanoseconds) = 0;

    static std::shared_ptr<QVTClockTimeSource> host();
};

// An MMC or MSC command as it takes its turn on the clock's command path: a GO on the cue it
// names (MSC GO with a cue number, MMC play with a device ID naming a cue), a play (MSC GO naming
// none, MSC RESUME, MMC play naming none), a stop (MSC STOP, MMC stop), or an action of its own
// (locate, rewind, reset). `apply` is the clock's own handling, run in the command's turn: a
// GO's when no cue of the list is `cue` or the clock follows timecode (it logs or ignores it).
struct QVTMachineCommand {
    enum class Turn { Action, Play, Stop, Go };
    Turn turn = Turn::Action;
    qlonglong cue = -1;  // a GO's: the 0-based index of the cue it names
    std::function<void()> apply;
};

class QVTClock : public std::enable_shared_from_this<QVTClock> {
public:
    using Callback = std::function<void()>;

    // Cycles of the clock thread: 600 a second, each ending at an absolute deadline.
    static constexpr uint64_t kCyclePeriodNanoseconds = 1'666'666;
    // The cycle of a stopped clock that follows no timecode, on the host's time: nothing moves,
    // so it waits this long, woken at once by a start, a message for the clock thread, a switch
    // to following timecode or the clock's end.
    static constexpr uint64_t kIdleCyclePeriodNanoseconds = 100'000'000;
    // freeWheelFrames value meaning "never give up the lock": the clock jam-syncs instead.
    static constexpr int32_t kEndlessFreeWheel = 2147483647;

    // A stopped internal clock at 0 s and 30 frames a second, 10 free-wheel frames, no offset,
    // maximum "00:00:00:00", no delay. Without a time source the host's monotonic clock is used.
    static std::shared_ptr<QVTClock> initClock(std::shared_ptr<QVTClockTimeSource> timeSource = nullptr);
    // Ends the clock thread (endClockRenderer) and drops the notification centre. Pending
    // completions never run.
    ~QVTClock();
    QVTClock(const QVTClock&) = delete;
    QVTClock& operator=(const QVTClock&) = delete;

    // --- The clock thread -------------------------------------------------------------------

    // Starts the clock thread, named "com.dalvek.kavio-clockrenderer" (the kernel keeps its first
    // 15 characters). It asks for real-time priority (RealTimePriority.h: SCHED_FIFO, else
    // through RealtimeKit); refused both ways, it runs at normal priority, and the process logs
    // one warning. Later calls do nothing, after endClockRenderer too: there is one thread per
    // clock. Main thread.
    void runClockRenderer();
    // Ends the clock thread, waiting for the cycle in progress (its tick, its posts, a stop's
    // completion or a message): once it returns nothing of the clock runs on that thread. Called
    // on the clock thread itself (from a completion or a message) it cannot wait: the thread ends
    // as that returns, touching the clock no more. The quit calls it before the clock's owners
    // let it go, so that no tick reaches them while they go. The clock stays usable as one
    // whose thread never ran: its time stands, messages run at once on the sending thread; the
    // messages still queued and a stop's completion that was pending never run. Nothing happens
    // without a thread. Main thread (or the clock thread, as said).
    void endClockRenderer();

    // One cycle of the clock thread at host time `now` (monotonic nanoseconds): a running
    // internal clock adds the step since the last cycle to the clock time (the step rounded to
    // single precision) and posts "CLOCK_TIME_CHANGED" when its SMPTE string changed; a clock
    // following timecode free-wheels, drops a lost lock or jam-syncs. Then it waits through the
    // time source until now + kCyclePeriodNanoseconds (a stopped clock at rest: up to
    // kIdleCyclePeriodNanoseconds, see there) and completes a requested stop, running its
    // completion on this thread. Called by the clock thread; tests call it with their own time
    // source instead of starting the thread. Never call it while the thread runs.
    void runCycle(uint64_t now);

    // --- Transport ----------------------------------------------------------------------------

    // Starts the clock from its current time, cancelling a stop that is pending (its completion
    // never runs). Sends the network play, posts "QVTCLOCK_STARTED" and, on the internal clock,
    // "CLOCK_TIME_CHANGED" on the calling thread. Starting a running clock repeats all of this.
    void startClock();
    // A start decided on one thread may be carried out after a stop taken on another (a locate's
    // landing restarts the show as the operator stops it). Such a start carries the ticket read
    // when it was asked for and is dropped when starts were cancelled since: its check and the
    // cancellation's look at the clock both hold the state guard, so one of them sees the other.
    std::uint64_t startTicket() const { return startCancels_.load(); }
    void startClock(std::uint64_t ticket);
    // Cancels every start asked for so far (the stop that follows is the last word); answers
    // whether the clock runs, started before the cancellation. Not on a real-time thread.
    bool cancelPendingStarts();
    // Requests a stop. A running clock stops at the end of the current cycle; then, on the clock
    // thread, the network stop is sent, "QVTCLOCK_STOPPED" is posted and the handler runs. With a
    // stop already pending, or on a stopped clock, the handler runs at once on the calling thread
    // and nothing else happens. The handler may be empty.
    void stopClockWithCompletedHandler(Callback handler);
    // On a running clock with no stop pending: at the end of the current cycle the clock thread
    // moves the clock to `seconds` (no offset; the network locate is sent), lets it run on in the
    // same cycle and runs the handler. No started or stopped notification, no network stop or play.
    // Otherwise only logs: the handler is not called.
    void restartClockFromTimeWithoutNotifyingManager(double seconds, Callback handler);
    // Runs `message` on the clock thread at the end of its current cycle, after the messages
    // sent before it; at once on the calling thread when the clock thread is not running. Any
    // thread. The way other threads hand work back to the clock without anyone waiting; from a
    // real-time thread (the render thread's end of a pass) without allocating.
    using Message = InlineFunction<void(), 112>;
    void performOnClockThread(Message message);
    // The path MMC and MSC commands take once received: the cue list controller's ordered path
    // of transport commands, so they apply in arrival order with every other surface's, their
    // GOs, plays and stops folding with the others' as those do. Unset: at once on the receiving
    // thread. Any thread.
    using CommandPath = std::function<void(QVTMachineCommand command)>;
    void setCommandPath(CommandPath path);
    // Stores the handler as the pending completion of the next stop, replacing an earlier one.
    void addStopCompletedHandler(Callback handler);
    // Runs the pending completion, if any, on the calling thread and clears it.
    void doStopCompletedHandlerIfNeeded();

    // Sets the clock time (plus clockOffset when asked) and sends the network locate; a running
    // clock runs on from there. Posts nothing.
    void setClockStartTime(double seconds, bool useOffset);
    void setClockStartTime(double seconds);  // with the offset
    void setClockStartTimeWithoutOffset(double seconds);
    // setClockStartTimeWithoutOffset, then "QVTCLOCK_EXT_START_TIME_SET".
    void locateClockToTime(double seconds);
    // The move of a follow-on onto the next cue: puts the clock (no offset) on the frame
    // `seconds` shows, keeping the part of a frame it had run into its own frame and the host
    // time it last counted to, so the work of the tick before the move costs no time. A move onto
    // the frame the clock stands on changes nothing: hand-overs add no slip over a show. Sends
    // the network locate; posts nothing. Takes no lock: the clock thread moves the clock at a
    // follow-on without waiting for a thread that sets the time (the last one wins). Like the
    // setters of the time, asked on another real-time thread while the clock's state is busy,
    // it is made on the clock thread at its next turn.
    void moveClockToFrameOfTime(double seconds);
    // The same for a move that was due at `due` (the start of the frame where it should have
    // happened): the clock keeps all it has run since, so a move a frame or more late keeps the
    // show's time. A clock that has not reached `due` moves as moveClockToFrameOfTime does.
    void moveClockToFrameOfTimeFromDue(double seconds, double due);
    // While it lives on the thread that posts a tick, that tick's frame counts as entered
    // `seconds` earlier (tickFrameHostTime): what a late tick starts runs from where it was due.
    class TickFrameMovedBack {
    public:
        explicit TickFrameMovedBack(double seconds);
        ~TickFrameMovedBack();
        TickFrameMovedBack(const TickFrameMovedBack&) = delete;
        TickFrameMovedBack& operator=(const TickFrameMovedBack&) = delete;

    private:
        uint64_t saved_;
    };
    // While the clock thread delivers a running internal clock's "CLOCK_TIME_CHANGED" (on that
    // thread only): the host time, in CLOCK_MONOTONIC nanoseconds, at which the clock entered the
    // posted frame; in the handler of restartClockFromTimeWithoutNotifyingManager, the host time
    // the clock restarted from. 0 on other threads, outside those, and for a clock on a time
    // source of its own. Players started at the tick carry it, so a cue runs from the tick's
    // frame and not from when the tick's work reached it.
    static uint64_t tickFrameHostTime();
    // A time read from outside timecode. Re-issued on the main thread when called elsewhere. On
    // the main thread: a time at or past maxClockSMPTETime clamps the clock there; a running
    // clock follows a time equal to its own or one frame later and stops at the time plus one
    // frame when the timecode jumped; a stopped clock starts from a time at or after the
    // playlist start (earlier times are ignored).
    void handleNewTimeInSlaveMode(double seconds);
    // Moves the clock to maxClockSMPTETime when it is elsewhere, posting
    // "QVTCLOCK_EXT_START_TIME_SET" and "CLOCK_TIME_CHANGED". A running clock is stopped first and
    // clamped in the stop's completion, on the clock thread.
    void handleOverMaxClockSMPTETime();

    // --- Conversions, at the current smpteFormat ----------------------------------------------

    double frameTimeOfCurrentSMPTEFormat() const;  // 1/24, 0.04 or 1/30 s
    int framerate() const;  // 24, 25 or 30
    QString clockSMPTETime() const;
    // A fraction of a frame below 0.94 is dropped (the string names the frame being shown); at
    // 0.94 or more the frame rounds up, carrying into seconds, minutes and hours. Hours are not
    // wrapped. NaN gives "00:00:00:00".
    QString smpteRepresentationOfTime(double seconds) const;
    // Whether `smpte` is smpteRepresentationOfTime(seconds), told without building that string
    // (the clock thread asks at its ticks).
    bool smpteRepresentationOfTimeIs(double seconds, const QString& smpte) const;
    QString smpteRepresentationOfFrames(uint64_t frames) const;
    // The same text written into `out`, without allocating (for the clock thread's log).
    using SMPTEText = std::array<char, 64>;
    std::string_view smpteTextOfFrames(uint64_t frames, SMPTEText& out) const;
    // clockSMPTETime()'s text written into `out`, without allocating; and the clock's frame number.
    std::string_view clockSMPTEText(SMPTEText& out) const;
    uint32_t clockFrame() const;
    // Whether `smpte` is smpteRepresentationOfFrames(frames), told without building that string.
    bool smpteRepresentationOfFramesIs(uint64_t frames, const QString& smpte) const;
    // secondsForSMPTEString(smpteRepresentationOfFrames(frames)), without the string.
    double secondsForFrames(uint64_t frames) const;
    // Dashes at both ends are ignored (so a minus sign is); missing leading fields count as 0
    // ("05:10" is 5 s and 10 frames); a null string is 0.0.
    double secondsForSMPTEString(const QString& smpte) const;
    // One to four fields: frames; seconds and frames; and so on up to hours. Empty or more than
    // four fields: 0. Allocates nothing.
    int64_t frameCountSMPTEString(const QString& smpte) const;
    // Field-wise comparisons through 32-bit frame numbers compared unsigned. Strings of fewer
    // than four fields count their missing leading fields as 0; fields past the fourth are ignored.
    bool smpteTimeIsConsecutiveToSMPTETime(const QString& a, const QString& b) const;  // a == b or b + 1 frame
    bool smpteTimeIsEqualOrGreatThanSMPTETime(const QString& a, const QString& b) const;
    bool smpteTimeIsLowerThanSMPTETime(const QString& a, const QString& b) const;
    bool smpteTimeIsEqualOrLowerThanSMPTETime(const QString& a, const QString& b) const;
    // The frame number those comparisons use: of a string, and of smpteRepresentationOfTime(seconds)
    // without building that string (the render thread compares at every frame).
    uint32_t smpteFrameNumber(const QString& smpte) const;
    uint32_t smpteFrameNumberOfTime(double seconds) const;
    // The timecode input delay in seconds, worked out in single precision.
    double delayInMs() const;

    // --- Properties ----------------------------------------------------------------------------

    double clockTime() const;
    void setClockTime(double seconds);
    double clockOffset() const;  // the playlist start on the timecode line
    void setClockOffset(double seconds);
    bool isRunning() const;
    void setIsRunning(bool running);
    bool isMTCSlave() const;
    void setIsMTCSlave(bool slave);
    bool isLTCSlave() const;
    void setIsLTCSlave(bool slave);
    // MTC or LTC drives the clock: machine commands that would start or stop it are ignored.
    bool followsTimecode() const;
    bool isConnectedToSlave() const;  // timecode lock
    void setIsConnectedToSlave(bool connected);
    bool isInJamSync() const;
    void setIsInJamSync(bool jamSync);
    int32_t freeWheelFrames() const;
    void setFreeWheelFrames(int32_t frames);
    int32_t smpteFormat() const;  // a QVTClockSMPTEFormat code
    void setSmpteFormat(int32_t format);
    QString maxClockSMPTETime() const;  // the end of the last cue; the clock never runs past it
    void setMaxClockSMPTETime(const QString& smpte);
    int64_t delay() const;  // milliseconds
    void setDelay(int64_t milliseconds);
    // The clock's private centre; it lives as long as the clock.
    NotificationCenter& notificationCenter() const;

    // --- Slaving ------------------------------------------------------------------------------
    //
    // Lock: the first MTC quarter frame or LTC frame sets isConnectedToSlave and ends a jam sync,
    // each change posting "QVTCLOCK_SLAVE_STATE_CHANGED"; an MTC full frame or, on the clock
    // thread, more than freeWheelFrames frame times of silence drop the lock (and stop the clock);
    // with kEndlessFreeWheel the clock jam-syncs instead after three frame times of silence.

    // The MIDI sources followed, observed on the MIDI manager's centre (the process's shared
    // manager) and kept by name; an empty name stops following. A new MTC source restarts the
    // quarter-frame assembly. Any thread but the MIDI input thread; without a MIDI manager the
    // name is kept but nothing is observed.
    //
    // MTC (only while isMTCSlave): quarter frames assemble the time; piece 3 hands the time plus
    // one frame to a running clock, piece 7 the time plus two frames in any case (this starts a
    // stopped clock), each with the input delay added; a rate code that differs from smpteFormat
    // replaces it and posts "QVTCLOCK_MTC_FRAMERATE_CHANGED". A full frame drops the lock, stops a
    // running clock and locates it there (clamped to the playlist and the maximum), posting
    // "QVTCLOCK_EXT_START_TIME_SET".
    // Followed by its name, as MMC's and MSC's are, so the first frames after a return are heard.
    void setMtcSource(const QVTMIDIManager* manager, const QString& name);
    std::shared_ptr<QVTMIDINode> mtcSourceNode() const;
    // MMC: play (not while following timecode) with a device ID of 1 to 126 stops the clock and
    // then posts "jumpToItem" with the ID minus one and starts it; any other play starts a
    // stopped clock. Stop stops an internal running clock. Rewind posts "QVTCLOCK_REWINDED".
    // Locate (device ID 0, 127 or none) moves the clock to the time when it is within the
    // maximum, stopping and restarting a running clock around the move.
    // The source is followed by its name (none when empty) among `manager`'s: a source that comes
    // back gets a new node, heard from its first message on.
    void setMmcSource(const QVTMIDIManager* manager, const QString& name);
    std::shared_ptr<QVTMIDINode> mmcSourceNode() const;
    // MSC: GO, STOP and RESUME are ignored while following timecode. GO with a cue number stops
    // the clock, then posts "jumpToItem" with that number and starts it; GO without one starts a
    // stopped clock. STOP stops, RESUME starts. RESET posts "QVTCLOCK_REWINDED" (after stopping
    // an internal running clock). ALL_OFF and RESTORE do nothing.
    void setMscSource(const QVTMIDIManager* manager, const QString& name);
    std::shared_ptr<QVTMIDINode> mscSourceNode() const;

    // LTC blocks: this many mono samples each.
    static constexpr size_t kLTCBlockSamples = 512;
    // A new LTC input running at that sample rate (0 or less: no input). Frees the previous
    // decoder, restarts the sample count and makes a decoder for rate / framerate samples a
    // frame (at the frame rate of this call; a later rate change keeps the decoder). Answers
    // whether the decoder exists: only then may the input feed handleLTCData.
    // Any thread but the input's; it waits for a block being decoded.
    bool setLtcInputSampleRate(double deviceSampleRate);
    // --- LTC audio input ---
    // Takes the input (nullptr: none): sizes the decoder from its device sample rate and, only
    // when a decoder exists, becomes its delegate. A previous input no longer reaches the
    // clock once this returns. Main thread.
    void setLtcInputNode(std::shared_ptr<QVTAudioInput> input);
    std::shared_ptr<QVTAudioInput> ltcInputNode() const { return ltcInput_; }
    // One block of kLTCBlockSamples samples from the LTC input (only read). Only while
    // isLTCSlave: every frame decoded from it takes the lock and hands its time to
    // handleNewTimeInSlaveMode. Called by the input's thread only; it never waits: a block that
    // arrives while the input is being replaced is dropped.
    void handleLTCData(const float* samples);

    // A packet of the network link, handed over by the link manager on its thread. Ignored while
    // following MTC or LTC. A packet shorter than 12 bytes, with a frame rate other than 24, 25
    // or 30, minutes above 59 or frames not below the rate is logged and dropped. A backup posts
    // the notification of each backup command (codes 100 and above; the frame rate becomes the
    // packet's, without notification); a plain slave obeys stop (a stop, then a locate to the
    // packet's time), play (starts a stopped clock where it stands) and locate (as an MMC
    // locate; a rate that differs from the clock's replaces it and posts
    // "QVTCLOCK_MTC_FRAMERATE_CHANGED").
    void receivedNMCMessage(std::span<const uint8_t> packet);
    // The network link this clock and its cue list send through and whose backup mode it
    // reads: the shared manager unless a test gives another (one process then holds a master
    // and a backup). Any thread.
    KavioNMCManager& networkLink() const;
    void setNetworkLink(KavioNMCManager* link);

private:
    // Serialises the timing fields (lasttime, clockTime_, freewheeltimer, shouldstop and the
    // pending completion) between threads. It is held only for a few loads and stores. Ordinary
    // callers wait for it; the clock thread's cycle only tries it once and, when another thread
    // holds it, leaves the step to the next cycle, which counts from the last time it counted or
    // from the time that thread set (its value wins). So the tick never waits on the main thread,
    // and no cycle's time is lost. A real-time thread that must enter (a stop or restart it asks
    // for) counts each pause as a spin wait (RealTimeThread::cpuPause).
    class StateGuard {
    public:
        bool tryEnter();
        void enter();
        void leave();

    private:
        std::atomic<bool> busy_{false};
    };

    explicit QVTClock(std::shared_ptr<QVTClockTimeSource> timeSource);

    // The body of the clock thread. It reads `end` before every cycle and touches the clock only
    // while `end` is clear: the clock may be destroyed by a completion running on this thread.
    static void render(QVTClock* clock, std::shared_ptr<std::atomic<bool>> end);
    void advanceInternalClock(uint64_t now);
    // The end of the cycle that began at `now`: the cycle's deadline, or for a stopped clock at
    // rest a longer wait that wake() ends.
    void waitForNextCycle(uint64_t now);
    // Ends a rest of the clock thread at once (any thread; never waits).
    void wake();
    void followTimecode(uint64_t now);
    // Runs the stop's completion last: nothing of the clock is touched after it.
    void completeRequestedStop();
    // startClock's body; kAnyTicket starts whatever was cancelled.
    static constexpr std::uint64_t kAnyTicket = ~std::uint64_t{0};
    void startClockWithTicket(std::uint64_t ticket);
    // Runs the messages sent so far, oldest first, on the clock thread; stops when one of them
    // ended the clock (`end` set).
    void runClockMessages(const std::atomic<bool>& end);
    // Taken from FixedPool, as real-time threads send messages too.
    struct ClockMessage {
        Message message;
        ClockMessage* next = nullptr;
        bool retry = false;  // a request a real-time thread could not make (enterOrRetryOnClockThread)
    };
    // Queues `message` for the clock thread; a retry is counted in retriesPending_ until it has
    // run without queueing itself again.
    void pushClockMessage(Message message, bool retry);
    // What a stop completes with: the clock's own part (a stop's network stop and
    // "QVTCLOCK_STOPPED", a restart's move and run on) and the caller's handler (owned; null when
    // none). Kept by value, so a stop asked for without a handler, as the clock thread asks at a
    // cue's end, makes nothing on the heap.
    struct Completion {
        enum Kind { Handler, Stop, Restart } kind = Handler;
        double restartSeconds = 0.0;
        Callback* handler = nullptr;
    };
    // Runs `completion` on the calling thread, then frees its handler (on the main queue from the
    // clock thread, which frees no memory).
    // A restart already applied by the caller (completeRequestedStop) comes with the host time it
    // answered.
    void runCompletion(Completion completion, std::optional<uint64_t> restartedAt = {});
    // Sets the clock running again from `seconds` (no offset); the caller holds the state guard.
    // Answers the host time it runs from, 0 off the host's time.
    uint64_t restartHoldingGuard(double seconds);
    static void release(Completion completion);
    // What a stop or restart nobody took in comes to: a stop's handler runs all the same, then
    // the completion is released.
    void runRefused(Completion completion);
    // A running clock with no stop pending takes `completion` as its stop's completion and stops
    // at the end of the current cycle; otherwise it stays the caller's, unrun.
    struct StopRequest {
        bool running;
        bool pending;  // a stop was already requested
        bool accepted() const { return running && !pending; }
    };
    StopRequest requestStop(Completion completion);
    // Enters the state guard: elsewhere waiting for it, after the requests real-time threads
    // handed to the clock thread before have been made (requests keep their order); on a real-time
    // thread only when it is free, else false, with `retry` (if any) handed to the clock thread's
    // next turn.
    bool enterOrRetryOnClockThread(Message retry = {});
    // requestStop's part for a caller that holds the state guard; answers the completion it
    // replaced, the caller's to release.
    StopRequest requestStopHoldingGuard(Completion completion, Completion& replaced);
    // Posts "CLOCK_TIME_CHANGED" when the two times differ in their SMPTE strings. Called by the
    // clock thread every cycle: allocates nothing and takes no lock (see tickNotification_).
    void postIfFrameChanged(double before, double after);
    void post(const char* name, const QVariantMap& userInfo = {});
    void postWithClockSMPTETime(const char* name);

    // Slaving. The handlers run on their input's thread.
    using MIDIHandler = void (QVTClock::*)(const QVariantMap& userInfo);
    struct MIDISource {
        const QVTMIDIManager* manager = nullptr;
        QString name;  // the source followed among the manager's; empty for none
        std::shared_ptr<NotificationCenter> center;  // where the tokens were registered
        std::vector<NotificationCenter::Token> tokens;
    };
    // `commands`: the handlers are transport commands, taken on the command path.
    void followMIDISource(MIDISource& source, const QVTMIDIManager* manager, const QString& name,
                          std::initializer_list<std::pair<QString, MIDIHandler>> handlers, bool commands);
    std::shared_ptr<QVTMIDINode> nodeOf(const MIDISource& source) const;
    // The turn the command `handler` handles takes on the command path, without its `apply`.
    static QVTMachineCommand machineCommandOf(MIDIHandler handler, const QVariantMap& userInfo);
    // A timecode frame arrived: resets the free-wheel timer, ends a jam sync, takes the lock.
    void timecodeFrameArrived();
    // Sets the time without offset and posts "QVTCLOCK_EXT_START_TIME_SET"; a running clock is
    // stopped first, moved in the stop's completion and started again.
    void locateStoppingIfRunning(double seconds);
    // Posts "jumpToItem" with the index, whose observer plays that cue (a GO, which stops a
    // playing show first): the clock starts on the cue's own place once it is current, never
    // under the cue it leaves.
    void jumpToItemAndPlay(qlonglong index);
    void setSmpteFormatFromInput(int32_t format);
    void receivedMTC(const QVariantMap& userInfo);
    void receivedMTCFullframe(const QVariantMap& userInfo);
    void handleMMCPlay(const QVariantMap& userInfo);
    void handleMMCStop(const QVariantMap& userInfo);
    void handleMMCRewind(const QVariantMap& userInfo);
    void handleMMCLocate(const QVariantMap& userInfo);
    void handleMSCGo(const QVariantMap& userInfo);
    void handleMSCStop(const QVariantMap& userInfo);
    void handleMSCResume(const QVariantMap& userInfo);
    void handleMSCReset(const QVariantMap& userInfo);
    void handleNMCLocate(const NMC_Packet& packet);
    void handleKavioBackupCommand(const NMC_Packet& packet);

    const std::shared_ptr<QVTClockTimeSource> timeSource_;
    std::unique_ptr<NotificationCenter> notificationCenter_;
    // The clock thread's "CLOCK_TIME_CHANGED", made once and written in place at each frame: its
    // name, map and string are shared with no one between two posts, so the write allocates
    // nothing (an observer keeping a copy makes the next write copy first, as Qt's sharing does).
    Notification tickNotification_;
    // "QVTCLOCK_STARTED" and "QVTCLOCK_STOPPED", whose user info never changes: made once, so the
    // clock thread posts them without building them.
    Notification startedNotification_, stoppedNotification_;
    mutable StateGuard clockStateGuard;

    // Host time at which clockTime_ was last brought up to date. Atomic: the clock thread sets it
    // with a time of its own without the guard (see setClockStartTime).
    std::atomic<uint64_t> lasttime{0};
    std::atomic<double> clockTime_{0.0};
    double freewheeltimer = 0.0;  // seconds since the last timecode frame arrived
    // Set by an input's thread as a frame arrives, taken by the clock thread's next step, which
    // restarts the freewheel count: the input never waits for the guard.
    std::atomic<bool> timecodeFrameArrived_{false};
    std::atomic<bool> shouldstop{false};
    Completion completion_;  // the one pending completion
    // Read at every tick: a cell, so the tick never waits for the timeline's rebuild.
    KavioSnapshotCell<QString> maxClockSMPTETime_{QStringLiteral("00:00:00:00")};

    std::atomic<bool> isRunning_{false};
    std::atomic<std::uint64_t> startCancels_{0};  // raised by cancelPendingStarts
    std::atomic<KavioNMCManager*> networkLink_{nullptr};
    std::atomic<bool> isMTCSlave_{false};
    std::atomic<bool> isLTCSlave_{false};
    std::atomic<bool> isConnectedToSlave_{false};
    std::atomic<bool> isInJamSync_{false};
    std::atomic<int32_t> freeWheelFrames_{10};
    std::atomic<int32_t> smpteFormat_{QVTClockSMPTEFormat30};
    std::atomic<double> clockOffset_{0.0};
    std::atomic<int64_t> delay_{0};

    // MIDI sources: set by the setters, read by the getters.
    mutable std::mutex sourcesMutex_;
    std::mutex commandPathMutex_;
    CommandPath commandPath_;
    MIDISource mtcSource_;
    MIDISource mmcSource_;
    MIDISource mscSource_;
    // MTC quarter-frame assembly, touched by the MIDI input thread (_lastsec also by the MTC
    // source's setter).
    int32_t _h = 0;
    int32_t _m = 0;
    int32_t _s = 0;
    int32_t _f = 0;
    std::atomic<int32_t> _lastsec{0};

    // LTC: the input's thread only tries ltcMutex_, so it never waits for a replacement.
    std::mutex ltcMutex_;
    LTCDecoder* ltcDecoder = nullptr;
    uint64_t ltcFrameCount = 0;  // samples written to the decoder
    std::shared_ptr<QVTAudioInput> ltcInput_;  // main thread

    std::atomic<ClockMessage*> messages_{nullptr};  // newest first; owned
    std::atomic<int32_t> retriesPending_{0};  // queued retries not yet made (or refused)
    std::atomic<uint32_t> wakeups_{0};  // counts wake(); the resting clock thread waits on it
    std::atomic<bool> threadRuns_{false};  // messages go to the thread: from its start to endClockRenderer
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> threadShouldEnd_;  // shared with the thread
};
