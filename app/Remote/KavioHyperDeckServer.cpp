#include "Remote/KavioHyperDeckServer.h"

#include "DispatchQueue.h"
#include "ZelmoraDelegate.h"
#include "ZelmoraServer.h"

KavioHyperDeckServer::KavioHyperDeckServer() : KavioHyperDeckServer(ZelmoraServer::sharedServer()) {}

KavioHyperDeckServer::KavioHyperDeckServer(ZelmoraServer& server) : server_(server)
{
    // The main queue runs in order: when this task runs, the actions posted before it are done.
    server_.setActionBarrier([](std::function<void()> done) { DispatchQueue::main().async(std::move(done)); });
}

void KavioHyperDeckServer::setDelegate(std::weak_ptr<ZelmoraDelegate> delegate) { server_.setDelegate(std::move(delegate)); }

void KavioHyperDeckServer::refreshPlaylist() { server_.refreshPlaylist(); }

bool KavioHyperDeckServer::start() { return server_.start(); }

void KavioHyperDeckServer::stop() { server_.stop(); }
