// The frame-sharing reader against a producer of the test's own on the private PipeWire session
// of tests/support: a source whose buffers (memfd blocks PipeWire allocates and both sides map)
// carry chunks the test writes, as a broken or hostile producer might. Frames that fit are read;
// a frame whose chunk lies past its block is dropped, with one log line for a run of them. And
// several of the program's own sources read at once, each by a reader of its name, and one read
// by readers slower than it: numbered pictures arrive whole, in order, and the last one arrives.
#include "PipeWireTestServer.h"
#include "SyphonClient.h"
#include "SyphonServer.h"

#include "Log.h"
#include "LogFiles.h"

#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the producer writes into each block's chunk.
struct Chunk {
    std::uint32_t offset = 0, size = 0;
    std::int32_t stride = 0;
};

// A connection of the test's own to the session, on a loop thread of its own, for the one stream
// a class built on it makes (under the loop lock); the stream goes with it.
class TestStream {
protected:
    explicit TestStream(const char* loopName)
    {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new(loopName, nullptr);
        pw_thread_loop_start(loop_);
        pw_thread_loop_lock(loop_);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        core_ = pw_context_connect(context_, nullptr, 0);
        pw_thread_loop_unlock(loop_);
    }
    ~TestStream()
    {
        pw_thread_loop_lock(loop_);
        if (stream_) {
            spa_hook_remove(&listener_);
            pw_stream_destroy(stream_);
        }
        if (core_)
            pw_core_disconnect(core_);
        pw_context_destroy(context_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_thread_loop_destroy(loop_);
    }
    TestStream(const TestStream&) = delete;
    TestStream& operator=(const TestStream&) = delete;

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    pw_stream_events events_{};
    spa_hook listener_{};
};

// A "Video/Source" of `blocks` memfd blocks of `blockSize` bytes each, driving its own cycles:
// each publish() fills every block with 0x80 and writes the chunks as set.
class Producer : TestStream {
public:
    Producer(const char* name, spa_video_format format, int width, int height, int blocks, std::uint32_t blockSize)
        : TestStream("test-producer"), blocks_(blocks), blockSize_(blockSize), chunks_(std::size_t(blocks))
    {
        pw_thread_loop_lock(loop_);
        if (core_) {
            stream_ = pw_stream_new(core_, name,
                                    pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                                      PW_KEY_MEDIA_CATEGORY, "Source", PW_KEY_NODE_NAME, name, nullptr));
            events_.version = PW_VERSION_STREAM_EVENTS;
            events_.process = [](void* self) { static_cast<Producer*>(self)->process(); };
            events_.param_changed = [](void* self, uint32_t id, const spa_pod* param) {
                static_cast<Producer*>(self)->paramChanged(id, param);
            };
            events_.add_buffer = [](void* self, pw_buffer* buffer) {
                shareBlocks(*buffer->buffer, static_cast<Producer*>(self)->blockSize_);
            };
            events_.remove_buffer = [](void*, pw_buffer* buffer) { unshareBlocks(*buffer->buffer); };
            pw_stream_add_listener(stream_, &listener_, &events_, this);
            std::uint8_t buffer[512];
            spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
            spa_video_info_raw info{};
            info.format = format;
            info.size = SPA_RECTANGLE(std::uint32_t(width), std::uint32_t(height));
            info.framerate = SPA_FRACTION(30, 1);
            const spa_pod* params[1] = {spa_format_video_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
            pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_ALLOC_BUFFERS),
                              params, 1);
        }
        pw_thread_loop_unlock(loop_);
    }
    bool connected() const { return stream_ != nullptr; }

    void setChunks(std::vector<Chunk> chunks)
    {
        std::lock_guard lock(chunkGuard_);
        chunks_ = std::move(chunks);
    }
    void publish()
    {
        pw_thread_loop_lock(loop_);
        pw_stream_trigger_process(stream_);
        pw_thread_loop_unlock(loop_);
    }
    // Buffers handed to the graph so far.
    std::uint64_t sent() const { return sent_.load(); }

