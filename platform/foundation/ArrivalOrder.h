#pragma once
// ArrivalOrder: commands that reach the machine on several sockets, each read on a thread of its
// own (OSC and the network link over UDP, HyperDeck over TCP), are handed on in the order the kernel received them,
// however late a reading thread wakes.
//
// Each reading thread has a Reader. It names the sockets it reads next (setSockets), reads them
// through receive(), which learns each read's time of arrival (the kernel's stamp, see
// stampArrivals) and holds it, and before it hands a command on (posts it to the main thread,
// calls its delegate) it calls waitForEarlier(arrival time). That returns once no other reader
// holds a command received earlier that it has not handed on yet, and none of the other readers'
// named sockets has data waiting that arrived earlier; at the latest after the order's longest
// wait (a reader whose thread is stuck holds no one up for long; logged). A reader then hold()s
// what it still has to hand on (nothing, once done). The earliest command never waits, so two
// readers never wait for each other.
//
// What a reader reads in one receive() counts as arrived when its last part did: of several
// commands read together, the last one is placed right. Sockets a reader does not read now (a
// connection whose commands wait for the actions of one before) are not named: their data is not
// waited for.
//
// Threads: a Reader's operations are called from its own reading thread (setSockets also before
// that thread starts or after it ended), or receive() from the reading thread and the rest from
// one thread that hands on what it read, the two holding a lock of their own around each
// receive() and the hold() that follows a hand-on, so that what is held is never behind what was
// read. Everything is done under the order's one lock, held only for a few system calls; the
// readers are threads of the network, never the clock, render or main thread.

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class ArrivalOrder {
public:
    // Nanoseconds of the system's real-time clock, as the kernel stamps arrivals.
    using Time = std::int64_t;
    static constexpr std::chrono::milliseconds kLongestWait{100};

    // The order every network controller of the process shares.
    static ArrivalOrder& shared();

    explicit ArrivalOrder(std::chrono::milliseconds longestWait = kLongestWait) : longestWait_(longestWait) {}
    ArrivalOrder(const ArrivalOrder&) = delete;
    ArrivalOrder& operator=(const ArrivalOrder&) = delete;

    // Asks the kernel to stamp what arrives on `fd`, a UDP or TCP socket, with its time of
    // arrival. False (and reads stamped with the time they are made) when refused.
    static bool stampArrivals(int fd);
    // recvmsg of `fd`, not waiting, with the kernel's stamp of what was read in `arrived` (none
    // when nothing was read or the kernel gave no stamp) and, given `from`, the sender's address.
    static ssize_t receiveStamped(int fd, char* buffer, std::size_t size, int flags, std::optional<Time>& arrived,
                                  sockaddr_in* from = nullptr);

    class Reader {
    public:
        explicit Reader(ArrivalOrder& order = shared());
        ~Reader();  // names no socket, holds nothing
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        // The sockets this reader reads next; the others wait for what arrived earlier on them.
        // A socket is unnamed before it is closed.
        void setSockets(std::vector<int> fds);
        // recv() of `fd` (not waiting), with the arrival time of what was read in `arrived` and,
        // given `from`, an IPv4 sender's address; what was read is held from then (hold() ends it).
        ssize_t receive(int fd, char* buffer, std::size_t size, Time& arrived, sockaddr_in* from = nullptr);
        // The earliest arrival among the commands read and not handed on yet; none: all handed on.
        void hold(std::optional<Time> earliest);
        // Waits until every command that arrived before `arrived` elsewhere is handed on, at most
        // the order's longest wait.
        void waitForEarlier(Time arrived);

    private:
        friend class ArrivalOrder;
        ArrivalOrder& order_;
        std::uint64_t id_;
        std::vector<int> sockets_;
        std::optional<Time> held_;
    };

private:
    // True when something that arrived before `arrived` at `reader` is still with another reader.
    bool earlierElsewhere(const Reader& reader, Time arrived) const;

    const std::chrono::milliseconds longestWait_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Reader*> readers_;
    std::uint64_t nextID_ = 0;
};
