#include "FakeZeroconf.h"
#include "QVTOSCManager.h"
#include "QVTOSCQueryServer.h"

#include <QProcess>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

class OSCQueryServerTest : public ::testing::Test {
protected:
    struct Reply {
        int status = 0;  // 0: no connection
        json body;
    };
    Reply get(const std::string& path)
    {
        httplib::Client client("127.0.0.1", server.port());
        client.set_connection_timeout(2);
        client.set_read_timeout(2);
        auto result = client.Get(path.c_str());
        if (!result)
            return {};
        Reply reply{result->status, json()};
        if (result->status == 200)
            reply.body = json::parse(result->body);
        return reply;
    }

    // A blocking TCP connection to the server from `source` (any address of lo); -1 when refused.
    int connectFrom(const char* source) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &address.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(std::uint16_t(server.port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // Sends `request` on `fd` and reads until the server closes it or `seconds` pass.
    static std::string exchange(int fd, const std::string& request, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::string reply;
        if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return reply;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            char buffer[65536];
            ssize_t n = 0;
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1 || (n = ::recv(fd, buffer, sizeof buffer, 0)) <= 0)
                return reply;
            reply.append(buffer, std::size_t(n));
        }
    }

    std::shared_ptr<FakeZeroconf> zeroconf = std::make_shared<FakeZeroconf>();
    QVTOSCQueryServer server{"Kavio", 0, "/", zeroconf};
};

}  // namespace

TEST_F(OSCQueryServerTest, TheTreeFollowsEveryOperation)
{
    ASSERT_TRUE(server.isRunning());
    Reply empty = get("/");
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, (json{{"FULL_PATH", "/"}, {"ACCESS", 0}}));

    server.addOSCAddress("/kavio/resume", "N", QVariant(), QVariant(), "Resumes playback.");
    server.addOSCAddress("/kavio/playCueAtIndex", "i", 1, 999, "Plays the Cue.");
    server.addOSCAddress("/kavio/mainFader", "Controls the Main Fader.");
    EXPECT_EQ(get("/kavio/mainFader").body,
              (json{{"FULL_PATH", "/kavio/mainFader"}, {"ACCESS", 2},
                    {"DESCRIPTION", "Controls the Main Fader."}}));
    server.setType("f", "/kavio/mainFader");
    server.setRangeWithMin(0.0, 1.0, "/kavio/mainFader");

    const json tree = get("/").body;
    const json& kavio = tree["CONTENTS"]["kavio"];
    EXPECT_EQ(kavio["FULL_PATH"], "/kavio");
    EXPECT_EQ(kavio["ACCESS"], 0);
    EXPECT_EQ(kavio["CONTENTS"]["resume"],
              (json{{"FULL_PATH", "/kavio/resume"}, {"ACCESS", 2}, {"TYPE", "N"},
                    {"DESCRIPTION", "Resumes playback."}}));
    const json& fader = kavio["CONTENTS"]["mainFader"];
    EXPECT_EQ(fader["TYPE"], "f");
    EXPECT_EQ(fader["RANGE"], json::parse(R"([{"MIN": 0.0, "MAX": 1.0}])"));
    const json& index = kavio["CONTENTS"]["playCueAtIndex"];
    EXPECT_EQ(index["RANGE"], json::parse(R"([{"MIN": 1, "MAX": 999}])"));
    EXPECT_TRUE(index["RANGE"][0]["MAX"].is_number_integer());

    // A cue's address space: registered, its range changed later, then removed as a whole.
    server.addOSCAddress("/kavio/3/posX", "f", -960.0, 960.0, "Position X.");
    server.addOSCAddress("/kavio/3/opacity", "f", 0.0, 1.0, "Opacity.");
    server.setRangeWithMin(-1280.0, 1280.0, "/kavio/3/posX");
    EXPECT_EQ(get("/kavio/3/posX").body["RANGE"], json::parse(R"([{"MIN": -1280.0, "MAX": 1280.0}])"));

    server.removeOSCAddress("/kavio/3/opacity");
    EXPECT_EQ(get("/kavio/3/opacity").status, 404);
    EXPECT_EQ(get("/kavio/3").status, 200);  // still holds posX
    server.removeOSCAddress("/kavio/3");
    EXPECT_EQ(get("/kavio/3").status, 404);
    EXPECT_EQ(get("/kavio/3/posX").status, 404);
    EXPECT_EQ(get("/kavio").body["CONTENTS"].size(), 3u);

    // Removing the last address of a container takes the emptied container with it.
    server.addOSCAddress("/kavio/7/scale", "f", QVariant(), QVariant(), "Scale.");
    server.removeOSCAddress("/kavio/7/scale");
    EXPECT_EQ(get("/kavio/7").status, 404);
}

