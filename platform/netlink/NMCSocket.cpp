/*
 * Runs a UDP socket with one thread that waits in poll on the socket and on an eventfd. Each round
 * calls the tick handler if it is due, waits, then hands over the datagrams that have come in.
 * open has to succeed before start.
 */
#include "NMCSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

NMCSocket::~NMCSocket()
{
    // The thread has to be gone before the descriptors close, as it waits on both.
    stop();
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

bool NMCSocket::open(uint16_t port, std::string* error)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // On failure, a descriptor already made stays in its member for the destructor to close.
    if (fd_ < 0 || wake_ < 0) {
        *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *error = "cannot bind UDP port " + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    // With port 0 the system chooses, so the real number is read back.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    return true;
}

void NMCSocket::start(ReceiveHandler onReceive, std::chrono::milliseconds tick, TickHandler onTick, bool ordered)
{
    // Set up before the thread starts, because run chooses how to receive by whether order_ is
    // set.
    if (ordered) {
        ArrivalOrder::stampArrivals(fd_);
        order_ = std::make_unique<ArrivalOrder::Reader>();
        order_->setSockets({fd_});
    }
    thread_ = std::thread(&NMCSocket::run, this, std::move(onReceive), tick, std::move(onTick));
}

void NMCSocket::stop()
{
    if (!thread_.joinable()) {
        return;
    }
    const uint64_t one = 1;
    // Makes wake_ readable, which ends the poll at once instead of at the next tick.
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    thread_.join();
    order_.reset();
}

bool NMCSocket::sendTo(std::span<const uint8_t> datagram, const sockaddr_in& to) const
{
    return ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == ssize_t(datagram.size());
}

void NMCSocket::run(ReceiveHandler onReceive, std::chrono::milliseconds tick, TickHandler onTick)
{
    using Clock = std::chrono::steady_clock;
    auto nextTick = Clock::now();
    uint8_t buffer[2048];
    for (;;) {
        const auto now = Clock::now();
        if (now >= nextTick) {
            if (onTick) {
                onTick();
            }
            nextTick = now + tick;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // The cast above cuts to whole milliseconds: 0.4 ms left becomes 0, and without the added
        // 1 the loop would spin until the tick is due.
        if (::poll(fds, 2, int(std::max<int64_t>(wait.count(), 0) + 1)) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        // Drain what is there; the socket does not block.
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ArrivalOrder::Time arrived = 0;
            const ssize_t n = order_ ? order_->receive(fd_, reinterpret_cast<char*>(buffer), sizeof buffer, arrived, &from)
                                     : ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // An empty datagram also ends the drain; whatever lies behind it makes the next poll
            // return at once.
            if (n <= 0) {
                break;
            }
            if (order_) {
                order_->waitForEarlier(arrived);
            }
            // The span points into buffer, which the next receive overwrites, so a handler must
            // copy what it keeps.
            onReceive(std::span<const uint8_t>(buffer, size_t(n)), from);
            if (order_) {
                order_->hold(std::nullopt);
            }
        }
    }
}
