#pragma once
// KavioVideoItem: one cue of the show. It carries what the cue plays and where that comes from,
// its place and name in the list, its timing, toggles, fades and transition, its picture and
// sound adjustments, and its prepared OSC feedback messages.
//
// The cue list controller owns its cues (std::shared_ptr) and each cue keeps a weak reference
// to it (`manager`). The implementation is split by concern into
// app/Cue/KavioVideoItem+<Concern>.cpp.
//
// Threads. Identity, name, index and OSC address-space operations, the record, the goto target
// and the row's toggles run on the main thread, where the cue's row lives; the links, the goto
// target and the toggles' states are read without a lock, so the clock thread may follow
// nextItemToPlay() every frame. The adjustment setters run on their caller's thread and take no lock; a
// cue's values are changed from one thread at a time (its feedback messages are shared state).
// Properties that the render and clock threads read while the main thread writes them are
// atomic: scalars are std::atomic, media times, sizes and the crop are sequence-locked (a
// reader never sees half a value and never blocks), strings and records are copied under a
// lock. The cue's frames are taken and rendered on its own serial queue
// "com.dalvek.kavio.pixelbufferqueue".
//
// Values that arrive from outside (OSC, records, the inspector) pass through the setters below:
// a NaN or infinite value is refused (logged, nothing stored, nothing sent); opacity and the
// fade factors are kept within 0..1 and the volume at 0 or above.

#include "Support/KavioSnapshotCell.h"
#include "Cue/KavioAtomicProperty.h"
#include "Interfaces/KavioVideoItemManagerInterface.h"
#include "MediaTime.h"
#include "Support/KavioColor.h"
#include "QVTOSCMessage.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class DispatchQueue;
class KavioApplicationBoundQueue;
class FileWatch;
class GpuTexture;
class KavioMetalTransitionRendererInterface;
class FrameTransferSession;
class KavioBrowserSourceInterface;
class KavioNDIReceiverInterface;
class KavioPlayerItemVideoOutput;
class QVTClock;
class KavioTextureSourceInterface;
class QWindow;
class QVTMetalLayerRendererInterface;
class MediaAsset;
class AudioAnalyzer;
class KavioAudioOutputManagerInterface;
class KavioAudioPlayer;
class KavioAudioPlayerCue;
class PcmBuffer;
class MediaPlayer;
class PcmBuffer;
class QMenu;
class QVTCaption;
class QVTCaptionReader;
struct QVTLayerSettings;
struct MediaError;
struct QVTPlaneTextures;
class VideoFrame;
struct MediaTrack;
struct Notification;
enum class MediaPixelFormat : std::uint32_t;

// What a cue plays (`mediaType`); the codes are stored in cue records.
enum KavioMediaType : int {
    KavioMediaTypeMovie = 0,    // movie file, Hap included; mediaPath is the file path
    KavioMediaTypeCamera = 1,   // capture device; mediaPath is the source name
    KavioMediaTypeSyphon = 2,   // frame-sharing input; source name
    KavioMediaTypeNDI = 3,      // NDI source; source name
    KavioMediaTypeStill = 4,    // still image or one PDF page; file path
    KavioMediaTypeBrowser = 5,  // web page rendered off-screen; URL
    KavioMediaTypeWindow = 6,   // capture of another program's window; source name
    KavioMediaTypeAudio = 10,   // audio-only file; file path
};

// Transition codes (`transitionType`), stored in cue records.
enum KavioTransitionType : int {
    KavioTransitionTypeDissolve = 10,
    KavioTransitionTypeWipeRight = 20,
    KavioTransitionTypeWipeLeft = 30,
    KavioTransitionTypeWipeUp = 40,
    KavioTransitionTypeWipeDown = 50,
    KavioTransitionTypeRipple = 60,
};

// Posted by the controller when the playlist's default transition length changed; user info
// {"KavioDefaultTransitionDuration": seconds}.
inline const QString kKavioDefaultTransitionDurationChangedNotification =
    QStringLiteral("KavioDefaultTransitionDurationChanged");
inline const QString kKavioDefaultTransitionDurationKey = QStringLiteral("KavioDefaultTransitionDuration");

// Posted by the controller, object the controller, when the playlist's default fade length
// changed; user info {"KavioDefaultFadeDuration": single-precision seconds}.
inline const QString kKavioDefaultFadeDurationChangedNotification = QStringLiteral("KavioDefaultFadeDurationChanged");
inline const QString kKavioDefaultFadeDurationKey = QStringLiteral("KavioDefaultFadeDuration");

// The fade toggles' images.
inline const QString kKavioCutInImage = QStringLiteral("kavio_cut_in");
inline const QString kKavioCutOutImage = QStringLiteral("kavio_cut_out");
inline const QString kKavioFadeInImage = QStringLiteral("kavio_fadein");
inline const QString kKavioFadeOutImage = QStringLiteral("kavio_fadeout");

// A loop count that means "loop for ever", not a number of plays.
inline constexpr std::int32_t KavioLoopCountEndless = 2147483647;

inline const QString kKavioNDISourceQueueLabel = QStringLiteral("com.dalvek.kavio.ndisource");
inline const QString kKavioPixelBufferQueueLabel = QStringLiteral("com.dalvek.kavio.pixelbufferqueue");
// Posted on the default centre when the render size or the deinterlace mode changed.
inline const QString kKavioRenderSizeChangedNotification = QStringLiteral("KavioRenderSizeChanged");
inline const QString kKavioDeinterlaceStateChangedNotification = QStringLiteral("KavioDeinterlaceStateChanged");

// The four crop edges, each the share of HALF the render size cut from that edge
// (1.0 cuts half the frame). Kept in this order: top, right, bottom, left.
struct KavioGeometryCrop {
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    float left = 0.0f;
};

// Hands one prepared feedback message to the OSC kit. The message is read during the call only.
using KavioOSCFeedbackSender = std::function<void(const QVTOSCMessage&)>;

// Posted on the default centre, no object, when a cue has read its record.
inline const QString kKavioItemBecameReadyNotification = QStringLiteral("KavioItemBecameReady");
// Posted on the default centre with the cue as object when the cue its feedback names changed.
inline const QString kKavioCueOSCAddressSpaceChangedNotification = QStringLiteral("KavioCueOSCAddressSpaceChanged");
// Posted on the main thread on the default centre with the cue as object when the readers of the
// cue's latest caption selection are in (or dropped, for none).
inline const QString kKavioCaptionReadersChangedNotification = QStringLiteral("KavioCaptionReadersChanged");

// Posted on the default centre, no object, when the first colour tag of the list was given or
// the last one cleared; every cue shows or hides its tag column.
inline const QString kKavioColorTagsShouldToggleNotification = QStringLiteral("KavioColorTagsShouldToggle");
inline const QString kKavioColorTagsToggleDesiredStateKey = QStringLiteral("KavioColorTagsToggleDesiredState");

// Goto icons: the target lies below the cue in the list, or not.
inline const QString kKavioGotoDownImage = QStringLiteral("kavio_goto_down");
inline const QString kKavioGotoUpImage = QStringLiteral("kavio_goto_up");

// What changed on a cue, by property group. The cue announces each change once; its row, the
// inspector and its OSC feedback observe the groups they show and redraw or resend from the cue.
enum class KavioCueChange : unsigned {
    Identity = 1u << 0,   // index, cue ID, title and name, media type
    Toggles = 1u << 1,    // the row buttons: the eight toggles, goto label, open and colour-tag
    Timing = 1u << 2,     // rowTimes()
    Missing = 1u << 3,    // isMissing(), the error button and its tool tip
    Audio = 1u << 4,      // the level meter: its channels, shown or hidden, a transport change
    Thumbnail = 1u << 5,  // rowThumbnail()
    Collapse = 1u << 6,   // isCollapsed()
    Looks = 1u << 7,      // current, colour-tag and type columns, indicator slide, drag
};
// A set of KavioCueChange bits.
using KavioCueChanges = unsigned;
// Called on the main thread with the groups that changed since the last call.
using KavioCueObserver = std::function<void(KavioCueChanges)>;

class KavioVideoItem;
// A field of a row button changed: the owning cue announces KavioCueChange::Toggles.
void kavioRowButtonChanged(KavioVideoItem& owner);

// One field of a row button. It reads and writes like a T; a write that changes the value makes
// the owning cue announce its toggles, so every path that changes a button (click, menu,
// inspector, OSC, record, sync mode) reaches the row and the OSC feedback. Scalars are atomic:
// the clock thread reads the goto toggle.
template <typename T>
class KavioRowButtonField {
    static constexpr bool kScalar = std::is_scalar_v<T>;
    using Storage = std::conditional_t<kScalar, std::atomic<T>, T>;

public:
    KavioRowButtonField(T value = T{}) : value_(value) {}  // NOLINT: converts like the T it stands for
    KavioRowButtonField(const KavioRowButtonField& other) : value_(other.get()) {}
    KavioRowButtonField& operator=(const KavioRowButtonField& other) { return *this = other.get(); }
    KavioRowButtonField& operator=(const T& value)
    {
        bool changed = false;
        if constexpr (kScalar) {
            changed = value_.exchange(value) != value;
        } else {
            changed = value_ != value;
            value_ = value;
        }
        if (changed && owner_)
            kavioRowButtonChanged(*owner_);
        return *this;
    }
    T get() const
    {
        if constexpr (kScalar)
            return value_.load();
        else
            return value_;
    }
    operator T() const { return get(); }  // NOLINT: reads like the T it stands for
    void setOwner(KavioVideoItem* owner) { owner_ = owner; }

private:
    Storage value_;
    KavioVideoItem* owner_ = nullptr;
};

// One button of the cue's row as the cue keeps it. The toggles' states are the truth the record
// saves and the playback reads; the row view presents them. A disabled button refuses clicks,
// but the cue may still set its state. Written on the main thread.
struct KavioRowButton {
    KavioRowButtonField<int> state = 0;  // 0 off, 1 on
    KavioRowButtonField<bool> enabled = true;
    KavioRowButtonField<bool> hidden = false;
    KavioRowButtonField<QString> title;
    KavioRowButtonField<QString> imageName;
    KavioRowButtonField<QString> toolTip;
    // The OSC address the toggle reports its state on; empty until the cue has an address space.
    KavioRowButtonField<QString> oscAddress;
    void setOwner(KavioVideoItem* owner)
    {
        for (auto* flag : {&enabled, &hidden})
            flag->setOwner(owner);
        for (auto* text : {&title, &imageName, &toolTip, &oscAddress})
            text->setOwner(owner);
        state.setOwner(owner);
    }
};

// The row's eight playback toggles, by the codes the controller's
// cueToggleChangedOnSelectedItems() takes.
enum KavioToggleCode : int {
    KavioToggleSound = 5,
    KavioToggleFadeIn = 6,
    KavioToggleFadeOut = 7,
    KavioTogglePauseAtBeginning = 10,
    KavioTogglePauseAtEnd = 20,
    KavioToggleLoop = 30,
    KavioToggleTransition = 40,
    KavioToggleGoto = 50,
};

// Where a toggle action came from: a click on the row's button (which has flipped its state
// already) or an entry of the row's context menu (the action flips it).
enum class KavioToggleSender { Button, MenuItem };

// The cue's audio player as the record and the routing see it; the audio engine's player
// implements it. Main thread.
class KavioCueAudioPlayer {
public:
    virtual ~KavioCueAudioPlayer() = default;
    // Per device channel, the 1-based source channel that plays there; 0 is silent.
    virtual QList<int> channelMapping() const = 0;
    // The number of device channels the player feeds.
    virtual int deviceChannels() const = 0;
    // Takes a new mapping for at most `maxChannels` device channels.
    virtual void setOutputChannelMapping(const QList<int>& mapping, int maxChannels) = 0;
    // Media facts and timing
    // Length of the file in seconds; 0 for a live player.
    virtual double duration() const = 0;
    // The file's channels that play: its channel count, at most the device's.
    virtual int realChannels() const = 0;
    // Playback rate, 1.0 normal.
    virtual void setRate(float rate) = 0;
    // Stops playback; the player can start again.
    virtual void stop() = 0;
    // Cue position, preroll and start
    // Starts playback at the stored time.
    virtual void play() = 0;
    // Moves to media time `seconds`; a playing player plays on from there.
    virtual void setCurrentTime(double seconds) = 0;
    // Lets go of the device and the file; the player is not used again.
    virtual void removeResources() = 0;
    // Lets go of what reading the file holds (decoder, buffers) while the cue idles; the next
    // setCurrentTime() reads again. Nothing for a player that reads no file.
    virtual void releaseReader() {}
    // Clock-driven sequencing
    // The player node's volume, handed to the output streamers when the cue takes over or
    // crosses in. Any thread: the clock thread reads it.
    virtual float volume() const = 0;
    // Cue audio and routing. The defaults suit a player that has no output of its own.
    // The playing gain; changes under 0.0001 are ignored; the loop helper's player takes the
    // normal one's. Any thread (the render path sets it).
    virtual void setVolume(float /*volume*/) {}
    // The output delay in milliseconds for the next start.
    virtual void setDelay(int /*delayMs*/) {}
    // A live buffer to play (live players, while playing). The source's thread.
    virtual void scheduleBuffer(const std::shared_ptr<const PcmBuffer>& /*buffer*/) {}
    // Mutes or unmutes the device output for the output's kind. Any thread.
    virtual void checkForAudioKindChanged() {}
    virtual bool isUsingStereoDownMix() const { return false; }
    // The row's level meter: the player refreshes its meters and answers one level in dB per
    // device channel (empty: no levels to show).
    virtual QList<float> channelMeters() { return {}; }
};

// What the cue's layer renderer is made with; the renderer is made from these by the cue's frame
// supply.
struct KavioLayerRendererSettings {
    QSizeF outputSize;  // the render size
    bool yuvToRGB = false;
    bool highBitDepth = false;
    bool shouldFlip = false;
    bool deinterlace = false;
    QSizeF inputSize;  // empty until the source's size is known
};

// The texts of the cue row's time fields (main thread).
struct KavioRowTimes {
    QString start;
    QString endLabel;
    QString endLabelToolTip;
    QString end;
    QString loop;
};

// Posted on the default centre, no object, for the timeline to redraw the current cue's waveform.
inline const QString kKavioRefreshWaveformViewNotification = QStringLiteral("KavioRefreshWaveformView");
// Posted by the path watcher, user info {"KavioChangedFilepathKey": the changed path}.
inline const QString kKavioWatchedFilepathChangedNotification = QStringLiteral("KavioWatchedFilepathChanged");
inline const QString kKavioChangedFilepathKey = QStringLiteral("KavioChangedFilepathKey");

// A live source that keeps its own settings in the cue's record (the web-page and window
// sources). Main thread.
class KavioRecordedSource {
public:
    virtual ~KavioRecordedSource() = default;
    virtual QVariantMap saveData() const = 0;
    virtual void loadWithData(const QVariantMap& data) = 0;
    // Lets the source produce frames (true) or pauses it.
    virtual void setShouldRender(bool shouldRender) = 0;
    // Paces the source at the output's frame rate; a source that is not paced ignores it.
    virtual void setRenderingFPS(std::int32_t /*fps*/) {}
    // The newest captured frame, or nullptr. Render thread.
    virtual std::shared_ptr<GpuTexture> texture() { return nullptr; }
};

// The cue's hold on its row: the row lives in the list view (its Qt parent) while listed, and
// goes with the cue (deleted on the main queue) whatever thread ends the cue.
struct KavioRowHandle {
    KavioRowHandle() = default;
    KavioRowHandle(const KavioRowHandle&) = delete;
    KavioRowHandle& operator=(const KavioRowHandle&) = delete;
    ~KavioRowHandle();
    QPointer<QObject> view;
};

class KavioVideoItem : public std::enable_shared_from_this<KavioVideoItem> {
public:
    // A cue with every default of generalInit(). Its feedback goes through `sender`, by default
    // QVTOSCManager::sharedManager(); creating a cue sends the default values' feedback once,
    // at index 0.
    explicit KavioVideoItem(KavioOSCFeedbackSender sender = {});
    virtual ~KavioVideoItem();
    KavioVideoItem(const KavioVideoItem&) = delete;
    KavioVideoItem& operator=(const KavioVideoItem&) = delete;

    // Sets every default, in an order that lets the setters' feedback run (see the .cpp). Run by
    // the constructor; the initialisers then set the manager, media type and path. Keeps the
    // frame queue when the cue already has one.
    void generalInit();

    // --- Change announcements -----------------------------------------------------------------
    // Observers hear, on the main thread, which property groups changed. On the main thread an
    // announcement reaches them at once (at the end of an open KavioCueChangeBatch); from any
    // other thread the groups gather and one call is posted to the main queue, so the clock and
    // render threads never wait for a view. The cue holds observers until they are removed.
    std::uint64_t addChangeObserver(KavioCueObserver observer);
    void removeChangeObserver(std::uint64_t token);
    // Any thread.
    void announce(KavioCueChange change);
    // Announcements made on the main thread while a batch is open reach the observers once,
    // when the outermost batch closes.
    class KavioCueChangeBatch {
    public:
        explicit KavioCueChangeBatch(KavioVideoItem& cue);
        ~KavioCueChangeBatch();
        KavioCueChangeBatch(const KavioCueChangeBatch&) = delete;
        KavioCueChangeBatch& operator=(const KavioCueChangeBatch&) = delete;

    private:
        KavioVideoItem& cue_;
    };

    // --- Controller -------------------------------------------------------------------------
    // Set by the initialiser and cleared at the cue's release (main thread) while the clock thread's
    // tick may read it: held in a snapshot cell.
    std::shared_ptr<KavioVideoItemManagerInterface> manager() const { return manager_.load().lock(); }
    void setManager(std::weak_ptr<KavioVideoItemManagerInterface> manager) { manager_.store(std::move(manager)); }

    // --- Identity and place in the list (main thread) ----------------------------------------
    QString uid() const { return uid_.load(); }
    void setUid(const QString& uid) { uid_.store(uid); }