// A renumbering in one step: 3 moves to the number 4 leaves for 5, whichever is listed first; an
// address that is not there moves nothing (nor removes what stands where it would go); a
// container left empty goes.
TEST_F(OSCQueryServerTest, MovedAddressesTakeTheirPlacesAsOneChange)
{
    for (const char* cue : {"3", "4"})
        for (const char* tail : {"opacity", "posX"})
            server.addOSCAddress(QStringLiteral("/kavio/%1/%2").arg(cue, tail), "f", 0.0, 1.0,
                                 QStringLiteral("%1 of %2").arg(tail, cue));
    server.addOSCAddress("/kavio/9/opacity", "f", 0.0, 1.0, "opacity of 9");
    server.addOSCAddress("/group/a/b/c", "f", 0.0, 1.0, "deep");

    server.moveOSCAddresses({{"/kavio/3", "/kavio/4"},
                             {"/kavio/4", "/kavio/5"},
                             {"/kavio/7", "/kavio/8"},
                             {"/kavio/6", "/kavio/9"},
                             {"/group/a/b/c", "/other/c"}});
    const std::pair<const char*, std::string> expected[] = {
        {"/kavio/3", ""},
        {"/kavio/4/opacity", "opacity of 3"},
        {"/kavio/4/posX", "posX of 3"},
        {"/kavio/5/opacity", "opacity of 4"},
        {"/kavio/5/posX", "posX of 4"},
        {"/kavio/8", ""},
        {"/kavio/9/opacity", "opacity of 9"},
        {"/group", ""},
        {"/other/c", "deep"},
    };
    for (const auto& [path, description] : expected) {
        const Reply reply = get(path);
        if (description.empty()) {
            EXPECT_EQ(reply.status, 404) << path;
            continue;
        }
        ASSERT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.body["DESCRIPTION"], description) << path;
        EXPECT_EQ(reply.body["FULL_PATH"], path);
        EXPECT_EQ(reply.body["RANGE"], json::parse(R"([{"MIN": 0.0, "MAX": 1.0}])")) << path;
    }
    EXPECT_EQ(get("/kavio").body["CONTENTS"].size(), 3u);

    // What stood at a new place is replaced whole.
    server.addOSCAddress("/kavio/5/extra", "N", QVariant(), QVariant(), "extra");
    server.moveOSCAddresses({{"/kavio/4", "/kavio/5"}});
    EXPECT_EQ(get("/kavio/5/extra").status, 404);
    EXPECT_EQ(get("/kavio/5/posX").body["DESCRIPTION"], "posX of 3");
    EXPECT_EQ(get("/kavio/4").status, 404);
}

TEST_F(OSCQueryServerTest, AnswersHostInfoAttributesAndUnknownPaths)
{
    server.addOSCAddress("/kavio/ping", "N", QVariant(), QVariant(), "Pong.");

    const Reply hostInfo = get("/?HOST_INFO");
    ASSERT_EQ(hostInfo.status, 200);
    EXPECT_EQ(hostInfo.body["NAME"], "Kavio");
    EXPECT_EQ(hostInfo.body["OSC_PORT"], server.port());
    EXPECT_EQ(hostInfo.body["OSC_TRANSPORT"], "UDP");

    struct Case {
        const char* request;
        int status;
        const char* body;
    } cases[] = {
        {"/kavio/ping?TYPE", 200, R"({"TYPE": "N"})"},
        {"/kavio/ping?DESCRIPTION", 200, R"({"DESCRIPTION": "Pong."})"},
        {"/kavio/ping?RANGE", 204, nullptr},
        {"/kavio/ping?VALUE", 204, nullptr},
        {"/kavio/ping/", 200, nullptr},
        {"/kavio/pong", 404, nullptr},
        {"/nothing/here", 404, nullptr},
        {"/kavio/ping/deeper", 404, nullptr},
    };
    for (const auto& c : cases) {
        const Reply r = get(c.request);
        EXPECT_EQ(r.status, c.status) << c.request;
        if (c.body) {
            EXPECT_EQ(r.body, json::parse(c.body)) << c.request;
        }
    }
}

