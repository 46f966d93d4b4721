#pragma once
// A HyperDeck-protocol client over real TCP on 127.0.0.1, for the server's and the program's
// tests. Every wait has a deadline; nothing waits a fixed time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class HyperDeckTestClient {
public:
    static constexpr double kTimeoutSeconds = 30.0;

    // `receiveBuffer` (bytes, 0: the system's) caps what the kernel holds unread for the client;
    // `from`, a loopback address (127.0.0.2, ...), stands for another machine.
    explicit HyperDeckTestClient(std::uint16_t port, int receiveBuffer = 0, const char* from = nullptr)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Each write goes out as it is made, as a controller sends each command. Otherwise a
        // command written while an earlier one is not yet acknowledged (the server acknowledges
        // with its reply, held until the command is in effect, or some 40 ms later) is held back
        // in this machine, and one sent after it on another socket arrives first.
        const int noDelay = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        if (from && ::inet_pton(AF_INET, from, &address.sin_addr) == 1)
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~HyperDeckTestClient() { close(); }
    HyperDeckTestClient(const HyperDeckTestClient&) = delete;
    HyperDeckTestClient& operator=(const HyperDeckTestClient&) = delete;

    bool connected() const { return connected_; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Stops sending; replies still arrive.
    void shutdownSending() { ::shutdown(fd_, SHUT_WR); }
    // Closes with a reset, as a controller that quits or crashes at once does.
    void reset()
    {
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close();
    }

    bool send(const std::string& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }

    // Reads until the received text holds `end` after what was taken before; returns everything
    // up to and including it and keeps the rest. Empty on timeout or when the server closed first.
    std::string readUntil(const std::string& end, double timeoutSeconds = kTimeoutSeconds)
    {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeoutSeconds));
        while (true) {
            if (const auto at = buffer_.find(end); at != std::string::npos) {
                std::string out = buffer_.substr(0, at + end.size());
                buffer_.erase(0, at + end.size());
                return out;
            }
            if (!receiveSome(deadline))
                return {};
        }
    }
    // One reply: a status line, or a block up to its empty line.
    std::string reply()
    {
        std::string first = readUntil("\r\n");
        if (first.size() < 3 || first[first.size() - 3] != ':')
            return first;
        return first + readUntil("\r\n\r\n");
    }
    std::string command(const std::string& line)
    {
        send(line + "\r\n");
        return reply();
    }
    // A whole reply received so far, taken without waiting; empty when none has come whole yet.
    // For tests whose thread must run the queue the reply needs between looks.
    std::string takeReply()
    {
        while (receiveSome(std::chrono::steady_clock::now() + std::chrono::milliseconds(2))) {
        }
        const auto line = buffer_.find("\r\n");
        if (line == std::string::npos)
            return {};
        const bool block = line >= 1 && buffer_[line - 1] == ':';
        const auto end = block ? buffer_.find("\r\n\r\n", line) : line;
        if (end == std::string::npos)
            return {};
        const std::size_t length = end + (block ? 4 : 2);
        std::string out = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return out;
    }
    // Whether the server closed the connection (after any bytes still in flight), within the timeout.
    bool closedByServer(double timeoutSeconds = kTimeoutSeconds)
    {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeoutSeconds));
        while (receiveSome(deadline)) {
        }
        return eof_;
    }
    const std::string& pending() const { return buffer_; }

private:
    bool receiveSome(std::chrono::steady_clock::time_point deadline)
    {
        if (eof_ || fd_ < 0)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, std::size_t(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    std::string buffer_;
};

// A controller coming to a full server: connects again 50 ms after each refusal until it is let
// in (past the banner), or answers nullptr once `seconds` passed. `refusals` counts the refusals.
inline std::unique_ptr<HyperDeckTestClient> connectWhenLetIn(std::uint16_t port, double seconds, int& refusals,
                                                             const char* from = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    while (std::chrono::steady_clock::now() < deadline) {
        auto client = std::make_unique<HyperDeckTestClient>(port, 0, from);
        if (client->reply().rfind("500 connection info:", 0) == 0)
            return client;
        ++refusals;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

// A hostile client on a thread of its own while it lives: trickles a half line, a few bytes every
// 200 ms, and connects again the moment it is closed or refused.
class HyperDeckTrickler {
public:
    explicit HyperDeckTrickler(std::uint16_t port) : thread_([this, port] { run(port); }) {}
    ~HyperDeckTrickler()
    {
        stop_ = true;
        thread_.join();
    }
    HyperDeckTrickler(const HyperDeckTrickler&) = delete;
    HyperDeckTrickler& operator=(const HyperDeckTrickler&) = delete;

    // Connections it opened so far, and pieces of a line it sent on them.
    int connections() const { return connections_.load(); }
    int pieces() const { return pieces_.load(); }

private:
    void run(std::uint16_t port)
    {
        while (!stop_) {
            HyperDeckTestClient client(port);
            ++connections_;
            // Never a line's end.
            while (!stop_ && client.send("tra")) {
                ++pieces_;
                if (client.closedByServer(0.2))
                    break;
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> pieces_{0};
    std::thread thread_;  // last: it starts once the rest is made
};

// The fewest pieces any of the tricklers sent so far.
inline int fewestPieces(const std::vector<std::unique_ptr<HyperDeckTrickler>>& tricklers)
{
    int fewest = tricklers.empty() ? 0 : tricklers.front()->pieces();
    for (const auto& t : tricklers)
        fewest = std::min(fewest, t->pieces());
    return fewest;
}
