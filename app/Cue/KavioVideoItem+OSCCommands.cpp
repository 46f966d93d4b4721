// The cue's OSC commands: toggles, goto, transport, playback speed, and the picture, sound and
// geometry values with their percent, degree, decibel and pixel forms.

#include "Cue/KavioVideoItem.h"
#include "Cue/KavioCueOSCCommands.h"

#include "Interfaces/KavioVideoItemPreferencesControllerInterface.h"
#include "Log.h"
#include "LogInterval.h"
#include "MainPostLimit.h"
#include "NotificationCenter.h"
#include "Remote/KavioOSCArgument.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

using Item = KavioVideoItem;
using Arg = KavioOSCArgument;

// A toggle family: its row button, the cue's operation, and whether the toggles' rules follow.
struct ToggleFamily {
    // Gives the live button, whose enabled flag and state toggleFamily() reads when the step runs.
    KavioRowButton& (Item::*button)();
    void (Item::*change)(bool);
    // True for loop, transition and the two pause families, after whose change validateToggles()
    // must run.
    bool validates;
};

// These objects do double duty: their addresses are the property keys for settingOnMain(), and
// posted steps refer to them by reference. They must therefore remain single objects that live as
// long as the program.
const ToggleFamily kFadeIn{&Item::fadeInButton, &Item::changeFadeInToState, false};
const ToggleFamily kFadeOut{&Item::fadeOutButton, &Item::changeFadeOutToState, false};
const ToggleFamily kAudio{&Item::soundButton, &Item::changeAudioToState, false};
const ToggleFamily kLoop{&Item::loopButton, &Item::changeLoopToState, true};
const ToggleFamily kTransition{&Item::transitionButton, &Item::changeTransitionToState, true};
const ToggleFamily kPauseAtBeginning{&Item::pauseAtBeginningButton, &Item::changePauseAtBeginningToState, true};
const ToggleFamily kPauseAtEnd{&Item::pauseAtEndButton, &Item::changePauseAtEndToState, true};

// The values of a cue a command sets (beside the toggle families'), naming what folds.
const char kGotoState[] = "goto";
// These arrays are passed on as plain pointers, so it is the address that tells properties apart
// and not the text. Each property needs an array of its own.
const char kGotoTarget[] = "goto target";
const char kPlaybackSpeed[] = "playback speed";

// `body` run on the cue while it lives.
template <typename Body>
std::function<void()> whileItLives(Item& item, Body body)
{
    // The weak pointer keeps a waiting step from prolonging the cue's life, and the lock holds the
    // cue while the body runs.
    return [weakItem = item.weak_from_this(), body] {
        if (const auto self = weakItem.lock())
            body(*self);
    };
}

// Runs `body` on the cue in one main-queue step, while the cue lives; false when refused
// because a sender faster than the main thread has filled what may wait for it.
template <typename Body>
bool onMain(Item& item, Body body)
{
    // The limit is shared by the cues, so one cue's flood can also cause another's step to be
    // refused.
    return KavioCueOSCCommands::waitingForMain().post(whileItLives(item, body));
}

// As onMain(), for a step that sets the cue's `property`: it replaces the step waiting to set it
// when that one is the last OSC posted (the latest value decides, see MainPostLimit.h).
template <typename Body>
void settingOnMain(Item& item, const void* property, Body body)
{
    // The key joins cue and property, so a waiting step for another cue or another property is not
    // replaced. On and off of one family share a key: loopOff sent right after loopOn can take its
    // place. A refused step is simply dropped.
    KavioCueOSCCommands::waitingForMain().post(whileItLives(item, body), {&item, property});
}

// A jump to the cue (and play when `plays`) on the transport's ordered path, entered there from
// the main queue in arrival order.
void takeTransportTurn(Item& item, bool plays)
{
    // Posted without a key, so a jump does not replace an earlier one. The command passes two
    // queues, the main queue first and then the transport's own.
    onMain(item, [plays](Item& self) {
        if (const auto controller = self.manager())
            controller->performTransportCommand([weakController = std::weak_ptr(controller), cue = self.shared_from_this(), plays] {
                // The controller is held weakly and may be gone by the time the turn comes; the
                // cue is held strongly, so it lasts until then.
                if (const auto c = weakController.lock())
                    plays ? c->jumpToAndPlayItem(cue) : c->jumpToItem(cue);
            });
    });
}