    // 1-based list position. Moving to a new position re-addresses the cue: when it has no cue
    // ID, its OSC address space is rebuilt for the new index. The same position again changes
    // nothing.
    std::uint64_t index() const { return index_.load(); }
    void setIndex(std::uint64_t index);
    // Moves each cue to its index as setIndex does, the cues answering to their index taking
    // their OSC addresses along in one change of the query server: every space leaves its old
    // number before any arrives, so a cue taking a number another held keeps its addresses
    // whichever of the two moves first.
    using Renumbering = std::vector<std::pair<std::shared_ptr<KavioVideoItem>, std::uint64_t>>;
    static void renumber(const Renumbering& indices);
    // The place a record asks for ("index", from 1), as loadWithData reads it; nothing when it
    // asks for none or its value is unusable (logged).
    static std::optional<std::uint64_t> placeInRecord(const QVariantMap& record);

    // Stored upper-cased. Every call rebuilds the OSC address space, for the cue ID, or for the
    // index when the cue ID is empty.
    QString cueID() const { return cueID_; }
    void setCueID(const QString& cueID);
    // The cue's identifier in OSC input addresses: the cue ID, or the index in decimal when the
    // cue ID is empty. (Value feedback always uses the index.)
    QString cueIDForOSC() const;

    // The name the row shows. Storing a name sends it to "/kavio/<index>/cueName", unless the
    // name message already carries this very name at this very address.
    QString cueName() const { return cueName_; }
    void setCueName(const QString& cueName);
    // Sends the name to "/kavio/<index>/cueName"; nothing while the controller loads a project.
    void sendCueNameOSCFeedback();

    QString displayTitle() const { return displayTitle_.load(); }
    void setDisplayTitle(const QString& title)
    {
        displayTitle_.store(title);
        announce(KavioCueChange::Identity);
    }
    bool hasCustomTitle() const { return hasCustomTitle_.load(); }
    void setHasCustomTitle(bool value) { hasCustomTitle_.store(value); }
    // The cue's title: displayTitle when it is not empty; else, for a file-based cue, the file
    // name of the resolved media path; else the resolved media path whole (source name or URL).
    QString title() const;
    // The title without a custom title (the last two rules of title()).
    QString defaultTitle() const;

    QString cueNotes() const { return cueNotes_.load(); }
    void setCueNotes(const QString& notes) { cueNotes_.store(notes); }
    // uid of the goto target; empty for none.
    QString gotoItemUID() const { return gotoItemUID_.load(); }
    std::int32_t colorTag() const { return colorTag_.load(); }
    // Stores the tag; the row's colour-tag dot shows for any tag but 0. Main thread.
    void setColorTag(std::int32_t tag);
    bool isCollapsed() const { return isCollapsed_.load(); }
    // Stores the state and, when it changed, announces KavioCueChange::Collapse: the row closes
    // to 30 px or opens to 90 px. collapse() and expand() set it.
    void setIsCollapsed(bool value);
    // Opens a collapsed row; nothing when it is open already.
    void expand();

    int mediaType() const { return mediaType_.load(); }
    void setMediaType(int type)
    {
        mediaType_.store(type);
        announce(KavioCueChange::Identity);
    }
    // File path, source name or URL (see KavioMediaType).
    QString mediaPath() const { return mediaPath_.load(); }
    void setMediaPath(const QString& path)
    {
        mediaPath_.store(path);
        announce(KavioCueChange::Identity);
    }
    QString deviceUID() const { return deviceUID_.load(); }
    void setDeviceUID(const QString& uid) { deviceUID_.store(uid); }
    // True for movie, still and audio cues; every other type is a live source.
    bool isFileBased() const;
    static bool isFileBasedMediaType(int mediaType);
    // The path a symbolic link (the platform's alias file) points to, for titles and file
    // access; a copy of `path` when it is no link; empty, with a log entry, when the link
    // cannot be resolved.
    static QString resolvedPathForPath(const QString& path);

    // The following cue of the list (the first one for the last cue while the playlist loops).
    std::shared_ptr<KavioVideoItem> nextItem() const { return nextItem_.load().lock(); }
    // Set by the controller when it rebuilds the order: stores the cue weakly, re-creates the
    // transition when the cue has one, and refreshes the transition icon.
    void setNextItem(const std::shared_ptr<KavioVideoItem>& item);
    std::shared_ptr<KavioVideoItem> prevItem() const { return prevItem_.load().lock(); }
    void setPrevItem(const std::shared_ptr<KavioVideoItem>& item) { prevItem_.store(item); }

    // --- OSC address space (main thread; KavioVideoItem+OSCAddressSpace.cpp) --------------------
    // Makes `identifier` (cueIDForOSC()) the cue's identifier in OSC input addresses: the 63
    // addresses "/kavio/<identifier>/<command>" are registered in the controller's query server
    // (with their types, ranges, help texts; the pixel ranges from the render size now), the
    // row's toggles take theirs, and the cue listens on the OSC kit's centre. The previous
    // identifier's space goes first; the same identifier again does nothing.
    //
    // The cue answers its index form "/kavio/<index>/…" too, also while it has a cue ID: the role
    // prefixes ("current", "all" …) and all feedback use the index form. The query server lists
    // only the identifier's form.
    virtual void buildOSCAddressSpaceForID(const QString& identifier);
    // Removes the space's root "/kavio/<identifier>" from the query server and stops listening;
    // the identifier is kept (the caller replaces or clears it).
    virtual void removeOSCAddressSpaceForID(const QString& identifier);
    // The identifier the address space was last built for; empty before the first build.
    QString oscAddressIdentifier() const { return oscAddressIdentifier_; }
    // Moves each cue's space, as it stands, to the identifier given (main thread): its root
    // "/kavio/<identifier>" in the query server, as one change for all of them, and its toggles'
    // addresses. The cues listen throughout.
    using OSCAddressSpaceMoves = std::vector<std::pair<KavioVideoItem*, QString>>;
    static void moveOSCAddressSpaces(const OSCAddressSpaceMoves& moves);

    // --- OSC commands (KavioVideoItem+OSCCommands.cpp) ------------------------------------------
    // Whether `address` is "/kavio/<cue ID>/<command>" (with a cue ID) or
    // "/kavio/<index>/<command>"; exact comparison. Any thread.
    bool canHandleOSCAddress(const QString& address, const QString& command) const;
    // One message addressed to the cue (notification name: the address; user info as the kit
    // delivers it), on the kit's delivering thread. Value, scale and crop commands apply at once
    // through the setters (opacity and brightness without echo), mark the project changed and
    // have the inspector follow on the main queue (one pull waiting however many values came);
    // toggles, goto, selection, speed, jump and play run as one main-queue step each, in order,
    // jump and play then taking their turn on the transport's path. A step that sets a value (a
    // toggle on or off, goto on or off, its target, the speed) replaces the step waiting to set
    // that value of this cue when nothing from OSC was posted after it: a stream of states waits
    // as its latest. Missing or unreadable arguments, unknown commands, a volume without audio
    // player and pixel values without a render size change nothing. At most
    // MainPostLimit::kPeerCommands such steps (of every cue) wait for the main thread: a flood
    // beyond them is refused, said once while it lasts.
    void receivedOSC(const Notification& notification);

    // --- Media facts ---------------------------------------------------------------------------
    bool hasAlpha() const { return hasAlpha_.load(); }
    void setHasAlpha(bool v) { hasAlpha_.store(v); }
    bool isFullRange() const { return isFullRange_.load(); }
    void setIsFullRange(bool v) { isFullRange_.store(v); }
    bool isProRes() const { return isProRes_.load(); }
    void setIsProRes(bool v) { isProRes_.store(v); }
    bool isInterlaced() const { return isInterlaced_.load(); }
    void setIsInterlaced(bool v) { isInterlaced_.store(v); }
    bool isYUV() const { return isYUV_.load(); }
    void setIsYUV(bool v) { isYUV_.store(v); }
    bool isHAP() const { return isHAP_.load(); }
    void setIsHAP(bool v) { isHAP_.store(v); }
    bool isPDF() const { return isPDF_.load(); }
    void setIsPDF(bool v) { isPDF_.store(v); }
    bool isDeckLinkDevice() const { return isDeckLinkDevice_.load(); }
    void setIsDeckLinkDevice(bool v) { isDeckLinkDevice_.store(v); }
    bool isSecondaryCamera() const { return isSecondaryCamera_.load(); }
    bool hasAudioChannels() const { return hasAudioChannels_.load(); }
    // Orientation code of the source; 10 draws the picture flipped.
    std::int32_t preferedTransform() const { return preferedTransform_.load(); }
    void setPreferedTransform(std::int32_t v) { preferedTransform_.store(v); }
    QString bitDepthString() const { return bitDepthString_.load(); }
    void setBitDepthString(const QString& v) { bitDepthString_.store(v); }
    QString decklinkFormatString() const { return decklinkFormatString_.load(); }
    void setDecklinkFormatString(const QString& v) { decklinkFormatString_.store(v); }
    // Sizes in pixels: as encoded, as presented, and as the cue renders its source.
    QSizeF videoEncodedSize() const { return videoEncodedSize_.load(); }
    void setVideoEncodedSize(const QSizeF& v) { videoEncodedSize_.store(v); }
    QSizeF videoPresentationSize() const { return videoPresentationSize_.load(); }
    void setVideoPresentationSize(const QSizeF& v) { videoPresentationSize_.store(v); }
    QSizeF sourceSize() const { return sourceSize_.load(); }
    // Stores the size and passes it to both layer renderers, each that exists.
    void setSourceSize(const QSizeF& v);
    float pixelAspect() const { return pixelAspect_.load(); }
    void setPixelAspect(float v) { pixelAspect_.store(v); }
    // PDF pages count from 1. Setting a page reloads the still from it and, unless a project
    // loads, regenerates the thumbnail.
    std::uint64_t pdfPage() const { return pdfPage_.load(); }
    void setPdfPage(std::uint64_t page);
    std::uint64_t pdfPageCount() const { return pdfPageCount_.load(); }
    // Bookmark of the media file.
    QByteArray bookmarkdata() const { return bookmarkdata_.load(); }
    void setBookmarkdata(const QByteArray& v) { bookmarkdata_.store(v); }
    // 1 when the movie's colour matrix is ITU-R BT.2020, else 0.
    int workingcolorspace() const { return workingcolorspace_.load(); }

    // --- Timing (media times at timescale 600 where made from seconds) -------------------------
    MediaTime inTime() const { return inTime_.load(); }
    void setInTime(const MediaTime& t) { inTime_.store(t); }
    // The length cut off before the media's end.
    MediaTime outTime() const { return outTime_.load(); }
    void setOutTime(const MediaTime& t) { outTime_.store(t); }
    MediaTime thumbTime() const { return thumbTime_.load(); }
    void setThumbTime(const MediaTime& t) { thumbTime_.store(t); }
    // The cue's start on the show clock.
    MediaTime itemStartCMTime() const { return itemStartCMTime_.load(); }
    void setItemStartCMTime(const MediaTime& t) { itemStartCMTime_.store(t); }
    MediaTime preloadedTime() const { return preloadedTime_.load(); }
    void setPreloadedTime(const MediaTime& t) { preloadedTime_.store(t); }
    // The cue's times on the timecode line, each a frame count and its SMPTE text. The clock
    // thread reads and lays out the frame counts; the texts, for display and feedback, are
    // written from them on the main thread when the clock thread moved them. kNoFrame (an empty
    // text, or one set without a master clock): not laid out.
    static constexpr std::int64_t kNoFrame = -1;
    // A frame count as a frame of the line: kNoFrame, and any count below zero, as frame 0 (as
    // an empty text reads).
    static std::uint64_t frameOnLine(std::int64_t frame) { return std::uint64_t(std::max<std::int64_t>(frame, 0)); }
    QString itemStartSMPTETime() const { return itemStartSMPTETime_.load(); }
    void setItemStartSMPTETime(const QString& v) { setTimeText(CueTime::Start, v); }
    QString itemEndSMPTETime() const { return itemEndSMPTETime_.load(); }
    void setItemEndSMPTETime(const QString& v) { setTimeText(CueTime::End, v); }
    QString originalItemStartSMPTETime() const { return originalItemStartSMPTETime_.load(); }
    void setOriginalItemStartSMPTETime(const QString& v) { setTimeText(CueTime::OriginalStart, v); }
    std::int64_t itemStartFrame() const { return itemStartFrame_.load(); }
    void setItemStartFrame(std::uint64_t frame) { setTimeFrame(CueTime::Start, frame); }
    std::int64_t itemEndFrame() const { return itemEndFrame_.load(); }
    std::int64_t originalItemStartFrame() const { return originalItemStartFrame_.load(); }
    // Playable duration in seconds at the playback speed.
    float itemDuration() const { return itemDuration_.load(); }
    void setItemDuration(float v) { itemDuration_.store(v); }
    // Running time of a still or live source, seconds.
    float durationOfNonMovies() const { return durationOfNonMovies_.load(); }
    void setDurationOfNonMovies(float v) { durationOfNonMovies_.store(v); }
    // Last good duration, used while the media is missing; -1.0 for none.
    float cachedGoodDurationWhenMissing() const { return cachedGoodDurationWhenMissing_.load(); }
    void setCachedGoodDurationWhenMissing(float v) { cachedGoodDurationWhenMissing_.store(v); }
    std::int32_t autoAlignToDuration() const { return autoAlignToDuration_.load(); }
    void setAutoAlignToDuration(std::int32_t v) { autoAlignToDuration_.store(v); }
    // Playback speed in whole percent; 100 is normal.
    std::int64_t playbackRateAsPercent() const { return playbackRateAsPercent_.load(); }
    double playbackRate() const { return double(playbackRateAsPercent()) / 100.0; }
    // Running time of a cue without a media clock (stills, live sources), seconds.
    double tempCurrentTimeForNonMovies() const { return tempCurrentTimeForNonMovies_.load(); }
    double captionDelaySeconds() const { return captionDelaySeconds_.load(); }
    // The chosen caption track; -1 for none.
    std::int32_t selectedCaptionTrack() const { return selectedCaptionTrack_.load(); }
    // Selects a track by its position in availableCaptions() (-1 none) and sets the caption
    // delay back to 0; a valid position rebuilds both caption readers (font sizes 20 and 10),
    // -1 drops them, an index out of range keeps them (the value is stored all the same).
    // Returns at once: the readers are built on the caption queue, a later selection supersedes
    // one still waiting or building, and kKavioCaptionReadersChangedNotification tells when the
    // latest one's readers are in.
    void setSelectedCaptionTrack(std::int32_t track);
    // Positive values show each caption later. Not saved.
    void setCaptionDelaySeconds(double seconds) { captionDelaySeconds_.store(seconds); }
    // Main thread: the selected track's captions start at the timecode given (empty: at the
    // track's own start), the delay taken against the track's own first caption. Before the
    // track's readers are in, the timecode is kept and applied when they arrive.
    void setCaptionStartSMPTE(const QString& smpte);
    // A start was set: a delay, or a start kept for readers still being built.
    bool isCaptionStartShifted() const
    {
        return captionDelaySeconds() != 0 || !std::isnan(pendingCaptionStartSeconds_.load());
    }
    // The caption tracks of the media file, sorted (embedded ones and caption files beside it).
    QStringList availableCaptions() const;
    // Rebuilds the readers of the selected track; handler of "KavioSubtitleSettingsChanged".
    void reloadCaption();
    // The file has caption tracks and one is selected.
    bool hasCaption() const { return hascaption_.load() && selectedCaptionTrack() != -1; }
    // The selected track's first caption time as SMPTE text, and the same plus the delay (or the
    // start kept for readers still being built); time zero without a track or before its readers
    // are in. They never wait for the caption queue.
    QString originalCaptionStartTimeSMTPE() const;
    QString actualCaptionStartTimeSMTPE() const;

    // --- Toggles, looping, fades, transition -------------------------------------------------
    bool isLooping() const { return isLooping_.load(); }
    void setIsLooping(bool v) { isLooping_.store(v); }
    // Number of plays; KavioLoopCountEndless loops for ever.
    std::int32_t loopCount() const { return loopCount_.load(); }
    void setLoopCount(std::int32_t v) { loopCount_.store(v); }
    // Loop passes begun after the first since the cue was last rewound.
    std::uint64_t loopCounter() const { return loopCounter_.load(); }
    void setLoopCounter(std::uint64_t v) { loopCounter_.store(v); }
    // The media can loop seamlessly.
    bool canLoop() const { return canLoop_.load(); }
    void setCanLoop(bool v) { canLoop_.store(v); }
    bool hasTransition() const { return hasTransition_.load(); }
    void setHasTransition(bool v) { hasTransition_.store(v); }
    std::int32_t transitionType() const { return transitionType_.load(); }
    void setTransitionType(std::int32_t v) { transitionType_.store(v); }
    double transitionTime() const { return transitionTime_.load(); }
    // Stores the length limited to this cue and the next: a length above half of this cue, or
    // above half of nextItemToPlay(), is halved until it fits, and exactly half of this cue loses
    // two frames of the master clock (never going below 0). Lengths below 0.001 s, and any
    // length on a cue shorter than that, are stored as they are. A non-finite or negative length
    // is refused (logged, the length kept). Then the controller rebuilds the following cues'
    // times when the transition is on, and is told of the change in every case.
    void setTransitionTime(double seconds);
    bool isUsingDefaultTransitionDuration() const { return isUsingDefaultTransitionDuration_.load(); }
    void setIsUsingDefaultTransitionDuration(bool v) { isUsingDefaultTransitionDuration_.store(v); }
    bool shouldOperateWithTransitionHelper() const { return shouldOperateWithTransitionHelper_.load(); }
    void setShouldOperateWithTransitionHelper(bool v) { shouldOperateWithTransitionHelper_.store(v); }
    // Fade length, seconds.
    float fadetime() const { return fadetime_.load(); }
    // Stores the length; crossing 0.1 s (strictly, either way) switches the row's fade toggles
    // between cut and fade icons. Any thread.
    void setFadetime(float seconds);
    // The fade toggles' images: cut or fade; only while both toggles are enabled; on the main
    // thread (queued there from elsewhere).
    void changeToCutIcons();
    void changeToFadeIcons();
    // Observer of "KavioDefaultFadeDurationChanged": a cue on the default takes the user info's
    // "KavioDefaultFadeDuration".
    void changeDefaultFadeDuration(const Notification& notification);
    bool isUsingDefaultFadeDuration() const { return isUsingDefaultFadeDuration_.load(); }
    void setIsUsingDefaultFadeDuration(bool v) { isUsingDefaultFadeDuration_.store(v); }
    bool shouldStopAtBeginning() const { return shouldStopAtBeginning_.load(); }
    void setShouldStopAtBeginning(bool v) { shouldStopAtBeginning_.store(v); }
    bool shouldStopAtEnd() const { return shouldStopAtEnd_.load(); }
    void setShouldStopAtEnd(bool v) { shouldStopAtEnd_.store(v); }
    // The pause toggles as they were before a rule of the toggles overrode them.
    bool cachedShouldStopAtBeginning() const { return cachedShouldStopAtBeginning_.load(); }
    void setCachedShouldStopAtBeginning(bool v) { cachedShouldStopAtBeginning_.store(v); }
    bool cachedShouldStopAtEnd() const { return cachedShouldStopAtEnd_.load(); }
    void setCachedShouldStopAtEnd(bool v) { cachedShouldStopAtEnd_.store(v); }
    // Current fade factors of picture and sound, 0..1; written per frame by the fades.
    float fadeOpacity() const { return fadeOpacity_.load(); }
    void setFadeOpacity(float v);
    float audioFade() const { return audioFade_.load(); }
    void setAudioFade(float v);