// As an OSC-query client sees it (curl), HOST_INFO names the port the OSC input listens on, also
// once the input has moved away from the server's own port.
TEST_F(OSCQueryServerTest, HostInfoNamesTheOSCInputsPortAfterItMoves)
{
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
        GTEST_SKIP() << "curl is not installed";
    const auto oscPortSeenByCurl = [&] {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("--max-time"), QStringLiteral("30"),
                                            QStringLiteral("http://127.0.0.1:%1/?HOST_INFO").arg(server.port())});
        if (!curl.waitForFinished(60000) || curl.exitCode() != 0)
            return -1;
        return json::parse(curl.readAllStandardOutput().toStdString()).value("OSC_PORT", -1);
    };
    EXPECT_EQ(oscPortSeenByCurl(), server.port()) << "no input named yet: the server's own port";

    QVTOSCManager manager(nullptr);
    ASSERT_TRUE(manager.createInputWithName(QStringLiteral("Kavio"), 0));
    const int first = manager.portOfInputWithName(QStringLiteral("Kavio"));
    server.setOSCPort(first);
    EXPECT_EQ(oscPortSeenByCurl(), first);

    int moved = first;
    for (int attempt = 0; attempt < 10 && moved == first; ++attempt) {
        ASSERT_TRUE(manager.createInputWithName(QStringLiteral("Kavio"), 0));
        moved = manager.portOfInputWithName(QStringLiteral("Kavio"));
    }
    ASSERT_NE(moved, first);
    server.setOSCPort(moved);
    EXPECT_EQ(oscPortSeenByCurl(), moved);
    EXPECT_NE(moved, server.port());
}

// Two clients sending their requests a byte at a time hold up no one else, and are closed once
// their requests have not come whole within the deadline.
TEST_F(OSCQueryServerTest, TricklingClientsHoldUpNoOneAndAreClosedAtTheDeadline)
{
    using Clock = std::chrono::steady_clock;
    server.addOSCAddress("/kavio/play", "N", QVariant(), QVariant(), "Play.");
    std::atomic<int> closedByServer{0};
    std::vector<double> heldFor(2, -1);
    std::vector<std::thread> tricklers;
    for (int t = 0; t < 2; ++t)
        tricklers.emplace_back([&, t] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(std::uint16_t(server.port()));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const auto start = Clock::now();
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const std::string request = "GET /kavio/play HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                // One byte every half second, never the whole request; bounded at three deadlines.
                for (std::size_t i = 0; Clock::now() - start < 3 * QVTOSCQueryServer::kRequestTimeout; ++i) {
                    ::send(fd, &request[i % (request.size() - 1)], 1, MSG_NOSIGNAL);
                    pollfd p{fd, POLLIN, 0};
                    char byte;
                    if (::poll(&p, 1, 500) == 1 && ::recv(fd, &byte, 1, 0) <= 0) {
                        heldFor[t] = std::chrono::duration<double>(Clock::now() - start).count();
                        ++closedByServer;
                        break;
                    }
                }
            }
            ::close(fd);
        });
    double slowest = 0;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(get(i % 2 ? "/kavio/play" : "/?HOST_INFO").status, 200) << i;
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    for (auto& t : tricklers)
        t.join();
    const double deadline = std::chrono::duration<double>(QVTOSCQueryServer::kRequestTimeout).count();
    std::printf("20 requests beside two trickling clients: slowest answered in %.3f s; tricklers closed after "
                "%.2f s and %.2f s (deadline %.0f s)\n", slowest, heldFor[0], heldFor[1], deadline);
    EXPECT_LT(slowest, deadline);
    EXPECT_EQ(closedByServer, 2);
    for (const double held : heldFor) {
        EXPECT_GE(held, deadline - 0.1);
        EXPECT_LT(held, deadline + 4);  // with room for a loaded machine
    }
}