// Touches the cue directly, so it is called from steps already on the main queue. Validation
// follows the change, since it has to see the new state.
void changeToggle(Item& item, const ToggleFamily& family, bool state)
{
    (item.*family.change)(state);
    if (family.validates)
        item.validateToggles();
}

// On / off: whatever the arguments. Toggle: an argument sets that state (narrowed to a signed
// byte, as switches take it) while the button is enabled; otherwise the state flips.
void switchFamily(Item& item, const ToggleFamily& family, bool state)
{
    // Setting a state is the same whether done once or twice, so a newer on or off may replace the
    // one waiting.
    settingOnMain(item, &family, [&family, state](Item& self) { changeToggle(self, family, state); });
}

void toggleFamily(Item& item, const ToggleFamily& family, const Arg& argument)
{
    // Three cases: no argument flips, a readable integer is wanted as the state, and an argument
    // that does not read as an integer is ignored.
    const std::optional<long long> wanted = argument.integer();
    if (argument.isPresent() && !wanted)
        return;
    // Posted with no key because each flip builds on the one before: merging two would leave the
    // toggle in the wrong state. The button is likewise read inside the step, after earlier steps
    // have run.
    onMain(item, [&family, wanted](Item& self) {
        const KavioRowButton& button = (self.*family.button)();
        // Narrowing to a byte means 1 and -1 turn the toggle on, while 256 becomes 0 and turns it
        // off. With a disabled button the wanted state is passed over and the toggle flips.
        if (wanted && bool(button.enabled))
            changeToggle(self, family, static_cast<std::int8_t>(*wanted) != 0);
        else
            changeToggle(self, family, int(button.state) == 0);
    });
}

// Goto on, off or flipped, while the goto toggle is enabled.
void setGoto(Item& item, std::optional<bool> state)
{
    // One body serves on, off and flip. Enabled is tested when the step runs, since an earlier
    // step may have changed it.
    const auto body = [state](Item& self) {
        if (!bool(self.gotoButton().enabled))
            return;
        // Without a given state, a button at 0 goes on and one at another value goes off.
        self.changeGotoToState(state.value_or(int(self.gotoButton().state) == 0));
        self.validateToggles();
    };
    // A fixed state may replace a waiting one; a flip must not, as it depends on the state it
    // finds.
    if (state)
        settingOnMain(item, kGotoState, body);
    else
        onMain(item, body);
}

void setGotoToCueID(Item& item, const Arg& argument)
{
    // Sent without an argument, the address acts as a plain goto toggle.
    if (!argument.isPresent()) {
        setGoto(item, std::nullopt);
        return;
    }
    const std::optional<QString> cueID = argument.text();
    // The search happens on the calling thread, and just the setting goes to the main queue. An
    // unreadable or empty ID, or a cue without a manager, changes nothing.
    const auto controller = item.manager();
    if (!cueID || cueID->isEmpty() || !controller)
        return;
    const auto items = controller->items();
    if (!items)
        return;
    // The first cue carrying the ID decides, even if others share it.
    for (const auto& candidate : *items) {
        if (candidate->cueID() != *cueID)
            continue;
        // A cue is not made its own goto target; the search ends here without a change.
        if (candidate.get() == &item)
            return;
        // The uid is captured rather than the cue, so the waiting step does not hold the target
        // alive.
        settingOnMain(item, kGotoTarget, [uid = candidate->uid()](Item& self) {
            self.setGotoItemUID(uid);
            // Comes after the new target is stored, since it adjusts the transition to that
            // target.
            self.updateTransitionOnGotoItemChangeIfNeeded();
        });
        return;
    }
}

void setPlaybackSpeed(Item& item, const Arg& argument)
{
    const auto value = argument.integer();
    if (!value)
        return;
    // Percent, limited to the range the address publishes: 0 becomes 1 and 5000 becomes 1200.
    // Later divisions by the playback rate rely on a speed above 0.
    const std::int64_t speed = std::clamp<long long>(*value, 1, 1200);
    settingOnMain(item, kPlaybackSpeed, [speed](Item& self) {
        const auto controller = self.manager();
        if (!controller)
            return;
        auto* inspector = controller->itemPreferencesController();
        std::function<void()> completed;
        // The inspector is refreshed only when it shows this very cue as the step runs. Otherwise
        // the callback stays empty.
        if (inspector && inspector->currentItem().get() == &self)
            completed = [inspector] { inspector->pullCurrentItemData(); };
        controller->handleChangeOfPlaybackSpeedOnItem(self.shared_from_this(), speed, std::move(completed));
    });
}

