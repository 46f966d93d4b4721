// The cue's OSC address space: its 63 addresses in the query server, the row toggles'
// addresses, and the cue's observation of the OSC kit's centre.

#include "Cue/KavioVideoItem.h"

#include "QVTOSCManager.h"
#include "QVTOSCQueryServer.h"

#include <algorithm>

namespace {

// How a row's range is given: fixed numbers, or edges in output pixels from the render size.
enum class Range { None, Fixed, PosX, PosY, CropTop, CropBottom, CropLeft, CropRight };

// One row describes one address. The build registers each row with the query server, while
// addressToggles() uses just the rows that name a button.
struct AddressRow {
    const char* tail;
    // The OSC type tag: "N" for no value, "i" integer, "f" float, "s" string. It also decides
    // whether a fixed range is published as integers or doubles.
    const char* type;
    Range range;
    // Read for Range::Fixed alone. The pixel rows leave both at 0 because their limits depend on
    // the render size.
    double min, max;
    const char* help;
    // Null for addresses without a toggle of their own, such as the On and Off pairs.
    KavioRowButton& (KavioVideoItem::*button)() = nullptr;  // the row toggle reporting on it
};

using I = KavioVideoItem;

// In registration order. Some help texts are shared between rows, as clients already know them.
const AddressRow kAddressRows[] = {
    {"select", "N", Range::None, 0, 0, "Selects the Cue."},
    {"jump", "N", Range::None, 0, 0, "Jumps to the beginning of the Cue."},
    {"play", "N", Range::None, 0, 0, "Plays the Cue."},
    {"playbackSpeed", "i", Range::Fixed, 1, 1200,
     "Changes the playback speed of the Cue. Value is considered as percent, so 100% means normal speed."},
    {"opacity", "f", Range::Fixed, 0, 1, "Changes the opacity of the Cue."},
    {"brightness", "f", Range::Fixed, -1, 1, "Changes the brightness of the Cue."},
    {"contrast", "f", Range::Fixed, -1, 1, "Changes the contrast of the Cue."},
    {"hue", "f", Range::Fixed, -1, 1, "Changes the hue  of the Cue."},
    {"saturation", "f", Range::Fixed, -1, 1, "Changes the saturation of the Cue."},
    {"vibrance", "f", Range::Fixed, -1, 1, "Changes the vibrance of the Cue."},
    {"volume", "f", Range::Fixed, 0, 2, "Changes the volume of the Cue."},
    {"audioOn", "N", Range::None, 0, 0, "Turns On Audio on the Cue."},
    {"audioOff", "N", Range::None, 0, 0, "Turns Off Audio on the Cue."},
    {"toggleAudio", "N", Range::None, 0, 0, "Toggle Audio On/Off on the Cue.", &I::soundButton},
    {"fadeInOn", "N", Range::None, 0, 0, "Turns On Fade In on the Cue."},
    {"fadeInOff", "N", Range::None, 0, 0, "Turns Off Fade In on the Cue."},
    {"fadeOutOn", "N", Range::None, 0, 0, "Turns On Fade Out on the Cue."},
    {"fadeOutOff", "N", Range::None, 0, 0, "Turns Off Fade Out on the Cue."},
    {"toggleFadeIn", "N", Range::None, 0, 0, "Toggle Fade In On/Off on the Cue.", &I::fadeInButton},
    {"toggleFadeOut", "N", Range::None, 0, 0, "Toggle Fade Out On/Off on the Cue.", &I::fadeOutButton},
    {"loopOn", "N", Range::None, 0, 0, "Turns On Looping on the Cue."},
    {"loopOff", "N", Range::None, 0, 0, "Turns Off Looping on the Cue."},
    {"toggleLoop", "N", Range::None, 0, 0, "Toggle Looping On/Off on the Cue.", &I::loopButton},
    {"gotoOn", "N", Range::None, 0, 0, "Turns On Goto on the Cue."},
    {"gotoOff", "N", Range::None, 0, 0, "Turns Off Goto on the Cue."},
    {"toggleGoto", "N", Range::None, 0, 0, "Toggle Goto On/Off on the Cue.", &I::gotoButton},
    {"setGotoToCueID", "s", Range::None, 0, 0, "Sets the Goto target to the specified CueID."},
    {"pauseAtBeginningOn", "N", Range::None, 0, 0, "Turns On Pause-at-Beginning feature on the Cue."},
    {"pauseAtBeginningOff", "N", Range::None, 0, 0, "Turns Off Pause-at-Beginning feature on the Cue."},
    {"togglePauseAtBeginning", "N", Range::None, 0, 0, "Toggle Pause-at-Beginning feature On/Off on the Cue.",
     &I::pauseAtBeginningButton},
    {"pauseAtEndOn", "N", Range::None, 0, 0, "Turns On Pause-at-End feature on the Cue."},
    {"pauseAtEndOff", "N", Range::None, 0, 0, "Turns Off Pause-at-End feature on the Cue."},
    // Typed "i" unlike its siblings: clients written against it send an integer.
    {"togglePauseAtEnd", "i", Range::None, 0, 0, "Toggle Pause-at-End feature On/Off on the Cue.", &I::pauseAtEndButton},
    {"transitionOn", "N", Range::None, 0, 0, "Turns On Transition feature on the Cue."},
    {"transitionOff", "N", Range::None, 0, 0, "Turns Off Transition feature on the Cue."},
    {"toggleTransition", "N", Range::None, 0, 0, "Toggle Transition feature On/Off on the Cue.",
     &I::transitionButton},
    {"scale", "f", Range::Fixed, -1, 1, "Changes the scale of the Cue geometry."},
    {"scaleH", "f", Range::Fixed, -1, 1, "Changes the horizontal scale of the Cue geometry."},
    {"scaleV", "f", Range::Fixed, -1, 1, "Changes the vertical scale of the Cue geometry."},
    {"rotate", "f", Range::Fixed, -180, 180, "Changes the rotation of the Cue geometry."},
    {"posX", "f", Range::Fixed, -1, 1, "Changes the X position of the Cue geometry."},
    {"posY", "f", Range::Fixed, -1, 1, "Changes the Y position of the Cue geometry."},
    {"cropTop", "f", Range::Fixed, 0, 1, "Changes the Crop from Top of the Cue geometry."},
    {"cropBottom", "f", Range::Fixed, 0, 1, "Changes the Crop from Bottom of the Cue geometry."},
    {"cropLeft", "f", Range::Fixed, 0, 1, "Changes the Crop from Left of the Cue geometry."},
    {"cropRight", "f", Range::Fixed, 0, 1, "Changes the Crop from Right of the Cue geometry."},
    {"opacityAsPercent", "i", Range::Fixed, 0, 100, "Changes the opacity of the Cue."},
    {"brightnessAsPercent", "i", Range::Fixed, -100, 100, "Changes the brightness of the Cue."},
    {"contrastAsPercent", "i", Range::Fixed, -100, 100, "Changes the contrast of the Cue."},
    {"hueAsDegrees", "i", Range::Fixed, -180, 180, "Changes the hue  of the Cue."},
    {"saturationAsPercent", "i", Range::Fixed, -100, 100, "Changes the saturation of the Cue."},
    {"vibranceAsPercent", "i", Range::Fixed, -100, 100, "Changes the vibrance of the Cue."},
    {"volumeAsDecibels", "f", Range::Fixed, -60, 6, "Changes the volume of the Cue."},
    {"scaleAsPercent", "i", Range::Fixed, 0, 200, "Changes the scale of the Cue geometry."},
    {"scaleHAsPercent", "i", Range::Fixed, 0, 200, "Changes the scale of the Cue geometry."},
    {"scaleVAsPercent", "i", Range::Fixed, 0, 200, "Changes the scale of the Cue geometry."},
    {"rotateAsDegrees", "i", Range::Fixed, -180, 180, "Changes the rotation of the Cue geometry."},
    {"posXAsPixels", "i", Range::PosX, 0, 0, "Changes the X position of the Cue geometry."},
    {"posYAsPixels", "i", Range::PosY, 0, 0, "Changes the Y position of the Cue geometry."},
    {"cropTopAsPixels", "i", Range::CropTop, 0, 0, "Changes the Crop from Top of the Cue geometry."},
    {"cropBottomAsPixels", "i", Range::CropBottom, 0, 0, "Changes the Crop from Bottom of the Cue geometry."},
    {"cropLeftAsPixels", "i", Range::CropLeft, 0, 0, "Changes the Crop from Left of the Cue geometry."},
    {"cropRightAsPixels", "i", Range::CropRight, 0, 0, "Changes the Crop from Right of the Cue geometry."},
};

// Min and max as the query server takes them: none, or numbers of the row's type.
std::pair<QVariant, QVariant> rangeOf(const AddressRow& row, QSize render)
{
    // The halves drop any fraction, so a height of 1081 gives 540. The examples below take a 1920
    // x 1080 render, with halves of 960 and 540.
    const int w = render.width(), h = render.height();
    const int halfW = int(w * 0.5), halfH = int(h * 0.5);
    switch (row.range) {
    case Range::None:
        // Two invalid QVariants, which is how "no limits" is expressed.
        return {};
    case Range::Fixed:
        // The limits must have the type the row announces: opacityAsPercent gets the integers 0
        // and 100, opacity the doubles 0.0 and 1.0.
        if (QLatin1String(row.type) == QLatin1String("i"))
            return {int(row.min), int(row.max)};
        return {double(row.min), double(row.max)};
    case Range::PosX:
        // -1920 to 1920, which the posXAsPixels command divides by the width to reach the -1 to 1
        // of posX.
        return {-w, w};
    case Range::PosY:
        return {-h, h};
    case Range::CropTop:
        // Edges are measured up from the bottom, so the top edge runs from the middle to the full
        // height, 540 to 1080. 1080 means no crop and 540 a crop down to the middle.
        return {halfH, h};
    case Range::CropBottom:
        // The bottom edge covers the other half, 0 to 540, with 0 for no crop.
        return {0, halfH};
    case Range::CropLeft:
        return {0, halfW};
    case Range::CropRight:
        // As for the top, the far edge lies in the upper half of the extent: 960 to 1920, with
        // 1920 for no crop.
        return {halfW, w};
    }
    // Each enumerator has returned by now; this answers for a value outside the enumeration.
    return {};
}

// Ends without a slash, because removing and moving name the cue's whole branch. Code that needs a
// single address adds the slash and the tail.
QString rootOf(const QString& identifier) { return QStringLiteral("/kavio/") + identifier; }

}  // namespace

