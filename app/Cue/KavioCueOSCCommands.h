#pragma once
// The commands a cue takes by OSC, for those that must tell a cue's address from a typo before any
// cue sees it. The tables live with the cue's OSC handling (KavioVideoItem+OSCCommands.cpp).

#include <QString>

namespace KavioCueOSCCommands {

// Whether a cue takes `command` (what follows "/kavio/<cue>/"), whatever its argument. Any thread.
bool isCommand(const QString& command);

}  // namespace KavioCueOSCCommands