// --- Values ------------------------------------------------------------------------------------

// The argument in the forms the value commands read; nothing when it does not read.
std::optional<float> asFloat(const Arg& argument)
{
    // The double is narrowed to single precision, where a large value can turn into infinity;
    // receivedOSC() has refused such numbers beforehand.
    const auto v = argument.number();
    return v ? std::optional<float>(float(*v)) : std::nullopt;
}

// An integer divided in double precision, then rounded to single.
std::optional<float> asFraction(const Arg& argument, double divisor, double offset = 0.0)
{
    // Reads whole numbers. Opacity 50 over 100 gives 0.5, hue 90 over 180 gives 0.5, and scale 150
    // over 100 with offset -1 gives 0.5.
    const auto n = argument.integer();
    return n ? std::optional<float>(float(double(*n) / divisor + offset)) : std::nullopt;
}

// A gain from the network stays within 0..2 (+6 dB).
float clampedGain(float gain) { return std::clamp(gain, 0.0f, 2.0f); }

// Pixel edges (x from the left, y up from the bottom) into the cue's units; nothing while the
// render size is 0.
std::optional<float> pixelsOver(const Arg& argument, int extent)
{
    const auto n = argument.integer();
    // An extent of 0 would divide by zero, so it counts as an unreadable argument and the cue
    // stays as it is.
    if (!n || extent <= 0)
        return std::nullopt;
    // 960 pixels across a width of 1920 gives 0.5, and -960 gives -0.5. The result is not clamped
    // here.
    return float(*n) / float(extent);
}

enum class CropLane { Top, Right, Bottom, Left };

// Turns an edge in pixels into a crop amount, where 0 leaves the side whole and 1 crops it to the
// middle. That is why the divisor is half the extent.
std::optional<float> cropFromPixels(const Arg& argument, int extent, CropLane lane)
{
    const auto n = argument.integer();
    if (!n || extent <= 0)
        return std::nullopt;
    // For a height of 1080 the half is 540. A top edge at 1080 gives 1 - 540/540 = 0, at 810 gives
    // 1 - 270/540 = 0.5, and at 540 gives 1. A bottom edge at 270 gives 270/540 = 0.5.
    const double half = extent * 0.5;
    // The top and right edges count from the far side.
    if (lane == CropLane::Top || lane == CropLane::Right)
        return float(1.0 - (double(*n) - half) / half);
    return float(double(*n) / half);
}

void setCropLane(Item& item, CropLane lane, float value)
{
    // The setter takes the whole crop, so the current one is read, one side changed and all four
    // written back.
    KavioGeometryCrop crop = item.geometryCrop();
    switch (lane) {
    case CropLane::Top:
        crop.top = value;
        break;
    case CropLane::Right:
        crop.right = value;
        break;
    case CropLane::Bottom:
        crop.bottom = value;
        break;
    case CropLane::Left:
        KLOG_VERBOSE("val: %f", double(value));
        crop.left = value;
        break;
    }
    item.setGeometryCrop(crop);
}

void setScales(Item& item, bool linked, std::optional<float> h, std::optional<float> v)
{
    // The link is set before the values, so the scale setters already run under the new link
    // state. An axis without a value is not set here.
    item.setGeometryScaleLink(linked);
    if (h)
        item.setGeometryScaleH(*h);
    if (v)
        item.setGeometryScaleV(*v);
}

// A value command: answers whether it changed the cue.
using ValueCommand = bool (*)(Item& item, const Arg& argument, QSize render);

// Shared frame of the value commands: no value means no call to apply and the answer false, which
// tells receivedOSC() that nothing changed.
template <typename Read, typename Apply>
bool applyValue(Read read, Apply apply)
{
    const std::optional<float> value = read();
    if (!value)
        return false;
    apply(*value);
    return true;
}

bool setOpacityValue(Item& item, std::optional<float> value)
{
    return applyValue([&] { return value; }, [&](float v) {
        // Raised before the setter, so it already stands while the opacity changes. It sits inside
        // apply so that an unreadable argument leaves no skip behind.
        item.setOpacityFeedbackShouldSkip(true);
        item.setOpacity(v);
    });
}