// Puts the cue under one identifier at a time. A different identifier first takes the old branch
// away, then the addresses, toggle addresses and observation are set up in turn.
void KavioVideoItem::buildOSCAddressSpaceForID(const QString& identifier)
{
    if (!oscAddressIdentifier_.isEmpty()) {
        // Already built under this identifier: returning here avoids registering the rows twice.
        if (oscAddressIdentifier_ == identifier)
            return;
        // This drops the observer too, which is why the registration at the end of this method can
        // run again.
        removeOSCAddressSpaceForID(oscAddressIdentifier_);
    }
    // Stored before addressToggles(), which builds its prefix from this member.
    oscAddressIdentifier_ = identifier;

    const auto controller = manager();
    // The server is optional. Without one the cue still takes the identifier, addresses its
    // toggles and listens for messages.
    if (QVTOSCQueryServer* server = controller ? controller->oscQueryServer() : nullptr) {
        // Pixel ranges are worked out from the render size at this moment.
        const QSize render = truncatedRenderSize();
        const QString prefix = rootOf(identifier) + QLatin1Char('/');
        for (const AddressRow& row : kAddressRows) {
            const auto [min, max] = rangeOf(row, render);
            server->addOSCAddress(prefix + QLatin1String(row.tail), QLatin1String(row.type), min, max,
                                  QLatin1String(row.help));
        }
    }
    addressToggles();

    // Registered once and kept until removal. The handler holds the cue weakly, so the
    // notification centre does not keep it alive, and a message arriving after its end does
    // nothing. The cue must already be owned by a shared_ptr here, or the weak pointer would be
    // empty.
    if (!oscObserver_) {
        // Every name: the handler picks the cue's own addresses (both its forms) by prefix.
        oscObserver_ = QVTOSCManager::sharedManager().oscKitNotificationCenter().addObserver(
            this, QString(), nullptr, [weakSelf = weak_from_this()](const Notification& notification) {
                // A cheap test first, since the empty name subscribes to everything the centre
                // posts and locking the cue is wasted on other names.
                if (!notification.name.startsWith(QLatin1String("/kavio/")))
                    return;
                if (const auto self = weakSelf.lock())
                    self->receivedOSC(notification);
            });
    }
}

