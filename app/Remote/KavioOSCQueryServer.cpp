/*
 * Keeps a constant table of global addresses and registers its rows with a query server. Creating
 * the shared server and filling it are separate steps: sharedServer() only hands out the instance,
 * and addGlobalAddresses() fills whichever server it is given. Apart from that one instance, the
 * code here keeps no changing state.
 */
#include "Remote/KavioOSCQueryServer.h"

namespace {

// The global addresses as the query server lists them, in registration order.
struct GlobalAddress {
    const char* address;
    // An OSC type tag: "N" for no value, "s" for a string, "f" for a float, "i" for an integer.
    const char* type;
    // When false, min and max are ignored; the zeros in such rows only fill the columns.
    bool hasRange;
    // Held as double for all types; the bounds of an "i" row are turned into int when it is
    // registered.
    double min, max;
    const char* help;
};

// Addresses and help texts are read through QLatin1String, one character per byte, so keep them to
// plain ASCII: a UTF-8 accent would come out as two wrong characters.
const GlobalAddress kGlobalAddresses[] = {
    {"/kavio/play", "N", false, 0, 0, "Starts playback if not already playing."},
    {"/kavio/stop", "N", false, 0, 0, "Stops playback if not already stopped."},
    {"/kavio/togglePlay", "N", false, 0, 0, "Toggles playback."},
    {"/kavio/autoFade", "N", false, 0, 0, "Fades the Main Fader out, or back in when it is down."},
    {"/kavio/triggerPrevCue", "N", false, 0, 0, "Jumps to the previous Cue."},
    {"/kavio/triggerNextCue", "N", false, 0, 0, "Jumps to the next Cue."},
    {"/kavio/playCueWithCueID", "s", false, 0, 0, "Plays the Cue with the Cue ID specified in the parameter."},
    {"/kavio/resume", "N", false, 0, 0, "Resumes playback of the Current Cue if not already playing."},
    {"/kavio/pause", "N", false, 0, 0, "Pauses playback of the Current Cue if not already paused."},
    {"/kavio/togglePause", "N", false, 0, 0, "Toggles playback of the Current Cue."},
    {"/kavio/locateCurrentCue", "s", false, 0, 0, "Locates the current Cue to the given SMPTE time."},
    {"/kavio/loopOn", "N", false, 0, 0, "Turns on Playlist Looping."},
    {"/kavio/loopOff", "N", false, 0, 0, "Turns off Playlist Looping"},
    {"/kavio/toggleLoop", "N", false, 0, 0, "Toggles Playlist Looping."},
    {"/kavio/videoOutputsOn", "N", false, 0, 0, "Activates Video Outputs."},
    {"/kavio/videoOutputsOff", "N", false, 0, 0, "Deactivates Video Outputs."},
    {"/kavio/toggleVideoOutputs", "N", false, 0, 0, "Toggles Video Outputs."},
    {"/kavio/mainFader", "f", true, 0.0, 1.0, "Controls the Main Fader."},
    {"/kavio/playhead", "f", true, 0.0, 1.0, "Sets the playhead of the current Cue."},
    {"/kavio/jumpToPrevCue", "N", false, 0, 0, "Jumps to the previous Cue."},
    {"/kavio/jumpToNextCue", "N", false, 0, 0, "Jumps to the next Cue."},
    {"/kavio/jumpToCueWithName", "s", false, 0, 0, "Jumps to the first Cue with the same name as in the parameter."},
    {"/kavio/playCueAtIndex", "i", true, 1, 999, "Plays the Cue with index specified in the parameter."},
    {"/kavio/playCueWithName", "s", false, 0, 0, "Plays the Cue with name specified in the parameter."},
    {"/kavio/locate", "s", false, 0, 0, "Locates to the timecode or seconds specified in the parameter."},
    {"/kavio/panic", "N", false, 0, 0, "Triggers the Panic mode."},
    {"/kavio/ping", "N", false, 0, 0, "Kavio responds with a /kavio/pong OSC feedback message."},
    {"/kavio/rewind", "N", false, 0, 0, "Rewinds the Current Cue."},
    {"/kavio/goto10", "N", false, 0, 0, "Jumps to the last 10 seconds of the Current Cue."},
    {"/kavio/goto20", "N", false, 0, 0, "Jumps to the last 20 seconds of the Current Cue."},
    {"/kavio/goto30", "N", false, 0, 0, "Jumps to the last 30 seconds of the Current Cue."},
    {"/kavio/selectNextCue", "N", false, 0, 0, "Selects the next Cue."},
    {"/kavio/selectPrevCue", "N", false, 0, 0, "Selects the previous Cue."},
    {"/kavio/playSelectedCue", "N", false, 0, 0, "Plays the selected Cue."},
    {"/kavio/selectCurrentCue", "N", false, 0, 0, "Selects the Current Cue."},
    {"/kavio/fullscreenOn", "N", false, 0, 0, "Turns fullscreen Video Output on."},
    {"/kavio/fullscreenOff", "N", false, 0, 0, "Turns fullscreen Video Output off."},
    {"/kavio/toggleFullscreen", "N", false, 0, 0, "Toggles the fullscreen Video Output."},
    {"/kavio/transitionOnPlayOn", "N", false, 0, 0, "Turns Transition on Play on."},
    {"/kavio/transitionOnPlayOff", "N", false, 0, 0, "Turns Transition on Play off."},
    {"/kavio/toggleTransitionOnPlay", "N", false, 0, 0, "Toggles Transition on Play."},
    {"/kavio/jumpToSelectedCue", "N", false, 0, 0, "Jumps to the selected Cue."},
    {"/kavio/resendOSCFeedback", "N", false, 0, 0, "Resends all OSC Feedback messages."},
};

}  // namespace

