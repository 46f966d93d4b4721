// The frame-sharing reader against a producer of the test's own on the private PipeWire session
// of tests/support: a source whose buffers (memfd blocks PipeWire allocates and both sides map)
// carry chunks the test writes, as a broken or hostile producer might. Frames that fit are read;
// a frame whose chunk lies past its block is dropped, with one log line for a run of them.
#include "PipeWireTestServer.h"
#include "SyphonClient.h"

#include "Log.h"
#include "LogFiles.h"

#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the producer writes into each block's chunk.
struct Chunk {
    std::uint32_t offset = 0, size = 0;
    std::int32_t stride = 0;
};

// A "Video/Source" of `blocks` memfd blocks of `blockSize` bytes each, driving its own cycles:
// each publish() fills every block with 0x80 and writes the chunks as set.
class Producer {
public:
    Producer(const char* name, spa_video_format format, int width, int height, int blocks, std::uint32_t blockSize)
        : blocks_(blocks), blockSize_(blockSize), chunks_(std::size_t(blocks))
    {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("test-producer", nullptr);
        pw_thread_loop_start(loop_);
        pw_thread_loop_lock(loop_);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        core_ = pw_context_connect(context_, nullptr, 0);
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
    ~Producer()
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
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    pw_stream_events events_{};
    spa_hook listener_{};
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

// Publishes until `done` or 30 s have passed.
template <typename Done>
bool publishUntil(Producer& producer, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        producer.publish();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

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
        ASSERT_TRUE(publishUntil(producer, [&] { return client.frameCount() > 0; }));
        EXPECT_EQ(packed + planar, int(client.frameCount()));

        const std::uint64_t read = client.frameCount();
        producer.setChunks(c.broken);
        const std::string line = std::string("frame-sharing source ") + c.node + ": frame dropped, " + c.fault;
        ASSERT_TRUE(publishUntil(producer, [&] { return log.count(line) > 0; }));
        const std::uint64_t sentBroken = producer.sent() + 20;
        ASSERT_TRUE(publishUntil(producer, [&] { return producer.sent() >= sentBroken; }));
        producer.setChunks(c.good);
        ASSERT_TRUE(publishUntil(producer, [&] { return client.frameCount() > read; }));
        // Frames of the broken chunks were read by none; within 10 s, one line told of them all.
        EXPECT_EQ(packed + planar, int(client.frameCount()));
        EXPECT_EQ(log.count("frame dropped"), 1);
    }
}

}  // namespace