private:
    // Each block a memfd of its own, so the reader's process maps it.
    static void shareBlocks(spa_buffer& buffer, std::uint32_t size)
    {
        for (std::uint32_t i = 0; i < buffer.n_datas; ++i) {
            spa_data& d = buffer.datas[i];
            d.type = SPA_DATA_MemFd;
            d.maxsize = size;
            d.flags = SPA_DATA_FLAG_READWRITE;
            d.mapoffset = 0;
            d.fd = memfd_create("test-producer", MFD_CLOEXEC);
            if (d.fd < 0 || ftruncate(int(d.fd), d.maxsize) < 0)
                continue;
            void* mapped = mmap(nullptr, d.maxsize, PROT_READ | PROT_WRITE, MAP_SHARED, int(d.fd), 0);
            d.data = mapped == MAP_FAILED ? nullptr : mapped;
        }
    }
    static void unshareBlocks(spa_buffer& buffer)
    {
        for (std::uint32_t i = 0; i < buffer.n_datas; ++i) {
            spa_data& d = buffer.datas[i];
            if (d.data)
                munmap(d.data, d.maxsize);
            if (d.fd >= 0)
                close(int(d.fd));
            d.data = nullptr;
        }
    }
    void paramChanged(uint32_t id, const spa_pod* param)
    {
        if (id != SPA_PARAM_Format || !param)
            return;
        std::uint8_t buffer[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
            SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(blocks_), SPA_PARAM_BUFFERS_size, SPA_POD_Int(int(blockSize_)),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)))};
        pw_stream_update_params(stream_, params, 1);
    }
    void process()
    {
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
        if (!buffer)
            return;
        std::lock_guard lock(chunkGuard_);
        for (std::uint32_t i = 0; i < buffer->buffer->n_datas && i < chunks_.size(); ++i) {
            spa_data& d = buffer->buffer->datas[i];
            if (d.data)
                std::memset(d.data, 0x80, d.maxsize);
            d.chunk->offset = chunks_[i].offset;
            d.chunk->size = chunks_[i].size;
            d.chunk->stride = chunks_[i].stride;
        }
        pw_stream_queue_buffer(stream_, buffer);
        sent_.fetch_add(1);
    }

    int blocks_;
    std::uint32_t blockSize_;
    std::mutex chunkGuard_;
    std::vector<Chunk> chunks_;
    std::atomic<std::uint64_t> sent_{0};
};

// The log's lines while it lives (the reader logs on its own thread).
class LogLines {
public:
    LogLines() { KavioLog::addSink(sink_); }
    ~LogLines() { KavioLog::removeSink(sink_); }
    int count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& line : sink_->last_formatted())
            n += line.find(text) != std::string::npos;
        return n;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
};

// Calls `step` every 20 ms until `done` or 30 s have passed.
template <typename Step, typename Done>
bool repeatUntil(Step step, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// A numbered picture: one pixel value throughout, its number in blue and green. One not whole
// has only its upper half written and is answered as not whole.
void publishNumbered(SyphonServer& server, int number, bool whole = true)
{
    const QSize size = server.size();
    server.publishFrame(size, [number, whole, size](std::uint8_t* rows, std::size_t bytesPerRow) {
        const std::uint8_t pixel[4] = {std::uint8_t(number), std::uint8_t(number >> 8), 0x40, 0xff};
        const int written = whole ? size.height() : size.height() / 2;
        for (int y = 0; y < written; ++y)
            for (int x = 0; x < size.width(); ++x)
                std::memcpy(rows + bytesPerRow * std::size_t(y) + 4 * std::size_t(x), pixel, 4);
        return whole;
    });
}

int numberOf(const std::uint8_t* pixels)
{
    return pixels[0] | pixels[1] << 8;
}

// The numbers a reader read (on its own thread), in order.
struct NumbersRead {
    std::atomic<int> count{0}, last{-1}, backwards{0};
    void add(int number)
    {
        backwards += number < last.load();
        last = number;
        ++count;
    }
};

// A reader of the test's own that takes pictures on its stream's real-time thread, as video
// programs do, and dwells there a while on each, as a busy one does: the source's next cycle
// comes while it is still on the last. Linked by the session manager to the source of that node
// id.
class RealTimeReader : TestStream {
public:
    RealTimeReader(std::uint32_t source, std::chrono::microseconds dwell)
        : TestStream("test-reader"), dwell_(dwell)
    {
        pw_thread_loop_lock(loop_);
        const QByteArray target = QByteArray::number(source);
        stream_ = pw_stream_new(core_, "test-reader",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_TARGET_OBJECT, target.constData(), nullptr));
        events_.version = PW_VERSION_STREAM_EVENTS;
        events_.process = [](void* self) { static_cast<RealTimeReader*>(self)->process(); };
        pw_stream_add_listener(stream_, &listener_, &events_, this);
        std::uint8_t buffer[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        spa_video_info_raw info{};
        info.format = SPA_VIDEO_FORMAT_BGRA;
        const spa_pod* params[1] = {spa_format_video_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
        pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                          PW_STREAM_FLAG_RT_PROCESS),
                          params, 1);
        pw_thread_loop_unlock(loop_);
    }

    NumbersRead numbers;

private:
    void process()
    {
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
        if (!buffer)
            return;
        const spa_data& d = buffer->buffer->datas[0];
        if (d.data && d.chunk->size > 0)
            numbers.add(numberOf(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset));
        std::this_thread::sleep_for(dwell_);
        pw_stream_queue_buffer(stream_, buffer);
    }

    std::chrono::microseconds dwell_;
};