    // --- Audio ---------------------------------------------------------------------------------
    bool isUsingDefaultAudioChannels() const { return isUsingDefaultAudioChannels_.load(); }
    void setIsUsingDefaultAudioChannels(bool v) { isUsingDefaultAudioChannels_.store(v); }
    // Set the volume from the loudness analysis once the cue's audio is loaded; read from the
    // user default "audioVolumeNormalization" when the cue is made.
    bool shouldsetvolumetorms() const { return shouldsetvolumetorms_.load(); }
    bool isBuildingAudioWaveform() const { return isBuildingAudioWaveform_.load(); }
    void setIsBuildingAudioWaveform(bool v) { isBuildingAudioWaveform_.store(v); }
    bool hasAudioError() const { return hasaudioerror_.load(); }
    bool hasVideoError() const { return hasvideoerror_.load(); }

    // --- State ---------------------------------------------------------------------------------
    bool isReady() const { return isReady_.load(); }
    bool isPlaying() const { return isPlaying_.load(); }
    void setIsPlaying(bool v) { isPlaying_.store(v); }
    bool isSeeking() const { return isSeeking_.load(); }
    void setIsSeeking(bool v) { isSeeking_.store(v); }
    bool isMissing() const { return isMissing_.load(); }
    // Stores the state; the row follows later on the main queue. Missing: the error button
    // shows, enabled, with the tool tip "Source unavailable..." in the warning colour, and the
    // level meter hides (a current cue posts "KavioRefreshWaveformView"). Not missing: the error
    // button hides. Any thread.
    void setIsMissing(bool missing);
    // Missing, the error button's tool tip saying why in place of "Source unavailable...".
    void setIsMissingBecause(const QString& why);
    bool isSelected() const { return isSelected_.load(); }
    void setIsSelected(bool v) { isSelected_.store(v); }
    // The cut (numbered by the controller) that found this movie closed: it is rewound once the
    // cut's target has started alone. 0: none. Set on the clock thread, read on the main thread.
    std::uint64_t rewindAfterCut() const { return rewindAfterCut_.load(); }
    void setRewindAfterCut(std::uint64_t cut) { rewindAfterCut_.store(cut); }
    // The follow-on that left the cue has its pause and rewind queued for the main thread. Taken
    // once: by the main thread when it gets there, or by the follow-on that comes round to the
    // cue again first (a held main thread on a looping list), which pauses and rewinds it itself.
    // Any thread.
    void setLeftUnrewound() { leftUnrewound_.store(true); }
    bool takeLeftUnrewound() { return leftUnrewound_.exchange(false); }
    bool isCurrent() const { return isCurrent_.load(); }
    bool sentBecameAvailableMessage() const { return sentBecameAvailableMessage_.load(); }
    void setSentBecameAvailableMessage(bool v) { sentBecameAvailableMessage_.store(v); }
    bool shouldFillbuffersAfterRewind() const { return shouldFillbuffersAfterRewind_.load(); }
    void setShouldFillbuffersAfterRewind(bool v) { shouldFillbuffersAfterRewind_.store(v); }
    // The whole saved record of a cue whose media is missing, written back unchanged on save.
    QVariantMap dataForRestoreIfMissing() const { return dataForRestoreIfMissing_.load(); }
    void setDataForRestoreIfMissing(const QVariantMap& v) { dataForRestoreIfMissing_.store(v); }
    QVariantMap cachedRestoreData() const { return cachedRestoreData_.load(); }
    void setCachedRestoreData(const QVariantMap& v) { cachedRestoreData_.store(v); }

    // The cue's serial frame queue "com.dalvek.kavio.pixelbufferqueue"; lives as long as the cue.
    // Refills and releases of the frame sources run on it holding the cue's frame lock; the render
    // pass never waits for it (frameForRenderPass).
    DispatchQueue& pixelBufferQueue() const { return *pixelBufferQueue_; }
    // Runs `step` on pixelBufferQueue() holding the frame lock: inline when already there, on the
    // calling thread as the queue's task when the queue is idle, else in turn, waiting for it.
    // Never from the render thread.
    void onPixelBufferQueue(const std::function<void()>& step);

    // --- Geometry and colour adjustments ---------------------------------------------------------
    // Each setter stores the value; unless the parameter's skip flag is set it sends the value
    // read back to "/kavio/<index>/<parameter>" as a float; it always clears the flag; and
    // unless a feedback resend is running (isProcessingOSCFeedbacks) it marks the project as
    // changed. The renderer reads the values at any time.
    //
    // Scales are offsets from 100 %: 0 = 100 %, -1 = 0 %, 1 = 200 %. Positions are fractions of
    // the render width and height. Colour values are offsets, 0 = unchanged. Volume is a linear
    // gain (1 = unchanged; may exceed 1 after loudness normalisation); setVolume() does not reach
    // the audio players by itself.
    float opacity() const { return opacity_.load(); }
    void setOpacity(float value);
    float brightness() const { return brightness_.load(); }
    void setBrightness(float value);
    float contrast() const { return contrast_.load(); }
    void setContrast(float value);
    float hue() const { return hue_.load(); }
    void setHue(float value);
    float saturation() const { return saturation_.load(); }
    void setSaturation(float value);
    float vibrance() const { return vibrance_.load(); }
    void setVibrance(float value);
    float volume() const { return volume_.load(); }
    void setVolume(float value);
    // While the scales are linked both setters send "/kavio/<index>/scale" with the horizontal
    // scale; otherwise each sends its own scaleH or scaleV. Neither changes the other scale.
    float geometryScaleH() const { return geometryScaleH_.load(); }
    void setGeometryScaleH(float value);
    float geometryScaleV() const { return geometryScaleV_.load(); }
    void setGeometryScaleV(float value);
    bool geometryScaleLink() const { return geometryScaleLink_.load(); }
    void setGeometryScaleLink(bool v) { geometryScaleLink_.store(v); }
    // In the unit the layer renderer takes.
    float geometryRotate() const { return geometryRotate_.load(); }
    void setGeometryRotate(float value);
    float geometryPosX() const { return geometryPosX_.load(); }
    void setGeometryPosX(float value);
    float geometryPosY() const { return geometryPosY_.load(); }
    void setGeometryPosY(float value);
    // Layer renderer codes: sizing mode and transform origin.
    std::int32_t geometryScaleMode() const { return geometryScaleMode_.load(); }
    void setGeometryScaleMode(std::int32_t v) { geometryScaleMode_.store(v); }
    std::int32_t geometryOrigin() const { return geometryOrigin_.load(); }
    void setGeometryOrigin(std::int32_t v) { geometryOrigin_.store(v); }
    // Stored in one piece. Each edge that differs from the stored one (left, right, top, bottom,
    // in that order) sends its own "/kavio/<index>/cropLeft" ... message unless its skip flag is
    // set, and clears that flag; an unchanged edge sends nothing and keeps its flag. The project
    // is marked as changed even when no edge changed.
    KavioGeometryCrop geometryCrop() const { return geometryCrop_.load(); }
    void setGeometryCrop(const KavioGeometryCrop& crop);

    // Read-outs for the inspector and OSC. The pixel values use the render size read afresh from
    // the controller, truncated to whole pixels; a zero render size gives 0 throughout.
    long geometryScaleHAsPercent() const;
    long geometryScaleVAsPercent() const;
    long geometryPosXAsPixels() const;
    long geometryPosYAsPixels() const;
    // x of the left crop edge.
    long geometryCropLeftAsPixels() const;
    // x of the right crop edge (the render width with no crop).
    long geometryCropRightAsPixels() const;
    // y of the top crop edge counted from the bottom (the render height with no crop).
    long geometryCropTopAsPixels() const;
    // y of the bottom crop edge.
    long geometryCropBottomAsPixels() const;
    // 20 log10(volume): 0 dB at 1, minus infinity at 0.
    float volumeAsDecibels() const;

    // --- OSC feedback ----------------------------------------------------------------------------
    // Resends the cue's state: the playback speed as an integer, then volume, opacity,
    // brightness, contrast, hue, saturation, vibrance, horizontal scale, X and Y position through
    // their setters, then the name. The skip flags of those parameters are cleared first (the
    // crop flags are left). Does not mark the project as changed. Handler of the default
    // centre's "processOSCFeedback".
    void sendOSCFeedback();
    // Sends each toggle's state (sound, fade-in, fade-out, transition, pause at beginning, pause
    // at end, loop, goto) as one integer to its OSC address: all of them, or only those whose
    // state changed since they were last sent (a toggle starts off). Nothing while a project
    // loads or before the cue has an address space. Main thread.
    void sendToggleOSCFeedback(bool all);
    // On only while sendOSCFeedback() runs.
    bool isProcessingOSCFeedbacks() const { return isProcessingOSCFeedbacks_.load(); }

    // A caller that applies a value received over OSC sets the parameter's flag first, so the
    // setter does not echo it; the setter clears it. The two scales share one flag.
    bool volumeFeedbackShouldSkip() const { return volumeFeedbackShouldSkip_.load(); }
    void setVolumeFeedbackShouldSkip(bool v) { volumeFeedbackShouldSkip_.store(v); }
    bool opacityFeedbackShouldSkip() const { return opacityFeedbackShouldSkip_.load(); }
    void setOpacityFeedbackShouldSkip(bool v) { opacityFeedbackShouldSkip_.store(v); }
    bool brightnessFeedbackShouldSkip() const { return brightnessFeedbackShouldSkip_.load(); }
    void setBrightnessFeedbackShouldSkip(bool v) { brightnessFeedbackShouldSkip_.store(v); }
    bool contrastFeedbackShouldSkip() const { return contrastFeedbackShouldSkip_.load(); }
    void setContrastFeedbackShouldSkip(bool v) { contrastFeedbackShouldSkip_.store(v); }
    bool hueFeedbackShouldSkip() const { return hueFeedbackShouldSkip_.load(); }
    void setHueFeedbackShouldSkip(bool v) { hueFeedbackShouldSkip_.store(v); }
    bool saturationFeedbackShouldSkip() const { return saturationFeedbackShouldSkip_.load(); }
    void setSaturationFeedbackShouldSkip(bool v) { saturationFeedbackShouldSkip_.store(v); }
    bool vibranceFeedbackShouldSkip() const { return vibranceFeedbackShouldSkip_.load(); }
    void setVibranceFeedbackShouldSkip(bool v) { vibranceFeedbackShouldSkip_.store(v); }
    bool scaleFeedbackShouldSkip() const { return scaleFeedbackShouldSkip_.load(); }
    void setScaleFeedbackShouldSkip(bool v) { scaleFeedbackShouldSkip_.store(v); }
    bool rotateFeedbackShouldSkip() const { return rotateFeedbackShouldSkip_.load(); }
    void setRotateFeedbackShouldSkip(bool v) { rotateFeedbackShouldSkip_.store(v); }
    bool posXFeedbackShouldSkip() const { return posXFeedbackShouldSkip_.load(); }
    void setPosXFeedbackShouldSkip(bool v) { posXFeedbackShouldSkip_.store(v); }
    bool posYFeedbackShouldSkip() const { return posYFeedbackShouldSkip_.load(); }
    void setPosYFeedbackShouldSkip(bool v) { posYFeedbackShouldSkip_.store(v); }
    bool cropTopFeedbackShouldSkip() const { return cropTopFeedbackShouldSkip_.load(); }
    void setCropTopFeedbackShouldSkip(bool v) { cropTopFeedbackShouldSkip_.store(v); }
    bool cropRightFeedbackShouldSkip() const { return cropRightFeedbackShouldSkip_.load(); }
    void setCropRightFeedbackShouldSkip(bool v) { cropRightFeedbackShouldSkip_.store(v); }
    bool cropBottomFeedbackShouldSkip() const { return cropBottomFeedbackShouldSkip_.load(); }
    void setCropBottomFeedbackShouldSkip(bool v) { cropBottomFeedbackShouldSkip_.store(v); }
    bool cropLeftFeedbackShouldSkip() const { return cropLeftFeedbackShouldSkip_.load(); }
    void setCropLeftFeedbackShouldSkip(bool v) { cropLeftFeedbackShouldSkip_.store(v); }

    // The prepared feedback messages, owned by the cue and re-addressed with the current index
    // before each send; nullptr before generalInit() made them.
    const QVTOSCMessage* cueNameMsg() const { return cueNameMsg_.get(); }
    const QVTOSCMessage* playbackSpeedMsg() const { return playbackSpeedMsg_.get(); }
    const QVTOSCMessage* volumeMsg() const { return volumeMsg_.get(); }
    const QVTOSCMessage* opacityMsg() const { return opacityMsg_.get(); }
    const QVTOSCMessage* brightnessMsg() const { return brightnessMsg_.get(); }
    const QVTOSCMessage* contrastMsg() const { return contrastMsg_.get(); }
    const QVTOSCMessage* hueMsg() const { return hueMsg_.get(); }
    const QVTOSCMessage* saturationMsg() const { return saturationMsg_.get(); }
    const QVTOSCMessage* vibranceMsg() const { return vibranceMsg_.get(); }
    const QVTOSCMessage* scaleMsg() const { return scaleMsg_.get(); }
    const QVTOSCMessage* scaleHMsg() const { return scaleHMsg_.get(); }
    const QVTOSCMessage* scaleVMsg() const { return scaleVMsg_.get(); }
    const QVTOSCMessage* rotateMsg() const { return rotateMsg_.get(); }
    const QVTOSCMessage* posXMsg() const { return posXMsg_.get(); }
    const QVTOSCMessage* posYMsg() const { return posYMsg_.get(); }
    const QVTOSCMessage* cropTopMsg() const { return cropTopMsg_.get(); }
    const QVTOSCMessage* cropRightMsg() const { return cropRightMsg_.get(); }
    const QVTOSCMessage* cropBottomMsg() const { return cropBottomMsg_.get(); }
    const QVTOSCMessage* cropLeftMsg() const { return cropLeftMsg_.get(); }

    // --- The row's toggles (main thread) --------------------------------------------------------
    KavioRowButton& soundButton() { return soundButton_; }
    KavioRowButton& fadeInButton() { return fadeInButton_; }
    KavioRowButton& fadeOutButton() { return fadeOutButton_; }
    KavioRowButton& transitionButton() { return transitionButton_; }
    KavioRowButton& loopButton() { return loopButton_; }
    KavioRowButton& pauseAtBeginningButton() { return pauseAtBeginningButton_; }
    KavioRowButton& pauseAtEndButton() { return pauseAtEndButton_; }
    // Starts disabled: there is no target yet.
    KavioRowButton& gotoButton() { return gotoButton_; }
    // The label that names the goto target; starts disabled and hidden.
    KavioRowButton& gotoTargetButton() { return gotoTargetButton_; }
    // Hidden while the tag is 0.
    const KavioRowButton& colorTagButton() const { return colorTagButton_; }
    // The box around the toggles: 34 points wider while the goto target label shows.
    QSizeF togglesBoxSize() const { return togglesBoxSize_; }
    void setTogglesBoxSize(const QSizeF& size) { togglesBoxSize_ = size; }

    // --- Audio player and recorded sources (main thread) ---------------------------------------
    // The audio player in use; nullptr while the cue has none. Read on any thread (the clock
    // thread hands its volume and mapping to the output streamers); set on the main thread.
    std::shared_ptr<KavioCueAudioPlayer> audioPlayer() const { return audioPlayer_.load(); }
    // Any player but the loop helper's also becomes the normal player.
    void setAudioPlayer(std::shared_ptr<KavioCueAudioPlayer> player)
    {
        if (!player || player != loopHelperAudioPlayer_.load())
            normalAudioPlayer_.store(player);
        audioPlayer_.store(std::move(player));
    }
    std::shared_ptr<KavioRecordedSource> browserSource() const { return browserSource_.load(); }
    void setBrowserSource(std::shared_ptr<KavioRecordedSource> source) { browserSource_.store(std::move(source)); }
    std::shared_ptr<KavioRecordedSource> windowSource() const { return windowSource_.load(); }
    void setWindowSource(std::shared_ptr<KavioRecordedSource> source) { windowSource_.store(std::move(source)); }

    // --- The record (main thread) ----------------------------------------------------------------
    // The cue's record: the only form in which a cue is stored, copied, duplicated or restored.
    // Numbers keep the widths files of the program have always had: qint32 for 32-bit integers,
    // float for single precision (the scale link too, as 0.0 or 1.0), qint64 and quint64 for
    // 64-bit values, bool for toggles. Media times ("_intime", "_outtime" of movie and audio
    // cues, "_thumbtime") are their 24-byte form and the crop ("geometrycrop") is four
    // little-endian floats top, right, bottom, left. The defaults of fade and transition length
    // are not written. Toggles of the row ("fadein", "fadeout", "gotoitemstate", "soundbutton")
    // are written from the buttons, the others from the cue's properties. A movie that still
    // keeps its record (its media is not ready yet) writes the kept volume, fade and sound
    // toggles and channel mapping, not the defaults it shows meanwhile.
    QVariantMap saveData() const;
    // The cue ID a record's "cueid" gives: its first 6 characters, upper-cased.
    static QString cueIDFromRecord(const QString& stored);
    // The record that saving, undoing a removal and replacing the media take: saveData(), or for
    // a cue whose media is missing the record it was restored from (dataForRestoreIfMissing),
    // with the place the cue has now and the cue ID given it since. Main thread.
    QVariantMap archiveRecord() const;