bool setBrightnessValue(Item& item, std::optional<float> value)
{
    return applyValue([&] { return value; }, [&](float v) {
        // The same order as for opacity: the skip first, then the value.
        item.setBrightnessFeedbackShouldSkip(true);
        item.setBrightness(v);
    });
}

bool setVolumeValue(Item& item, std::optional<float> gain)
{
    // Without a player the command answers false, so the document is not marked as changed.
    if (!item.audioPlayer())
        return false;
    return applyValue([&] { return gain; }, [&](float v) {
        // Linear and decibel forms both pass this clamp. +12 dB would be a gain of about 3.98 and
        // ends as 2. volumeChanged() has to follow, as it acts on the stored volume.
        item.setVolume(clampedGain(v));
        item.volumeChanged();
    });
}

// The setter is a template argument, so plain properties need no function of their own. It raises
// no feedback skip, unlike opacity and brightness.
template <void (Item::*Setter)(float)>
bool setWith(Item& item, std::optional<float> value)
{
    return applyValue([&] { return value; }, [&](float v) { (item.*Setter)(v); });
}

// Amplitude decibels: 0 dB gives 1, -20 dB gives 0.1 and 6 dB about 1.995.
std::optional<float> decibelsToGain(const Arg& argument)
{
    const auto d = argument.number();
    return d ? std::optional<float>(float(std::pow(10.0, *d / 20.0))) : std::nullopt;
}

// Reads a floating number where asFraction() reads an integer, so 12.5 percent becomes 0.125.
std::optional<float> percentOfFloat(const Arg& argument)
{
    const auto v = asFloat(argument);
    return v ? std::optional<float>(*v / 100.0f) : std::nullopt;
}

