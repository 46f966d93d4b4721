#pragma once
// The HyperDeck-protocol server as the program uses it: the process-wide ZelmoraServer (or one
// a test gives) behind the cue list controller's and the switcher manager's interface. The
// delegate answering the server's questions is the cue list controller, which puts a
// controller's actions on its ordered path of transport commands as they arrive, and whose
// action path runs a play's decisions (single clip, loop) in their turn there. The server's
// action barrier holds a command's reply until that path has put the command in effect (a jump
// settled with its cue current, the current cue's seek landed, the clock's requests carried
// out): a goto is in effect when its reply goes out. The server's thread never waits.

#include "Interfaces/KavioHyperDeckServerInterface.h"

#include <memory>

class KavioVideoItemManager;
class ZelmoraServer;

class KavioHyperDeckServer : public KavioHyperDeckServerInterface {
public:
    // The shared server (ZelmoraServer::sharedServer()).
    KavioHyperDeckServer();
    explicit KavioHyperDeckServer(ZelmoraServer& server);

    // The controller that answers the server's questions and whose jumps the replies wait for;
    // held weakly. Any thread.
    void setDelegate(const std::shared_ptr<KavioVideoItemManager>& controller);
    ZelmoraServer& server() const { return server_; }

    void refreshPlaylist() override;
    bool start() override;
    void stop() override;

private:
    ZelmoraServer& server_;
};
