// Fuzzes the HyperDeck server's sessions: scripted clients on 127.0.0.1 against the real server
// loop (its queue, action barrier, notifications, output cap and its idle, unfinished-command,
// unread and quit deadlines, all made short). The script is a sequence of steps [op][client]...:
// connect, send a piece [n][n bytes], read what came, shut the sending side, close, finish the
// actions the barrier holds, wait a few milliseconds, change the deck's state. After the script
// every client closes and the held actions finish; then the server must have closed every
// connection and must greet and answer a new controller, each within 2 s. A check that fails
// says what it saw.

#include "FuzzInput.h"
#include "Log.h"
#include "ZelmoraDelegate.h"
#include "ZelmoraServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kIdleTimeout{60};

// A deck whose answers the script changes while the server asks them on its own thread.
class Deck : public ZelmoraDelegate {
    template <typename F>
    auto locked(F f)
    {
        std::lock_guard lock(mutex_);
        return f();
    }

public:
    void change(std::uint8_t how)
    {
        std::lock_guard lock(mutex_);
        playing_ = how & 1;
        clipID_ = how & 2 ? QStringLiteral("none") : QString::number(how % 7);
        clips_.clear();
        for (int i = 1; i <= how % 40; ++i)
            clips_ << QStringLiteral("%1: Clip %1 00:00:00:00 00:00:10:00").arg(i);
    }
    QString hyperdeck_playbackStatus() override { return locked([&] { return playing_ ? QStringLiteral("play") : QStringLiteral("stopped"); }); }
    std::int32_t hyperdeck_playbackSpeed() override { return locked([&] { return playing_ ? 100 : 0; }); }
    std::int32_t hyperdeck_slotID() override { return 1; }
    QString hyperdeck_clipID() override { return locked([&] { return clipID_; }); }
    QString hyperdeck_displayTimecode() override { return QStringLiteral("00:00:01:00"); }
    QString hyperdeck_isSingleClip() override { return QStringLiteral("false"); }
    QString hyperdeck_isLooping() override { return QStringLiteral("false"); }
    QString hyperdeck_videoFormat() override { return QStringLiteral("1080p25"); }
    std::int32_t hyperdeck_clipCount() override { return locked([&] { return std::int32_t(clips_.size()); }); }
    QStringList hyperdeck_clipsInfo() override { return locked([&] { return clips_; }); }
    void hyperdeck_startPlayback() override { locked([&] { return playing_ = true; }); }
    void hyperdeck_stopPlayback() override { locked([&] { return playing_ = false; }); }
    void hyperdeck_gotoClip(std::uint64_t id) override { locked([&] { return clipID_ = QString::number(id); }); }
    void hyperdeck_gotoWithTimecode(const QString&) override {}
    void hyperdeck_makePauseAtEndOnAllItems() override {}
    void hyperdeck_makePauseAtEndOffAllItems() override {}
    void hyperdeck_makeLoopOnCurrentItem() override {}
    void hyperdeck_makeLoopOffCurrentItem() override {}
    void hyperdeck_makeLoopOnPlaylist() override {}
    void hyperdeck_makeLoopOffPlaylist() override {}

private:
    std::mutex mutex_;
    bool playing_ = false;
    QString clipID_ = QStringLiteral("1");
    QStringList clips_;
};

// The `done`s the barrier was handed, finished when the script says.
class HeldActions {
public:
    void hold(std::function<void(bool)> done)
    {
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(done));
    }
    void finish()
    {
        std::vector<std::function<void(bool)>> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(held_);
        }
        for (const auto& done : taken)
            done(true);
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void(bool)>> held_;
};

struct Session {
    std::shared_ptr<Deck> deck = std::make_shared<Deck>();
    HeldActions held;
    ZelmoraServer server{[] {
        ZelmoraServer::Options options;
        options.port = 0;
        options.bindAddress = "127.0.0.1";
        options.maxConnections = 4;
        options.maxLineLength = 64;
        options.maxPendingOutput = 4096;
        options.halfLineTimeout = std::chrono::milliseconds(30);
        options.idleTimeout = kIdleTimeout;
        options.notifyInterval = std::chrono::milliseconds(5);
        return options;
    }()};
    Session()
    {
        KavioLog::logger().set_level(spdlog::level::off);
        server.setDelegate(deck);
        server.setActionBarrier([this](std::function<void(bool)> done) { held.hold(std::move(done)); });
        if (!server.start())
            fuzz::brokenPromise();
    }
};