// Maps the last part of an address to its command. The keys have to match the tails the query
// server publishes, or a client would see an address that does nothing. The table is built once,
// on first use, which the language makes thread-safe. The render size goes to each command, though
// just the pixel forms use it.
const QHash<QString, ValueCommand>& valueCommands()
{
    static const QHash<QString, ValueCommand> commands = {
        {"opacity", [](Item& i, const Arg& a, QSize) { return setOpacityValue(i, asFloat(a)); }},
        {"opacityAsPercent", [](Item& i, const Arg& a, QSize) { return setOpacityValue(i, asFraction(a, 100)); }},
        {"brightness", [](Item& i, const Arg& a, QSize) { return setBrightnessValue(i, asFloat(a)); }},
        {"brightnessAsPercent",
         [](Item& i, const Arg& a, QSize) { return setBrightnessValue(i, asFraction(a, 100)); }},
        {"contrast", [](Item& i, const Arg& a, QSize) { return setWith<&Item::setContrast>(i, asFloat(a)); }},
        {"contrastAsPercent",
         [](Item& i, const Arg& a, QSize) { return setWith<&Item::setContrast>(i, asFraction(a, 100)); }},
        {"hue", [](Item& i, const Arg& a, QSize) { return setWith<&Item::setHue>(i, asFloat(a)); }},
        {"hueAsDegrees", [](Item& i, const Arg& a, QSize) { return setWith<&Item::setHue>(i, asFraction(a, 180)); }},
        {"saturation", [](Item& i, const Arg& a, QSize) { return setWith<&Item::setSaturation>(i, asFloat(a)); }},
        // Fractional percentages are kept here.
        {"saturationAsPercent",
         [](Item& i, const Arg& a, QSize) { return setWith<&Item::setSaturation>(i, percentOfFloat(a)); }},
        {"vibrance", [](Item& i, const Arg& a, QSize) { return setWith<&Item::setVibrance>(i, asFloat(a)); }},
        {"vibranceAsPercent",
         [](Item& i, const Arg& a, QSize) { return setWith<&Item::setVibrance>(i, asFraction(a, 100)); }},
        {"volume", [](Item& i, const Arg& a, QSize) { return setVolumeValue(i, asFloat(a)); }},
        {"volumeAsDecibels", [](Item& i, const Arg& a, QSize) { return setVolumeValue(i, decibelsToGain(a)); }},
        {"posX", [](Item& i, const Arg& a, QSize) { return setWith<&Item::setGeometryPosX>(i, asFloat(a)); }},
        {"posXAsPixels",
         [](Item& i, const Arg& a, QSize r) { return setWith<&Item::setGeometryPosX>(i, pixelsOver(a, r.width())); }},
        {"posY", [](Item& i, const Arg& a, QSize) { return setWith<&Item::setGeometryPosY>(i, asFloat(a)); }},
        {"posYAsPixels",
         [](Item& i, const Arg& a, QSize r) { return setWith<&Item::setGeometryPosY>(i, pixelsOver(a, r.height())); }},
        {"rotate", [](Item& i, const Arg& a, QSize) { return setWith<&Item::setGeometryRotate>(i, asFloat(a)); }},
        {"rotateAsDegrees",
         [](Item& i, const Arg& a, QSize) { return setWith<&Item::setGeometryRotate>(i, asFraction(a, 1)); }},
        {"scale", [](Item& i, const Arg& a, QSize) {
             // The comma expression runs the setter only when a value was read, and then yields
             // true for "changed". The scale and crop entries below follow the same pattern.
             const auto v = asFloat(a);
             return v && (setScales(i, true, v, v), true);
         }},
        {"scaleH", [](Item& i, const Arg& a, QSize) {
             // Setting one axis breaks the link, so the other axis can differ from it.
             const auto v = asFloat(a);
             return v && (setScales(i, false, v, std::nullopt), true);
         }},
        {"scaleV", [](Item& i, const Arg& a, QSize) {
             const auto v = asFloat(a);
             return v && (setScales(i, false, std::nullopt, v), true);
         }},
        {"scaleAsPercent", [](Item& i, const Arg& a, QSize) {
             // The cue's scale is centred on 0, hence the offset: 100 percent gives 0, 200 gives 1
             // and 0 gives -1.
             const auto v = asFraction(a, 100, -1.0);
             return v && (setScales(i, true, v, v), true);
         }},
        {"scaleHAsPercent", [](Item& i, const Arg& a, QSize) {
             const auto v = asFraction(a, 100, -1.0);
             return v && (setScales(i, false, v, std::nullopt), true);
         }},
        {"scaleVAsPercent", [](Item& i, const Arg& a, QSize) {
             const auto v = asFraction(a, 100, -1.0);
             return v && (setScales(i, false, std::nullopt, v), true);
         }},
        {"cropTop", [](Item& i, const Arg& a, QSize) {
             const auto v = asFloat(a);
             return v && (setCropLane(i, CropLane::Top, *v), true);
         }},
        {"cropTopAsPixels", [](Item& i, const Arg& a, QSize r) {
             // Top and bottom are measured against the height, left and right against the width.
             const auto v = cropFromPixels(a, r.height(), CropLane::Top);
             return v && (setCropLane(i, CropLane::Top, *v), true);
         }},
        {"cropRight", [](Item& i, const Arg& a, QSize) {
             const auto v = asFloat(a);
             return v && (setCropLane(i, CropLane::Right, *v), true);
         }},
        {"cropRightAsPixels", [](Item& i, const Arg& a, QSize r) {
             // Counted from the left edge: at a width of 1920, 1440 gives 1 - (1440 - 960)/960 =
             // 0.5.
             const auto v = cropFromPixels(a, r.width(), CropLane::Right);
             return v && (setCropLane(i, CropLane::Right, *v), true);
         }},
        {"cropBottom", [](Item& i, const Arg& a, QSize) {
             const auto v = asFloat(a);
             return v && (setCropLane(i, CropLane::Bottom, *v), true);
         }},
        {"cropBottomAsPixels", [](Item& i, const Arg& a, QSize r) {
             const auto v = cropFromPixels(a, r.height(), CropLane::Bottom);
             return v && (setCropLane(i, CropLane::Bottom, *v), true);
         }},
        {"cropLeft", [](Item& i, const Arg& a, QSize) {
             const auto v = asFloat(a);
             return v && (setCropLane(i, CropLane::Left, *v), true);
         }},
        {"cropLeftAsPixels", [](Item& i, const Arg& a, QSize r) {
             // The near side needs no reversal: at a width of 1920, 240 gives 240/960 = 0.25.
             const auto v = cropFromPixels(a, r.width(), CropLane::Left);
             return v && (setCropLane(i, CropLane::Left, *v), true);
         }},
    };
    return commands;
}