    // Reading a record runs in stages; the controller's create request first chooses the
    // initialiser by "mediaType" and gives the cue its path, a fresh uid and an index.
    //
    // The file-cue initialiser's part, run right after generalInit() once the media path is set:
    // "_intime", "playbackrate" (stored as it stands, without re-timing), "isLooping" (on turns
    // looping on), and "bookmarkdata" only when no file exists at the media path.
    void applyImportantDataToRestoreOnInit(const QVariantMap& data);
    // Reads the rest of the record in a fixed order through the setters, so their side effects
    // run; keeps the record as cachedRestoreData(); validates the toggles; for every type but a
    // movie applies the kept record at once (applyCachedLoadData()); for a movie selects the
    // caption track; for a missing cue sets its transition time again; finally posts
    // "KavioItemBecameReady". An empty record does nothing.
    //
    // Older records load as they always did: an absent "stopatend" turns pause at end on only
    // while the controller says the project is an older one that asked for it; "geometryscale"
    // sets both scales while linked; a scale mode above 5 is divided by 10; "channelmap"
    // without "maxchannels" takes its last entry plus 1 as channel count; an absent image
    // adjustment ("opacity" ... "vibrance") or "duration" reads as 0; "cueid" keeps its first
    // six characters.
    //
    // A value of the wrong kind (a string for a number, a number for a string), a blob of the
    // wrong length, a NaN or infinity, a negative loop count other than the endless one, an
    // index or PDF page below 1, a playback rate or channel count below 1, a channel number or
    // count above 1024 (more than any device has), a negative fade or
    // transition length, an empty uid: that key is skipped (logged where the value is of the
    // wrong kind or range) and the cue keeps the value it had; the rest of the record loads.
    void loadWithData(const QVariantMap& data);
    // Applies what needs the loaded media (channel mapping, volume, the fade and sound toggles,
    // the web-page and window source settings), drops the kept record and recomputes the
    // players' volume. Nothing without a kept record. A movie runs it after its first preroll.
    void applyCachedLoadData();

    // The clipboard's summary: {"name": the custom title or else the default title,
    // "time": the unshifted start on the show clock in seconds, as a float}.
    QVariantMap sharedCueData() const;

    // --- Sync modes (any thread; the work runs on the main thread, asynchronously when called
    // from elsewhere) -----------------------------------------------------------------------------
    // Following external timecode: both pause buttons off and disabled; the pause properties keep
    // their values.
    void handleSwitchToSlaveMode();
    // Back on the own clock: the toggles are validated again, then video and audio prerolled at
    // the current time.
    void handleSwitchToStandaloneMode();

    // --- Goto target and next cue (main thread) -------------------------------------------------
    // The controller's cue whose uid is gotoItemUID(), resolved on every call; nullptr for none.
    std::shared_ptr<KavioVideoItem> gotoItem() const;
    // Stores the target and brings the goto toggle and label up to date. An empty value clears
    // the target: toggle and label off, disabled, the label emptied and hidden. Otherwise goto is
    // allowed unless the loop toggle is on with an endless count (or in a mixed state): allowed
    // enables toggle and label (states kept), not allowed disables and switches both off; then
    // the icon and label are refreshed and the label shown. When an existing target is replaced
    // by another while goto is enabled and on, posts "KavioCueOSCAddressSpaceChanged".
    void setGotoItemUID(const QString& uid);
    // The goto icon ("kavio_goto_down" for a target below this cue, else "kavio_goto_up") and
    // the label (the target's cue ID, or its index). A target that no longer exists is dropped,
    // except while a project loads (its cue may come later).
    void updateGotoItemIconAndButtonIfNeeded();
    // Re-creates the transition when the cue leads to its goto target with a transition; always
    // refreshes the transition icon.
    void updateTransitionOnGotoItemChangeIfNeeded();
    void hideGotoTargetButton();
    void showGotoTargetButton();
    // The context menu's "Select & Show Goto Target": asks the controller to select the cue the
    // label names.
    void selectAndShowGotoTarget();
    // The goto target while the goto toggle is enabled and on (nullptr when it no longer
    // resolves), else nextItem(). Any thread; takes no lock.
    std::shared_ptr<KavioVideoItem> nextItemToPlay() const;

    // --- Playback toggles (main thread) ------------------------------------------------------------
    // The row's toggle actions (buttons and context-menu entries): nothing while the toggle's
    // button is disabled; a menu entry flips the button first; an unselected cue becomes the only
    // selected one; then the controller applies the button's new state to every selected cue
    // (cueToggleChangedOnSelectedItems).
    void changeAudioOnSelectedItemsFromUI(KavioToggleSender sender);
    void changeFadeInOnSelectedItemsFromUI(KavioToggleSender sender);
    void changeFadeOutOnSelectedItemsFromUI(KavioToggleSender sender);
    void changePauseAtBeginningOnSelectedItemsFromUI(KavioToggleSender sender);
    void changePauseAtEndOnSelectedItemsFromUI(KavioToggleSender sender);
    void changeLoopOnSelectedItemsFromUI(KavioToggleSender sender);
    void changeTransitionOnSelectedItemsFromUI(KavioToggleSender sender);
    void changeGotoOnSelectedItemsFromUI(KavioToggleSender sender);
    // The per-cue operations: nothing while the button is disabled; otherwise the button takes
    // the state and the playback field follows (sound: the volume is recomputed when there is an
    // audio player; pauses: shouldStopAtBeginning / shouldStopAtEnd; loop: isLooping, and on a
    // change the loop helper and the controller's loopingTurnedOn/OffOnItem; transition:
    // hasTransition, and on a change setupTransition() and the controller's rebuild and
    // transition-change calls; goto: the transition rebuilt when on, the icon, the target label's
    // state and "KavioCueOSCAddressSpaceChanged"). All but the transition mark the project
    // changed.
    void changeAudioToState(bool state);
    void changeFadeInToState(bool state);
    void changeFadeOutToState(bool state);
    void changePauseAtBeginningToState(bool state);
    void changePauseAtEndToState(bool state);
    void changeLoopToState(bool state);
    void changeTransitionToState(bool state);
    void changeGotoToState(bool state);
    // The per-cue operation of a toggle code; other codes do nothing.
    void changeToggleToState(int code, bool state);

    // --- Steps of other concerns that the record and goto run ------------------------------------
    // Re-applies the rules between the loop, transition, goto and pause toggles: a cue that is its
    // own next cue has loop, transition, goto and both pauses off (all but goto disabled);
    // otherwise an endless loop and a transition exclude each other, looping excludes pause at
    // beginning, pause at end and a transition exclude each other, and pause at end goes with a
    // finite loop only. The buttons change; hasTransition follows through validateTransition().
    // While the controller follows timecode both pause buttons stay off and disabled.
    virtual void validateToggles();
    // Builds a fresh transition renderer for the render size, bit depth and transitionType() (the
    // old one's resources are removed) and binds it (resetTransition). Its texture comes with
    // its first frame.
    virtual void setupTransition();
    // Binds the renderer: source this cue, destination nextItemToPlay(), duration transitionTime().
    void resetTransition();
    // Observer of "KavioDefaultTransitionDurationChanged": a cue that follows the default takes
    // the user info's "KavioDefaultTransitionDuration" as its length.
    void changeDefaultTransitionDuration(const Notification& notification);
    // The transition toggle's icon: whole when the cue has a cue to play next, broken otherwise.
    virtual void updateTransitionIcon();
    // Recomputes the players' volume from the cue's volume, sound toggle and fades.
    virtual void volumeChanged();
    // Puts the audio players at the current position and, standalone, prerolls the movie player
    // there and refills the frame source (the current cue's on its pixelBufferQueue); inside
    // the transition to the next cue the next cue is filled too. `completed` (may be empty) runs
    // once all that is done, on the main queue, at once in the timecode-following modes or
    // without a movie player. Main thread.
    virtual void fillVideoAndAudioBuffersAtCurrentTimeWithCompletedHandler(std::function<void()> completed = {});
    // Redraws the row's title and reports the name (setCueName with title()).
    virtual void refreshTitle();

    // --- Creation and media loading ------------------------------------------------------------
    // The initialisers make a cue of one kind of source under `manager`, on the caller's thread
    // (the controller's, normally the main thread). The file initialiser answers nullptr when the
    // cue's row cannot be loaded. A movie is not ready when its initialiser returns: its "tracks"
    // and "status" steps are queued on the main queue and make it ready (or missing) later.
    // `restoreRecord` is the record the cue is restored from, or empty.
    static std::shared_ptr<KavioVideoItem> initWithMoviePath(
        const QString& path, const std::shared_ptr<KavioVideoItemManagerInterface>& manager,
        const QVariantMap& restoreRecord = {});
    static std::shared_ptr<KavioVideoItem> initWithCamera(
        const QString& deviceName, const std::shared_ptr<KavioVideoItemManagerInterface>& manager);
    static std::shared_ptr<KavioVideoItem> initWithSyphon(
        const QString& serverName, const std::shared_ptr<KavioVideoItemManagerInterface>& manager);
    static std::shared_ptr<KavioVideoItem> initWithNDI(
        const QString& sourceName, const std::shared_ptr<KavioVideoItemManagerInterface>& manager);
    static std::shared_ptr<KavioVideoItem> initWithBrowser(
        const QString& url, const std::shared_ptr<KavioVideoItemManagerInterface>& manager);
    static std::shared_ptr<KavioVideoItem> initWithWindow(
        const QString& windowName, const std::shared_ptr<KavioVideoItemManagerInterface>& manager);
    // The initialisers' steps on a cue that a std::shared_ptr already owns (the initialisers
    // above make a plain cue and run these; a subclass runs them on itself). initMovieCue answers
    // false where initWithMoviePath answers nullptr.
    bool initMovieCue(const QString& path, const std::shared_ptr<KavioVideoItemManagerInterface>& manager,
                      const QVariantMap& restoreRecord);
    void initLiveCue(KavioMediaType type, const QString& source,
                     const std::shared_ptr<KavioVideoItemManagerInterface>& manager);

    // Opens the movie: its asset, and a player decoding in the format chosen from the first video
    // track (decodeFormatWithFormatDescription). False for no asset, no tracks or no player (a
    // missing cue then); true with media type 10 and no player for a file holding only audio.
    bool loadMovieAtPath(const QString& path);
    // The picture of an image or of page pdfPage() of a PDF into stillPixelBuffer(); shows the
    // size alert for a picture beyond 16384 pixels a side (unless the user default
    // "KavioSuppressionImageExceedsLimit" is on) and shrinks it to 16383. A PDF page is made at
    // once; an image file's header is read at once (sourceSize() is its own size) and its
    // picture decoded by decodeStill. False when nothing could be read (the old picture is gone
    // then).
    bool loadStillAtPath(const QString& path);
    // Decodes the image file on the stills queue, no larger than what covers the render size
    // (nor than 16383 a side), and on the main queue stores the picture and makes the cue
    // ready, or missing (and ready) when it cannot be decoded. Nothing when the picture held
    // is of that size already. Main thread.
    void decodeStill(const QString& path);
    static KavioApplicationBoundQueue& stillQueue();
    // An audio-only cue: its audio player (setupAudioWithFileURL) and a 320 x 240 transparent
    // picture. False only when no file is at the path; a file the player cannot read leaves the
    // cue missing.
    bool loadAudioAtPath(const QString& path);
    // The "tracks" step: movie sound plays only through the cue's own audio player, made here
    // when the cue has none.
    void handleTracksLoaded();
    // The "status" step: waits (on the main queue) for the first decoded frame; then runs the
    // ready-to-play analysis once, or, when decoding failed for good first, makes the cue missing
    // and drops its audio player.
    void observePlayerStatus();
    // The ready-to-play analysis of the movie's first video track (orientation, sizes, range,
    // alpha, fields, matrix, bit depth), then the first preparation and the layer renderer's
    // settings.
    void handleReadyToPlay();
    void handlePlayerFailed(const QString& reason);

    // --- Players near playback (main thread unless said) --------------------------------------
    // A movie cue decodes only near playback. Loading probes the file (duration, sizes, audio
    // format; the thumbnail and waveform come from their own readers) and makes the cue ready
    // without a player; the controller opens the players of the cues it wants open (current,
    // next, goto target, selected, playing) and closes the others (updateOpenPlayers), so an
    // idle cue holds no decoder, no decoding thread and no decoded frame.
    // The controller wants the players open. Any thread: a jump marks its target on the clock
    // thread before the main thread opens it. A closed movie's seek or rewind only moves its
    // position and reports no time jump; the open reports it (a failed open as a missing cue's
    // seek does). A cue that cannot open (opensPlayersOnDemand() false) reports at once. A cue
    // made without a controller wants its players.
    void setWantsPlayers(bool wants) { wantsPlayers_ = wants; }
    bool wantsPlayers() const { return wantsPlayers_.load(); }
    // The movie player is open. Any thread.
    bool hasOpenPlayers() const { return sharedVideoPlayer() != nullptr; }
    // The movie player is being opened, off the main thread. Any thread.
    bool isOpeningPlayers() const { return playerOpening_.load(); }
    // A present movie whose players an open can make: while closed it leaves its time-jump
    // report to the open. Any thread.
    bool opensPlayersOnDemand() const
    {
        return mediaType() == KavioMediaTypeMovie && !isMissing() && hasMovieProbe_.load();
    }
    // Opens the movie player (and the loop helper of a looping cue) and lets the audio player
    // read again; the new player seeks to the cue's position, which prerolls it and reports the
    // time jump as any seek does (a GO waiting for a jump's target goes on from there). A cue
    // that plays already (started while closed) runs from where the clock is instead, picture
    // and sound, as soon as its frames there are decoded. Nothing for a cue that is not a ready,
    // present movie or is open or opening already; a player that cannot be made leaves the cue
    // missing. The player is opened on the open queue (isOpeningPlayers() meanwhile) and placed
    // in a turn of the main thread once its picture at the cue's position is decoded;
    // closePlayers() meanwhile cancels the open.
    void openPlayers();
    // Makes a movie the clock comes to next ready to play without the main thread, which may be
    // held: asked at a follow-on from the clock thread by way of the hand-off thread (any thread
    // but a real-time one); the work runs on the placing queue. A closed cue opens
    // (openPlayersAhead); an open one whose last pass was left unrewound (takeLeftUnrewound) is
    // paused and rewound. Either way its frame source is filled and its sound read at its
    // position there, and the main thread learns of it afterwards (its time jumps, its layers,
    // those waiting for its picture). Nothing for a looping cue (its loop helper is the main
    // thread's).
    void prepareToPlayAhead();
    // Where movie players are opened, one after the other in the order asked for: opening reads
    // the file and starts the decoder, which the main thread does not wait for. Any thread.
    static KavioApplicationBoundQueue& playerOpenQueue();
    // Where a playing cue without a media clock of its own stands on the master clock now: its
    // running time as of the last tick and the part of a frame the clock has run since (the
    // running time alone without a clock). Main thread.
    MediaTime positionOnClock() const;
    // Lets go of the players, their frame sources and decoded frames, and the audio player's
    // reader; the cue keeps its position, facts, thumbnail and waveform. Any cue lets go of its
    // layers (releaseLayers). Nothing for a cue that plays.
    void closePlayers();
    // Makes the layer renderers of a ready cue that has none, so that the render thread finds
    // those of a cue near playback made and makes none itself (it still makes them for a cue
    // nobody prepared, and remakes them when they no longer fit). Nothing on a real-time thread.
    void prepareLayers();
    // Has the controller make ahead the textures the cue's frames upload into, from the frame
    // the cue holds (a still's picture, a movie's decoded frames): nothing before it has one.
    // Nothing on a real-time thread.
    void prepareFrameSlots();
    // True while the picture at the cue's position is not in its frame source yet and an open
    // can bring it: a closed movie, or one whose opening seek is under way. Any thread.
    bool awaitsPicture() const { return opensPlayersOnDemand() && (!hasOpenPlayers() || opening_.load()); }
    // Runs `then` once the picture at the cue's position is in its frame source, opening the
    // cue if it is closed; at once when it is there already or the cue cannot open, and also
    // when the open fails or the cue closes first, so a jump or crossover waiting on it always
    // goes on. The main thread never waits for the decoder: a jump or crossover onto a closed
    // cue completes from here. The cue stays open while someone waits (updateOpenPlayers).
    // A waiter that `reports` makes the cue current and reports its time jump itself (a jump,
    // a crossover); while one waits, the open's own report is left to it. One that does not (a
    // command waiting to be in effect) leaves the report to the cue.
    void openPlayersThen(std::function<void()> then, bool reports = true);
    bool hasPictureWaiters() const { return !pictureWaiters_.empty(); }
    bool hasReportingPictureWaiters() const { return reportingPictureWaiters_ > 0; }

    // Stores the value. The first time the cue is ready, posts "KavioItemBecameReady" (no
    // object) on the default centre; never again in the cue's life. Any thread.
    void setIsReady(bool ready);
    // The row's error button: shown while the cue is missing; a click runs replaceMedia(). It
    // draws in the warning colour once the cue was missing.
    const KavioRowButton& errorButton() const { return errorButton_; }
    std::optional<KavioColor> errorButtonDrawColor() const { return errorButtonDrawColor_; }
    bool isAudioMeterHidden() const { return audioMeterHidden_; }
    // The error button's action: asks the controller to replace the media of a movie, still or
    // audio cue (the project is changed once a file is put in), or selects a live cue. Main thread.
    void replaceMedia();
    // The cue's file was copied to `copy` (a project bundle's): the cue works on the copy from now
    // on. Its path and watcher move there, and `copiedAsset` (the copy's facts; nullptr keeps
    // the old ones) is what its movie players open. A cue that does not play lets go of the
    // players and sound reader open on the old file, which the copy replaces as it is wanted
    // again; one that plays lets go of them when it is next closed. Main thread.
    void moveMediaToCopy(const QString& copy, std::shared_ptr<const MediaAsset> copiedAsset);

