#pragma once
// The HyperDeck-protocol server as the program uses it: the process-wide ZelmoraServer (or one
// a test gives) behind the cue list controller's and the switcher manager's interface. The
// delegate answering the server's questions is the cue list controller, which carries out a
// controller's actions on the main queue. The server's action barrier holds a command's reply and
// the connection's next command until the main queue has reached the end of the command's actions,
// a jump they began has settled (the cue is current) and the current cue's seek has landed (it
// shows the frame at the new time): a goto is in effect when its reply goes out, and no client
// can pile work onto the main queue. The server's thread never waits.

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

    // The longest a reply waits for its actions: past it (a jump that never ended) it goes out,
    // logged, and the connection is read again.
    static constexpr double kActionWaitSeconds = 10.0;

private:
    ZelmoraServer& server_;
};