// 16 KiB of pipelined "GET /" in one write, from a client that then reads nothing: the server
// makes only as many answers as fit under its pending limit, answers another client meanwhile, and
// gives the rest as the client reads, every one of them.
TEST_F(OSCQueryServerTest, APipelinedBurstIsAnsweredAsFastAsTheClientReads)
{
    for (int cue = 1; cue <= 40; ++cue)
        for (const char* parameter : {"opacity", "posX", "posY", "scale", "volume"})
            server.addOSCAddress(QStringLiteral("/kavio/%1/%2").arg(cue).arg(parameter), "f", 0.0, 1.0,
                                 QStringLiteral("Sets the %1 of the cue.").arg(parameter));
    const std::size_t answerSize = server.jsonForPath("/").size();
    const auto heapInUse = [] {
        const struct mallinfo2 m = ::mallinfo2();
        return double(m.uordblks + m.hblkhd) / 1e6;
    };
    const double heapBefore = heapInUse();

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 16384;  // keeps what the kernel holds for it small
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(server.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string one = "GET / HTTP/1.1\r\n\r\n";
    std::string burst;
    while (burst.size() + one.size() <= 16384)
        burst += one;
    const std::size_t requests = burst.size() / one.size();
    ASSERT_EQ(::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL), ssize_t(burst.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(get("/kavio/1/opacity").status, 200);
    const double heapWhileOwed = heapInUse() - heapBefore;

    std::size_t answered = 0, received = 0;
    std::string left;
    char buffer[65536];
    pollfd p{fd, POLLIN, 0};
    while (answered < requests && ::poll(&p, 1, 5000) == 1) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received += std::size_t(n);
        left.append(buffer, std::size_t(n));
        // Takes every whole response off the front.
        while (true) {
            const std::size_t headEnd = left.find("\r\n\r\n");
            const std::size_t lengthAt = left.find("Content-Length: ");
            if (headEnd == std::string::npos || lengthAt > headEnd)
                break;
            const std::size_t whole = headEnd + 4 + std::stoul(left.substr(lengthAt + 16));
            if (left.size() < whole)
                break;
            EXPECT_EQ(left.compare(0, 15, "HTTP/1.1 200 OK"), 0);
            left.erase(0, whole);
            ++answered;
        }
    }
    ::close(fd);
    std::printf("%zu pipelined requests for %zu-byte answers: %.1f MB of heap held while none was read; "
                "%zu answers (%.1f MB) taken as read\n",
                requests, answerSize, heapWhileOwed, answered, double(received) / 1e6);
    EXPECT_EQ(answered, requests);
    EXPECT_LT(heapWhileOwed, 4.0);  // the pending limit and an answer, not the burst's 20 MB
}

// A show's tree (100 cues of 63 addresses each) and 16 KiB of pipelined requests in one write
// that ask for something else each time, all with tiny answers (HEAD, attributes the nodes lack):
// the tree is described once for them all, another client is answered meanwhile (within the
// fixture's 2 s), and every request is answered in order.
TEST_F(OSCQueryServerTest, AlternatingRequestsDescribeTheTreeOnceAndHoldUpNoOne)
{
    for (int cue = 1; cue <= 100; ++cue)
        for (int parameter = 1; parameter <= 63; ++parameter)
            server.addOSCAddress(QStringLiteral("/kavio/%1/parameter%2").arg(cue).arg(parameter), "f", 0.0, 1.0,
                                 QStringLiteral("Changes parameter %1 of the cue.").arg(parameter));
    const std::uint64_t describedBefore = server.descriptionsMade();

    const std::string kinds[] = {"HEAD /?A HTTP/1.1\r\n\r\n", "HEAD /?B HTTP/1.1\r\n\r\n", "HEAD / HTTP/1.1\r\n\r\n",
                                 "GET /kavio?VALUE HTTP/1.1\r\n\r\n", "HEAD /kavio HTTP/1.1\r\n\r\n"};
    std::string burst;
    std::vector<int> expected;  // each request's status
    for (std::size_t i = 0; burst.size() + kinds[i % 5].size() <= 16384; ++i) {
        burst += kinds[i % 5];
        expected.push_back(i % 5 == 2 || i % 5 == 4 ? 200 : 204);
    }
    const int fd = connectFrom("127.0.0.1");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL), ssize_t(burst.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(get("/kavio/1/parameter1?TYPE").status, 200) << "another client was held up";

    // Reads the answers: heads only, the 200s with the length GET gives.
    const std::string rootLength = "Content-Length: " + std::to_string(server.jsonForPath("/").size()) + "\r\n";
    std::string received;
    std::size_t answered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pollfd p{fd, POLLIN, 0};
    char buffer[65536];
    while (answered < expected.size() && std::chrono::steady_clock::now() < end && ::poll(&p, 1, 2000) == 1) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, std::size_t(n));
        for (std::size_t headEnd; (headEnd = received.find("\r\n\r\n")) != std::string::npos; received.erase(0, headEnd + 4)) {
            const std::string head = received.substr(0, headEnd + 2);
            ASSERT_EQ(head.compare(9, 3, std::to_string(expected[answered])), 0) << answered << ": " << head;
            if (answered % 5 == 2) {
                EXPECT_NE(head.find(rootLength), std::string::npos) << head;
            }
            ++answered;
        }
    }
    ::close(fd);
    EXPECT_EQ(answered, expected.size());
    EXPECT_EQ(received, "");
    EXPECT_LE(server.descriptionsMade() - describedBefore, 1u);
}