    // --- Context actions and release (main thread) -------------------------------------------
    // The list actions act on the controller's selection: cut, copy, paste, duplicate, delete.
    void cutSelf();
    void copySelf();
    void pasteSelf();
    void duplicateSelf();
    void deleteSelf();
    // The clipboard then holds only plain text: the display title (the default title when it is
    // empty), or the cue ID (the index when there is none).
    void copyNameToClipboard();
    void copyCueIDToClipboard();
    // Loop, both pauses and goto off, the transition on, then the controller clones the cue
    // (makeSeamlessLoopOfItem).
    void makeSeamlessLoop();
    // Lets go of everything the cue holds before the controller drops it: players, frame
    // sources, renderers, live sources, observers, OSC addresses, links and the controller; sends
    // the name to "/kavio/<index>/deleted" first; afterwards no feedback leaves the cue. Safe to
    // call twice and on a cue whose media never loaded. The caption readers and the queues stay.
    void removeResources();

    // --- Context menu, colour tags and media path (main thread) --------------------------------
    // Gives every selected cue the tag and marks the project changed when a tag changed. Posts
    // "KavioColorTagsShouldToggle" with "KavioColorTagsToggleDesiredState" YES when the first
    // tag of the list was given, NO when the last one was cleared.
    void handleColorTagSwitchTo(std::int32_t tag);
    // The same for this cue alone (the inspector's undoable step, whose undo gives every cue its
    // own tag back).
    void handleOwnColorTagSwitchTo(std::int32_t tag);
    // resolvedPathForPath() of the media path.
    QString resolvedMediaPath() const;
    // Shows the media file in the desktop's file manager; nothing for a live source or a file
    // that is missing.
    void showInFinder() const;
    // The context menu's transcode entries: ProRes (10) or Hap (20) for the selected cues.
    void transcodeVideo(int codec);
    // Whether Ctrl (the original's Command key) is held now.
    static bool cmdState();

    // The movie's asset (nullptr for other cues) and its players. The normal player is owned by
    // the cue; videoPlayer() is the one in use (the loop helper's while it plays). Main thread
    // only (tests and the interface): players are made and released there, so these pointers hold
    // while main-thread code runs. The program's own paths, and every path of the clock and
    // render threads, take sharedVideoPlayer() or presentVideoPlayer(), which keep it alive.
    std::shared_ptr<const MediaAsset> asset() const { return asset_.load(); }
    MediaPlayer* normalVideoPlayer() const { return normalVideoPlayer_.load().get(); }
    MediaPlayer* loopHelperVideoPlayer() const { return loopHelperVideoPlayer_.load().get(); }
    MediaPlayer* videoPlayer() const { return sharedVideoPlayer().get(); }
    // The player in use, for any thread: the reference keeps it alive while the main thread
    // releases the cue's players (a removal), and its last owner never destroys it on the clock
    // or render thread. Off the real-time threads it first waits for the player work the clock
    // handed off, so what the caller does with the player comes after it.
    std::shared_ptr<MediaPlayer> sharedVideoPlayer() const
    {
        awaitHandedOffPlayerWork();
        return playerSet_.load().player;
    }
    // Any thread (the clock thread switches to it at a loop point); set on the main thread.
    std::shared_ptr<KavioCueAudioPlayer> loopHelperAudioPlayer() const { return loopHelperAudioPlayer_.load(); }
    // The one picture of a still, PDF page or audio-only cue; nullptr for none. Any thread.
    std::shared_ptr<const VideoFrame> stillPixelBuffer() const { return stillPixelBuffer_.load(); }
    // Made when a movie's captions are found; nullptr before and without. Caption reading runs
    // on it.
    DispatchQueue* captionQueue() const { return captionQueue_.get(); }
    // What the layer renderer is to be made with; empty until a load or initialiser set it.
    std::optional<KavioLayerRendererSettings> layerRendererSettings() const { return layerRendererSettings_; }
    // Seconds of the movie's asset; 0 without one. Any thread.
    double itemAssetDuration() const { return assetDuration_.load(); }
    // The pixel format movie frames are decoded in (a four-character code).
    std::uint32_t videoPixelFormat() const { return videoPixelFormat_; }

    // Steps owned by other concerns, run by the loading above.
    // Loads the cue's row; false when it cannot be loaded.
    virtual bool loadNib();
    // Makes the cue's audio player for the file (an empty path: the live player).
    virtual void setupAudioWithFileURL(const QString& path);
    // An audio player for the cue with the audio output's settings: for an empty path a live
    // player with `deviceChannels` channels, else a file player over `path`; nullptr when none
    // can be made. The loop helper makes its second player with it.
    virtual std::shared_ptr<KavioCueAudioPlayer> makeAudioPlayer(const QString& path, int deviceChannels);
    virtual void searchForCaptions();
    virtual void generateThumbnailAsync();
    // First preparation of a loaded movie (nothing once ready): loop counter 0, start and end
    // rebuilt, the audio player at the in point, the movie player sought there exactly and
    // prerolled; then the frame source filled, the kept record applied, ready (even after a
    // failed preroll, with preloadedTime() indefinite) and the loop helper built when looping.
    // Main thread; the completions hold the cue weakly.
    virtual void rewindAndPrerollWhenNotIsReady();
    // Attaches the cue's frame source to the movie player; false when it cannot be made.
    virtual bool setupVideoOutputForItem();
    // The time of `source` moved other than by playing (nullptr: the cue's own seek of a cue
    // without a movie player). A source other than the player in use, and a movie still loading,
    // are ignored. Following timecode it only reports the jump; standalone it re-aims a next cue
    // (seek inside the transition, else rewind it unless it stands rewound and prerolled), stops
    // the audio player, refills the buffers (unless the marker is dragged) and then reports
    // timeJumpedOnItem to the controller, while reports are allowed. From another thread it
    // runs synchronously on the main queue.
    virtual void timeJumped(const MediaPlayer* source = nullptr);
    // Marks the cue not playing; a playing cue pauses its movie player (media present) and stops
    // both audio players, and with `preroll` prerolls video and audio at the paused position,
    // so preloadedTime() holds it and the next start shows the paused frame first. A cue that
    // was not playing changes no player. From another thread it runs synchronously on the main
    // queue (the caller waits).
    virtual void pausePlayersWithPreroll(bool preroll);
    // A movie behind the clock as the clock stops at the cue's end: the players' next pause
    // lands at `seconds` of the cue's time (the end, where the clock stands) when the movie player
    // stands short of it, as if it had played on, so the last frame shows. Any thread; a start
    // forgets it.
    void reachOnNextPause(double seconds);
    bool reachesOnNextPause() const { return std::isfinite(pauseReach_.load()); }
    // Stops both audio players, from any thread. At the clock's tick the sound ends on the tick's
    // sample, where the cue taking over starts; the cue itself still counts as playing.
    void stopAudioPlayers();
    // The live sources' starts, switches and source-list handlers (KavioVideoItem+LiveSources).
    // A start never fails: a source that cannot be found leaves the cue missing. A switch makes
    // the cue not ready until it ends, missing or not. Main thread.
    virtual void startCameraWithName(const QString& name, const QString& deviceUID);
    // Capture cues only: leaves the old device and starts the new one.
    void switchCameraTo(const QString& name, const QString& deviceUID);
    // Observer of "KavioCameraSourcesChanged": the missing flag follows the camera manager.
    void cameraSourcesChanged();
    // A capture cue made current makes its device the camera manager's current device.
    void liveSourceMarkedCurrent();
    // Leaves the camera manager and drops the cue's source objects (removeResources).
    void releaseLiveSources();
    // Window cues: the window titled `name` ("%@ / %@" of owner and window name) gets a new
    // source that keeps the old one's cursor setting and renders at once.
    void switchWindowSourceTo(const QString& name);
    // Observer of "KavioWindowSourcesChangedNotification": a renamed window is followed by its
    // id; a window gone makes the cue missing and drops its source; one back restarts it.
    void windowSourcesChanged();
    // The window source's cursor setting; false without a source.
    void setWindowSourceShowCursor(bool showCursor);
    bool windowSourceShowCursor() const;
    // Web-page cues: mediaPath takes the URL and the existing source loads it.
    void switchBrowserTo(const QString& url);
    // Frame-sharing cues: `name` is "<application> - <server>" (split at the first " - "); the
    // first server of the directory that matches gets a new client, else the cue is missing.
    void switchSyphonTo(const QString& name);
    // Observer of the directory's announce and retire: a missing cue whose server is announced
    // connects again; one whose server retires is missing and drops its client.
    void syphonSourcesChanged(const Notification& notification);
    // NDI cues: the live audio player and the receiver are remade for the source of that exact
    // name; without one the cue is missing.
    void switchNDITo(const QString& name);
    // Observer of "kQVTNDISourcesChangedNotification": a missing cue whose source is listed
    // connects; a connected cue whose source is no longer listed becomes missing.
    void ndiSourcesChanged(const Notification& notification);
    virtual void startSyphonWithName(const QString& name);
    virtual void startNDIWithName(const QString& name);
    virtual void startBrowserWithURL(const QString& url);
    virtual void startWindowSourceWithName(const QString& name);
    virtual void liveSourcesChanged(const Notification& notification);

    // --- Media facts and times at speed -------------------------------------------------------
    // Frames per second of the movie's first video track; 0 when missing or not a movie.
    float videoFPS() const;
    // "-" for cues other than movies and capture devices, else videoFPS() as "%g".
    QString videoFPSString() const;
    // 60000 for cues other than movies and capture devices, else videoFPS() x 1000 truncated.
    long fpsForNDIOutput() const;
    // "<video> / <audio> " for the inspector; "-" when missing or nothing is known.
    QString codecString() const;
    // Codec name of a track's subtype; "Unknown" for none or an unknown one.
    QString codecWithFormatDescription(const MediaTrack* track) const;
    // Pixel format (four-character code) to decode a video track in; sets isYUV and, for ProRes,
    // isProRes.
    std::uint32_t decodeFormatWithFormatDescription(const MediaTrack* track);
    std::uint32_t defaultDecodeFormatYUV() const;
    std::uint32_t defaultDecodeFormatRGB() const;
    // "-" for audio only, else the source size as "%.0f x %.0f".
    QString videoDimensions() const;
    // The whole media length at speed as "MM:SS.mmm".
    QString videoDurationString() const;
    // getGoodDuration() as SMPTE; "00:00:00:00" without a master clock.
    QString videoTRTSMPTE() const;
    double videoTRT() const;
    // getGoodDuration() + the in and out points at speed: the whole media length at speed.
    double videoDuration() const;
    MediaTime videoDurationCMTime() const;
    MediaTime absoluteEndCMTime() const;
    MediaTime inTimeAtCurrentPlaybackSpeed() const;
    MediaTime outTimeAtCurrentPlaybackSpeed() const;
    void setInTimeAtCurrentPlaybackSpeed(const MediaTime& time);
    void setOutTimeAtCurrentPlaybackSpeed(const MediaTime& time);
    // The out point on the media's time line at speed.
    MediaTime endCMTime() const;
    std::int64_t inTimeFramesForDisplay() const;
    std::int64_t outTimeFramesForDisplay() const;
    // The cue time: currentCMTimeWithEffectivePlaybackRate(true). Any thread.
    virtual MediaTime currentCMTime() const;
    MediaTime absoluteCurrentCMTime() const;
    MediaTime absoluteCurrentCMTimeAtCurrentRate() const;
    // The in point was edited: a looping cue whose loop helper is prerolled (canLoop()) sets the
    // idle set's audio player to the new in point and parks its movie player there, prerolled,
    // its frame source refilled; the set in use stays where it plays. Main thread.
    void handleInTimeChange();
    // The current audio player's realChannels(); without one, the channels read from an
    // audio-only file that has nowhere to play, else 0.
    int audioChannels() const;

    // --- Timing on the timecode line ------------------------------------------------------------
    // Every SMPTE step goes through the controller's master clock; without one the times are
    // left as they are. Run on the caller's thread (main, or the clock thread for a loop pass).
    // The cue's length on the line in seconds: media minus in and out, at speed, auto-aligned.
    double getGoodDuration() const;
    std::uint64_t itemDurationFrames() const;
    // Start and end from itemStartCMTime (the first cue of the list).
    virtual void setupSMPTEStartAndEndTimes();
    // Start and end from a start frame (every following cue); originalItemStartSMPTETime is
    // the caller's.
    virtual void setupSMPTEEndTimeWithStartFrames(std::int64_t startFrames);
    // The end after one more completed loop pass.
    void setupNewSMPTEEndTimeAfterLooping();
    // Moves the end one frame back (never below frame 0).
    void handleZeroFrameOnSMPTEEndTime();
    // An end equal to the start becomes the start plus one frame.
    void safetySMPTEChecks();
    // Back to the first pass's start, then setupSMPTEEndTimeWithStartFrames.
    virtual void rebuildStartAndEndTime();
    // A new speed in percent: re-times the cue and its players. 0 or less is refused (logged,
    // speed kept). `completed` (may be empty) runs once the players are refilled, at once when
    // nothing changed.
    void setPlaybackRatePercent(std::int64_t percent, std::function<void()> completed = {});
    // Refreshes rowTimes() on the main queue (inline on the main thread) and announces
    // KavioCueChange::Timing.
    void displayItemTimes();
    const KavioRowTimes& rowTimes() const { return rowTimes_; }

    // --- File bookmark and watch (main thread) ---------------------------------------------------
    // Bookmark of the file at mediaPath(); emptied when bookmarking fails.
    void bookmarkMediaPath();
    // Bookmarks, registers for path changes and watches the open file for deletion.
    void startWatcher();
    // Ends the file watch, releasing the players.
    void stopWatcher();
    void startWatchForPatchChange();
    // Follows a moved file through the bookmark, or makes the cue missing when it is gone.
    void handleFileRemoved();
    bool isWatchingFile() const;

    // --- Pictures the transition renderer reads (render thread) ---------------------------------
    // The cue's picture of this frame: the normal layer renderer's texture (cleared first while
    // the renderer reports it blank); nullptr before the first render.
    virtual std::shared_ptr<GpuTexture> displayTexture() const;
    // The loop-helper side's picture, which a cue crossing into its own next pass shows.
    virtual std::shared_ptr<GpuTexture> helperTexture() const;

    // --- What the frame composition calls on a cue (render thread unless said) ------------------
    // The cue's current frame, or nullptr while none is available; dropping it releases it.
    // Called by frameForRenderPass(), or inside onPixelBufferQueue(), where the frame source
    // writes too.
    // Movie: the read-ahead ring at exactly 100 % on the own clock while the marker is not
    // dragged, else a direct read, at the player's time (the other player's ring while
    // shouldOperateWithTransitionHelper()); capture device: the camera manager's newest frame
    // ('v210' under high-bit-depth rendering unless a DeckLink device; a frame that cannot be
    // converted is dropped); NDI: the receiver's frame, taken on the NDI queue; still and audio:
    // the still; frame sharing: a planar source's planes (packed sources give textures). Missing cues and live cues without a frame set the source size to 1 x 1.
    virtual std::shared_ptr<const VideoFrame> pixelBufferCopy();
    // The frame the render pass draws: pixelBufferCopy() under the frame lock. On a real-time
    // thread the lock is only tried (RealTimeThread::lockForReading): while a refill or a release
    // holds it the pass does not wait but gets the last frame it took of this side (the cue's own
    // or its loop helper's), so the ring's order is kept and the picture holds for a frame; with
    // no frame taken yet it has none this pass. Elsewhere (tests, tools) it waits for the lock.
    // One thread at a time.
    std::shared_ptr<const VideoFrame> frameForRenderPass();
    // The current frame of a Hap movie, a frame-sharing, a web-page and a window source; nullptr
    // for none. The frame-sharing texture sets the source size. The Hap frame is drawn under the
    // frame lock, taken as frameForRenderPass() takes it: while it is busy on a real-time thread,
    // the texture drawn last.
    virtual std::shared_ptr<GpuTexture> hapTexture();
    virtual std::shared_ptr<GpuTexture> syphonSourceTexture();
    virtual std::shared_ptr<GpuTexture> browserSourceTexture();
    // The pictures the web page has drawn so far (0 for other cues): a new one is a change to
    // render. Any thread.
    std::uint64_t browserFrameCount() const;
    virtual std::shared_ptr<GpuTexture> windowSourceTexture();
    // The Hap frame's size in powers of two; sourceSize() while the media is missing.
    QSizeF hapTextureSize() const;
    // Draws the source picture through the cue's layer renderer (the helper's while
    // shouldOperateWithTransitionHelper()) with the cue's geometry, colour and opacity x fade x
    // master fader, encoding into the frame's command buffer. Both layer renderers are made on
    // the first picture (again after closePlayers let them go) and remade when the cue's YUV flag
    // differs from theirs or a deinterlace change asked for it; each takes its texture with the
    // first frame it draws (made ahead when the renderer was made off the render thread).
    // Nothing for nullptr.
    // `staysUnchanged`: nothing writes the texture while the layer may show it (a frame the
    // frame slots uploaded), so an opaque one shown whole and unchanged is the layer itself.
    virtual void renderLayerControlsWithMTLTexture(const std::shared_ptr<GpuTexture>& texture,
                                                   bool staysUnchanged = false);
    // The same for a movie frame given as its decoder's planes (KavioFrameSlots::uploadPlanes):
    // the renderer converts them with their own matrix and range. Nothing without a luma plane.
    virtual void renderLayerControlsWithPlanes(const QVTPlaneTextures& planes);
    // Whether the layer (the helper's while shouldOperateWithTransitionHelper()) is brought to
    // this frame with the cue's controls as they stand from the conversion it already made of it,
    // so that the pass neither uploads nor converts the frame again (QVTMetalLayerRendererInterface::
    // reuseFrame). False without a layer renderer.
    bool reuseLayerForFrame(const std::shared_ptr<const VideoFrame>& frame);
    // The layer renderers of the normal (A) and the loop-helper (B) side; nullptr before they
    // are made and while the cue is closed.
    std::shared_ptr<QVTMetalLayerRendererInterface> metalRenderer() const;
    std::shared_ptr<QVTMetalLayerRendererInterface> metalRendererHelper() const;
    // The frame sources of the normal and the loop-helper player and the one in use; nullptr
    // before the movie is ready.
    KavioPlayerItemVideoOutput* normalVideoOutput() const { return normalVideoOutput_.load().get(); }
    KavioPlayerItemVideoOutput* loopHelperVideoOutput() const { return loopHelperVideoOutput_.load().get(); }
    KavioPlayerItemVideoOutput* videoOutput() const { return playerSet_.load().output.get(); }

