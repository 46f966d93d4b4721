// Two controllers' sockets, each read on a thread of its own: what arrived first is handed on
// first, however late its thread reads it, and a later arrival elsewhere holds nothing back.

#include "ArrivalOrder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A socket on 127.0.0.1 stamped with arrival times, and the peer that sends to it.
struct Link {
    int receiver = -1;
    int sender = -1;

    explicit Link(bool tcp)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const int bound = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        ::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
        sender = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        if (tcp) {
            ::listen(bound, 1);
            ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address);
            receiver = ::accept(bound, nullptr, nullptr);
            ::close(bound);
        } else {
            ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address);
            receiver = bound;
        }
        EXPECT_TRUE(ArrivalOrder::stampArrivals(receiver));
        waitUntilStamped();
    }
    // The kernel turns stamping on a moment after the first socket of the system asks for it
    // (the program's sockets ask at start): until then, what arrives carries no stamp.
    void waitUntilStamped() const
    {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            send("p");
            char byte;
            std::optional<ArrivalOrder::Time> stamp;
            if (::poll(std::array{pollfd{receiver, POLLIN, 0}}.data(), 1, 1000) == 1 &&
                ArrivalOrder::receiveStamped(receiver, &byte, 1, 0, stamp) == 1 && stamp)
                return;
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "arrivals are not stamped";
    }
    ~Link()
    {
        ::close(receiver);
        ::close(sender);
    }
    void send(const std::string& command) const { ASSERT_EQ(::write(sender, command.data(), command.size()), ssize_t(command.size())); }
};

// What the readers handed on, in order.
struct HandedOn {
    std::mutex mutex;
    std::vector<std::string> commands;
    void add(const std::string& command)
    {
        std::lock_guard lock(mutex);
        commands.push_back(command);
    }
};

// Two controllers, each with its reader, and a command sent to each, the second 1 ms after the
// first.
struct TwoControllers {
    // Long enough that only the order, never the bound, lets a command go.
    ArrivalOrder order{10s};
    ArrivalOrder::Reader firstReader{order}, secondReader{order};
    const Link first, second;
    HandedOn handedOn;

    TwoControllers(bool firstOverTCP, const std::string& firstCommand, const std::string& secondCommand)
        : first(firstOverTCP), second(!firstOverTCP)
    {
        firstReader.setSockets({first.receiver});
        secondReader.setSockets({second.receiver});
        first.send(firstCommand);
        std::this_thread::sleep_for(1ms);
        second.send(secondCommand);
    }
};

// Reads one command from the link (waiting for it) as a controller's thread does, and hands it on
// in its turn; `beforeHandingOn` runs between.
void readAndHandOn(ArrivalOrder::Reader& reader, const Link& link, HandedOn& handedOn,
                   const std::function<void()>& beforeHandingOn = {})
{
    pollfd readable{link.receiver, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 5000), 1);
    char buffer[64];
    ArrivalOrder::Time arrived = 0;
    const ssize_t n = reader.receive(link.receiver, buffer, sizeof buffer, arrived);
    ASSERT_GT(n, 0);
    if (beforeHandingOn)
        beforeHandingOn();
    reader.waitForEarlier(arrived);
    handedOn.add(std::string(buffer, std::size_t(n)));
    reader.hold(std::nullopt);
}

}  // namespace

// The first command's thread reads late: it is still waiting in its socket, or already read but not
// handed on, when the second command's thread would hand that on. The first goes first.
TEST(ArrivalOrder, AnEarlierCommandReadLateIsHandedOnFirst)
{
    for (const bool firstOverTCP : {true, false}) {
        for (const bool firstAlreadyRead : {false, true}) {
            const std::string what = std::string(firstOverTCP ? "TCP" : "UDP") + (firstAlreadyRead ? ", held" : ", waiting");
            TwoControllers c(firstOverTCP, "stop", "play");
            std::promise<void> firstRead;
            std::thread firstThread;
            if (firstAlreadyRead) {
                // Read at once, then slow to hand on.
                firstThread = std::thread([&] {
                    readAndHandOn(c.firstReader, c.first, c.handedOn, [&] {
                        firstRead.set_value();
                        std::this_thread::sleep_for(50ms);
                    });
                });
                firstRead.get_future().wait();
            }
            std::thread secondThread([&] { readAndHandOn(c.secondReader, c.second, c.handedOn); });
            if (!firstAlreadyRead) {
                // Wakes late, the second command read meanwhile.
                std::this_thread::sleep_for(50ms);
                firstThread = std::thread([&] { readAndHandOn(c.firstReader, c.first, c.handedOn); });
            }
            firstThread.join();
            secondThread.join();
            EXPECT_EQ(c.handedOn.commands, (std::vector<std::string>{"stop", "play"})) << what;
        }
    }
}

// The other controller's command arrived later and its thread has not read it: the first is handed
// on without waiting for that thread.
TEST(ArrivalOrder, ALaterCommandElsewhereHoldsNothingBack)
{
    TwoControllers c(false, "goto", "play");
    std::promise<void> firstHandedOn;
    std::thread firstThread([&] {
        readAndHandOn(c.firstReader, c.first, c.handedOn);
        firstHandedOn.set_value();
    });
    EXPECT_EQ(firstHandedOn.get_future().wait_for(5s), std::future_status::ready) << "the first waited for the later command";
    std::thread secondThread([&] { readAndHandOn(c.secondReader, c.second, c.handedOn); });
    firstThread.join();
    secondThread.join();
    EXPECT_EQ(c.handedOn.commands, (std::vector<std::string>{"goto", "play"}));
}
