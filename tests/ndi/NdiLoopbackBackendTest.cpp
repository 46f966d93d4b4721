// The loopback backend's discovery files, queues and connections, within one process and across
// two.
#include "DispatchQueue.h"
#include "NdiLoopbackCodec.h"
#include "NdiTestSupport.h"
#include "QVTNDIReceiver.h"
#include "StrevalDirectory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double kTimeout = 30.0;

class LoopbackBackend : public ::testing::Test {
protected:
    void SetUp() override { usePrivateRuntimeDirectory(); }
    NdiLoopbackBackend backend;
};

void writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Where a source found on this machine listens.
sockaddr_in addressOf(const ndi::Source& source)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(std::stoi(source.address.substr(source.address.rfind(':') + 1))));
    return address;
}

// A listening socket on 127.0.0.1 and its port.
int listenOnLoopback(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

TEST_F(LoopbackBackend, FilesOfGoneProcessesAreSkippedAndRemoved)
{
    const QString dir = QString::fromStdString(NdiLoopbackBackend::discoveryDirectory());
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);  // its pid now names no process
    const QString stale = dir + "/stale.src";
    writeFile(stale, QByteArray("GONE (old)\n127.0.0.1:9\n") + QByteArray::number(child) + "\n");
    const QString partial = dir + "/partial.src";
    writeFile(partial, "HALF (written)\n");
    const QString unrelated = dir + "/notes.txt";
    writeFile(unrelated, "x\n127.0.0.1:9\n1\n");
    auto sender = backend.createSender("alive");
    ASSERT_TRUE(sender);

    const auto sources = backend.createFinder()->sources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].name, NdiLoopbackBackend::fullSourceName("alive"));
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(partial)) << "a file being written is left alone";

    // A receiver for an address that is not on this machine is not made.
    EXPECT_FALSE(backend.createReceiver({"X (y)", "10.1.2.3:5961"}, ndi::ColorFormat::Best, "r"));
    EXPECT_FALSE(backend.createReceiver({"X (y)", "127.0.0.1:99999"}, ndi::ColorFormat::Best, "r"));
}

TEST_F(LoopbackBackend, ReceiverKeepsTheFourNewestVideoFrames)
{
    auto sender = backend.createSender("queue");
    auto receiver = backend.createReceiver(backend.createFinder()->sources().at(0), ndi::ColorFormat::Best, "r");
    ASSERT_TRUE(receiver);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return sender->connections() == 1; }, kTimeout));
    EXPECT_EQ(receiver->captureVideo(), nullptr) << "nothing waits yet, and nothing blocks";

    std::vector<uint8_t> pixels(4 * 4 * 2);
    ndi::VideoFrame video;
    video.width = 4, video.height = 2, video.fourCC = ndi::kFourCC_BGRA, video.data = pixels.data();
    video.lineStride = 16;
    for (int k = 0; k < 10; ++k) {
        pixels[0] = uint8_t(k);
        sender->sendVideo(video);
    }
    // Audio after the pictures marks that all of them were read.
    std::vector<float> samples(4);
    ndi::AudioFrame audio;
    audio.channels = 1, audio.samples = 4, audio.data = samples.data(), audio.channelStride = 16;
    sender->sendAudio(audio);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return receiver->captureAudio() != nullptr; }, kTimeout));

    EXPECT_EQ(receiver->queuedVideoFrames(), NdiLoopbackBackend::kVideoQueueLength);
    for (int k = 6; k < 10; ++k) {
        auto frame = receiver->captureVideo();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->frame.data[0], k);
    }
    EXPECT_EQ(receiver->captureVideo(), nullptr);
}