// The other commands: toggles, goto, transport and speed.
using Command = void (*)(Item& item, const Arg& argument);

// These are looked up before the value commands and mostly hand their work to the main queue. They
// return nothing, so receivedOSC() neither marks the document changed nor refreshes the inspector
// after them.
const QHash<QString, Command>& otherCommands()
{
    static const QHash<QString, Command> commands = {
        {"fadeInOn", [](Item& i, const Arg&) { switchFamily(i, kFadeIn, true); }},
        {"fadeInOff", [](Item& i, const Arg&) { switchFamily(i, kFadeIn, false); }},
        {"fadeOutOn", [](Item& i, const Arg&) { switchFamily(i, kFadeOut, true); }},
        {"fadeOutOff", [](Item& i, const Arg&) { switchFamily(i, kFadeOut, false); }},
        {"toggleFadeIn", [](Item& i, const Arg& a) { toggleFamily(i, kFadeIn, a); }},
        {"toggleFadeOut", [](Item& i, const Arg& a) { toggleFamily(i, kFadeOut, a); }},
        {"audioOn", [](Item& i, const Arg&) { switchFamily(i, kAudio, true); }},
        {"audioOff", [](Item& i, const Arg&) { switchFamily(i, kAudio, false); }},
        {"toggleAudio", [](Item& i, const Arg& a) { toggleFamily(i, kAudio, a); }},
        {"loopOn", [](Item& i, const Arg&) { switchFamily(i, kLoop, true); }},
        {"loopOff", [](Item& i, const Arg&) { switchFamily(i, kLoop, false); }},
        {"toggleLoop", [](Item& i, const Arg& a) { toggleFamily(i, kLoop, a); }},
        {"transitionOn", [](Item& i, const Arg&) { switchFamily(i, kTransition, true); }},
        {"transitionOff", [](Item& i, const Arg&) { switchFamily(i, kTransition, false); }},
        {"toggleTransition", [](Item& i, const Arg& a) { toggleFamily(i, kTransition, a); }},
        {"gotoOn", [](Item& i, const Arg&) { setGoto(i, true); }},
        {"gotoOff", [](Item& i, const Arg&) { setGoto(i, false); }},
        {"toggleGoto", [](Item& i, const Arg& a) {
             // The whole integer counts here, not a byte of it.
             const auto n = a.integer();
             // No argument flips, an integer sets, and an unreadable argument does nothing. 256
             // turns goto on here, whereas toggleFamily() would take it as off.
             if (!a.isPresent() || n)
                 setGoto(i, n ? std::optional<bool>(*n != 0) : std::nullopt);
         }},
        {"setGotoToCueID", [](Item& i, const Arg& a) { setGotoToCueID(i, a); }},
        {"pauseAtBeginningOn", [](Item& i, const Arg&) { switchFamily(i, kPauseAtBeginning, true); }},
        {"pauseAtBeginningOff", [](Item& i, const Arg&) { switchFamily(i, kPauseAtBeginning, false); }},
        {"togglePauseAtBeginning", [](Item& i, const Arg& a) { toggleFamily(i, kPauseAtBeginning, a); }},
        {"pauseAtEndOn", [](Item& i, const Arg&) { switchFamily(i, kPauseAtEnd, true); }},
        {"pauseAtEndOff", [](Item& i, const Arg&) { switchFamily(i, kPauseAtEnd, false); }},
        {"togglePauseAtEnd", [](Item& i, const Arg& a) { toggleFamily(i, kPauseAtEnd, a); }},
        {"select", [](Item& i, const Arg&) {
             // The manager is asked for inside the step, so a cue that has lost its controller
             // while waiting is not selected.
             onMain(i, [](Item& self) {
                 if (const auto controller = self.manager())
                     controller->selectItem(self.shared_from_this());
             });
         }},
        {"jump", [](Item& i, const Arg&) { takeTransportTurn(i, false); }},
        {"play", [](Item& i, const Arg&) { takeTransportTurn(i, true); }},
        {"playbackSpeed", [](Item& i, const Arg& a) { setPlaybackSpeed(i, a); }},
    };
    return commands;
}

