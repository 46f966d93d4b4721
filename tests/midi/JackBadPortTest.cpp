// A server going away while it answers a port registration can hand back a handle that names no
// port. This program answers the registration of the port that listens to the source "peer:late"
// with such a handle: the program must not take it as a port (libjack, given it, fails each call,
// or aborts where the handle falls inside its table), and MIDI goes on for everything else.

#include "CapturedLog.h"
#include "JackMidiBackend.h"
#include "JackTestPeers.h"
#include "JackTestServer.h"
#include "MidiTestSupport.h"
#include "TonarilNotifications.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

std::atomic<int> badAnswers{0};

}  // namespace

extern "C" jack_port_t* jack_port_register(jack_client_t* client, const char* name, const char* type, unsigned long flags,
                                           unsigned long bufferSize) {
    using Register = jack_port_t* (*)(jack_client_t*, const char*, const char*, unsigned long, unsigned long);
    static const auto real = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "jack_port_register"));
    const std::size_t length = std::strlen(name);
    if (length >= 9 && std::strcmp(name + length - 9, "peer:late") == 0) {
        ++badAnswers;
        return reinterpret_cast<jack_port_t*>(std::uintptr_t(959984952));
    }
    return real(client, name, type, flags, bufferSize);
}

namespace {

TEST(JackBadPort, AHandleThatNamesNoPortIsNeverUsedAsOne) {
    std::string reason;
    if (!JackTestServer::ensureRunning(&reason)) GTEST_SKIP() << reason;
    CapturedLog log(spdlog::level::debug);
    JackTestPeers::Peer peer;
    ASSERT_TRUE(peer.ok());
    StartedManager started(makeJackMidiBackend());
    ASSERT_TRUE(started.manager);
    QVTMIDIManager& manager = *started.manager;
    ASSERT_TRUE(PostedRecorder::waitFor([&] { return manager.sourceNodeNamed("peer:out") != nullptr; }));

    jack_port_t* late = jack_port_register(peer.client(), "late", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    ASSERT_TRUE(late);
    ASSERT_TRUE(PostedRecorder::waitFor([&] { return badAnswers > 0; })) << "the program opened no port for peer:late";
    // Its set-up change handled to the end: a later source is listened to.
    jack_port_t* later = jack_port_register(peer.client(), "later", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    ASSERT_TRUE(later);
    ASSERT_TRUE(PostedRecorder::waitFor([&] { return manager.sourceNodeNamed("peer:later") != nullptr; }));
    EXPECT_EQ(manager.sourceNodeNamed("peer:late"), nullptr);
    EXPECT_EQ(log.count("incorrect port"), 0) << "libjack was given the handle as a port";
    EXPECT_EQ(log.count("NULL port"), 0) << "libjack was given the handle's missing name";

    // MIDI still flows into "To Kavio".
    ASSERT_EQ(jack_connect(peer.client(), "peer:out", "midiClient:To Kavio"), 0);
    const auto receiver = manager.virtualReceiver();
    const auto heard = [&] { return started.recorder->count(TonarilNotifications::kNoteReceived, receiver.get()) > 0; };
    for (int note = 0; note < 100 && !heard(); ++note) {
        peer.send({0x90, 0x3C, 0x64});
        PostedRecorder::waitFor(heard, 0.1);
    }
    EXPECT_TRUE(heard());
    EXPECT_EQ(log.count("incorrect port"), 0) << "libjack was given the handle as a port";
}

}  // namespace
