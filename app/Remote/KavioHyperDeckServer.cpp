#include "Remote/KavioHyperDeckServer.h"

#include "Controller/KavioVideoItemManager.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "ZelmoraServer.h"

#include <functional>
#include <utility>

KavioHyperDeckServer::KavioHyperDeckServer() : KavioHyperDeckServer(ZelmoraServer::sharedServer()) {}

KavioHyperDeckServer::KavioHyperDeckServer(ZelmoraServer& server) : server_(server)
{
    // Without a controller the main queue's order is the barrier.
    server_.setActionBarrier([](std::function<void(bool)> done) {
        DispatchQueue::main().async([done = std::move(done)] { done(true); });
    });
}

void KavioHyperDeckServer::setDelegate(const std::shared_ptr<KavioVideoItemManager>& controller)
{
    server_.setDelegate(controller);
    server_.setActionBarrier([weakController = std::weak_ptr(controller)](std::function<void(bool)> done) {
        // The server calls this after the command's delegate call, which put the command on the
        // controller's ordered path: the reply goes out once it, and all before it, are in effect,
        // and says whether they are.
        if (const auto controller = weakController.lock())
            controller->performWhenTransportCommandsInEffect(std::move(done));
        else
            done(false);
    });
    // A play with single clip or loop reads the clip the commands before it leave current.
    server_.setActionPath([weakController = std::weak_ptr(controller)](std::function<void()> action) {
        if (const auto controller = weakController.lock())
            controller->performTransportCommand(std::move(action));
    });
}

void KavioHyperDeckServer::refreshPlaylist() { server_.refreshPlaylist(); }

bool KavioHyperDeckServer::start() { return server_.start(); }

void KavioHyperDeckServer::stop() { server_.stop(); }