TEST_F(LoopbackBackend, MalformedMessagesCloseTheConnection)
{
    // To a sender: the bad receiver is dropped, the sender goes on. A receiver sends tallies: one
    // that announces 100 MB of metadata is dropped at its header, before the sender holds a byte
    // of it.
    auto sender = backend.createSender("strict");
    sockaddr_in address = addressOf(backend.createFinder()->sources().at(0));
    const std::vector<std::vector<uint8_t>> faults = {
        {2, 0, 0, 0, 77, 0, 0},  // type 77
        {0x00, 0x00, 0x40, 0x06, uint8_t(NdiLoopbackCodec::Type::Metadata)},
    };
    for (const auto& bad : faults) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return sender->connections() == 1; }, kTimeout));
        ASSERT_EQ(::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL), ssize_t(bad.size()));
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return sender->connections() == 0; }, kTimeout)) << int(bad[4]);
        ::close(fd);
    }

    // To a receiver: it drops the connection and connects again.
    uint16_t port = 0;
    const int server = listenOnLoopback(port);
    auto receiver = backend.createReceiver({"FAKE (src)", "127.0.0.1:" + std::to_string(port)},
                                           ndi::ColorFormat::Best, "r");
    ASSERT_TRUE(receiver);
    const int first = ::accept(server, nullptr, nullptr);
    ASSERT_GE(first, 0);
    auto lying = NdiLoopbackCodec::encodeTally({true, true});
    lying[0] = 1;  // a tally body of one byte
    lying.pop_back();
    ASSERT_EQ(::send(first, lying.data(), lying.size(), MSG_NOSIGNAL), ssize_t(lying.size()));
    const int second = ::accept(server, nullptr, nullptr);  // blocks until it reconnects
    EXPECT_GE(second, 0);
    EXPECT_EQ(receiver->captureVideo(), nullptr);
    receiver.reset();
    ::close(first);
    ::close(second);
    ::close(server);
}

// A peer that connects again and again is served up to the cap, its further connections closed
// at once; a receiver still gets in once a place is free.
TEST_F(LoopbackBackend, ASenderServesAtMostItsReceiversAndClosesTheRest)
{
    constexpr int kExtra = 8;
    auto sender = backend.createSender("crowded");
    const ndi::Source source = backend.createFinder()->sources().at(0);
    sockaddr_in address = addressOf(source);
    std::vector<pollfd> peers;
    for (int i = 0; i < NdiLoopbackBackend::kMaxReceivers + kExtra; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        peers.push_back({fd, POLLIN, 0});
    }
    // A closed connection reads as ended; a served one stays silent.
    int closed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(kTimeout));
    while (closed < kExtra && std::chrono::steady_clock::now() < deadline) {
        ::poll(peers.data(), peers.size(), 100);
        for (pollfd& peer : peers) {
            char byte;
            if (peer.fd >= 0 && (peer.revents & (POLLIN | POLLHUP)) && ::recv(peer.fd, &byte, 1, 0) <= 0) {
                ::close(peer.fd);
                peer.fd = -1;
                ++closed;
            }
        }
    }
    EXPECT_EQ(closed, kExtra);
    EXPECT_EQ(sender->connections(), NdiLoopbackBackend::kMaxReceivers);

    const auto served = std::find_if(peers.begin(), peers.end(), [](const pollfd& p) { return p.fd >= 0; });
    ASSERT_NE(served, peers.end());
    ::close(std::exchange(served->fd, -1));
    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] { return sender->connections() == NdiLoopbackBackend::kMaxReceivers - 1; }, kTimeout));
    auto receiver = backend.createReceiver(source, ndi::ColorFormat::Best, "r");
    EXPECT_TRUE(DispatchQueue::runMainUntil(
        [&] { return sender->connections() == NdiLoopbackBackend::kMaxReceivers; }, kTimeout));
    receiver.reset();
    for (const pollfd& peer : peers)
        if (peer.fd >= 0)
            ::close(peer.fd);
}

TEST_F(LoopbackBackend, AnotherProcessSendsTenFramesAndItsAudio)
{
    const std::string name = "cross " + std::to_string(::getpid());
    QProcess helper;
    helper.start(NDI_LOOPBACK_SENDER, {QString::fromStdString(name)});
    ASSERT_TRUE(helper.waitForStarted(30000));

    StrevalDirectory directory(backend, false);
    const QString full = QString::fromStdString(NdiLoopbackBackend::fullSourceName(name));
    QVariantList found;
    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] {
            found = directory.serversMatchingName(full);
            return !found.isEmpty();
        },
        kTimeout));
    auto receiver = QVTNDIReceiver::initWithSource(found[0].toMap(), false, backend);
    ASSERT_TRUE(receiver);

    int received = 0, audioFrames = 0;
    DispatchQueue::runMainUntil(
        [&] {
            while (auto audio = receiver->audioPCMBuffer()) {
                EXPECT_EQ(audio->frameLength(), 480u);
                EXPECT_EQ(audio->floatChannelData(1)[479], 0.25f);
                ++audioFrames;
            }
            if (auto frame = receiver->pixelBuffer()) {
                EXPECT_EQ(frame->width(), 64);
                EXPECT_EQ(frame->row(0)[0], received) << "frames in order, none lost";
                receiver->setTally(true, received % 2 == 0);  // took it
                ++received;
            }
            return received == 10 && audioFrames == 10;
        },
        kTimeout);
    EXPECT_EQ(received, 10);
    EXPECT_EQ(audioFrames, 10);
    receiver->removeResources();
    EXPECT_TRUE(helper.waitForFinished(30000));
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_EQ(helper.readAllStandardOutput().trimmed(), "sent");
}