// The description is written by hand for speed: every text (control characters, quotes,
// backslashes, DEL, text beyond ASCII) and every bound (integers, doubles of any size, a bound
// given as text, one missing, not a number) must read back as what was registered, and as the
// JSON library writes it.
TEST_F(OSCQueryServerTest, WhatIsRegisteredReadsBackWhateverItHolds)
{
    QString text = QStringLiteral("\"quoted\" back\\slash \x7f caf\u00e9 \U0001F3AD /");
    for (char16_t c = 0; c < 0x20; ++c)
        text += QChar(c);
    server.addOSCAddress("/kavio/odd name/x", text, QVariant(), QVariant(), text);
    const struct {
        QVariant min, max;
        json range;
    } cases[] = {
        {-7, 1LL << 40, json::array({{{"MIN", -7}, {"MAX", 1LL << 40}}})},
        {0.1, 1e5, json::array({{{"MIN", 0.1}, {"MAX", 1e5}}})},
        {-1e300, 3.5e-310, json::array({{{"MIN", -1e300}, {"MAX", 3.5e-310}}})},
        {QVariant(), 2.0, json::array({{{"MAX", 2.0}}})},
        {QStringLiteral("0.25"), QVariant(), json::array({{{"MIN", 0.25}}})},
        {std::nan(""), 1.0, json::array({{{"MIN", nullptr}, {"MAX", 1.0}}})},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        server.addOSCAddress(QStringLiteral("/kavio/range%1").arg(i), "f", cases[i].min, cases[i].max, text);

    const json node = json::parse(server.jsonForPath("/kavio/odd name/x"));
    EXPECT_EQ(node["DESCRIPTION"], text.toStdString());
    EXPECT_EQ(node["TYPE"], text.toStdString());
    EXPECT_EQ(node["FULL_PATH"], "/kavio/odd name/x");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string answer = server.jsonForPath(QStringLiteral("/kavio/range%1").arg(i));
        const json range = json::parse(answer)["RANGE"];
        EXPECT_EQ(range, cases[i].range) << i << ": " << answer;
        EXPECT_EQ(answer, json::parse(answer).dump()) << i;
    }
    EXPECT_EQ(server.jsonForPath("/kavio/odd name/x"), node.dump());
}

// HEAD answers with the head GET gives, without its body, for every kind of answer.
TEST_F(OSCQueryServerTest, HeadGivesTheLengthGetGives)
{
    server.addOSCAddress("/kavio/ping", "N", QVariant(), QVariant(), "Pong.");
    server.addOSCAddress("/kavio/1/opacity", "f", 0.0, 1.0, "Changes the opacity \"of\" the Cue.");
    for (const char* target : {"/", "/kavio/1", "/kavio/ping?TYPE", "/kavio/1/opacity?RANGE", "/kavio?CONTENTS",
                               "/kavio/ping?RANGE", "/?HOST_INFO", "/kavio/pong"}) {
        const auto ask = [&](const char* method) {
            const int fd = connectFrom("127.0.0.1");
            std::string reply = exchange(fd, std::string(method) + ' ' + target + " HTTP/1.1\r\nConnection: close\r\n\r\n", 2.0);
            ::close(fd);
            return reply;
        };
        const std::string got = ask("GET");
        const std::size_t headEnd = got.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << target;
        EXPECT_EQ(ask("HEAD"), got.substr(0, headEnd + 4)) << target;
    }
}