// Each case: a producer whose first frames fit (and are read), then frames of one broken chunk,
// sent 20 times: none is read, one line is logged naming the source and the fault, and the
// frames that fit again are read again. 8 x 4 pictures: BGRA in one block of 128 bytes, I420 in
// a block per plane (32, 8 and 8 bytes).
TEST(SyphonClient, FramesWhoseChunksLiePastTheirBlocksAreDroppedAndLoggedOnce)
{
    auto& session = PipeWireTestServer::shared();
    if (!session.isRunning())
        GTEST_SKIP() << session.reason().toStdString();
    const struct Case {
        const char* node;
        spa_video_format format;
        int blocks;
        std::uint32_t blockSize;
        std::vector<Chunk> good, broken;
        const char* fault;
    } cases[] = {
        {"hostile-bgra-offset", SPA_VIDEO_FORMAT_BGRA, 1, 128, {{0, 128, 32}}, {{4096, 128, 32}}, "a chunk starts past its block"},
        {"hostile-bgra-size", SPA_VIDEO_FORMAT_BGRA, 1, 128, {{0, 128, 32}}, {{0, 1u << 20, 32}}, "a chunk ends past its block"},
        {"hostile-i420-plane-offset", SPA_VIDEO_FORMAT_I420, 3, 32, {{0, 32, 8}, {0, 8, 4}, {0, 8, 4}},
         {{0, 32, 8}, {0, 8, 4}, {4096, 8, 4}}, "a chunk starts past its block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        LogLines log;
        Producer producer(c.node, c.format, 8, 4, c.blocks, c.blockSize);
        ASSERT_TRUE(producer.connected());
        producer.setChunks(c.good);
        SyphonClient client;
        std::atomic<int> packed{0}, planar{0};
        client.setFrameHandler([&](const SyphonClient::PackedFrame& frame) {
            packed += frame.width == 8 && frame.height == 4 && frame.data[0] == 0x80;
        });
        client.setPlanesHandler([&](std::shared_ptr<const VideoFrame> frame) {
            planar += frame->width() == 8 && frame->planes().data[2][3] == 0x80;
        });
        ASSERT_TRUE(client.connectToServer(c.node));
        ASSERT_TRUE(repeatUntil([&] { producer.publish(); }, [&] { return client.frameCount() > 0; }));
        EXPECT_EQ(packed + planar, int(client.frameCount()));

        const std::uint64_t read = client.frameCount();
        producer.setChunks(c.broken);
        const std::string line = std::string("frame-sharing source ") + c.node + ": frame dropped, " + c.fault;
        ASSERT_TRUE(repeatUntil([&] { producer.publish(); }, [&] { return log.count(line) > 0; }));
        const std::uint64_t sentBroken = producer.sent() + 20;
        ASSERT_TRUE(repeatUntil([&] { producer.publish(); }, [&] { return producer.sent() >= sentBroken; }));
        producer.setChunks(c.good);
        ASSERT_TRUE(repeatUntil([&] { producer.publish(); }, [&] { return client.frameCount() > read; }));
        // Frames of the broken chunks were read by none; within 10 s, one line told of them all.
        EXPECT_EQ(packed + planar, int(client.frameCount()));
        EXPECT_EQ(log.count("frame dropped"), 1);
    }
}

// One of the program's sources and the reader of its name. Each picture is filled with one pixel
// value: blue the stage (1 + its index) and the source's generation (16 each), green the frame's
// number, red 0x40. The reader keeps the numbers it read of its own source and counts any
// picture that is not its source's: another stage's, or not of the size and rows its generation
// publishes.
struct Stage {
    static constexpr int kFrames = 50;

    Stage(int index, std::array<QSize, 2> sizes) : index(index), sizes(sizes)
    {
        reader.setFrameHandler([this](const SyphonClient::PackedFrame& frame) { read(frame); });
    }
    QString name() const { return QStringLiteral("stage-%1").arg(index); }
    void start() { server = std::make_unique<SyphonServer>(name(), sizes[generation], 30, 1); }
    // As an output whose picture changes size: the source ends, and one of the same name at the
    // new size takes its place.
    void restart()
    {
        server->stop();
        ++generation;
        start();
    }
    void publish(int number)
    {
        const QSize size = sizes[generation];
        const std::uint8_t pixel[4] = {std::uint8_t(16 * generation + 1 + index), std::uint8_t(number), 0x40, 0xff};
        std::vector<std::uint8_t> picture(std::size_t(size.width()) * std::size_t(size.height()) * 4);
        for (std::size_t i = 0; i < picture.size(); i += 4)
            std::memcpy(picture.data() + i, pixel, 4);
        server->publishFrame(picture.data(), std::size_t(size.width()) * 4, size);
    }
    bool hasRead(int number, int ofGeneration) const { return read_[std::size_t(ofGeneration)][std::size_t(number)].load(); }
    int countRead(int ofGeneration) const
    {
        int n = 0;
        for (int number = 1; number <= kFrames; ++number)
            n += hasRead(number, ofGeneration);
        return n;
    }
    std::string firstWrong() const
    {
        std::lock_guard lock(wrongGuard_);
        return firstWrong_;
    }

    const int index;
    const std::array<QSize, 2> sizes;
    int generation = 0;  // test thread
    std::unique_ptr<SyphonServer> server;
    SyphonClient reader;
    std::atomic<int> wrong{0};

private:
    // The reader's PipeWire thread.
    void read(const SyphonClient::PackedFrame& frame)
    {
        const std::uint8_t* first = frame.data;
        const std::uint8_t* last = frame.data + std::size_t(frame.bytesPerRow) * std::size_t(frame.height - 1) +
                                   4 * std::size_t(frame.width - 1);
        const int stage = first[0] % 16 - 1, ofGeneration = first[0] / 16;
        const bool own = stage == index && ofGeneration < 2 && frame.layout == SyphonPackedLayout::BGRA &&
                         QSize(frame.width, frame.height) == sizes[std::size_t(ofGeneration)] &&
                         frame.bytesPerRow == 4 * frame.width && std::memcmp(first, last, 4) == 0;
        if (own) {
            read_[std::size_t(ofGeneration)][std::size_t(first[1] % (kFrames + 1))].store(true);
            return;
        }
        if (wrong.fetch_add(1) == 0) {
            std::lock_guard lock(wrongGuard_);
            firstWrong_ = "a " + std::to_string(frame.width) + " x " + std::to_string(frame.height) + " picture of rows " +
                          std::to_string(frame.bytesPerRow) + " bytes apart, first pixel " + std::to_string(first[0]) +
                          " " + std::to_string(first[1]) + ", last " + std::to_string(last[0]) + " " +
                          std::to_string(last[1]);
        }
    }

    std::array<std::array<std::atomic<bool>, kFrames + 1>, 2> read_{};
    mutable std::mutex wrongGuard_;
    std::string firstWrong_;
};

// Several of the program's sources, each read by a reader of its name, two of them ending and
// coming back at a new size under the same name (as an output does when its picture changes
// size), one of those the first listed: each reader reads only its own source's pictures, of the
// size and rows that source publishes, and every frame its source sends once linked (50, each
// sent once all readers have read the one before, or a second has passed).
TEST(SyphonClient, EachReaderReadsEveryFrameOfItsOwnSourceOnly)
{
    auto& session = PipeWireTestServer::shared();
    if (!session.isRunning())
        GTEST_SKIP() << session.reason().toStdString();
    std::vector<std::unique_ptr<Stage>> stages;
    const std::array<QSize, 2> sizes[] = {{QSize(64, 36), QSize(40, 30)},
                                          {QSize(48, 40), QSize(48, 40)},
                                          {QSize(80, 20), QSize(96, 54)},
                                          {QSize(32, 32), QSize(32, 32)}};
    for (int i = 0; i < int(std::size(sizes)); ++i) {
        stages.push_back(std::make_unique<Stage>(i, sizes[i]));
        stages.back()->start();
        ASSERT_TRUE(stages.back()->server->isConnected());
    }
    for (const auto& stage : stages)
        ASSERT_TRUE(stage->reader.connectToServer(stage->name()));
    // Publishes frame `number` of every source until each reader has read it from its source's
    // generation now, or `wait` has passed; paced at most 25 frames a second.
    const auto sendAll = [&](int number, std::chrono::milliseconds wait) {
        const auto start = std::chrono::steady_clock::now();
        bool all = false;
        for (bool first = true; first || (!all && std::chrono::steady_clock::now() - start < wait); first = false) {
            if (first || number == 0)
                for (const auto& stage : stages)
                    stage->publish(number);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            all = true;
            for (const auto& stage : stages)
                all = all && stage->hasRead(number, stage->generation);
        }
        return all;
    };
    // Frame 0 is sent again and again until each reader has it: a reader linked after the last
    // frame would read nothing more.
    EXPECT_TRUE(sendAll(0, std::chrono::seconds(30)));
    stages[0]->restart();
    stages[2]->restart();
    EXPECT_TRUE(sendAll(0, std::chrono::seconds(30)));
    for (int number = 1; number <= Stage::kFrames; ++number)
        sendAll(number, std::chrono::seconds(1));
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage->name().toStdString());
        EXPECT_EQ(stage->wrong.load(), 0) << "pictures not of its source, the first " << stage->firstWrong();
        EXPECT_EQ(stage->countRead(stage->generation), Stage::kFrames) << "frames read of " << Stage::kFrames << "; published " << stage->server->publishedCount() << ", read " << stage->reader.frameCount();
    }
}