// Has to run after each change of oscAddressIdentifier_, or the row buttons would go on reporting
// under the old address.
void KavioVideoItem::addressToggles()
{
    const QString prefix = rootOf(oscAddressIdentifier_) + QLatin1Char('/');
    for (const AddressRow& row : kAddressRows)
        if (row.button)
            (this->*row.button)().oscAddress = prefix + QLatin1String(row.tail);
}

// Renames the branches of several cues together, for example after a reorder. The observers stay
// in place: they captured no identifier, and receivedOSC() compares each message with the cue's
// current ID and index.
void KavioVideoItem::moveOSCAddressSpaces(const OSCAddressSpaceMoves& moves)
{
    // Each server's spaces in one change (a list's cues share one).
    std::vector<std::pair<QVTOSCQueryServer*, std::vector<std::pair<QString, QString>>>> servers;
    for (const auto& [cue, identifier] : moves) {
        const auto controller = cue->manager();
        if (QVTOSCQueryServer* server = controller ? controller->oscQueryServer() : nullptr) {
            auto it = std::find_if(servers.begin(), servers.end(), [server](const auto& s) { return s.first == server; });
            if (it == servers.end())
                it = servers.insert(servers.end(), {server, {}});
            // The old root is read here, so this must come before the member is overwritten below.
            it->second.emplace_back(rootOf(cue->oscAddressIdentifier_), rootOf(identifier));
        }
        // Done for cues without a server as well, so their identifier and toggles stay in step.
        cue->oscAddressIdentifier_ = identifier;
        cue->addressToggles();
    }
    // Sent after the loop, so a server receives both halves of a swap, such as 1 to 2 and 2 to 1,
    // in the same call.
    for (const auto& [server, roots] : servers)
        server->moveOSCAddresses(roots);
}

// Takes the branch out of the server and ends the cue's observation, whichever identifier is
// passed.
void KavioVideoItem::removeOSCAddressSpaceForID(const QString& identifier)
{
    const auto controller = manager();
    if (QVTOSCQueryServer* server = controller ? controller->oscQueryServer() : nullptr)
        server->removeOSCAddress(rootOf(identifier));
    if (oscObserver_) {
        QVTOSCManager::sharedManager().oscKitNotificationCenter().removeObserver(oscObserver_);
        // 0 marks the cue as not observing, which lets a later build register again.
        oscObserver_ = 0;
    }
}