// 70 silent connections from one address, each opened again as soon as it is closed, hold no one
// out: a query from another address or from theirs is answered within a second, and a client of
// another address that waits before asking keeps its slot.
TEST_F(OSCQueryServerTest, ReconnectingHoldersLeaveRoomForOthers)
{
    server.addOSCAddress("/kavio/play", "N", QVariant(), QVariant(), "Play.");
    const int probe = connectFrom("127.0.0.2");
    if (probe < 0)
        GTEST_SKIP() << "no 127.0.0.2 on lo";
    ::close(probe);
    std::atomic<bool> holding{true}, allConnected{false};
    std::atomic<int> reconnects{0}, failedConnects{0};
    std::thread holders([&] {
        std::vector<pollfd> held(70);
        for (auto& h : held)
            h = {connectFrom("127.0.0.2"), POLLIN, 0};
        allConnected = true;  // a connect may have waited for room in the listen queue
        while (holding) {
            ::poll(held.data(), held.size(), 20);
            for (auto& h : held) {
                char byte;
                if (h.fd < 0 || (h.revents && ::recv(h.fd, &byte, 1, MSG_DONTWAIT) <= 0)) {
                    ::close(h.fd);
                    h.fd = connectFrom("127.0.0.2");
                    ++reconnects;
                    failedConnects += h.fd < 0;
                }
            }
        }
        for (auto& h : held)
            ::close(h.fd);
    });
    for (int waited = 0; !allConnected && waited < 10000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const std::string request = "GET /kavio/play HTTP/1.1\r\nConnection: close\r\n\r\n";
    const int waiting = connectFrom("127.0.0.1");
    double slowest = 0;
    int answered = 0;
    for (int i = 0; i < 10; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const int fd = connectFrom(i % 2 ? "127.0.0.1" : "127.0.0.2");
        answered += exchange(fd, request, 1.0).rfind("HTTP/1.1 200 OK", 0) == 0;
        ::close(fd);
        slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(exchange(waiting, request, 1.0).rfind("HTTP/1.1 200 OK", 0), 0u) << "the waiting client lost its slot";
    ::close(waiting);
    holding = false;
    holders.join();
    std::printf("beside 70 reconnecting holders (%d reconnects, %d refused by the system): %d of 10 queries answered, "
                "slowest in %.3f s\n", reconnects.load(), failedConnects.load(), answered, slowest);
    EXPECT_GT(reconnects, 0);  // the holders were given up for others, as they are to be
    EXPECT_EQ(failedConnects, 0);
    EXPECT_EQ(answered, 10);
    EXPECT_LT(slowest, 1.0);
}

TEST_F(OSCQueryServerTest, StopAndRestartKeepTheAddressesAndThePublication)
{
    ASSERT_EQ(zeroconf->published().size(), 1u);
    EXPECT_EQ(zeroconf->published()[0], FakeZeroconf::Entry("Kavio", "_oscjson._tcp", server.port()));
    server.addOSCAddress("/kavio/panic", "N", QVariant(), QVariant(), "Panic.");
    const int port = server.port();

    server.stop();
    EXPECT_FALSE(server.isRunning());
    EXPECT_EQ(get("/kavio/panic").status, 0);  // nobody answers
    EXPECT_TRUE(zeroconf->published().empty());
    server.removeOSCAddress("/kavio/nothing");  // tree changes still work while stopped
    server.addOSCAddress("/kavio/rewind", "N", QVariant(), QVariant(), "Rewind.");

    server.restart();
    server.restart();  // a second restart changes nothing
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(get("/kavio/panic").status, 200);
    EXPECT_EQ(get("/kavio/rewind").status, 200);
    EXPECT_EQ(zeroconf->published().size(), 1u);
}

TEST_F(OSCQueryServerTest, APortInUseLeavesTheSecondServerStopped)
{
    QVTOSCQueryServer second("Second", server.port(), "/", nullptr);
    EXPECT_FALSE(second.isRunning());
    second.addOSCAddress("/a", "N", QVariant(), QVariant(), "A.");  // still usable as a tree
    EXPECT_FALSE(second.jsonForPath("/a").empty());
}

TEST(QVTOSCQueryServer, AddressesOutsideTheRootAreRefused)
{
    QVTOSCQueryServer server("Sub", 0, "/kavio", nullptr);
    server.addOSCAddress("/kavio/play", "N", QVariant(), QVariant(), "Play.");
    server.addOSCAddress("/other/x", "N", QVariant(), QVariant(), "X.");
    server.addOSCAddress("/kaviox/y", "N", QVariant(), QVariant(), "Y.");
    server.addOSCAddress("kavio/z", "N", QVariant(), QVariant(), "Z.");
    const json root = json::parse(server.jsonForPath("/kavio"));
    EXPECT_EQ(root["FULL_PATH"], "/kavio");
    ASSERT_EQ(root["CONTENTS"].size(), 1u);
    EXPECT_EQ(root["CONTENTS"]["play"]["FULL_PATH"], "/kavio/play");
    EXPECT_TRUE(server.jsonForPath("/other/x").empty());
}
