#include "Remote/KavioHyperDeckServer.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "ZelmoraServer.h"

#include <functional>
#include <utility>

KavioHyperDeckServer::KavioHyperDeckServer() : KavioHyperDeckServer(ZelmoraServer::sharedServer()) {}

KavioHyperDeckServer::KavioHyperDeckServer(ZelmoraServer& server) : server_(server)
{
    // Without a controller the main queue's order is the barrier.
    server_.setActionBarrier([](std::function<void()> done) { DispatchQueue::main().async(std::move(done)); });
}

void KavioHyperDeckServer::setDelegate(const std::shared_ptr<KavioVideoItemManager>& controller)
{
    server_.setDelegate(controller);
    server_.setActionBarrier([weakController = std::weak_ptr(controller)](std::function<void()> done) {
        // Called once, on the main queue: by the jump's end or by the time limit, whichever
        // comes first.
        const auto once = std::make_shared<std::function<void()>>(std::move(done));
        const auto answer = [once] {
            if (*once)
                std::exchange(*once, {})();
        };
        // The main queue runs in order: when this task runs, the actions posted before it have
        // been carried out, and a jump or seek they began is under way. A timecode goto is in
        // effect once the current cue's seek has landed, after the jump before it.
        DispatchQueue::main().async([weakController, answer] {
            const auto controller = weakController.lock();
            if (!controller) {
                answer();
                return;
            }
            controller->performWhenJumpSettled([weakController, answer] {
                const auto controller = weakController.lock();
                if (const auto cue = controller ? controller->currentItem() : nullptr)
                    cue->performWhenSeekLanded(answer);
                else
                    answer();
            });
        });
        DispatchQueue::main().asyncAfter(kActionWaitSeconds, [once, answer] {
            if (!*once)
                return;
            KLOG_WARN("HyperDeck command: the jump it began has not ended after {} s; answered", kActionWaitSeconds);
            answer();
        });
    });
}

void KavioHyperDeckServer::refreshPlaylist() { server_.refreshPlaylist(); }

bool KavioHyperDeckServer::start() { return server_.start(); }

void KavioHyperDeckServer::stop() { server_.stop(); }
