#pragma once
// Command buffers: one frame's GPU work, encoded on one thread, executed in commit order on
// the device's render thread.
//
// Life of a buffer: encoders record passes into it; commit() hands it to the render thread;
// it is "scheduled" once the render thread has issued all of its OpenGL commands, and
// "completed" once the GPU has finished them (a fence). Completion handlers then run on the
// render thread, buffer after buffer in commit order, each buffer's handlers in the order they
// were added. Handlers may create and commit new buffers and fill or read textures, but must
// not wait on another buffer.

#include "GpuTypes.h"
#include "InlineFunction.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct GpuDeviceCore;
class GpuRenderPipeline;
class GpuTexture;

struct GpuRenderPassDescriptor {
    std::shared_ptr<GpuTexture> colorTexture;  // BGRA8Unorm or RGBA16Float
    GpuLoadAction loadAction = GpuLoadAction::DontCare;
    GpuClearColor clearColor;
};

class GpuCommandBuffer;

// How a draw samples a fragment texture: filtered as the texture itself says (linear, nearest for
// integer texels), or texel for texel without filtering.
enum class GpuSamplerFilter { Texture, Nearest };

// Records one render pass. Every call before endEncoding() adds to the pass; state set with
// the set... calls holds for the draws that follow, until the pass ends.
class GpuRenderEncoder {
public:
    explicit GpuRenderEncoder(GpuCommandBuffer& buffer);
    void setRenderPipelineState(std::shared_ptr<GpuRenderPipeline> pipeline);
    // Defaults to the whole target.
    void setViewport(const GpuViewport& viewport);
    // Copies the bytes now. Index 0: the vertices; other indexes: uniform blocks (GpuLibrary.h).
    void setVertexBytes(const void* bytes, std::size_t length, int index);
    void setFragmentBytes(const void* bytes, std::size_t length, int index);
    void setFragmentTexture(std::shared_ptr<GpuTexture> texture, int index);
    // For a draw that lays the texture's texels one for one on the target's pixels, Nearest gives
    // the same picture as filtering at a fraction of its cost on the software rasteriser.
    void setFragmentSamplerFilter(GpuSamplerFilter filter, int index);
    void drawPrimitives(GpuPrimitiveType type, int vertexStart, int vertexCount);
    void endEncoding();

private:
    GpuCommandBuffer& buffer_;
};

// Records copies between textures of the same format.
class GpuBlitEncoder {
public:
    explicit GpuBlitEncoder(GpuCommandBuffer& buffer);
    // Copies the source region to the destination at (x, y). Uncompressed formats only; a copy
    // that leaves either texture or mixes formats is dropped with an error in the log.
    void copyFromTexture(std::shared_ptr<GpuTexture> source, const GpuRegion& region,
                         std::shared_ptr<GpuTexture> destination, std::uint32_t x, std::uint32_t y);
    void endEncoding();

private:
    GpuCommandBuffer& buffer_;
};

class GpuCommandBuffer : public std::enable_shared_from_this<GpuCommandBuffer> {
public:
    enum class Status { NotEnqueued, Committed, Scheduled, Completed };
    // The captures of a handler or a command must fit in place.
    using CompletedHandler = InlineFunction<void(), 64>;
    using Command = InlineFunction<void(GpuDeviceCore&), 80>;

    // For the command queue only; use GpuCommandQueue::commandBuffer. `reserved` buffers keep
    // room for that many commands from the start.
    explicit GpuCommandBuffer(std::shared_ptr<GpuDeviceCore> core, std::size_t reserved = 0);

    // nullptr (and an error in the log) when the descriptor has no texture or a texture that
    // cannot be drawn into. The encoder belongs to this buffer: use it before the next encoder
    // is asked for and before commit().
    GpuRenderEncoder* renderCommandEncoder(const GpuRenderPassDescriptor& descriptor);
    GpuBlitEncoder* blitCommandEncoder();

    // Adds a handler to run once the GPU has finished this buffer (see above). Added after the
    // buffer completed, it runs at once on the calling thread. Before commit() it is taken
    // without a lock (the encoding thread is the only one that uses the buffer then).
    void addCompletedHandler(CompletedHandler handler);

    // Hands the buffer to the render thread. Once only; encoding after commit is ignored.
    void commit();
    // Block until the buffer is scheduled / completed (its handlers have run); at once for a
    // buffer never committed. Not on the render thread: there they log an error and return.
    void waitUntilScheduled();
    void waitUntilCompleted();
    Status status() const;

    // --- for the encoders, the queue and the render thread ---
    void record(Command command);
    // Keeps a copy of the bytes for a command; answers where they are (see bytes()).
    std::size_t keepBytes(const void* bytes, std::size_t length);
    const std::uint8_t* bytes(std::size_t offset) const { return bytes_.data() + offset; }
    void execute(GpuDeviceCore& core);
    void setStatus(Status status);
    // Runs the completion handlers, then marks the buffer completed.
    void complete();
    // The render thread is done with the buffer: never committed, or completed and let go of
    // (for the queue, which reuses a buffer of its own once it alone holds it).
    bool isReusable() const;
    // Back to a new buffer's state, keeping its storage.
    void reuse();
    // The render thread lets go of the buffer after its completion: it touches it no more.
    void released() { released_.store(true, std::memory_order_release); }

private:
    void waitFor(Status status);

    std::shared_ptr<GpuDeviceCore> core_;
    // Encoding thread until commit, then the render thread.
    std::vector<Command> commands_;
    std::vector<std::uint8_t> bytes_;
    GpuRenderEncoder renderEncoder_{*this};
    GpuBlitEncoder blitEncoder_{*this};
    mutable std::mutex mutex_;  // handlers added after commit, and the waits
    std::condition_variable changed_;
    std::atomic<Status> status_{Status::NotEnqueued};
    std::atomic<bool> released_{true};
    std::vector<CompletedHandler> handlers_;
};
