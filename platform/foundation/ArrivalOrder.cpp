/*
 * Keeps, under one mutex, a list of readers, each with its named sockets and the earliest arrival
 * time it still holds. Reading moves data from a socket into that held time in one locked step. A
 * reader about to hand a command on compares its arrival time with the others' held times and with
 * the stamps of data peeked in their sockets, and sleeps on a condition variable while something
 * earlier remains. Renaming sockets, changing a hold or destroying a reader wakes the sleepers to
 * compare again.
 */
#include "ArrivalOrder.h"

#include "Log.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <tuple>

namespace {

// Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2,000,000,005.
ArrivalOrder::Time nanoseconds(const timespec& t) { return ArrivalOrder::Time(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

ArrivalOrder::Time now()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

// Arrival times are compared with the readers' numbers breaking ties, so any two are ordered.
bool before(ArrivalOrder::Time a, std::uint64_t readerA, ArrivalOrder::Time b, std::uint64_t readerB)
{
    // At equal times the lower number goes first: (100, reader 0) is before (100, reader 1), but
    // not the reverse.
    return std::tie(a, readerA) < std::tie(b, readerB);
}

}  // namespace

ArrivalOrder& ArrivalOrder::shared()
{
    // Never destroyed: readers of process-wide servers may outlive static destruction.
    static ArrivalOrder* order = new ArrivalOrder();
    return *order;
}

ssize_t ArrivalOrder::receiveStamped(int fd, char* buffer, std::size_t size, int flags, std::optional<ArrivalOrder::Time>& arrived,
                                     sockaddr_in* from)
{
    iovec data{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (from) {
        message.msg_name = from;
        message.msg_namelen = sizeof *from;
    }
    // Callers hold the order's mutex here, so a blocking read would stall all readers.
    const ssize_t n = ::recvmsg(fd, &message, flags | MSG_DONTWAIT);
    arrived.reset();
    // TCP passes the last stamp along with nothing read, too: it is not of this read.
    if (n <= 0)
        return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t;
            // Copied out because the control data need not be aligned for a timespec.
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            arrived = nanoseconds(t);
        }
    }
    return n;
}

bool ArrivalOrder::stampArrivals(int fd)
{
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

bool ArrivalOrder::earlierElsewhere(const Reader& reader, Time arrived) const
{
    for (const Reader* other : readers_) {
        if (other == &reader)
            continue;
        if (other->held_ && before(*other->held_, other->id_, arrived, reader.id_))
            return true;
        for (const int fd : other->sockets_) {
            // The first byte waiting: the earliest arrival.
            char first;
            std::optional<Time> waiting;
            // Peeking leaves the byte for its own reader. An empty socket or an error counts as
            // nothing waiting, and data without a stamp counts as arriving now.
            if (receiveStamped(fd, &first, 1, MSG_PEEK, waiting) > 0 && before(waiting.value_or(now()), other->id_, arrived, reader.id_))
                return true;
        }
    }
    return false;
}

ArrivalOrder::Reader::Reader(ArrivalOrder& order) : order_(order)
{
    std::lock_guard lock(order_.mutex_);
    id_ = order_.nextID_++;
    order_.readers_.push_back(this);
}

ArrivalOrder::Reader::~Reader()
{
    std::lock_guard lock(order_.mutex_);
    order_.readers_.erase(std::find(order_.readers_.begin(), order_.readers_.end(), this));
    order_.changed_.notify_all();
}

void ArrivalOrder::Reader::setSockets(std::vector<int> fds)
{
    std::lock_guard lock(order_.mutex_);
    sockets_ = std::move(fds);
    order_.changed_.notify_all();
}

ssize_t ArrivalOrder::Reader::receive(int fd, char* buffer, std::size_t size, Time& arrived, sockaddr_in* from)
{
    // Under the lock: what is read is always either waiting in the socket or held, never in
    // between when another reader looks.
    std::lock_guard lock(order_.mutex_);
    std::optional<Time> stamp;
    const ssize_t n = receiveStamped(fd, buffer, size, 0, stamp, from);
    if (n > 0) {
        arrived = stamp.value_or(now());
        // A later read never moves the hold forward: with 500 held, a read stamped 700 leaves 500.
        // Only hold() can raise or clear it.
        held_ = std::min(held_.value_or(arrived), arrived);
    }
    return n;
}

void ArrivalOrder::Reader::hold(std::optional<Time> earliest)
{
    std::lock_guard lock(order_.mutex_);
    if (held_ == earliest)
        return;
    held_ = earliest;
    order_.changed_.notify_all();
}

void ArrivalOrder::Reader::waitForEarlier(Time arrived)
{
    std::unique_lock lock(order_.mutex_);
    // The wait releases the mutex, so other readers can receive and hold meanwhile. On timeout the
    // command goes ahead out of order.
    if (!order_.changed_.wait_for(lock, order_.longestWait_, [&] { return !order_.earlierElsewhere(*this, arrived); }))
        KLOG_WARN("a command was handed on after waiting {} ms for one that arrived before it on another connection",
                  order_.longestWait_.count());
}
