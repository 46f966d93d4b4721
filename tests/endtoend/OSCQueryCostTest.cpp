// OSC-query clients of the running program on a show of 100 still cues: one client sends 16 KiB
// of pipelined requests that each ask for something else (the root with attributes it lacks, an
// attribute a cue's address lacks, another cue's node), whose answers are all tiny, and another
// client asking meanwhile is answered within a second. Every request of the burst is answered.

#include "EndToEndShow.h"

#include "Remote/KavioOSCQueryServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCues = 100;
constexpr int kAddressesPerCue = 63;
constexpr std::size_t kBurstBytes = 16384;

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The statuses of the responses that arrive on `fd` until `count` came, the server closed, or
// `deadline` passed. With `body`, the responses carry their bodies (answers to GET) and it gets the
// last one; without, none does (answers to HEAD, and 204s).
std::vector<int> readStatuses(int fd, std::size_t count, Clock::time_point deadline, std::string* body = nullptr)
{
    std::vector<int> statuses;
    std::string received;
    char buffer[65536];
    pollfd p{fd, POLLIN, 0};
    while (statuses.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || ::poll(&p, 1, int(left)) != 1)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, std::size_t(n));
        for (std::size_t headEnd; (headEnd = received.find("\r\n\r\n")) != std::string::npos;) {
            const std::string head = received.substr(0, headEnd);
            std::size_t length = 0;
            if (const std::size_t at = head.find("Content-Length: "); body && at != std::string::npos)
                length = std::stoul(head.substr(at + 16));
            if (received.size() < headEnd + 4 + length)
                break;
            statuses.push_back(std::stoi(head.substr(9, 3)));
            if (body)
                *body = received.substr(headEnd + 4, length);
            received.erase(0, headEnd + 4 + length);
        }
    }
    return statuses;
}

}  // namespace

TEST(OSCQueryCost, AlternatingRequestsOnAHundredCueShowLeaveAnotherClientAnsweredWithinASecond)
{
    EndToEndRun run;
    if (!run.available())
        GTEST_SKIP() << run.reason();
    QVariantMap playlist;
    for (int i = 1; i <= kCues; ++i) {
        const QString still = QDir(run.env.dir.path()).filePath(QStringLiteral("Still%1.png").arg(i));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(run.media.still), still));
        QVariantMap cue = cueRecord(i, still.toStdString(), 4);
        cue.insert("duration", 2.0f);
        playlist.insert(QString::number(i), cue);
    }
    QVariantMap root = showProject(run.media);
    root.insert("playlistData", playlist);
    const QString project = run.env.dir.filePath("Stills.kavio2");
    writeProjectFile(project, root);
    run.launch(project);
    if (HasFatalFailure())
        return;

    // The tree a client finds: every cue's 63 addresses under its number, the global ones beside.
    const KavioOSCQueryServer& server = KavioOSCQueryServer::sharedServer();
    ASSERT_TRUE(server.isRunning());
    const QJsonObject listed =
        QJsonDocument::fromJson(QByteArray::fromStdString(server.jsonForPath("/kavio"))).object().value("CONTENTS").toObject();
    for (int i = 1; i <= kCues; ++i)
        ASSERT_EQ(listed.value(QString::number(i)).toObject().value("CONTENTS").toObject().size(), kAddressesPerCue) << i;
    ASSERT_TRUE(listed.contains("play"));

    // Each request asks for something the one before did not, each a few dozen bytes.
    std::string burst;
    std::vector<int> expected;
    for (int i = 0;; ++i) {
        const std::string cue = std::to_string(i % kCues + 1);
        const std::string letter(1, char('A' + i % 26));
        std::string request;
        switch (i % 5) {
        case 0: request = "HEAD /?" + letter; break;
        case 1: request = "HEAD /kavio/" + cue + "/opacity?" + letter; break;
        case 2: request = "GET /kavio/" + cue + "?VALUE"; break;
        case 3: request = "HEAD /kavio/" + cue + "/opacity"; break;
        default: request = "HEAD /"; break;
        }
        // Nodes that are there answer 200; attributes they lack (a container has no VALUE), 204.
        const int status = i % 5 >= 3 ? 200 : 204;
        request += " HTTP/1.1\r\n\r\n";
        if (burst.size() + request.size() > kBurstBytes)
            break;
        burst += request;
        expected.push_back(status);
    }

    const int flooder = connectTo(server.port());
    ASSERT_GE(flooder, 0);
    const auto sent = Clock::now();
    ASSERT_EQ(::send(flooder, burst.data(), burst.size(), MSG_NOSIGNAL), ssize_t(burst.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const int other = connectTo(server.port());
    ASSERT_GE(other, 0);
    const std::string ask = "GET /kavio/50/opacity?TYPE HTTP/1.1\r\n\r\n";
    const auto asked = Clock::now();
    ASSERT_EQ(::send(other, ask.data(), ask.size(), MSG_NOSIGNAL), ssize_t(ask.size()));
    std::string body;
    const std::vector<int> answer = readStatuses(other, 1, asked + std::chrono::seconds(10), &body);
    const double waited = std::chrono::duration<double>(Clock::now() - asked).count();
    ::close(other);

    const std::vector<int> statuses = readStatuses(flooder, expected.size(), sent + std::chrono::seconds(60));
    const double whole = std::chrono::duration<double>(Clock::now() - sent).count();
    ::close(flooder);
    std::printf("%zu alternating requests (%zu bytes) on %d cues: the other client answered in %.1f ms, the burst "
                "answered whole in %.1f ms\n",
                expected.size(), burst.size(), kCues, waited * 1e3, whole * 1e3);

    ASSERT_EQ(answer, std::vector<int>{200}) << "the other client got no answer within 10 s";
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(body)).object().value("TYPE").toString(), "f") << body;
    EXPECT_LT(waited, 1.0) << "the other client was held up";
    EXPECT_EQ(statuses, expected);
}