// A fader sending what no cue can store shows in the log, a line per interval however fast it
// repeats. From the kit's delivering threads.
void logRefusedValue(const QString& address)
{
    // One interval for all cues and addresses: the count in the line may include refusals at
    // addresses other than the one it names.
    static LogInterval interval;
    if (const auto leftOut = interval.admit())
        KLOG_WARN("OSC value to \"{}\" is not a finite single-precision number: nothing changed ({} more refused "
                  "since the last report)",
                  address.toStdString(), *leftOut);
}

}  // namespace

// Accepts both forms of address, by cue ID and by index, so a cue with an ID still answers to its
// index.
bool KavioVideoItem::canHandleOSCAddress(const QString& address, const QString& command) const
{
    // Read once, so the empty test and the comparison use the same ID even if it changes
    // meanwhile.
    const QString cueID = oscCueID_.load();
    if (!cueID.isEmpty() && address == QStringLiteral("/kavio/%1/%2").arg(cueID, command))
        return true;
    return address == QStringLiteral("/kavio/%1/%2").arg(index_.load()).arg(command);
}

// Looks at the name alone: true does not promise that a given argument will be accepted.
bool KavioCueOSCCommands::isCommand(const QString& command)
{
    return otherCommands().contains(command) || valueCommands().contains(command);
}

MainPostLimit& KavioCueOSCCommands::waitingForMain()
{
    // Created on first use and shared from then on, so the steps of different cues wait in one
    // order and under one limit.
    static MainPostLimit limit("OSC cue commands");
    return limit;
}

// Sorts a message in stages: address shape, identifier, command table, argument. Value commands
// run at once on the delivering thread, while toggles, goto, speed and transport post their work
// to the main queue.
void KavioVideoItem::receivedOSC(const Notification& notification)
{
    // "/kavio/<cue ID or index>/<command>": every cue sees every message, so the identifier is
    // compared before anything is made of the rest.
    const QString& address = notification.name;
    constexpr qsizetype rootLength = 7;  // "/kavio/"
    // For "/kavio/3/opacity" the search starts at 7 and finds the slash at 8, leaving "3" as the
    // identifier and "opacity" as the command. An address without a second part gives -1 and is
    // dropped.
    const qsizetype slash = address.indexOf(QLatin1Char('/'), rootLength);
    if (!address.startsWith(QLatin1String("/kavio/")) || slash < 0)
        return;
    // A view and not a copy, since this runs in each cue for each message.
    const QStringView identifier = QStringView(address).mid(rootLength, slash - rootLength);
    bool isIndex = false;
    const qulonglong index = identifier.toULongLong(&isIndex);
    // The number is written out again and compared, so "03" does not pass for index 3. The cue ID
    // must match exactly and must not be empty.
    const bool mine = (isIndex && index == index_.load() && identifier == QString::number(index)) ||
                      (!identifier.isEmpty() && identifier == oscCueID_.load());
    // Everything after the slash, further slashes included; such a longer path matches no key and
    // is ignored.
    const QString command = address.mid(slash + 1);
    if (!mine || command.isEmpty())
        return;
    const KavioOSCArgument argument(notification.userInfo);
    // Tried first because these commands may come without an argument, which value commands must
    // have.
    if (const auto other = otherCommands().constFind(command); other != otherCommands().cend()) {
        (*other)(*this, argument);
        return;
    }
    const auto value = valueCommands().constFind(command);
    if (value == valueCommands().cend() || !argument.isPresent())
        return;
    // Refused before the command runs: it would set a feedback skip or the scale link first, and
    // a value past single precision becomes an infinity no setter stores.
    if (const auto number = argument.number(); !number || !std::isfinite(float(*number))) {
        logRefusedValue(address);
        return;
    }
    // False when the command could not use the argument, such as volume without a player or pixels
    // with a render size of 0. Then there is neither a change to save nor anything to show.
    if (!(*value)(*this, argument, truncatedRenderSize()))
        return;
    if (const auto controller = manager())
        controller->setHasUnsavedChanges(true);
    // A fader's stream of values: one pull waits for the main thread, and it reads the latest.
    if (!inspectorPullPosted_.exchange(true) && !onMain(*this, [](Item& self) {
            // Cleared before the pull, so a value arriving while the inspector reads can post
            // another. If the post is refused, the flag is also reset, or no later value could ask
            // for a pull again.
            self.inspectorPullPosted_ = false;
            self.pullInspectorIfCurrent();
        }))
        inspectorPullPosted_ = false;
}
