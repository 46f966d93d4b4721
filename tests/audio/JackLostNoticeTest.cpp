// A JACK server that dies without its shutdown notice reaching the backend (libjack can take the
// notice along when it tears down another client of the process): the backend finds out by
// asking the server, and follows it when it comes back. This program swallows every shutdown
// callback registration, so no notice ever arrives.

#include "AudioBackend.h"
#include "AudioWait.h"
#include "JackPeer.h"
#include "JackTestServer.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <atomic>

extern "C" void jack_on_shutdown(jack_client_t*, JackShutdownCallback, void*) {}

namespace {

TEST(JackLostNotice, AServerThatDiesUnannouncedIsFoundGoneAndFollowedBack) {
    std::string reason;
    if (!JackTestServer::ensureRunning(&reason)) GTEST_SKIP() << reason;
    const auto backend = AudioBackend::make("jack");
    ASSERT_TRUE(backend);
    const auto listed = [&](const std::string& uid) {
        for (const AudioDeviceInfo& d : backend->devices())
            if (d.uid == uid) return true;
        return false;
    };
    std::atomic<int> configurations{0};
    backend->setEventHandler([&](AudioBackendEvent e) { configurations += e == AudioBackendEvent::ConfigurationChanged; });
    {
        JackPeer mixer("mixer");
        ASSERT_TRUE(mixer.ok());
        ASSERT_TRUE(waitUntil([&] { return listed("jack:mixer"); }));
        JackTestServer::stop();
    }
    EXPECT_TRUE(waitUntil([&] { return !listed("jack:mixer") && configurations > 0; }))
        << "the devices of a server that died are still listed";

    ASSERT_TRUE(JackTestServer::restart(&reason)) << reason;
    JackPeer stage("stage");
    ASSERT_TRUE(stage.ok());
    EXPECT_TRUE(waitUntil([&] { return listed("jack:stage") && listed("jack:system"); }))
        << "the backend did not follow the server back";
}

}  // namespace