// A receiver that reads a little now and then costs the sender nothing: each send returns at
// once, a normal receiver beside it gets every frame in order, the slow one gets the newest
// frame when it catches up, and a receiver that reads nothing at all is closed.
TEST_F(LoopbackBackend, ASlowReceiverNeverHoldsTheSender)
{
    constexpr int kFrames = 40;
    constexpr auto kFrameInterval = std::chrono::milliseconds(20);
    auto sender = backend.createSender("slow");
    const ndi::Source source = backend.createFinder()->sources().at(0);
    sockaddr_in address = addressOf(source);
    auto connectSmall = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    const int slow = connectSmall();
    const int deaf = connectSmall();
    auto normal = backend.createReceiver(source, ndi::ColorFormat::Best, "normal");
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return sender->connections() == 3; }, kTimeout));

    // 4 KB every 100 ms while the frames go out, then all it can (or it gives up after 3 s).
    std::atomic<bool> sending{true};
    std::vector<int> slowGot;
    std::thread slowReader([&] {
        NdiLoopbackCodec::Reader reader;
        std::vector<uint8_t> buffer(1 << 16);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < giveUp) {
            const bool catchingUp = !sending;
            pollfd p{slow, POLLIN, 0};
            if (::poll(&p, 1, catchingUp ? 500 : 100) <= 0) {
                if (catchingUp)
                    break;  // all that was waiting came
                continue;
            }
            const ssize_t n = ::recv(slow, buffer.data(), catchingUp ? buffer.size() : 4096, 0);
            if (n <= 0)
                break;
            reader.append(buffer.data(), size_t(n));
            while (auto message = reader.next())
                if (auto* video = std::get_if<NdiLoopbackCodec::DecodedVideo>(&*message))
                    slowGot.push_back(video->frame.data[0]);
            if (!catchingUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::close(slow);
    });

    // 640 x 360 BGRA: 900 KB a frame, far more in all than the sockets' buffers hold.
    std::vector<uint8_t> pixels(640 * 360 * 4, 0x20);
    ndi::VideoFrame video;
    video.width = 640, video.height = 360, video.fourCC = ndi::kFourCC_BGRA, video.data = pixels.data();
    video.lineStride = 640 * 4;
    std::vector<int> normalGot;
    auto drainNormal = [&] {
        while (auto frame = normal->captureVideo())
            normalGot.push_back(frame->frame.data[0]);
    };
    std::chrono::steady_clock::duration longest{};
    for (int k = 0; k < kFrames; ++k) {
        pixels[0] = uint8_t(k);
        const auto start = std::chrono::steady_clock::now();
        sender->sendVideo(video);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        const auto next = start + kFrameInterval;
        while (std::chrono::steady_clock::now() < next) {
            drainNormal();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    sending = false;
    // The sends copy into socket buffers and never wait for a peer: a send held by the slow one
    // would last seconds (its pace is 4 KB a tenth of a second). About a frame's time calm; the
    // bound leaves room for a loaded machine's scheduling, which is no wait for the peer.
    EXPECT_LT(longest, 10 * kFrameInterval) << std::chrono::duration<double>(longest).count() << " s";

    DispatchQueue::runMainUntil(
        [&] {
            drainNormal();
            return normalGot.size() >= size_t(kFrames);
        },
        kTimeout);
    std::vector<int> every(kFrames);
    std::iota(every.begin(), every.end(), 0);
    EXPECT_EQ(normalGot, every) << "a normal receiver gets every frame, in order";

    slowReader.join();
    ASSERT_FALSE(slowGot.empty());
    EXPECT_EQ(slowGot.back(), kFrames - 1) << "the slow receiver catches up to the newest frame";
    EXPECT_LT(slowGot.size(), size_t(kFrames)) << "the frames it could not take meanwhile were skipped";
    EXPECT_TRUE(std::is_sorted(slowGot.begin(), slowGot.end()));

    // The receiver that never reads took nothing for two seconds.
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return sender->connections() == 1; }, kTimeout));
    ::close(deaf);
}
