/*
 * Records GPU work as a list of small functions on the encoding thread and replays it as OpenGL
 * calls on the render thread. The encoders hold nothing but a reference to their buffer: their
 * calls become commands through record(), and vertex and uniform bytes are copied into the
 * buffer's own store by keepBytes(). After commit(), execute() runs the commands in order; they
 * fill core.pass, and GpuDeviceCore::draw() turns that state into a draw. status_ moves from
 * NotEnqueued towards Completed and decides who may touch the buffer: encoding counts before
 * commit and is ignored after it. mutex_ and changed_ serve waiting threads and handlers added
 * late.
 */
#include "GpuCommandBuffer.h"

#include "GpuDeviceCore.h"
#include "GpuLibrary.h"
#include "GpuTexture.h"
#include "Log.h"

#include <cmath>

namespace {

// How much the queue's own buffers keep room for: a frame of many outputs and cues.
constexpr std::size_t kBytesPerCommand = 48;

// Sets a pass's bytes from a command's copy. Uniform blocks get whole 16-byte rows: std140 may
// round a block's size up to one.
void setPassBytes(std::vector<std::uint8_t>& into, const std::uint8_t* bytes, std::size_t length, bool uniformBlock)
{
    into.assign(bytes, bytes + length);
    // Rounds up to a multiple of 16: 20 bytes become (20 + 15) / 16 * 16 = 32, the last 12 of them
    // zero, while 16 stay 16.
    if (uniformBlock)
        into.resize((length + 15) / 16 * 16, 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// GpuRenderEncoder

GpuRenderEncoder::GpuRenderEncoder(GpuCommandBuffer& buffer)
    : buffer_(buffer)
{
}

// The command shares ownership of the pipeline, so the caller may let go of it before the render
// thread gets here.
void GpuRenderEncoder::setRenderPipelineState(std::shared_ptr<GpuRenderPipeline> pipeline)
{
    buffer_.record([pipeline = std::move(pipeline)](GpuDeviceCore& core) { core.pass.pipeline = pipeline; });
}

// Goes straight to OpenGL at replay and is not part of core.pass. It holds until the next render
// pass sets the viewport and depth range back to the whole target.
void GpuRenderEncoder::setViewport(const GpuViewport& viewport)
{
    buffer_.record([viewport](GpuDeviceCore& core) {
        // Texture targets keep row 0 at the top (see GpuTypes.h), so OpenGL's row numbers are
        // already counted from the top.
        core.gl->glViewport(GLint(std::lround(viewport.originX)), GLint(std::lround(viewport.originY)),
                            GLsizei(std::lround(viewport.width)), GLsizei(std::lround(viewport.height)));
        core.gl->glDepthRange(viewport.znear, viewport.zfar);
    });
}

void GpuRenderEncoder::setVertexBytes(const void* bytes, std::size_t length, int index)
{
    // Such a call is ignored without a log entry, and bytes set earlier at a valid index stay in
    // force.
    if (index < 0 || index >= kMaxBufferIndex || !bytes)
        return;
    // The command remembers an offset, not an address: later calls may make bytes_ grow and move
    // its storage. The address is worked out at replay, when the store no longer grows.
    const std::size_t at = buffer_.keepBytes(bytes, length);
    buffer_.record([buffer = &buffer_, at, length, index](GpuDeviceCore& core) {
        // Vertices keep their exact length, because draw() compares it with the vertices asked
        // for; zero padding would be counted as vertex data.
        setPassBytes(core.pass.vertexBytes[index], buffer->bytes(at), length, index != 0);
    });
}

void GpuRenderEncoder::setFragmentBytes(const void* bytes, std::size_t length, int index)
{
    if (index < 0 || index >= kMaxBufferIndex || !bytes)
        return;
    const std::size_t at = buffer_.keepBytes(bytes, length);
    // Unlike vertex bytes, index 0 is a uniform block here too, so padding applies to each index.
    buffer_.record([buffer = &buffer_, at, length, index](GpuDeviceCore& core) {
        setPassBytes(core.pass.fragmentBytes[index], buffer->bytes(at), length, true);
    });
}

void GpuRenderEncoder::setFragmentTexture(std::shared_ptr<GpuTexture> texture, int index)
{
    if (index < 0 || index >= kMaxTextureIndex)
        return;
    // The pass keeps just the OpenGL name, 0 for no texture. The texture itself is kept alive by
    // this command, which stays in the list until execute() has run the whole buffer.
    buffer_.record([texture = std::move(texture), index](GpuDeviceCore& core) {
        core.pass.textures[index] = texture ? texture->glName() : 0;
    });
}

void GpuRenderEncoder::setFragmentSamplerFilter(GpuSamplerFilter filter, int index)
{
    if (index < 0 || index >= kMaxTextureIndex)
        return;
    buffer_.record([filter, index](GpuDeviceCore& core) { core.pass.nearest[index] = filter == GpuSamplerFilter::Nearest; });
}

void GpuRenderEncoder::drawPrimitives(GpuPrimitiveType type, int vertexStart, int vertexCount)
{
    // Range and state are checked in draw() at replay, since the pass state these depend on does
    // not exist while encoding.
    buffer_.record([=](GpuDeviceCore& core) { core.draw(type, vertexStart, vertexCount); });
}

void GpuRenderEncoder::endEncoding()
{
    // Lets go of the pipeline and the settings, so a draw recorded after this without a new pass
    // finds no pipeline and is dropped.
    buffer_.record([](GpuDeviceCore& core) { core.pass = {}; });
}

// ---------------------------------------------------------------------------------------------
// GpuBlitEncoder

GpuBlitEncoder::GpuBlitEncoder(GpuCommandBuffer& buffer)
    : buffer_(buffer)
{
}

void GpuBlitEncoder::copyFromTexture(std::shared_ptr<GpuTexture> source, const GpuRegion& region,
                                     std::shared_ptr<GpuTexture> destination, std::uint32_t x, std::uint32_t y)
{
    // Subtracts instead of adding, because atX + size.width could wrap around in 32 bits and look
    // small. The first two tests keep the subtraction from going below zero. In a texture 100
    // wide, a region at 60 may be at most 40 wide.
    auto inside = [](const GpuTexture& texture, std::uint32_t atX, std::uint32_t atY, const GpuRegion& size) {
        return atX <= texture.width() && atY <= texture.height() && size.width <= texture.width() - atX
               && size.height <= texture.height() - atY;
    };
    // The null tests must come first, as the rest reads both textures. The format must be
    // renderable because the copy goes through framebuffers.
    if (!source || !destination || source->pixelFormat() != destination->pixelFormat()
        || !GpuPixelFormats::isRenderable(source->pixelFormat()) || !inside(*source, region.x, region.y, region)
        || !inside(*destination, x, y, region)) {
        KLOG_ERROR("texture copy dropped: missing texture, mixed formats or region outside a texture");
        return;
    }
    // The destination is known to be opaque only if an opaque source replaces all of it; after a
    // partial copy, older pixels remain. The mark changes now, at encoding, and not when the copy
    // runs.
    const bool whole = x == 0 && y == 0 && region.width == destination->width() && region.height == destination->height();
    if (whole && source->isKnownOpaque())
        destination->markOpaque();
    else
        destination->forgetOpaque();
    buffer_.record([source = std::move(source), region, destination = std::move(destination), x, y](GpuDeviceCore& core) {
        auto* gl = core.gl;
        // Both framebuffers first: making one binds it to both targets.
        const unsigned from = core.framebufferFor(source->glName());
        const unsigned to = core.framebufferFor(destination->glName());
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
        // A scissor rectangle left on would cut the copy off at its edges.
        gl->glDisable(GL_SCISSOR_TEST);
        // Takes corners, not sizes: x = 10 with width 5 gives 10 to 15. Both rectangles have the
        // same size, so nothing is scaled. The two framebuffers stay bound afterwards, and draw()
        // does not bind its own, so a render pass must be started anew after a copy.
        gl->glBlitFramebuffer(GLint(region.x), GLint(region.y), GLint(region.x + region.width),
                              GLint(region.y + region.height), GLint(x), GLint(y), GLint(x + region.width),
                              GLint(y + region.height), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    });
}

// Copies leave core.pass alone, so there is nothing to reset.
void GpuBlitEncoder::endEncoding()
{
}

// ---------------------------------------------------------------------------------------------
// GpuCommandBuffer

GpuCommandBuffer::GpuCommandBuffer(std::shared_ptr<GpuDeviceCore> core, std::size_t reserved)
    : core_(std::move(core))
{
    // Room to start with, not a limit. For 256 reserved commands this is 256 * 48 = 12288 bytes
    // and 256 / 8 = 32 handlers.
    commands_.reserve(reserved);
    bytes_.reserve(reserved * kBytesPerCommand);
    handlers_.reserve(reserved / 8);
}

GpuRenderEncoder* GpuCommandBuffer::renderCommandEncoder(const GpuRenderPassDescriptor& descriptor)
{
    auto texture = descriptor.colorTexture;
    if (!texture || !GpuPixelFormats::isRenderable(texture->pixelFormat())) {
        KLOG_ERROR("render pass without a texture that can be drawn into");
        return nullptr;
    }
    // The draws to come may write any alpha, so an earlier opaque mark no longer holds.
    texture->forgetOpaque();
    record([texture = std::move(texture), load = descriptor.loadAction, c = descriptor.clearColor](GpuDeviceCore& core) {
        auto* gl = core.gl;
        // Starts from an empty pass even if the one before was never ended.
        core.pass = {};
        core.pass.framebuffer = core.framebufferFor(texture->glName());
        core.pass.targetFormat = texture->pixelFormat();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, core.pass.framebuffer);
        gl->glViewport(0, 0, GLsizei(texture->width()), GLsizei(texture->height()));
        gl->glDepthRange(0.0, 1.0);
        // With any other load action no clear is issued.
        if (load == GpuLoadAction::Clear) {
            const GLfloat color[4] = {GLfloat(c.red), GLfloat(c.green), GLfloat(c.blue), GLfloat(c.alpha)};
            // Scissor and colour mask also limit glClearBufferfv, so both are opened to reach the
            // whole target.
            gl->glDisable(GL_SCISSOR_TEST);
            gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            gl->glClearBufferfv(GL_COLOR, 0, color);
        }
    });
    // The same encoder object is handed out each time. A pointer kept from an earlier pass would
    // therefore record into the newest one.
    return &renderEncoder_;
}

GpuBlitEncoder* GpuCommandBuffer::blitCommandEncoder()
{
    return &blitEncoder_;
}

void GpuCommandBuffer::record(Command command)
{
    // After commit the render thread walks through commands_, so adding to it would be a race. The
    // relaxed read suffices because the encoding thread itself makes the change to Committed.
    if (status_.load(std::memory_order_relaxed) == Status::NotEnqueued)
        commands_.push_back(std::move(command));
}

// Copies are laid end to end: 12 bytes land at 0, the next 64 at 12. After commit nothing is kept,
// but an offset is still answered; it goes unused because record() drops the command that would
// carry it.
std::size_t GpuCommandBuffer::keepBytes(const void* bytes, std::size_t length)
{
    const std::size_t at = bytes_.size();
    if (status_.load(std::memory_order_relaxed) == Status::NotEnqueued) {
        const auto* begin = static_cast<const std::uint8_t*>(bytes);
        bytes_.insert(bytes_.end(), begin, begin + length);
    }
    return at;
}

void GpuCommandBuffer::addCompletedHandler(CompletedHandler handler)
{
    // Before commit only the encoding thread knows of the buffer.
    if (status_.load(std::memory_order_relaxed) == Status::NotEnqueued) {
        handlers_.push_back(std::move(handler));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Asked again under the lock. complete() finds the list empty and sets Completed under
        // this same lock, so a handler is either queued in time or run below, never lost.
        if (status_.load() != Status::Completed) {
            handlers_.push_back(std::move(handler));
            return;
        }
    }
    // Runs outside the lock, so the handler may call back into this buffer.
    handler();
}

void GpuCommandBuffer::commit()
{
    if (status_.load(std::memory_order_relaxed) != Status::NotEnqueued)
        return;
    // No lock: nobody waits for a buffer to be committed (a wait on one never committed ends at once).
    status_.store(Status::Committed, std::memory_order_release);
    // The posted task holds the buffer, so it lives until the render thread is done even if the
    // caller drops it. This requires that a shared_ptr owns the buffer.
    auto self = shared_from_this();
    // When the task is refused, the completion handlers run here, on the committing thread, and
    // the status skips Scheduled.
    if (!core_->post([self] { self->core_->executeCommitted(self); })) {
        // The device has ended: nothing will run, so nobody may wait for it.
        complete();
        released();
    }
}

void GpuCommandBuffer::execute(GpuDeviceCore& core)
{
    for (auto& command : commands_)
        command(core);
    // Cleared after the loop and not command by command, because core.pass holds bare texture
    // names that depend on the objects the commands own. The vectors keep their capacity for
    // reuse().
    commands_.clear();
    bytes_.clear();
    core.pass = {};
}

void GpuCommandBuffer::setStatus(Status status)
{
    {
        // The status is atomic, yet it is changed under the lock: otherwise a waiter that has just
        // tested it and is about to sleep could miss the notification.
        std::lock_guard lock(mutex_);
        status_.store(status);
    }
    changed_.notify_all();
}

void GpuCommandBuffer::complete()
{
    // Handlers run before the status turns complete, so a waiter sees their effects; a
    // handler that adds another handler to this buffer gets it run in the same round. The
    // handlers' storage stays with the buffer.
    for (std::size_t next = 0;; ++next) {
        CompletedHandler handler;
        {
            // Held for one step at a time and never while a handler runs, since a handler may call
            // addCompletedHandler(), which takes the same lock. The size is read anew each round,
            // and the handler is moved out first because an addition may move the vector's
            // storage.
            std::lock_guard lock(mutex_);
            if (next == handlers_.size()) {
                handlers_.clear();
                status_.store(Status::Completed);
                break;
            }
            handler = std::move(handlers_[next]);
        }
        handler();
    }
    changed_.notify_all();
}

GpuCommandBuffer::Status GpuCommandBuffer::status() const
{
    return status_.load();
}

// Completed alone is not enough: the render thread may still touch the buffer between complete()
// and released(). The acquire read of released_ pairs with the release store there, so its last
// writes are visible before the buffer is used again.
bool GpuCommandBuffer::isReusable() const
{
    const Status status = status_.load(std::memory_order_acquire);
    return status == Status::NotEnqueued || (status == Status::Completed && released_.load(std::memory_order_acquire));
}

// Relaxed stores are enough because the caller must be the sole holder. released_ goes back to
// false so that the next completion does not make the buffer reusable before the render thread
// lets go again.
void GpuCommandBuffer::reuse()
{
    commands_.clear();
    bytes_.clear();
    handlers_.clear();
    released_.store(false, std::memory_order_relaxed);
    status_.store(Status::NotEnqueued, std::memory_order_relaxed);
}

void GpuCommandBuffer::waitFor(Status status)
{
    if (core_->onRenderThread()) {
        KLOG_ERROR("waiting for a command buffer on the GPU's own thread would never end; not waiting");
        return;
    }
    reportRealTimeGpuWait("kaviogpu (command buffer)");
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        const Status now = status_.load();
        // Relies on the order of the Status values: a wait for Scheduled also ends at Completed.
        return now == Status::NotEnqueued || int(now) >= int(status);
    });
}

void GpuCommandBuffer::waitUntilScheduled()
{
    waitFor(Status::Scheduled);
}

void GpuCommandBuffer::waitUntilCompleted()
{
    waitFor(Status::Completed);
}

// ---------------------------------------------------------------------------------------------
// Drawing, on the render thread

namespace {

GLenum blendFactor(GpuBlendFactor factor)
{
    switch (factor) {
    case GpuBlendFactor::Zero:
        return GL_ZERO;
    case GpuBlendFactor::One:
        return GL_ONE;
    case GpuBlendFactor::SourceAlpha:
        return GL_SRC_ALPHA;
    case GpuBlendFactor::OneMinusSourceAlpha:
        return GL_ONE_MINUS_SRC_ALPHA;
    }
    return GL_ONE;
}

}  // namespace

// Draws with what the commands have gathered in pass. The checks come before the first OpenGL
// call, so a dropped draw changes no OpenGL state. The pass is left as it is, so the next draw can
// build on it.
void GpuDeviceCore::draw(GpuPrimitiveType type, int start, int count)
{
    const auto& pipeline = pass.pipeline;
    if (!pipeline || pass.framebuffer == 0 || count <= 0 || start < 0) {
        KLOG_ERROR("draw without a render pipeline or a render pass, dropped");
        return;
    }
    // A pipeline whose program failed to link (logged then) draws nothing.
    if (pipeline->program() == 0)
        return;
    const GpuRenderPipelineDescriptor& d = pipeline->descriptor();
    if (d.colorPixelFormat != pass.targetFormat) {
        KLOG_ERROR("draw with pipeline \"{}\" into a texture of another pixel format, dropped", d.label);
        return;
    }
    const auto& vertices = pass.vertexBytes[0];
    // The last vertex read must lie within the bytes: start 4, count 6 and stride 16 need 160.
    // Adding as size_t avoids overflowing int. A draw that is too long is dropped whole, not
    // shortened.
    if (vertices.size() < (std::size_t(start) + std::size_t(count)) * d.vertexStride) {
        KLOG_ERROR("draw with pipeline \"{}\" past the vertex bytes, dropped", d.label);
        return;
    }

    gl->glUseProgram(pipeline->program());
    gl->glUniform1f(pipeline->flipLocation(), -1.0f);  // texture targets: y = +1 lands on row 0

    if (d.blendingEnabled) {
        gl->glEnable(GL_BLEND);
        gl->glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        gl->glBlendFuncSeparate(blendFactor(d.sourceRGBBlendFactor), blendFactor(d.destinationRGBBlendFactor),
                                blendFactor(d.sourceAlphaBlendFactor), blendFactor(d.destinationAlphaBlendFactor));
    } else {
        gl->glDisable(GL_BLEND);
    }

    gl->glBindVertexArray(vertexArray);
    gl->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    // Gives the buffer new contents for this draw; draws issued before still use the bytes they
    // were issued with.
    gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size()), vertices.data(), GL_STREAM_DRAW);
    // The vertex array is shared by the pipelines, so attributes an earlier one enabled at
    // locations 0 to 7 are switched off before this one's are set.
    for (GLuint location = 0; location < 8; ++location)
        gl->glDisableVertexAttribArray(location);
    for (const auto& attribute : d.vertexAttributes) {
        gl->glEnableVertexAttribArray(GLuint(attribute.location));
        // With a buffer bound to GL_ARRAY_BUFFER, the last argument is a byte offset into it and
        // not an address.
        gl->glVertexAttribPointer(GLuint(attribute.location), attribute.components, GL_FLOAT, GL_FALSE,
                                  GLsizei(d.vertexStride), reinterpret_cast<const void*>(attribute.offset));
    }

    auto bindUniforms = [this](const std::vector<std::uint8_t>& bytes, int binding) {
        // A block that was not set leaves its binding point as an earlier draw left it.
        if (bytes.empty())
            return;
        const GLuint buffer = uniformBuffers[std::size_t(binding)];
        gl->glBindBuffer(GL_UNIFORM_BUFFER, buffer);
        gl->glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(bytes.size()), bytes.data(), GL_STREAM_DRAW);
        gl->glBindBufferBase(GL_UNIFORM_BUFFER, GLuint(binding), buffer);
    };
    // Starts at 1 because index 0 holds the vertices. Fragment blocks are numbered from
    // kFragmentBindingBase, as both stages share one range of binding points.
    for (int index = 1; index < kMaxBufferIndex; ++index)
        bindUniforms(pass.vertexBytes[index], index);
    for (int index = 0; index < kMaxBufferIndex; ++index)
        bindUniforms(pass.fragmentBytes[index], kFragmentBindingBase + index);

    // Units without a texture are bound to 0, so nothing from an earlier draw stays attached.
    // Sampler 0 means that the texture's own filter settings apply.
    for (int unit = 0; unit < kMaxTextureIndex; ++unit) {
        gl->glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        gl->glBindTexture(GL_TEXTURE_2D, pass.textures[unit]);
        gl->glBindSampler(GLuint(unit), pass.nearest[unit] ? nearestSampler : 0);
    }
    gl->glActiveTexture(GL_TEXTURE0);

    gl->glDrawArrays(type == GpuPrimitiveType::TriangleStrip ? GL_TRIANGLE_STRIP : GL_TRIANGLES, start, count);
}