    // --- Live sources and the render size -------------------------------------------------------
    // The NDI receiver, replaced on the cue's NDI queue "com.dalvek.kavio.ndisource" (made on
    // first use) under the NDI lock, which the render pass only tries: while it is held the pass
    // takes no new frame. startNDIWithName and switchNDITo make it from the NDI directory.
    void setNDIReceiver(std::shared_ptr<KavioNDIReceiverInterface> receiver);
    // The frame-sharing client; startSyphonWithName and switchSyphonTo make it from the
    // frame-sharing directory.
    void setSyphonClient(std::shared_ptr<KavioTextureSourceInterface> client) { syphonClient_.store(std::move(client)); }
    // Observer of "KavioRenderSizeChanged": the web-page source and both layer renderers take the
    // controller's render size and the cue's pixel-valued OSC addresses ("/kavio/<cue ID or
    // index>/posXAsPixels" ...) their ranges. A size of 0 or above 16384 is ignored (logged).
    void renderSizeChanged();
    // Observer of "KavioDeinterlaceStateChanged": an interlaced cue remakes its layer renderers at
    // the next render.
    void deinterlaceModeChanged();
    // The web-page source's settings, passed through; without such a source the setters do
    // nothing and the getters answer empty, false, 0 and nullptr. A new multiplier resizes the
    // page capture at once.
    QString browserCustomCSS() const;
    void setBrowserCustomCSS(const QString& css);
    bool browserNeedsOnloadOnPause() const;
    void setBrowserNeedsUnloadOnPause(bool unload);
    std::int32_t browserRenderSizeMultiplierTag() const;
    void setBrowserRenderSizeMultiplierTag(std::int32_t tag);
    QWindow* browserWindow() const;
    void putBrowserWindowToSafeArea();
    // After a project load: the page source takes the render size; a cue that is not current
    // unloads its page (when it unloads on pause) or stops rendering.
    void handleBrowserSourceAfterLoading();
    // The renderer of the cue's transition into nextItemToPlay() (this cue its source), or
    // nullptr before setupTransition(). Replaced whole by setupTransition(): a reader holds the
    // old renderer or the new one.
    virtual std::shared_ptr<KavioMetalTransitionRendererInterface> transition() const;
    // How far the cue's own transition has run: (current time - (itemDuration() -
    // transitionTime())) / transitionTime(), 0 at least and without upper bound; 1.0 while the
    // cue pauses at its end and the clock stands on its end frame; 0 without a renderer or for
    // a length of 0.
    virtual double transitionProgress() const;
    // The same in seconds; 0 without a renderer or while isProcessingTransition() is false.
    double transitionProgressInSeconds() const;
    // Once per rendered frame, for every cue (the composition's items queue): the fade levels
    // from the cue's position (each frame starts from 1.0; the fade-out wins where both apply)
    // and the volume they give, an NDI cue's newest audio (on its NDI queue), the web-page
    // and window sources' frame rate, and after releaseLayers the frames the pass kept.
    virtual void processTasksOnDisplayLink();
    // fadeOpacity rises from 0 to opacity() over the fade time from the cue's start; position 0
    // is black for any fade time.
    void processFadeIn();
    // fadeOpacity falls from 1.0 to 0 over the last fade time, regardless of opacity(); 0 while
    // the master clock stands on the cue's end time.
    void processFadeOut();
    // Live audio pushed to the current audio player; dropped without one. The source's thread.
    virtual void receivedAudioPCMBuffer(const std::shared_ptr<const PcmBuffer>& buffer);
    // The row's current-state indicator slides off (the outgoing cue) or on (the incoming cue)
    // from direction 20 (down the list) or 10 (up) by a transition's progress 0..1. Any thread:
    // the row moves on the main queue.
    virtual void animateCurrentStateOffFromDirection(int direction, float progress);
    virtual void animateCurrentStateOnFromDirection(int direction, float progress);
    // The caption to show now on the preview and on the outputs, or nullptr: none between
    // captions, without a track, and while the controller mixes two cues. The lookup time is
    // the cue's media time at its speed less the caption delay. The render thread (one caller
    // at a time): it never waits for the caption queue; while a new track's readers are swapped
    // in there, the caption taken last holds.
    virtual std::shared_ptr<QVTCaption> currentCaptionPreview();
    virtual std::shared_ptr<QVTCaption> currentCaptionOutput();

    // --- Timeline steps the controller calls -----------------------------------------------------
    // Applies the length limits again (setTransitionTime with the current length), then switches
    // the transition off when its length exceeds itemDuration() (the toggle keeps its state), else
    // takes the transition toggle's state (on the main queue when called elsewhere).
    virtual void validateTransition();
    // Prepares seamless looping for a cue that plays to itself.
    virtual void setupLoopHelper();
    // Lets the cue report its time jumps to the controller again (timeJumpedOnItem) until the
    // next startPlayers(). Any thread.
    virtual void allowTimeChangedNotifications();
    // The position bar's figures in frames of the composition: where the transition starts
    // (4294967295 for none) and the playhead.
    virtual std::int64_t transitionStartTimeFrames() const;
    virtual std::int64_t currentPlayhead() const;
    // Transition state the current cue's row follows. isProcessingTransition: the master clock
    // stands inside this cue's transition (never on a loop pass before the last, never without
    // the toggle, a renderer or a next cue; during a global transition only until the next cue's
    // start). isProcessingTransitionToNextCueAtCurrentTime: the current cue's own playhead lies
    // inside the transition and the next cue is not playing yet.
    virtual bool isProcessingTransition() const;
    virtual bool isProcessingTransitionToNextCueAtCurrentTime() const;
    // `smpte` lies before this cue's start and at or after nextItemToPlay()'s: a next cue that
    // lies earlier on the line.
    bool shouldHandleSpecialCaseWithLoopingAndTransitionAtTime(const QString& smpte) const;
    // The same for a frame number of the clock's (QVTClock::smpteFrameNumber).
    bool liesBeforeOwnStartAfterNext(uint32_t frame) const;
    // The row's audio meter shows the cue's present level (announces KavioCueChange::Audio).
    virtual void updateAudioMeter();

    // --- Position, seeking and rewinding -------------------------------------------------------
    // Three measures: media time (the movie player's), time at the current speed (media time /
    // playbackRate()) and cue time ((media time - inTime) / playbackRate(), 0 at the in point).
    // rewind() = rewindWithRebuildStartAndEndTimes(true). Back to the in point: loop counter 0,
    // start and end rebuilt when asked, a playing audio player stopped, the movie player sought
    // to the in point, or, when it stands there already, the audio players set there and the
    // controller told at once. Nothing while not ready. From another thread it runs
    // synchronously on the main queue.
    virtual void rewind();
    void rewindWithRebuildStartAndEndTimes(bool rebuild);
    // Seeks to an SMPTE text read as a time at the current speed.
    void seekToSMPTETime(const QString& smpte);
    // Seeks to `time` at the current speed: the target media time is time x playbackRate() at
    // timescale 600 (below 0: 0; past the movie's end: its end); a non-finite time is refused
    // (logged). Sets the non-movie time; moves the audio player of an audio-only cue (of any cue
    // following timecode) unless the target lies at or past its duration; seeks the movie player
    // frame-exact unless it stands at the target already, pausing it, cancelling pending seeks,
    // with isSeeking() until the completion and preloadedTime() indefinite. A cue without a movie
    // player (or with its media missing) reports the jump through timeJumped() when standalone.
    // Starts nothing. The caller's thread; the completion runs on the main queue, where the
    // cue's frame source is refilled at the new time: the seek has landed then.
    void seekToCMTime(const MediaTime& time);
    // Runs `task` once the movie seek seekToCMTime issued last has landed (the cue shows the
    // frame at its time) or ended otherwise (replaced by a later seek, cancelled by a start); at
    // once when none is under way. A seek issued later is not waited for. Main thread; the task
    // runs there. Nothing waits: the tasks are kept until the seek's end runs them.
    void performWhenSeekLanded(std::function<void()> task);
    // A movie seek issued by seekToCMTime has not landed or ended yet. Any thread.
    bool hasSeekUnderWay() const { return seeksLanded_.load() < seeksIssued_.load(); }
    // The position since the in point: raw (the movie player's time, a timescale of 1 read as
    // 600; the non-movie time for types 0 without a player, 1 to 6 and 10; zero otherwise) less
    // inTime, divided by the speed when `effective` and the speed is not 100 % (then at
    // timescale 600; at 100 % the difference is exact). Any thread.
    MediaTime currentCMTimeWithEffectivePlaybackRate(bool effective) const;
    // Media seconds where `player` should stand: the current media time for the audio player in
    // use, the in point for the idle one.
    double currentTimeForAudioWithPlayer(const KavioCueAudioPlayer* player) const;
    // The movie's asset while the cue has a movie player, else nullptr.
    std::shared_ptr<const MediaAsset> itemAsset() const;
    // currentCMTime() as the clock's SMPTE text ("00:00:00:00" without a clock).
    virtual QString currentTimeSMPTE() const;
    // "-" and the SMPTE text of itemDuration() - currentCMTime(); "-00:00:00:00" while not ready.
    virtual QString timeLeftSMPTE() const;
    // Whether timeLeftSMPTE() reads "-00:00:00:00", without making the text: the clock thread
    // asks at a stop and in a transition's ticks.
    bool hasNoTimeLeft() const;
    // The master clock and, in `left`, the seconds left that timeLeftSMPTE() shows; nullptr (and
    // `left` untouched) while the cue is not ready or has no clock.
    std::shared_ptr<QVTClock> clockAndSecondsLeft(double& left) const;
    // The time left on the frame grid, less the transition when the cue has one (never below 0).
    double timeLeftUntilEndOrTransition() const;
    // loopCounter() x itemDuration(), multiplied in double precision, at timescale 600.
    MediaTime loopedCMTime() const;
    // The tick's step for cues without a media clock; also advances the next cue's non-movie
    // time while it plays in this cue's transition (into the first cue of the list always, into
    // others only outside a global transition). Clock thread or main thread.
    virtual void increaseTimeForNonMovies(double seconds);
    void increaseTimeForNonMoviesNonRecursively(double seconds);
    // Sets both audio players (each that exists) to media time `seconds`. Main thread.
    void setCurrentTimeOnAudioPlayers(double seconds);
    // The cue's audio players, the normal one and the loop helper's, each once (null where there
    // is none). audioPlayer() is one of them: whatever reaches the one playing a pass must reach
    // the one waiting for the next too (rate, position, stop, release).
    std::array<std::shared_ptr<KavioCueAudioPlayer>, 2> audioPlayerPair() const;

    // --- Preroll, start and pause (main thread unless said) ----------------------------------------
    // Both audio players at the current media time, or, while looping, the one in use there and
    // the idle one at the in point.
    void prerollAudioAtCurrentTime();
    // Prerolls the movie player at the current position. `completed` (may be empty) gets true
    // 1/60 s after a successful preroll, on the main queue (preloadedTime() is then that
    // position), true at once without a movie player, false at once when the cue is not ready or
    // is prerolled there already, false when the preroll fails (preloadedTime() indefinite).
    void prerollVideoAtCurrentTimeWithCompletedHandler(std::function<void(bool prerolled)> completed = {});
    // Parks `player` at the in point, frame-exact, and prerolls it; then `completed` (may be
    // empty), also after a failure. Nothing without a player.
    void prerollVideoPlayer(MediaPlayer* player, std::function<void()> completed = {});
    // The cue time lies before the in point or past the out point. Any thread.
    virtual bool needsRewindBeforeStartPlayback() const;
    // The cue stands at its in point and was prerolled there. Any thread.
    bool itemIsRewindedAndPreloaded() const;
    // A web-page or window-capture cue lets its source render; others nothing.
    virtual void shouldStartRenderItemIfNotFileBased();
    // Marks the cue playing and starts its players from where they stand ("play now"): fade 1
    // unless fade-in is on, time-jump reports off, the next cue started first inside a
    // transition, the idle player of a looping cue parked at the in point unless it stands
    // there, audio fade 1 and the volume (unless a global transition runs), start time back to
    // the unshifted one when not looping, preloadedTime() indefinite. A cue whose media is
    // missing starts no player. From another thread it runs synchronously on the main queue.
    virtual void startPlayers();
    // The time jumps are reported to the controller.
    bool shouldForwardTimeJumpedMessages() const { return shouldforwardtimejumpedmessages_.load(); }

    // --- Frame-source steps the transport calls ---------------------------------------------------
    // The frame source of `player` (given this cue as its item) refills its read-ahead from
    // `time`; nothing for a player that is not the cue's.
    virtual void fillVideoOutputOfPlayerFromCMTime(MediaPlayer& player, const MediaTime& time);
    // The current frame source repairs its read-ahead after a pause.
    virtual void fillVideoOutputAfterPauseIfNeeded();

    // --- Clock-driven sequencing: what the controller's tick and clock handlers call ----------
    // Any thread unless said: the tick runs on the clock thread (internal clock) or the main
    // thread (following timecode).
    // Marks the cue current or not; the row's title follows on the main queue.
    void markAsCurrent(bool current);
    // The camera cue that plays next is marked secondary; its device becomes the camera
    // manager's secondary device.
    void setIsSecondaryCamera(bool secondary);
    // Where on the line the transition of the current pass starts; "" without a transition.
    virtual QString transitionStartSMPTETime() const;
    // Whether the clock's `time` is that start, told without building a string (the clock thread
    // asks at every tick); false without a transition.
    bool isTransitionStartSMPTETime(const QString& time) const;
    // The current audio player's channel mapping; empty without a player.
    QList<int> channelMapping() const;
    // The current audio player's volume; 0 without a player.
    float audioPlayerVolume() const;
    // Loop decisions: another pass follows this one; this is the last pass of a looping cue;
    // a loop was taken since the last rewind. A loop count below 1 counts as 1 (one pass): a
    // negative count must never loop for ever.
    bool shouldLoop() const
    {
        return loopCount() == KavioLoopCountEndless || loopCounter() + 1 < std::uint64_t(effectiveLoopCount());
    }
    bool isLastLoop() const
    {
        return isLooping() && loopCount() != KavioLoopCountEndless &&
               loopCounter() == std::uint64_t(effectiveLoopCount() - 1);
    }
    bool wasLooping() const { return loopCounter() != 0; }
    // One more pass, from the clock thread (or the main thread): counts it, swaps the player
    // sets, goes back to the in point, stretches the end by one duration, undoes a fade-out and
    // starts the new set, all where it is called, without waiting for the main thread.
    virtual void handleLooping();
    // Swaps the video sets (when the helper is ready, canLoop()) and the audio players where it
    // is called. The audio player that finished its pass is stopped there and sent back to the in
    // point on the main thread (a seek reads the file). With no loop-helper audio player the
    // normal one stays current for startPlayers() to restart, and goes back to the in point
    // once the main thread seeks it.
    virtual void switchPlayersOnLoop();
    // The row's open-file button: disabled once playback started, enabled after a stop (unless
    // the controller is about to start or is processing a jump). Any thread.
    virtual void setUIStateAfterPlayback();
    virtual void setUIStateAfterStop();
    // The loop-helper set. Main thread.
    // Takes the loop helper down (resource release): its players stop, its frame source goes;
    // the helper video player stays referenced until the cue goes.
    void removeLoopHelper();
    // The row's open-file button.
    const KavioRowButton& openButton() const { return openButton_; }

    // --- Cue audio: its player, delay, live buffers, normalising and waveform ------------------
    // The waveform image, one lane per played channel, channel 0 on top.
    static constexpr int kWaveformWidth = 1200;
    static constexpr int kWaveformHeight = 84;
    // The normal audio player: the one setAudioPlayer() last gave other than the loop helper's,
    // made by setupAudioWithFileURL (audioPlayer() is it, or the loop helper's).
    std::shared_ptr<KavioCueAudioPlayer> normalAudioPlayer() const { return normalAudioPlayer_.load(); }
    void setNormalAudioPlayer(std::shared_ptr<KavioCueAudioPlayer> player) { normalAudioPlayer_.store(std::move(player)); }
    // Looping cues' second player (the loop helper makes it).
    void setLoopHelperAudioPlayer(std::shared_ptr<KavioCueAudioPlayer> player) { loopHelperAudioPlayer_.store(std::move(player)); }
    // The level meter is re-made for this many channels (0 before the first player).
    int audioMeterChannels() const { return audioMeterChannels_; }
    // Stops and releases the current player, clears the row's error button (main queue), then
    // sets the audio up again from `path`. Main thread.
    void replaceAudioWithFileURL(const QString& path);
    // Asks the controller to transcode the cue's audio to audioTranscodeURL().
    void transcodeAudio();
    // <transcoded folder>/<file name without extension>-<short date of the file>.m4a; the
    // date's "/", "\" and ":" become "-" so the name stays one file.
    QString audioTranscodeURL() const;
    // "KavioAudioDelayChanged": the current player takes the output's delay, paused and
    // restarted around it when playing.
    void audioDelayChanged();
    // A live buffer for the current player; dropped without one. The source's thread.
    // Sets the cue volume to bring the analysed level to -18 dBFS (analysing first when no
    // analysis exists; a request while one runs is dropped). Main thread.
    void normalizeAudioVolume();
    // The row's menu entry: selects the cue when needed and has the selected cues normalised.
    void normalizeAudioOnSelectedItemsFromUI();
    // Starts a new analysis of the media file on the waveform queue; its end draws the
    // waveform (and normalises when asked). Main thread.
    virtual void generateAudioWaveform();
    // Draws audioWaveform() from the finished analysis. Main thread.
    void drawAudioWaveform();
    // Buckets per second for the cue's length: 160, 100, 60 or 30.
    float waveformBucketResolution() const;
    // One lane of `size` from `length` peaks; nullptr for no peaks, a player without length
    // or a cancelled analysis.
    std::shared_ptr<QImage> waveformFromPeaks(const float* peaks, uint32_t length, QSizeF size) const;
    // nullptr while none is drawn. Any thread.
    std::shared_ptr<const QImage> audioWaveform() const { return audioWaveform_.load(); }
    // The running or finished analysis; nullptr once drawn or cancelled.
    std::shared_ptr<AudioAnalyzer> analyzer() const { return analyzer_.load(); }

