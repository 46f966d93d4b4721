#pragma once
// The program's one OSC-query server: the application controller registers the global
// addresses and every cue its own in it, so control surfaces can discover them over HTTP.

#include "QVTOSCQueryServer.h"

class KavioOSCQueryServer : public QVTOSCQueryServer {
public:
    // The server named "Kavio" on TCP 51000 with the root "/", made on the first call (exactly
    // once, whichever thread calls first) and kept for the run. Any thread.
    static KavioOSCQueryServer& sharedServer();
    // Registers the program's global addresses ("/kavio/play", "/kavio/mainFader", ...) in
    // `server`, in their order, with their types, ranges and help texts: the application
    // controller's for this server, and a stand-in's for a tree like the program's.
    static void addGlobalAddresses(QVTOSCQueryServer& server);

private:
    KavioOSCQueryServer();
};