// A source published from another thread as fast as it can write, faster than its frames are
// sent, each picture numbered, every seventh left half written and answered as not whole, read at
// once by the program's reader and by a program that takes each picture on its stream's real-time
// thread and dwells there 100 us: each reads only whole pictures, never one not whole, their
// numbers never going back, and ends on the last.
TEST(SyphonClient, AFastPublisherHandsOnWholePicturesOnly)
{
    auto& session = PipeWireTestServer::shared();
    if (!session.isRunning())
        GTEST_SKIP() << session.reason().toStdString();
    constexpr int kPublished = 2000;
    SyphonServer server("fast-stage", QSize(640, 360), 30, 1);
    ASSERT_TRUE(server.isConnected());
    std::atomic<int> torn{0}, notWhole{0};
    NumbersRead numbers;
    SyphonClient reader;
    reader.setFrameHandler([&](const SyphonClient::PackedFrame& frame) {
        const std::uint8_t* first = frame.data;
        bool whole = true;
        for (int y = 0; y < frame.height && whole; ++y) {
            const std::uint8_t* row = frame.data + std::size_t(frame.bytesPerRow) * std::size_t(y);
            for (int x = 0; x < frame.width && whole; ++x)
                whole = std::memcmp(row + 4 * x, first, 4) == 0;
        }
        torn += !whole;
        notWhole += numberOf(first) % 7 == 0;
        numbers.add(numberOf(first));
    });
    ASSERT_TRUE(reader.connectToServer("fast-stage"));
    RealTimeReader dwelling(server.nodeId(), std::chrono::microseconds(100));
    // A first picture until both readers have linked.
    ASSERT_TRUE(repeatUntil([&] { publishNumbered(server, 1); },
                            [&] { return numbers.count > 0 && dwelling.numbers.count > 0; }));
    std::thread([&] {
        for (int number = 2; number <= kPublished; ++number)
            publishNumbered(server, number, number % 7 != 0);
    }).join();
    for (const NumbersRead* read : {&numbers, &dwelling.numbers}) {
        SCOPED_TRACE(read == &numbers ? "the program's reader" : "the dwelling reader");
        EXPECT_TRUE(repeatUntil([] {}, [&] { return read->last == kPublished; })) << "last read " << read->last;
        EXPECT_EQ(read->backwards.load(), 0);
        EXPECT_GT(read->count.load(), 2) << "frames read while published";
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(notWhole.load(), 0);
}

// A reader slower than its source (3 ms a picture) holds the buffers the source sends in and
// hands them back with nothing the source hears: after a burst of pictures and then none the
// reader ends on the burst's last, for a long burst, one of two pictures and a single one.
TEST(SyphonClient, AReaderSlowerThanItsSourceEndsOnTheLastPictureOfEachBurst)
{
    auto& session = PipeWireTestServer::shared();
    if (!session.isRunning())
        GTEST_SKIP() << session.reason().toStdString();
    SyphonServer server("burst-stage", QSize(640, 360), 30, 1);
    ASSERT_TRUE(server.isConnected());
    NumbersRead numbers;
    SyphonClient reader;
    reader.setFrameHandler([&](const SyphonClient::PackedFrame& frame) {
        numbers.add(numberOf(frame.data));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    });
    ASSERT_TRUE(reader.connectToServer("burst-stage"));
    ASSERT_TRUE(repeatUntil([&] { publishNumbered(server, 1); }, [&] { return numbers.count > 0; }));
    int number = 1;
    for (const int burst : {300, 2, 1}) {
        SCOPED_TRACE(burst);
        const int last = number + burst;
        while (number < last)
            publishNumbered(server, ++number);
        EXPECT_TRUE(repeatUntil([] {}, [&] { return numbers.last == last; })) << "last read " << numbers.last;
    }
    EXPECT_EQ(numbers.backwards.load(), 0);
}

}  // namespace
