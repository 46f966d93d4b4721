// The OSC-query server on a show's tree (100 cues of 63 addresses each), over TCP on 127.0.0.1:
// a client sends 16 KiB of pipelined requests that ask for something else each time, all with
// tiny answers (HEAD of the root and of a cue list, attributes the nodes lack), and another client
// asks for one attribute meanwhile. Timed: how long that other client waits for its answer, and
// how long the burst takes to be answered whole. Beside it, timed the same way in the same run,
// the bare reference: the other client's request alone, and the burst made of one request
// repeated. The median of five rounds, each kind taking turns. Checked: every request of the
// burst is answered, and the other client's answer is a 200.
//
// Usage: oscquery_bench [cues] (default 100).

#include "QVTOSCQueryServer.h"
#include "../BenchCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0, "connect");
    return fd;
}

// Reads until `count` response heads came (no 200 here carries a body but the probe's, which
// fits one read); seconds from `start`.
double readHeads(int fd, std::size_t count, Clock::time_point start, std::string* first = nullptr)
{
    std::string received;
    std::size_t heads = 0;
    char buffer[65536];
    pollfd p{fd, POLLIN, 0};
    while (heads < count && ::poll(&p, 1, 120000) == 1) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        check(n > 0, "the server closed a connection");
        received.append(buffer, std::size_t(n));
        for (std::size_t at; heads < count && (at = received.find("\r\n\r\n")) != std::string::npos; ++heads) {
            if (first && heads == 0)
                *first = received.substr(0, at);
            received.erase(0, at + 4);
        }
    }
    check(heads == count, "every request answered");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Round {
    double probe = 0;  // the other client's wait
    double burst = 0;  // the burst answered whole
};

// One burst (or none) and the probe beside it.
Round run(const QVTOSCQueryServer& server, const std::vector<std::string>& kinds)
{
    std::string burst;
    std::size_t requests = 0;
    for (; !kinds.empty() && burst.size() + kinds[requests % kinds.size()].size() <= 16384; ++requests)
        burst += kinds[requests % kinds.size()];
    Round round;
    const int flooder = connectTo(server.port());
    const auto start = Clock::now();
    if (!burst.empty())
        check(::send(flooder, burst.data(), burst.size(), MSG_NOSIGNAL) == ssize_t(burst.size()), "burst sent");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int probe = connectTo(server.port());
    const std::string ask = "GET /kavio/1/parameter1?TYPE HTTP/1.1\r\n\r\n";
    const auto asked = Clock::now();
    check(::send(probe, ask.data(), ask.size(), MSG_NOSIGNAL) == ssize_t(ask.size()), "probe sent");
    std::string head;
    round.probe = readHeads(probe, 1, asked, &head);
    check(head.rfind("HTTP/1.1 200 OK", 0) == 0, "the probe answered 200");
    round.burst = requests ? readHeads(flooder, requests, start) : 0;
    ::close(probe);
    ::close(flooder);
    return round;
}

}  // namespace

int main(int argc, char** argv)
{
    const int cues = argc > 1 ? std::atoi(argv[1]) : 100;
    QVTOSCQueryServer server("Bench", 0, "/", nullptr);
    for (int cue = 1; cue <= cues; ++cue)
        for (int parameter = 1; parameter <= 63; ++parameter)
            server.addOSCAddress(QStringLiteral("/kavio/%1/parameter%2").arg(cue).arg(parameter), "f", 0.0, 1.0,
                                 QStringLiteral("Changes parameter %1 of the cue.").arg(parameter));
    const std::vector<std::string> alternating = {"HEAD /?A HTTP/1.1\r\n\r\n", "HEAD /?B HTTP/1.1\r\n\r\n",
                                                  "HEAD / HTTP/1.1\r\n\r\n", "GET /kavio?VALUE HTTP/1.1\r\n\r\n",
                                                  "HEAD /kavio HTTP/1.1\r\n\r\n"};
    const std::vector<std::string> repeated = {"HEAD /?A HTTP/1.1\r\n\r\n"};
    std::vector<double> alone, besideAlternating, besideRepeated, alternatingWhole, repeatedWhole;
    for (int i = 0; i < kRounds; ++i) {
        alone.push_back(run(server, {}).probe);
        const Round a = run(server, alternating);
        besideAlternating.push_back(a.probe);
        alternatingWhole.push_back(a.burst);
        const Round r = run(server, repeated);
        besideRepeated.push_back(r.probe);
        repeatedWhole.push_back(r.burst);
    }
    std::printf("tree of %d cues (%zu bytes of JSON), described %llu times\n", cues, server.jsonForPath("/").size(),
                static_cast<unsigned long long>(server.descriptionsMade()));
    std::printf("another client answered in:   %8.2f ms beside 16 KiB of alternating requests  (reference: %.2f ms alone, "
                "%.2f ms beside 16 KiB of one request repeated)\n",
                median(besideAlternating) * 1e3, median(alone) * 1e3, median(besideRepeated) * 1e3);
    std::printf("16 KiB burst answered whole in: %6.2f ms alternating  (reference: %.2f ms one request repeated)\n",
                median(alternatingWhole) * 1e3, median(repeatedWhole) * 1e3);
    return 0;
}
