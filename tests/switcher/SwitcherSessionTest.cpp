// The switcher interface against the simulated switcher on 127.0.0.1.

#include "BMDSwitcherAPI.h"
#include "SimulatedSwitcher.h"
#include "SwitcherProtocol.h"
#include "SwitcherSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using switcherwire::fourCC;

namespace {

// Polls every 5 ms and tests the condition before the deadline, so one that already holds returns
// at once. Running out of time gives false, leaving the caller's assertion to report it.
bool waitFor(const std::function<bool()>& done, double seconds = 30.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Records the events of the switcher and its inputs.
template <class Interface>
class Recorder : public Interface {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Starts from 1 for the test's own reference, so a count of 2 means that one more is held by
    // whoever the callback was registered with. Nothing is deleted when the count falls.
    uint32_t AddRef() override { return ++count; }
    uint32_t Release() override { return --count; }  // lives on the test's stack
    std::atomic<uint32_t> count{1};
    // Atomic because the test polls it while notifications may come from another thread.
    std::atomic<int> events{0};
};

// Counts disconnections and passes over the other switcher events.
class SwitcherRecorder : public Recorder<IBMDSwitcherCallback> {
public:
    HRESULT Notify(BMDSwitcherEventType type, BMDSwitcherVideoMode) override
    {
        if (type == bmdSwitcherEventTypeDisconnected)
            ++events;
        return S_OK;
    }
};

// Counts changes of the program tally in both directions, so an input leaving program adds an
// event just as one going on program does.
class InputRecorder : public Recorder<IBMDSwitcherInputCallback> {
public:
    HRESULT Notify(BMDSwitcherInputEventType type) override
    {
        if (type == bmdSwitcherInputEventTypeIsProgramTalliedChanged)
            ++events;
        return S_OK;
    }
};

// Owns one reference to the switcher. A test that releases it by hand has to clear the pointer, or
// the destructor releases it again. The tests declare the simulator first, so the switcher is
// released while the simulator still runs.
struct Connection {
    IBMDSwitcher* switcher = nullptr;
    BMDSwitcherConnectToFailure failure = 0;
    HRESULT result = S_OK;
    ~Connection()
    {
        if (switcher)
            switcher->Release();
    }
};

// Returns once the attempt has succeeded or failed, with the outcome in `connection`. The
// discovery object is released straight away, so the switcher has to live on without it.
void connect(const std::string& address, Connection& connection)
{
    IBMDSwitcherDiscovery* discovery = GetBMDSwitcherDiscoveryInstance_0009();
    connection.result = discovery->ConnectTo(address, &connection.switcher, &connection.failure);
    discovery->Release();
}

// The references handed out by the iterator stay in the map; the caller gives them back with
// releaseAll().
std::map<int64_t, IBMDSwitcherInput*> inputsOf(IBMDSwitcher* switcher)
{
    std::map<int64_t, IBMDSwitcherInput*> inputs;
    IBMDSwitcherInputIterator* iterator = nullptr;
    EXPECT_EQ(switcher->CreateIterator(IID_IBMDSwitcherInputIterator, reinterpret_cast<void**>(&iterator)), S_OK);
    IBMDSwitcherInput* input = nullptr;
    while (iterator->Next(&input) == S_OK) {
        BMDSwitcherInputId id = -1;
        EXPECT_EQ(input->GetInputId(&id), S_OK);
        inputs[id] = input;
    }
    iterator->Release();
    return inputs;
}

// Null when the switcher lists no block, which one test relies on; otherwise the caller releases
// the block.
IBMDSwitcherMixEffectBlock* firstBlock(IBMDSwitcher* switcher)
{
    IBMDSwitcherMixEffectBlockIterator* iterator = nullptr;
    EXPECT_EQ(switcher->CreateIterator(IID_IBMDSwitcherMixEffectBlockIterator, reinterpret_cast<void**>(&iterator)), S_OK);
    IBMDSwitcherMixEffectBlock* block = nullptr;
    (void)iterator->Next(&block);
    iterator->Release();
    return block;
}

// A failed query counts as not tallied.
bool programTallied(IBMDSwitcherInput* input)
{
    bool tallied = false;
    return input->IsProgramTallied(&tallied) == S_OK && tallied;
}

// The map keeps its pointers afterwards, so it must not be used again.
void releaseAll(std::map<int64_t, IBMDSwitcherInput*>& inputs)
{
    for (auto& [id, input] : inputs)
        input->Release();
}

}  // namespace

TEST(SwitcherSession, ReadsTheStateAndDrivesTheFirstMixEffectBlock)
{
    // The second pass runs the same steps over a link that loses datagrams, so it can succeed only
    // through acknowledgements and resends.
    for (const int loss : {0, 3}) {
        SCOPED_TRACE(loss ? "every third datagram lost each way" : "no loss");
        SimulatedSwitcher simulator;
        // Set before connecting, so the handshake and the dump suffer the loss too.
        simulator.setLossEvery(loss);
        Connection connection;
        connect(simulator.address(), connection);
        ASSERT_EQ(connection.result, S_OK);
        std::string name;
        EXPECT_EQ(connection.switcher->GetProductName(&name), S_OK);
        EXPECT_EQ(name, "Simulated Switcher 4K");

        auto inputs = inputsOf(connection.switcher);
        ASSERT_EQ(inputs.size(), 6u);
        struct Expected {
            int64_t id;
            uint32_t type;
            const char* shortName;
            const char* longName;
            bool program, preview;
        };
        // The simulator starts with input 1 on program and 2 on preview, hence the single flag on
        // each of these two cameras.
        for (const Expected& e : {Expected{1, fourCC("extn"), "CAM1", "Camera 1", true, false},
                                  Expected{2, fourCC("extn"), "CAM2", "Camera 2", false, true},
                                  Expected{1000, fourCC("colb"), "BARS", "Color Bars", false, false},
                                  Expected{3010, fourCC("mpfl"), "MP1", "Media Player 1", false, false}}) {
            IBMDSwitcherInput* input = inputs.at(e.id);
            BMDSwitcherPortType type = 0;
            std::string shortName, longName;
            bool preview = false;
            EXPECT_EQ(input->GetPortType(&type), S_OK);
            EXPECT_EQ(type, e.type);
            EXPECT_EQ(input->GetShortName(&shortName), S_OK);
            EXPECT_EQ(shortName, e.shortName);
            EXPECT_EQ(input->GetLongName(&longName), S_OK);
            EXPECT_EQ(longName, e.longName);
            EXPECT_EQ(programTallied(input), e.program);
            EXPECT_EQ(input->IsPreviewTallied(&preview), S_OK);
            EXPECT_EQ(preview, e.preview);
        }

        InputRecorder onCamera1, onCamera3;
        ASSERT_EQ(inputs.at(1)->AddCallback(&onCamera1), S_OK);
        ASSERT_EQ(inputs.at(3)->AddCallback(&onCamera3), S_OK);
        IBMDSwitcherMixEffectBlock* block = firstBlock(connection.switcher);
        ASSERT_TRUE(block);
        BMDSwitcherInputId preview = -1;
        EXPECT_EQ(block->GetPreviewInput(&preview), S_OK);
        EXPECT_EQ(preview, 2);

        // The cut follows without waiting for the new preview to be reported. The link delivers
        // packets in order, so the simulator selects 3 before it swaps, ending with program 3 and
        // preview 1.
        EXPECT_EQ(block->SetPreviewInput(3), S_OK);
        EXPECT_EQ(block->PerformCut(), S_OK);
        // One cut changes two tallies: camera 3 gains the program and camera 1 loses it.
        EXPECT_TRUE(waitFor([&] { return onCamera3.events > 0 && onCamera1.events > 0; }));
        EXPECT_TRUE(programTallied(inputs.at(3)));
        EXPECT_FALSE(programTallied(inputs.at(1)));
        EXPECT_TRUE(waitFor([&] { return block->GetPreviewInput(&preview) == S_OK && preview == 1; }));

        // The simulator swaps at once for an auto transition too, so program returns from 3 to 1.
        EXPECT_EQ(block->PerformAutoTransition(), S_OK);
        EXPECT_TRUE(waitFor([&] { return simulator.commands().size() == 3; }));
        // The exact list also shows that under loss no resent command was performed twice.
        EXPECT_EQ(simulator.commands(), (std::vector<std::string>{"CPvI 3", "DCut", "DAut"}));
        EXPECT_TRUE(waitFor([&] { return programTallied(inputs.at(1)); }));
        EXPECT_EQ(simulator.program(), 1);

        // The switcher's operator takes an input: its program tally reaches the callback.
        const int before = onCamera3.events;
        // Camera 3 already has events from the cut, so the count must grow past `before`. A
        // growing count alone would not tell going on program from leaving it, so the tally is
        // asked as well.
        simulator.takeToProgram(3);
        EXPECT_TRUE(waitFor([&] { return onCamera3.events > before && programTallied(inputs.at(3)); }));

        EXPECT_EQ(inputs.at(1)->RemoveCallback(&onCamera1), S_OK);
        EXPECT_EQ(inputs.at(3)->RemoveCallback(&onCamera3), S_OK);
        // Back to the test's own reference: RemoveCallback() gave up the one AddCallback() had
        // taken.
        EXPECT_EQ(onCamera1.count, 1u);
        block->Release();
        releaseAll(inputs);
    }
}

TEST(SwitcherSession, SilenceReportsTheDisconnectionAndTheSwitcherCanBeReachedAgain)
{
    SimulatedSwitcher simulator;
    Connection connection;
    connect(simulator.address(), connection);
    ASSERT_EQ(connection.result, S_OK);
    SwitcherRecorder recorder;
    ASSERT_EQ(connection.switcher->AddCallback(&recorder), S_OK);
    // One reference is the test's, the other is held by the switcher for its registered callback.
    EXPECT_EQ(recorder.count, 2u);

    simulator.setSilent(true);
    // Nothing announces the end of the connection; the client has to conclude it from hearing
    // nothing more.
    ASSERT_TRUE(waitFor([&] { return recorder.events == 1; }));
    simulator.setSilent(false);
    // A second switcher is opened while the first, disconnected one is still held, so the old
    // object must not stand in the way of the new session.
    Connection again;
    connect(simulator.address(), again);
    EXPECT_EQ(again.result, S_OK);
    EXPECT_EQ(simulator.sessions(), 2);

    // Releasing the switcher gives up its reference to a callback still registered.
    connection.switcher->Release();
    // Cleared so that the destructor does not release it again. The release is done by hand
    // because `recorder` is declared after `connection` and would be destroyed before it.
    connection.switcher = nullptr;
    EXPECT_EQ(recorder.count, 1u);
    // Neither the second connection nor the release has reported another disconnection.
    EXPECT_EQ(recorder.events, 1);
}

// Each case spoils one stage of connecting and expects the failure code for that stage, compared
// as a four-character code.
TEST(SwitcherSession, FailedAttemptsNameTheirReason)
{
    struct Case {
        const char* what;
        SimulatedSwitcher::Fault fault;
        bool silent;
        bool emptyAddress;
        BMDSwitcherConnectToFailure failure;
    };
    // An empty address does not lead to the simulator, so that case needs no fault. In the case of
    // the endless dump the simulator goes on sending keep-alives, so the line is not silent and
    // the client has to give up on the missing end itself.
    for (const Case& c : {Case{"no answer", SimulatedSwitcher::Fault::None, true, false, fourCC("cfnr")},
                          Case{"USB has no transport", SimulatedSwitcher::Fault::None, false, true, fourCC("cfnr")},
                          Case{"another version", SimulatedSwitcher::Fault::WrongVersion, false, false, fourCC("cfif")},
                          Case{"dump never ends", SimulatedSwitcher::Fault::IncompleteDump, false, false, fourCC("cfst")},
                          Case{"malformed state", SimulatedSwitcher::Fault::CorruptData, false, false, fourCC("cfcd")},
                          Case{"state incomplete", SimulatedSwitcher::Fault::NoProductName, false, false, fourCC("cfss")}}) {
        SCOPED_TRACE(c.what);
        SimulatedSwitcher simulator;
        // Both settings come before connecting, since the simulator reads them while the handshake
        // runs.
        simulator.setSilent(c.silent);
        simulator.setFault(c.fault);
        Connection connection;
        connect(c.emptyAddress ? std::string() : simulator.address(), connection);
        // Failure codes of type HRESULT are negative.
        EXPECT_LT(connection.result, 0);
        EXPECT_EQ(connection.failure, c.failure);
        EXPECT_EQ(connection.switcher, nullptr);
    }
}

// A count of zero blocks is a complete state, so connecting succeeds and only the list of blocks
// is empty, whereas a missing product name makes the connection fail.
TEST(SwitcherSession, WithoutAMixEffectBlockNoneIsListed)
{
    SimulatedSwitcher simulator;
    simulator.setFault(SimulatedSwitcher::Fault::NoMixEffectBlock);
    Connection connection;
    connect(simulator.address(), connection);
    ASSERT_EQ(connection.result, S_OK);
    EXPECT_EQ(firstBlock(connection.switcher), nullptr);
    // Starts as some address other than null, so the check below proves that the refused call
    // cleared it.
    void* other = &connection;
    EXPECT_EQ(connection.switcher->CreateIterator(IID_IUnknown, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

// A peer sends the session datagrams faster than it reads them, from several threads, while the
// switcher itself has fallen silent: the session still keeps its own time. Its resends keep
// reaching the switcher at their interval, and its silence check reports the disconnection while
// the flood lasts, not once it ends.
TEST(SwitcherSession, AFloodingPeerStopsNeitherTheSessionsTimersNorItsEvents)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    SimulatedSwitcher simulator;
    std::promise<Clock::time_point> disconnection;  // outlives the session, whose handler sets it
    auto disconnected = disconnection.get_future();
    SwitcherSession::Timing timing;
    // Half the length of the flood, so the disconnection falls due while datagrams are still
    // pouring in.
    timing.silence = milliseconds(1500);
    uint32_t failure = 0;
    const auto session = SwitcherSession::connect("127.0.0.1", simulator.port(), timing, &failure);
    ASSERT_TRUE(session) << failure;
    // A promise takes one value and throws on a second, so the disconnection may be reported only
    // once.
    session->setHandlers({[&disconnection] { disconnection.set_value(Clock::now()); }, {}});

    constexpr auto kFlood = milliseconds(3000);
    // From here the flood is all the client hears, and it comes from the switcher's own socket.
    // The disconnection expected below therefore also requires that repeated answers to the hello
    // do not count as a sign of life.
    simulator.setSilent(true);
    const auto start = Clock::now();
    // Blocks until the flood is over. The handler notes its own time, so the disconnection is
    // still dated correctly when it is read afterwards.
    const long sent = simulator.flood(8, kFlood);
    const auto floodEnd = Clock::now();
    ASSERT_EQ(disconnected.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto disconnectedAt = disconnected.get();
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };

    // The session's keep-alive, unanswered, goes again every resendAfter until the session ends.
    double longestGap = 0;
    // Measured from the start of the silence, so the wait for the first packet counts as a gap
    // too.
    auto last = start;
    for (const auto at : simulator.clientPackets()) {
        // Packets from before the silence or after the disconnection say nothing about the timers
        // under the flood.
        if (at <= start || at >= disconnectedAt)
            continue;
        longestGap = std::max(longestGap, ms(at - last));
        last = at;
    }
    // Adds the stretch from the last packet to the disconnection. If no packet came at all, this
    // is the whole time, and the check below fails.
    longestGap = std::max(longestGap, ms(disconnectedAt - last));
    std::printf("%ld datagrams in %.0f ms; disconnected after %.0f ms; longest time without a packet sent %.0f ms\n",
                sent, ms(floodEnd - start), ms(disconnectedAt - start), longestGap);
    // What was last heard came before the flood: the silence ends on time, long before the flood.
    EXPECT_LT(disconnectedAt, start + timing.silence + milliseconds(200));
    // The first keep-alive may take a full interval to fall due; half an interval more is allowed
    // for delays under load.
    EXPECT_LT(longestGap, 1.5 * double(timing.keepAlive.count()));
    session->close();
}