    // --- Cue audio routing and volume -----------------------------------------------------------
    // "KavioAudioChannelsChanged" with its user info: default-routed players take the mapping
    // under "KavioAudioChannelMapping"; the volume, meter and (on a channel or down-mix change)
    // the waveform follow.
    void audioChannelsChanged(const QVariantMap& userInfo);
    // "KavioAudioRoutingChanged".
    void audioOutputRoutingChangedGlobally();
    // The output's mapping for the players of a default-routed cue.
    void setPlayersToDefaultChannelMapping();
    // `mapping` for both players, over the output's channel count.
    void setChannelMappingForPlayers(const QList<int>& mapping);

    // --- What the cue's row shows (KavioVideoItem+Row.cpp) ----------------------------------------
    // The row is a view of the cue (app/Views/KavioVideoItemView): it observes the announcements
    // above and redraws from the getters here. The cue holds it only to keep its lifetime: the
    // row goes with the cue (deleted on the main queue) whatever thread ends the cue.
    using RowFactory = std::function<QObject*(const std::shared_ptr<KavioVideoItem>&)>;
    // The views layer registers how a row is made and how a media type's icon looks; loadNib()
    // makes a row with it on the main thread of a widget application. Without a factory
    // (headless runs) a cue has no row and its type icon is a null image.
    static void setRowFactory(RowFactory factory, std::function<QImage(int)> mediaTypeIcon);
    QObject* rowObject() const { return row_.view.data(); }
    // The current-cue indicator follows isCurrent(); announces KavioCueChange::Looks. Any thread.
    void handleStateDisplay();
    // Announces KavioCueChange::Identity (media type icon). Any thread.
    void setMediaTypeIcon();
    // Closes the row to 30 px; nothing when closed already.
    void collapse();
    // The collapse button: the selected cues collapse or expand together with this one.
    void toggleCollapse();
    // Flips the media-type column (shown: index 25 px right, name 25 px narrower).
    void toggleCueTypes();
    bool showsCueTypes() const { return showsCueTypes_; }
    // Opens or closes the colour-tag column (21 px); nothing when it is in that state already.
    void toggleColorTagsToState(bool shown);
    bool colorTagsShown() const { return colortagshown_; }
    // A reorder drag hides the index number of the dragged cues and shows it again at its end.
    void hideIndexNumberBecauseOfDrag();
    void restoreIndexNumberAfterDrag();
    bool isIndexHiddenForDrag() const { return indexHiddenForDrag_; }
    // The text of the row's index field: the cue ID, or the index in decimal without one.
    QString indexText() const;
    // Where the current-state indicator stands: its y offset in row heights (0 in place, -1 a
    // row above, 1 a row below) and whether it is shown. Main thread.
    struct IndicatorPosition {
        double offset = 0.0;
        bool shown = false;
    };
    IndicatorPosition indicatorPosition() const { return indicator_; }
    // The meter's level per channel in dB: -120 for every channel while the cue is not playing
    // and for channels the mapping leaves silent; empty without an audio player. Main thread.
    QList<float> audioMeterLevels();
    // The thumbnail as the row shows it (a PDF page is letterboxed by the row); null before one
    // was made. Main thread.
    QImage rowThumbnail() const { return rowThumbnail_; }
    bool rowThumbnailIsPage() const { return rowThumbnailIsPage_; }
    // The type column's icon for a media type; a null image for an unknown type.
    static QImage mediaTypeIconImage(int mediaType);

    // --- Thumbnail (KavioVideoItem+Thumbnail.cpp) ---------------------------------------------
    // The cached thumbnail (a PDF page fitted into 288 x 162 on white); nullptr before the first
    // one. Any thread.
    std::shared_ptr<const QImage> thumbnailImage() const { return thumbnailimage_.load(); }
    // Makes the thumbnail on the caller's thread: a movie's frame at thumbTime() (time zero when
    // that lies at or past the known duration), exact and turned by the track's rotation; a
    // still or PDF page; else the type icon. A missing cue makes none; a failure keeps the old
    // one (logged). The row shows it on the main queue; a current cue posts
    // "KavioCurrentItemThumbnailChanged".
    void generateThumbnail();
    // A movie cue that is not missing takes its player's current time as thumbTime() and makes
    // its thumbnail in the background.
    void setAndGenerateThumbnailAtCurrentTime();

private:
    // Where on the line the transition of the current pass starts, in seconds.
    double transitionStartSeconds(const QVTClock& clock) const;
    // Gives the tag to this cue (ownOnly) or to every selected cue, then the untagged-count
    // notification and the unsaved mark.
    void switchColorTag(std::int32_t tag, bool ownOnly);
    // Cue audio
    std::shared_ptr<KavioAudioOutputManagerInterface> audioOutputManager() const;
    void observeAudioOutput();
    // Drops `analysis` when it is still the cue's (a newer one may have replaced it).
    // `probed`: the file's sound read ahead (the loader's probe), used when it is of `path`.
    // Why no player was made goes to `failure` when given.
    std::shared_ptr<KavioAudioPlayer> playerOnOutput(const KavioAudioOutputManagerInterface& output,
                                                     const QString& path, int deviceChannels,
                                                     const KavioMovieProbe* probed = nullptr,
                                                     std::string* failure = nullptr);
    void dropAnalyzer(const AudioAnalyzer* analysis);
    void refreshWaveformViewIfCurrent();
    void pullInspectorIfCurrent();
    std::atomic<bool> inspectorPullPosted_{false};  // an OSC value's pull waits for the main thread
    std::shared_ptr<KavioAudioPlayerCue> audioPlayerCue_;  // what the players ask of the cue
    KavioSnapshotCell<std::shared_ptr<KavioCueAudioPlayer>> normalAudioPlayer_;
    KavioSnapshotCell<std::shared_ptr<AudioAnalyzer>> analyzer_;
    KavioSnapshotCell<std::shared_ptr<const QImage>> audioWaveform_;
    std::atomic<int> audioMeterChannels_{0};
    bool observesAudioOutput_ = false;

    using FeedbackMessage = std::unique_ptr<QVTOSCMessage>;

    // The float setters' shared steps: refuse a non-finite value, store it kept within
    // lowest..highest, echo it unless skipped, clear the flag, mark the project as changed.
    void applyFeedbackValue(std::atomic<float>& field, float value, std::atomic<bool>& skip,
                            QVTOSCMessage& message, const char* parameter,
                            float lowest = -std::numeric_limits<float>::max(),
                            float highest = std::numeric_limits<float>::max());
    void applyScale(std::atomic<float>& field, float value, QVTOSCMessage& ownMessage,
                    const char* ownParameter);
    // "/kavio/<index>/<parameter>" for the cue's current index.
    QString feedbackAddress(const char* parameter) const;
    // Re-addresses the message to feedbackAddress(parameter), replaces its value, sends it.
    void sendFeedback(QVTOSCMessage& message, const char* parameter, const QVariant& value);
    void markProjectChangedUnlessResending();
    QSize truncatedRenderSize() const;
    // The row toggles' OSC addresses, under the space's present identifier.
    void addressToggles();

    KavioOSCFeedbackSender sender_;
    KavioSnapshotCell<std::weak_ptr<KavioVideoItemManagerInterface>> manager_;
    std::unique_ptr<DispatchQueue> pixelBufferQueue_;
    // Held by the tasks onPixelBufferQueue() runs; only tried by a real-time thread.
    std::mutex frameLock_;
    // The last frame the render pass took of each side (own, loop helper), and the last Hap
    // picture it drew: render thread only.
    std::array<std::shared_ptr<const VideoFrame>, 2> renderPassFrames_;
    std::shared_ptr<GpuTexture> renderPassHapTexture_;
    std::atomic<bool> dropRenderPassFrames_{false};  // set by releaseLayers

    // Identity and place
    KavioSnapshotCell<QString> uid_;  // the clock thread finds goto targets by uid
    std::atomic<std::uint64_t> index_{0};
    QString cueID_;
    QString cueName_;
    KavioLockedValue<QString> displayTitle_;
    std::atomic<bool> hasCustomTitle_{false};
    KavioLockedValue<QString> cueNotes_;
    // The links and the goto target are read by the clock thread (nextItemToPlay) while the
    // controller or the main thread replaces them: read without a lock.
    KavioSnapshotCell<QString> gotoItemUID_;
    std::atomic<std::int32_t> colorTag_{0};
    std::atomic<bool> isCollapsed_{false};
    std::atomic<int> mediaType_{0};
    KavioLockedValue<QString> mediaPath_;
    KavioLockedValue<QString> deviceUID_;
    KavioSnapshotCell<std::weak_ptr<KavioVideoItem>> nextItem_;
    KavioSnapshotCell<std::weak_ptr<KavioVideoItem>> prevItem_;
    QString oscAddressIdentifier_;
    KavioSnapshotCell<QString> oscCueID_;  // cueID_ for the kit's delivering thread
    std::uint64_t oscObserver_ = 0;        // on the OSC kit's centre while a space is built
    // The application switches' observers (cue types, colour tags, feedback requests), removed
    // by token: a removal by name walks every cue's. Main thread.
    std::uint64_t cueTypesObserver_ = 0, colorTagsObserver_ = 0, feedbackObserver_ = 0;

    // Media facts
    std::atomic<bool> hasAlpha_{false}, isFullRange_{false}, isProRes_{false}, isInterlaced_{false};
    std::atomic<bool> isYUV_{false}, isHAP_{false}, isPDF_{false}, isDeckLinkDevice_{false};
    std::atomic<bool> isSecondaryCamera_{false}, hasAudioChannels_{false};
    std::atomic<std::int32_t> preferedTransform_{0};
    KavioLockedValue<QString> bitDepthString_;
    KavioLockedValue<QString> decklinkFormatString_;
    SeqLocked<QSizeF> videoEncodedSize_, videoPresentationSize_, sourceSize_;
    std::atomic<float> pixelAspect_{0.0f};
    std::atomic<std::uint64_t> pdfPage_{0}, pdfPageCount_{0};
    KavioLockedValue<QByteArray> bookmarkdata_;
    std::atomic<int> workingcolorspace_{0};

    // Timing
    SeqLocked<MediaTime> inTime_, outTime_, thumbTime_, itemStartCMTime_, preloadedTime_;
    // Compared by the clock thread every frame: read without a lock.
    KavioSnapshotCell<QString> itemStartSMPTETime_, itemEndSMPTETime_, originalItemStartSMPTETime_;
    std::atomic<std::int64_t> itemStartFrame_{kNoFrame}, itemEndFrame_{kNoFrame}, originalItemStartFrame_{kNoFrame};
    std::atomic<float> itemDuration_{0.0f}, durationOfNonMovies_{0.0f}, cachedGoodDurationWhenMissing_{0.0f};
    std::atomic<std::int32_t> autoAlignToDuration_{0};
    std::atomic<std::int64_t> playbackRateAsPercent_{0};
    std::atomic<double> tempCurrentTimeForNonMovies_{0.0}, captionDelaySeconds_{0.0};
    std::atomic<double> pauseReach_{std::numeric_limits<double>::quiet_NaN()};  // media seconds
    std::atomic<std::int32_t> selectedCaptionTrack_{0};

    // Toggles, looping, fades, transition
    std::atomic<bool> isLooping_{false}, canLoop_{false}, hasTransition_{false};
    std::atomic<std::int32_t> loopCount_{0}, transitionType_{0};
    std::atomic<std::uint64_t> loopCounter_{0};
    std::atomic<double> transitionTime_{0.0};
    std::atomic<bool> isUsingDefaultTransitionDuration_{false}, shouldOperateWithTransitionHelper_{false};
    std::atomic<float> fadetime_{0.0f};
    std::atomic<bool> isUsingDefaultFadeDuration_{false};
    std::atomic<bool> shouldStopAtBeginning_{false}, shouldStopAtEnd_{false};
    std::atomic<bool> cachedShouldStopAtBeginning_{false}, cachedShouldStopAtEnd_{false};
    std::atomic<float> fadeOpacity_{0.0f}, audioFade_{0.0f};

    // Adjustments
    std::atomic<float> opacity_{0.0f}, brightness_{0.0f}, contrast_{0.0f}, hue_{0.0f};
    std::atomic<float> saturation_{0.0f}, vibrance_{0.0f}, volume_{0.0f};
    std::atomic<float> geometryScaleH_{0.0f}, geometryScaleV_{0.0f}, geometryRotate_{0.0f};
    std::atomic<float> geometryPosX_{0.0f}, geometryPosY_{0.0f};
    std::atomic<bool> geometryScaleLink_{false};
    std::atomic<std::int32_t> geometryScaleMode_{0}, geometryOrigin_{0};
    SeqLocked<KavioGeometryCrop> geometryCrop_;

    // Audio
    std::atomic<bool> isUsingDefaultAudioChannels_{false}, shouldsetvolumetorms_{false};
    std::atomic<bool> isBuildingAudioWaveform_{false}, hasaudioerror_{false}, hasvideoerror_{false};

    // State
    std::atomic<bool> isReady_{false}, isPlaying_{false}, isSeeking_{false}, isMissing_{false};
    // Movie seeks issued (any thread) and the latest one that ended; the tasks waiting for the
    // end of a seek, each with the number of the seek it waits for (main thread).
    std::atomic<std::uint64_t> seeksIssued_{0}, seeksLanded_{0};
    std::vector<std::pair<std::uint64_t, std::function<void()>>> seekLandedTasks_;
    std::atomic<bool> isSelected_{false}, isCurrent_{false};
    std::atomic<std::uint64_t> rewindAfterCut_{0};
    std::atomic<bool> leftUnrewound_{false};
    std::atomic<bool> sentBecameAvailableMessage_{false}, shouldFillbuffersAfterRewind_{false};
    KavioLockedValue<QVariantMap> dataForRestoreIfMissing_, cachedRestoreData_;

    // OSC feedback
    std::atomic<bool> isProcessingOSCFeedbacks_{false};
    std::atomic<bool> volumeFeedbackShouldSkip_{false}, opacityFeedbackShouldSkip_{false};
    std::atomic<bool> brightnessFeedbackShouldSkip_{false}, contrastFeedbackShouldSkip_{false};
    std::atomic<bool> hueFeedbackShouldSkip_{false}, saturationFeedbackShouldSkip_{false};
    std::atomic<bool> vibranceFeedbackShouldSkip_{false}, scaleFeedbackShouldSkip_{false};
    std::atomic<bool> rotateFeedbackShouldSkip_{false}, posXFeedbackShouldSkip_{false};
    std::atomic<bool> posYFeedbackShouldSkip_{false}, cropTopFeedbackShouldSkip_{false};
    std::atomic<bool> cropRightFeedbackShouldSkip_{false}, cropBottomFeedbackShouldSkip_{false};
    std::atomic<bool> cropLeftFeedbackShouldSkip_{false};
    // The toggles' feedback: one message re-addressed per send, and what each toggle last sent.
    struct ToggleFeedback {
        QString address;
        int state = 0;
    };
    QVTOSCMessage toggleMsg_{QString()};
    std::array<ToggleFeedback, 8> sentToggleFeedback_;
    // The OSC feedback that follows an announcement: the name for Identity, the toggles that
    // changed for Toggles.
    void followChangesWithOSCFeedback(KavioCueChanges changes);
    FeedbackMessage cueNameMsg_, playbackSpeedMsg_, volumeMsg_, opacityMsg_, brightnessMsg_;
    FeedbackMessage contrastMsg_, hueMsg_, saturationMsg_, vibranceMsg_, scaleMsg_, scaleHMsg_;
    FeedbackMessage scaleVMsg_, rotateMsg_, posXMsg_, posYMsg_, cropTopMsg_, cropRightMsg_;
    FeedbackMessage cropBottomMsg_, cropLeftMsg_;

    // The row's toggles and sources
    KavioRowButton soundButton_, fadeInButton_, fadeOutButton_, transitionButton_, loopButton_;
    KavioRowButton pauseAtBeginningButton_, pauseAtEndButton_;
    KavioRowButton gotoButton_{0, false, false, {}, {}, {}, {}};
    KavioRowButton gotoTargetButton_{0, false, true, {}, {}, {}, {}};
    KavioRowButton colorTagButton_{0, true, true, {}, {}, {}, {}};
    QSizeF togglesBoxSize_;
    KavioSnapshotCell<std::shared_ptr<KavioCueAudioPlayer>> audioPlayer_;
    // Set on the main thread, read by the render pass (its clock steps).
    KavioSnapshotCell<std::shared_ptr<KavioRecordedSource>> browserSource_, windowSource_;

    // The times on the timecode line (see itemStartSMPTETime).
    enum class CueTime { Start, End, OriginalStart };
    struct CueTimeCells {
        KavioSnapshotCell<QString>& text;
        std::atomic<std::int64_t>& frame;
    };
    CueTimeCells cellsOf(CueTime which);
    // A text set as it is; its frame count read on the master clock.
    void setTimeText(CueTime which, const QString& text);
    // A frame count laid out; its text written now, or on the main thread from a real-time thread.
    void setTimeFrame(CueTime which, std::uint64_t frame);
    // The text of the frame count, unless the text names it already.
    void writeTimeText(CueTime which);
    // The start back on the first pass's start (originalItemStartSMPTETime).
    void resetStartToOriginal();