// The three base class arguments are fixed, so two instances would be set up with the same name,
// number and root path.
KavioOSCQueryServer::KavioOSCQueryServer()
    : QVTOSCQueryServer(QStringLiteral("Kavio"), 51000, QStringLiteral("/"))
{
}

// The static local is initialised once even when several threads make the first call together. The
// global addresses are not registered here; that takes a call to addGlobalAddresses().
KavioOSCQueryServer& KavioOSCQueryServer::sharedServer()
{
    // Never destroyed: cues and the controller may still remove their addresses while the
    // process ends.
    static KavioOSCQueryServer* const server = new KavioOSCQueryServer;
    return *server;
}

// Goes through the table from top to bottom, so the order of the rows is the order of
// registration. It does not check whether an address was added before.
void KavioOSCQueryServer::addGlobalAddresses(QVTOSCQueryServer& server)
{
    for (const GlobalAddress& entry : kGlobalAddresses) {
        const QString address = QLatin1String(entry.address);
        const QString help = QLatin1String(entry.help);
        // The main fader is built up in steps: address and help first, then type, then range. Type
        // and range are literals here, so its table row supplies only the address and the help
        // text; a new range has to be changed in this branch, not just in the row.
        if (address == QLatin1String("/kavio/mainFader")) {
            server.addOSCAddress(address, help);
            server.setType(QStringLiteral("f"), address);
            server.setRangeWithMin(0.0, 1.0, address);
            // Keeps the fader from being added a second time by the general call below.
            continue;
        }
        // Wrapped in QLatin1String to compare the characters; a bare == on the two char pointers
        // would compare their addresses.
        const bool isInteger = QLatin1String(entry.type) == QLatin1String("i");
        // An invalid QVariant stands for "no range", which keeps it distinct from a real bound of
        // 0. Otherwise the variant's type follows the tag: "/kavio/playCueAtIndex" passes the ints
        // 1 and 999, "/kavio/playhead" the doubles 0.0 and 1.0.
        const QVariant min = !entry.hasRange ? QVariant() : isInteger ? QVariant(int(entry.min)) : QVariant(entry.min);
        const QVariant max = !entry.hasRange ? QVariant() : isInteger ? QVariant(int(entry.max)) : QVariant(entry.max);
        server.addOSCAddress(address, QLatin1String(entry.type), min, max, help);
    }
}