Session& session()
{
    static Session s;
    return s;
}

int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small window, so unread replies stay with the server.
    const int window = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What came within `waitMs`, appended to `text`; false once the server closed.
bool receive(int fd, std::string& text, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, waitMs) == 1) {
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return false;
        text.append(buffer, std::size_t(n));
        waitMs = 0;
    }
    return true;
}

bool within(const std::function<bool()>& condition, std::chrono::milliseconds limit, HeldActions& held)
{
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        held.finish();  // commands still queued may have asked for more
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A liveness check that did not hold: what it saw, then the fault.
[[noreturn]] void broken(const std::string& check, const std::string& received = {})
{
    std::string shown;
    for (const char c : received.substr(0, 512))
        shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n\n") : std::string(1, c);
    std::fprintf(stderr, "hyperdeck_session_fuzzer: %s; %zu connection(s) still open; received %zu bytes:\n%s\n",
                 check.c_str(), session().server.connectionCount(), received.size(), shown.c_str());
    fuzz::brokenPromise();
}

// A new controller is greeted with the banner and its ping answered. The server rightly closes a
// connection silent for its idle limit, so an attempt whose ping left later than that after it
// began connecting (this thread held up on a loaded machine) proves nothing and is made again.
void greetNewController(Session& s)
{
    for (int attempt = 1;; ++attempt) {
        const auto start = Clock::now();
        const int fd = connectTo(s.server.port());
        if (fd < 0)
            broken("a new controller could not connect");
        const bool sent = ::send(fd, "ping\r\n", 6, MSG_NOSIGNAL) == 6;
        const auto sentAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        std::string greeting;
        bool open = true;
        const auto answeredAt = [&] { return greeting.find("200 ok\r\n"); };
        within([&] {
            open = receive(fd, greeting, 1) && open;
            return !open || answeredAt() != std::string::npos;
        }, std::chrono::seconds(2), s.held);
        ::close(fd);
        if (sent && answeredAt() != std::string::npos) {
            if (greeting.rfind("500 connection info:\r\n", 0) != 0)
                broken("the new controller's first lines are not the banner", greeting);
            return;
        }
        if (sent && sentAfter >= kIdleTimeout && attempt < 3)
            continue;
        broken(std::string(!sent ? "a new controller could not send its ping"
                           : open ? "a new controller's ping was not answered within 2 s"
                                  : "a new controller was closed before its ping was answered") +
                   " (ping sent " + std::to_string(sentAfter.count()) + " ms after connecting began, attempt " +
                   std::to_string(attempt) + ")",
               greeting);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Session& s = session();
    fuzz::Input input(data, size);
    std::array<int, 5> clients;  // one more than the server takes
    clients.fill(-1);
    std::string received;
    int waitedMs = 0;
    for (int step = 0; step < 64 && !input.atEnd(); ++step) {
        const std::uint8_t op = input.byte();
        int& fd = clients[(op >> 3) % clients.size()];
        switch (op & 7) {
        case 0:
            if (fd < 0)
                fd = connectTo(s.server.port());
            break;
        case 1: {
            const auto piece = input.take(input.byte());
            if (fd >= 0)
                (void)::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            break;
        }
        case 2:
            if (fd >= 0)
                receive(fd, received, 1);
            break;
        case 3:
            if (fd >= 0)
                ::shutdown(fd, SHUT_WR);
            break;
        case 4:
            if (fd >= 0)
                ::close(fd);
            fd = -1;
            break;
        case 5:
            s.held.finish();
            break;
        case 6: {
            // Long enough, now and then, for a deadline to pass; bounded for the whole script.
            const int ms = std::min(input.byte() % 8 * 10, 150 - waitedMs);
            if (ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            waitedMs += std::max(ms, 0);
            break;
        }
        default:
            s.deck->change(input.byte());
            break;
        }
    }
    for (int& fd : clients)
        if (fd >= 0)
            ::close(fd);
    if (!within([&] { return s.server.connectionCount() == 0; }, std::chrono::seconds(2), s.held))
        broken("the clients' connections were not all closed within 2 s of the clients closing them");
    greetNewController(s);
    // Its own connection gone too before the next input begins.
    if (!within([&] { return s.server.connectionCount() == 0; }, std::chrono::seconds(2), s.held))
        broken("the new controller's connection was not closed within 2 s of its closing it");
    return 0;
}