    // Media loading
    // Runs `step` on the main queue later, while the cue lives. Held as it is, with no
    // std::function: the clock thread queues such steps at loop points.
    template <typename Step>
    void queueOnMain(Step&& step)
    {
        RealTimeThread::postToMain([weak = weak_from_this(), step = std::forward<Step>(step)]() mutable {
            if (const auto cue = weak.lock())
                step(*cue);
        });
    }
    void applyMissingToRow(bool missing);
    KavioLayerRendererSettings makeRendererSettings(bool deinterlace) const;
    MediaPixelFormat stillPixelFormat() const;
    bool loadPdfPage(const QString& path);
    void releasePlayers();
    // The movie player of the file at `path` as the cue's normal player; false (the cue
    // missing) when it cannot be made.
    bool openMoviePlayer(const QString& path);
    // Opens a movie player of the file at `path` with the cue's probe. Any thread.
    static std::shared_ptr<MediaPlayer> makeMoviePlayer(const QString& path, std::shared_ptr<const MediaAsset> asset,
                                                        MediaError* error);
    // `player` (made by makeMoviePlayer, nullptr when it could not be) becomes the cue's normal
    // player; false (the cue missing) without one. Main thread.
    bool placeMoviePlayer(std::shared_ptr<MediaPlayer> player, const MediaError& error);
    // openPlayers' second half, once the player opened off the main thread is here.
    void playerOpened(std::shared_ptr<MediaPlayer> player, const MediaError& error);
    // Starts the open of the normal player (openPlayers, openPlayersAhead); one `ahead` replaces
    // an open of the main thread's under way.
    void startPlayerOpen(bool ahead);
    // The player of the open `ticket` names, placed on the main thread (playerOpened) unless that
    // open was cancelled or replaced meanwhile (then it is let go of).
    void placeOpenedPlayer(std::shared_ptr<MediaPlayer> player, const MediaError& error,
                           const std::shared_ptr<std::atomic<bool>>& ticket);
    // Under playerOpenLock_, for placeOpenedPlayer and playerOpenedAhead: the open `ticket` names ends and its
    // player (null when none could be made) is placed; false, the player let go of, when that
    // open was cancelled, closed or replaced meanwhile.
    bool placePlayerOfOpen(std::shared_ptr<MediaPlayer>& player, const MediaError& error,
                           const std::shared_ptr<std::atomic<bool>>& ticket);
    // prepareToPlayAhead's open, on the placing queue: the player is opened as openPlayers()
    // opens it; an open the main thread began and has not placed yet gives way to it. Nothing
    // for a cue that is not a ready, present movie or is open or opening ahead already.
    void openPlayersAhead();
    // The player opened ahead, on the placing queue: placed there and filled (fillAhead), or
    // handed to the main thread (placeOpenedPlayer) when the cue plays by now (it runs from where
    // the clock is) or no player could be made.
    void playerOpenedAhead(std::shared_ptr<MediaPlayer> player, const MediaError& error,
                           const std::shared_ptr<std::atomic<bool>>& ticket);
    // prepareToPlayAhead's pause and rewind of a cue left unrewound, on the placing queue.
    void rewindAhead();
    // On the placing queue: the sound read at the cue's position and the frame source filled
    // there once `player` has its frames decoded; then playerFilledAhead on the main thread.
    void fillAhead(const std::shared_ptr<MediaPlayer>& player);
    // What the main thread keeps of a cue filled ahead: its time jumps observed, its layers,
    // those waiting for its picture. Main thread.
    void playerFilledAhead(const std::shared_ptr<MediaPlayer>& player);
    // An open under way will not place its player: it is let go of when it comes; those waiting
    // for its picture go on.
    void cancelPlayerOpen();
    // The same without the waiters, under playerOpenLock_: true when an open was under way.
    bool lowerPlayerOpenTicket();
    // Where players opened ahead are placed and filled, and their completions run; never
    // destroyed (a completion may come while the process exits).
    static DispatchQueue& playerPlacingQueue();
    // Runs `open` on the open queue, then `opened` with its player on `handOverOn`, unless
    // `ticket` was lowered by then (a player opened meanwhile is let go of off the main thread).
    // With a numeric `pictureAt`, a player is handed over once its picture at that time is
    // decoded (a seek there that `opened` repeats completes at once).
    void openOnPlayerQueue(std::shared_ptr<std::atomic<bool>> ticket,
                           std::function<std::shared_ptr<MediaPlayer>(MediaError*)> open,
                           std::function<void(KavioVideoItem&, std::shared_ptr<MediaPlayer>, const MediaError&)> opened,
                           const MediaTime& pictureAt = MediaTime::invalid(),
                           DispatchQueue& handOverOn = DispatchQueue::main());
    // The ready step of a movie loaded without a player: start and end rebuilt, the kept
    // record applied, the position at the in point; then the controller decides on the players.
    void becomeReadyWithoutPlayer();
    void writeRowTimes();
    // With no output device at all an audio-only cue gets no player and plays silently: the
    // file's own length and channel count are read here instead. False when there is an output
    // (a player was for it to make) or the file holds no sound that can be read.
    bool readSoundWithNowhereToPlay(const QString& path);
    // Set on the main thread at load; read there and by an open ahead on the hand-off thread.
    KavioSnapshotCell<std::shared_ptr<const MediaAsset>> asset_;
    // The load's probe of the movie file, read ahead off the main thread, until the sound
    // player's set-up takes its sound facts. Main thread.
    std::shared_ptr<const KavioMovieProbe> soundProbe_;
    // The asset's length, for the clock thread's timing steps.
    std::atomic<double> assetDuration_{0.0};
    // A movie's file was probed (asset_ set): its players can be opened. Any thread.
    std::atomic<bool> hasMovieProbe_{false};
    // An audio-only file's length and channel count as read without a player
    // (readSoundWithNowhereToPlay); 0 until then. Any thread.
    std::atomic<double> soundFileDuration_{0.0};
    std::atomic<int> soundFileChannels_{0};
    // The loop pair: set on the main thread (outputs also on the frame queue), read on the clock
    // thread at a loop point and by the render pass.
    KavioSnapshotCell<std::shared_ptr<MediaPlayer>> normalVideoPlayer_, loopHelperVideoPlayer_;
    std::atomic<bool> wantsPlayers_{true};
    // The opening seek is under way; those waiting for its picture (main thread).
    std::atomic<bool> opening_{false};
    // A player is being opened on the open queue (any thread); the open under way, true until
    // cancelled (a cancelled open is skipped when its turn comes, and the player of one under
    // way is let go of), and whether it is one ahead.
    std::atomic<bool> playerOpening_{false};
    std::shared_ptr<std::atomic<bool>> playerOpenTicket_;
    bool openingAhead_ = false;
    // Held over the start, cancel and placing of an open and over closePlayers' letting go, so
    // that an open ahead and the main thread's open or close of the same cue come one after the
    // other; it guards playerOpenTicket_ and openingAhead_. Never taken on a real-time thread.
    std::mutex playerOpenLock_;
    // The loop helper's player being opened, as the normal player's (see playerOpenTicket_).
    std::shared_ptr<std::atomic<bool>> loopHelperOpenTicket_;
    std::vector<std::function<void()>> pictureWaiters_;
    std::size_t reportingPictureWaiters_ = 0;  // of pictureWaiters_ (main thread)
    void runPictureWaiters();
    int timeJumpedToken_ = 0;
    // The player timeJumpedToken_ belongs to: set on the main thread, compared by a seek on any.
    std::atomic<MediaPlayer*> timeJumpedPlayer_{nullptr};
    // Rewinds done and filled ahead (rewindAhead) whose time-jump reports are still to come to
    // the main thread: those reports are passed over, as the cue may play by then and a report
    // stops a cue's sound. Raised on the placing queue, lowered on the main thread.
    std::atomic<int> jumpsFilledAhead_{0};
    // The seek of the last rewind done and filled ahead, for a player the main thread did not
    // observe yet: its landing's report is passed over for the same reason.
    std::atomic<std::uint64_t> seekFilledAhead_{0};
    KavioSnapshotCell<std::shared_ptr<KavioCueAudioPlayer>> loopHelperAudioPlayer_;
    KavioRowButton openButton_;
    KavioSnapshotCell<std::shared_ptr<const VideoFrame>> stillPixelBuffer_;
    std::atomic<std::uint64_t> stillGeneration_{0};  // the latest decodeStill
    std::atomic<int> stillDecodedLongestSide_{-1};   // what it asked for (0: the picture's own size)
    std::unique_ptr<DispatchQueue> captionQueue_;
    // Replaced only by tasks on captionQueue_, and read, always under captionLock_ (which the
    // render pass only tries); captionReadersGeneration_ is the selection they were built for.
    std::shared_ptr<QVTCaptionReader> captionReaderOutput_, captionReaderPreview_;
    std::uint64_t captionReadersGeneration_ = 0;
    mutable std::mutex captionLock_;
    // Counts the selections that build readers; the latest alone is swapped in. Shared with the
    // builds, which hold no reference to the cue: a later selection ends one under way.
    const std::shared_ptr<std::atomic<std::uint64_t>> captionGeneration_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    // The start set before the selected track's readers were in; NaN for none.
    std::atomic<double> pendingCaptionStartSeconds_{std::numeric_limits<double>::quiet_NaN()};
    // The captions the render pass took last (output, preview): render thread only.
    std::array<std::shared_ptr<QVTCaption>, 2> lastCaptions_;
    std::atomic<bool> hascaption_{false};
    std::shared_ptr<QVTCaption> currentCaption(bool output);
    // The preview reader's first caption time (plus the delay); zero without captions or a
    // reader; nullopt while the latest selection's readers are not in.
    std::optional<MediaTime> captionStartTime(bool withDelay) const;
    // On the caption queue: swaps the readers built for the selection in (none: no reader)
    // unless a later selection came.
    void installCaptionReaders(std::uint64_t generation, std::shared_ptr<QVTCaptionReader> output,
                               std::shared_ptr<QVTCaptionReader> preview);
    // Main thread, after installCaptionReaders: applies a start kept meanwhile and tells.
    void captionReadersArrived(std::uint64_t generation);
    void applyCaptionStart(double seconds);
    std::optional<KavioLayerRendererSettings> layerRendererSettings_;
    std::uint32_t videoPixelFormat_ = 0;
    bool avplayeritemstatusreadytoplayposted_ = false;
    KavioRowButton errorButton_{0, true, true, {}, {}, {}, {}};
    std::optional<KavioColor> errorButtonDrawColor_;
    std::atomic<bool> audioMeterHidden_{false};
    KavioRowTimes rowTimes_;
    // File bookmark and watch
    std::unique_ptr<FileWatch> fileWatch_;
    std::uint64_t pathChangeToken_ = 0;
    // Position, preroll and start
    // The movie player in use while the media is present; nullptr otherwise. Any thread.
    std::shared_ptr<MediaPlayer> presentVideoPlayer() const;
    // `player` is still one of the cue's own (a completion may outlive a released player).
    bool ownsPlayer(const MediaPlayer* player) const;
    void reportTimeJumpIfAllowed();
    void parkIdlePlayerAtInPoint();
    // Player work of a real-time thread (a start at the tick, a pause a tick later) runs on the
    // hand-off thread in the order queued; elsewhere at once. A command from another thread
    // (OSC, the operator, the controller) waits for what is still queued there
    // (awaitHandedOffPlayerWork), so commands reach the player in the order they came.
    template <typename F>
    void handOffPlayerWork(F&& work);
    void awaitHandedOffPlayerWork() const
    {
        if (playerHandOffs_->load() > 0)
            waitForHandedOffPlayerWork();
    }
    static void waitForHandedOffPlayerWork();
    // How many of them are still queued; shared with the queued tasks, which may outlive the cue.
    const std::shared_ptr<std::atomic<int>> playerHandOffs_ = std::make_shared<std::atomic<int>>(0);
    // The seek numbered `seek` ended (main thread): the tasks waiting for it or an earlier one run.
    void seekLanded(std::uint64_t seek);
    // Sends `player` to the in point on the main thread; unless `playsOn`, only while it is not
    // the audio player in use by then.
    void seekAudioToInPointOnMain(const std::shared_ptr<KavioCueAudioPlayer>& player, bool playsOn);
    // Pauses `player`, seeks it to the in point frame-exact, prerolls it and refills its frame
    // source from where it then stands, also after a failure (each logged with its text; no
    // text logs nothing).
    void parkPlayerAtInPoint(MediaPlayer* player, const char* seekFailure, const char* prerollFailure);
    std::atomic<bool> shouldforwardtimejumpedmessages_{false};

    // Playback toggles
    // Makes the cue the selection unless it is selected; the controller, nullptr without one.
    std::shared_ptr<KavioVideoItemManagerInterface> selectItemIfNotSelected();
    void toggleActionFromUI(KavioRowButton& button, KavioToggleCode code, KavioToggleSender sender);
    // validateToggles() apart from the timecode rule.
    void validateTogglesAgainstEachOther();
    // Both pause buttons off and disabled (following timecode).
    void disablePauseButtons();
    void markToggleChanged();
    // Sets the button's state; false, changing nothing, while it is disabled.
    static bool takeToggleState(KavioRowButton& button, bool state);

    // Transition and frames
    std::shared_ptr<const VideoFrame> moviePixelBufferCopy();
    std::shared_ptr<const VideoFrame> cameraPixelBufferCopy();
    std::shared_ptr<const VideoFrame> ndiPixelBufferCopy();
    // A new frame-sharing client for the first server matching `name`; missing without one.
    // mediaPath takes the name.
    void connectSyphonServer(const QString& name);
    // Drops the NDI receiver and, for a source dictionary, makes one for it on the NDI queue;
    // true when one was made.
    bool replaceNDIReceiver(const QVariantMap& source);
    // The receiver of the source named `name`; missing without one. mediaPath takes the name.
    void connectNDISource(const QString& name);
    KavioPlayerItemVideoOutput* videoOutputOfPlayer(const MediaPlayer* player) const;
    std::shared_ptr<QVTMetalLayerRendererInterface> makeLayerRenderer() const;
    // Drops both layer renderers with their textures, the transition's texture, and (at the
    // render thread's next pass) the last frames the render pass kept: what only a cue on air
    // needs. Main thread.
    void releaseLayers();
    // The render thread's half of releaseLayers: lets go of the kept frames once asked.
    void dropRenderPassFramesIfAsked();
    // Makes both layer renderers when the cue has none or (unless `onlyWhenMissing`) when they
    // no longer fit it (YUV, deinterlacing); nothing while another thread makes them.
    void makeLayers(bool onlyWhenMissing);
    // The renderer this frame draws with (rebuilt first when needed) and the cue's settings.
    std::shared_ptr<QVTMetalLayerRendererInterface> layerRendererForFrame();
    QVTLayerSettings layerSettings() const;
    std::shared_ptr<KavioBrowserSourceInterface> browserSourceInterface() const;
    std::shared_ptr<class KavioWindowSource> windowCaptureSource() const;
    // A new window source for the window titled `name` (empty: the first listed); mediaPath
    // takes the title.
    void makeWindowSource(const QString& name);
    // Registers renderSizeChanged, deinterlaceModeChanged, changeDefaultTransitionDuration and
    // changeDefaultFadeDuration.
    void observeRenderingNotifications();
    // Drops the frame sources on pixelBufferQueue(), before their players go.
    void releaseVideoOutputs();
    // Declared last: the frame sources read the players and go before them. The renderers are
    // replaced whole on the main or render thread while the render and clock threads read them.
    KavioSnapshotCell<std::shared_ptr<KavioMetalTransitionRendererInterface>> transition_;
    KavioSnapshotCell<std::shared_ptr<QVTMetalLayerRendererInterface>> metalRenderer_, metalRendererHelper_;
    std::atomic<bool> shouldrebuildlayerrenderer_{false};
    std::atomic<bool> layersBeingMade_{false};  // makeLayers runs
    KavioSnapshotCell<std::shared_ptr<KavioPlayerItemVideoOutput>> normalVideoOutput_, loopHelperVideoOutput_;
    // Live sources. The camera's frame and the transfer session are touched under the frame
    // lock only; the NDI receiver is made and released on the NDI queue and read under the NDI lock.
    std::shared_ptr<const VideoFrame> copiedSampleBuffer_;
    std::shared_ptr<FrameTransferSession> inputTransferSession_;
    std::shared_ptr<DispatchQueue> ndiQueueOwner_;
    std::atomic<DispatchQueue*> ndiQueue_{nullptr};
    // Held while the receiver is swapped on the NDI queue; the render pass only tries it.
    std::mutex ndiLock_;
    std::shared_ptr<KavioNDIReceiverInterface> ndiReceiver_;
    KavioSnapshotCell<std::shared_ptr<KavioTextureSourceInterface>> syphonClient_;

    // Looping
    std::int32_t effectiveLoopCount() const { return loopCount() < 1 ? 1 : loopCount(); }
    // The player and frame source in use, published whole on the main thread: the render thread
    // takes one copy per frame, so it never pairs one set's player with the other's frame
    // source, and a swap or a release never frees what a frame still uses. Declared last, it
    // drops its references first.
    struct PlayerSet {
        std::shared_ptr<MediaPlayer> player;
        std::shared_ptr<KavioPlayerItemVideoOutput> output;
    };
    KavioSnapshotCell<PlayerSet> playerSet_;
    void setPlayerSet(std::shared_ptr<MediaPlayer> player, std::shared_ptr<KavioPlayerItemVideoOutput> output)
    {
        playerSet_.store({std::move(player), std::move(output)});
    }
    // Moves the time-jump observation to `player` (nullptr: none).
    void observeTimeJumpsOf(MediaPlayer* player);
    // The helper player opened (nullptr: it could not be), on the main thread.
    void loopHelperPlayerOpened(std::shared_ptr<MediaPlayer> helper, const MediaError& error);
    // The helper player became ready (prerolled) or failed.
    void loopHelperPlayerLoaded(MediaPlayer* player, bool ready);
    KavioRowHandle row_;
    KavioLockedValue<std::shared_ptr<const QImage>> thumbnailimage_;
    // A thumbnail made off the cue: what the row shows and what is cached.
    struct Thumbnail;
    // The making, with the cue's facts copied now; runs anywhere without the cue.
    std::function<Thumbnail()> thumbnailWork() const;
    void applyThumbnail(const Thumbnail& made);
    IndicatorPosition indicator_;
    bool indexHiddenForDrag_ = false;
    QImage rowThumbnail_;
    bool rowThumbnailIsPage_ = false;
    // Change announcements
    void deliverChanges(KavioCueChanges changes);
    std::vector<std::pair<std::uint64_t, KavioCueObserver>> changeObservers_;
    std::uint64_t nextObserverToken_ = 1;
    int batchDepth_ = 0;
    KavioCueChanges batchedChanges_ = 0;
    std::atomic<KavioCueChanges> pendingChanges_{0};
    bool colortagshown_ = false;
    bool showsCueTypes_ = false;
};
