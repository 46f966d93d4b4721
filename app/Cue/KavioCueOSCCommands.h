#pragma once
// The commands a cue takes by OSC, for those that must tell a cue's address from a typo before any
// cue sees it, and the bound on what they have waiting for the main thread. The tables live with
// the cue's OSC handling (KavioVideoItem+OSCCommands.cpp).

#include "MainPostLimit.h"

#include <QString>

namespace KavioCueOSCCommands {

// Whether a cue takes `command` (what follows "/kavio/<cue>/"), whatever its argument. Any thread.
bool isCommand(const QString& command);

// The main-queue steps of every cue's OSC commands, at most MainPostLimit::kPeerCommands waiting.
// The program's global OSC commands wait through a peer of it: a cue's value folds only into a
// step that nothing from OSC followed.
MainPostLimit& waitingForMain();

}  // namespace KavioCueOSCCommands
