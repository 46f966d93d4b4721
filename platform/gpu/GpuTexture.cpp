/*
 * Maps pixel formats to OpenGL's and moves pixels into and out of a texture. The calls check their
 * arguments on the caller's thread, then hand the OpenGL work to the render thread through the
 * core. The plain upload and the read-back wait for their task and report its result. The upload
 * with an owner, the clear and the deletion may run later, so their tasks hold the shared name and
 * never the texture object itself.
 */
#include "GpuTexture.h"

#include "GpuDevice.h"
#include "GpuDeviceCore.h"
#include "Log.h"

#include <cstring>
#include <vector>

// Gives the storage format and the layout of the bytes in memory. Compressed formats have no
// layout (0, 0): their uploads go through glCompressedTexSubImage2D, which takes the storage
// format instead.
GpuGLFormat glFormatFor(GpuPixelFormat format)
{
    switch (format) {
    case GpuPixelFormat::RGBA16Float:
        return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case GpuPixelFormat::RGBA8Unorm:
    case GpuPixelFormat::RGBX8Unorm:
    case GpuPixelFormat::BGRX8Unorm:  // stored in its own byte order, R and B swapped when sampled
        return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case GpuPixelFormat::RGBA32Uint:
        return {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT};
    case GpuPixelFormat::R8Unorm:
        return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case GpuPixelFormat::RG8Unorm:
        return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    case GpuPixelFormat::R16Unorm:
        return {GL_R16, GL_RED, GL_UNSIGNED_SHORT};
    case GpuPixelFormat::RG16Unorm:
        return {GL_RG16, GL_RG, GL_UNSIGNED_SHORT};
    case GpuPixelFormat::BC1_RGBA:
        return {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0};
    case GpuPixelFormat::BC3_RGBA:
        return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0};
    case GpuPixelFormat::BC4_RUnorm:
        return {GL_COMPRESSED_RED_RGTC1, 0, 0};
    default:  // BGRA8Unorm
        return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
    }
}

GpuTexture::GpuTexture(std::shared_ptr<GpuDeviceCore> core, std::shared_ptr<unsigned> name,
                       const GpuTextureDescriptor& descriptor)
    : core_(std::move(core))
    , name_(std::move(name))
    , width_(descriptor.width)
    , height_(descriptor.height)
    , format_(descriptor.pixelFormat)
{
}

GpuTexture::~GpuTexture()
{
    // The task shares the name, not its value, because the number is read only when the task runs.
    // A name of 0 means there is no texture to delete.
    core_->post([core = core_.get(), name = name_] {
        if (*name != 0)
            core->deleteTexture(*name);
    });
}

bool GpuTexture::contains(const GpuRegion& region) const
{
    // The offsets are tested first, so the subtractions cannot go below zero, and no sum of offset
    // and size can overflow. In a texture 100 wide, x = 90 passes with width 10 and fails with 11.
    // Empty regions are refused.
    return region.width > 0 && region.height > 0 && region.x <= width_ && region.y <= height_
           && region.width <= width_ - region.x && region.height <= height_ - region.y;
}

bool GpuTexture::acceptsUpload(const GpuRegion& region, const void* bytes, std::size_t bytesPerRow) const
{
    if (!bytes || !contains(region))
        return false;
    const std::size_t tightRow = GpuPixelFormats::bytesPerRow(format_, region.width);
    if (bytesPerRow < tightRow)
        return false;
    // upload() gives OpenGL the row length in pixels, so a row must be a whole number of them:
    // with 4 bytes a pixel, 400 bytes pass and 402 do not.
    if (!GpuPixelFormats::isCompressed(format_))
        return bytesPerRow % GpuPixelFormats::bytesPerPixel(format_) == 0;
    auto blockAligned = [](std::uint32_t at, std::uint32_t length, std::uint32_t size) {
        return at % 4 == 0 && (length % 4 == 0 || at + length == size);
    };
    // Compressed formats are stored in blocks of 4 by 4 texels, so a region starts on a block and
    // ends on one or at the texture's edge. In a texture 10 wide, x = 8 with width 2 passes, while
    // x = 4 with width 2 is refused.
    return blockAligned(region.x, region.width, width_) && blockAligned(region.y, region.height, height_);
}

namespace {

// The upload itself, on the render thread: checked by acceptsUpload before.
bool upload(GpuDeviceCore& core, unsigned name, GpuPixelFormat format, const GpuRegion& region, const void* bytes,
            std::size_t bytesPerRow)
{
    auto* gl = core.gl;
    gl->glBindTexture(GL_TEXTURE_2D, name);
    if (GpuPixelFormats::isCompressed(format)) {
        // Block rows must be tightly packed for a compressed upload.
        const std::size_t tightRow = GpuPixelFormats::bytesPerRow(format, region.width);
        // Rounded up, so a partial last block row counts: a height of 10 gives 3.
        const std::uint32_t blockRows = (region.height + 3) / 4;
        std::vector<std::uint8_t> packed;
        const void* source = bytes;
        if (bytesPerRow != tightRow) {
            packed.resize(tightRow * blockRows);
            for (std::uint32_t row = 0; row < blockRows; ++row)
                std::memcpy(packed.data() + row * tightRow, static_cast<const std::uint8_t*>(bytes) + row * bytesPerRow,
                            tightRow);
            source = packed.data();
        }
        gl->glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, GLint(region.x), GLint(region.y), GLsizei(region.width),
                                      GLsizei(region.height), glFormatFor(format).internal,
                                      GLsizei(tightRow * blockRows), source);
    } else {
        const GpuGLFormat transfer = glFormatFor(format);
        // Lets OpenGL step over the spare bytes at the end of each row, without a copy. The
        // setting belongs to the context and would skew later uploads, so it goes back to 0 after
        // the call.
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(bytesPerRow / GpuPixelFormats::bytesPerPixel(format)));
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(region.x), GLint(region.y), GLsizei(region.width),
                            GLsizei(region.height), transfer.format, transfer.type, bytes);
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    return gl->glGetError() == GL_NO_ERROR;
}

}  // namespace

bool GpuTexture::replaceRegion(const GpuRegion& region, const void* bytes, std::size_t bytesPerRow)
{
    if (!acceptsUpload(region, bytes, bytesPerRow))
        return false;
    forgetOpaque();
    bool ok = false;
    // runSync waits for the task, so it can capture locals by reference, and the caller may
    // release bytes on return. ok stays false if the task did not run.
    const bool ran
        = core_->runSync([&] { ok = upload(*core_, *name_, format_, region, bytes, bytesPerRow); }, "kaviogpu (upload)");
    return ran && ok;
}

// Does not wait when called off the render thread: the task keeps owner, and with it the bytes,
// until the upload has run. True means only that the upload was accepted; an OpenGL failure goes
// to the log.
bool GpuTexture::replaceRegion(const GpuRegion& region, const void* bytes, std::size_t bytesPerRow,
                               std::shared_ptr<const void> owner)
{
    if (!acceptsUpload(region, bytes, bytesPerRow))
        return false;
    forgetOpaque();
    auto task = [core = core_.get(), name = name_, format = format_, region, bytes, bytesPerRow,
                 owner = std::move(owner)] {
        if (!upload(*core, *name, format, region, bytes, bytesPerRow))
            KLOG_ERROR("texture upload of {}x{} failed", region.width, region.height);
    };
    if (core_->onRenderThread()) {
        task();
        return true;
    }
    // Queued behind what was committed before and ahead of what comes after; the texture's own
    // deletion is queued behind it too, so the name stays valid until the upload has run.
    return core_->post(std::move(task));
}

bool GpuTexture::getBytes(void* bytes, std::size_t bytesPerRow, const GpuRegion& region) const
{
    if (!bytes || GpuPixelFormats::isCompressed(format_) || !contains(region))
        return false;
    const std::size_t pixel = GpuPixelFormats::bytesPerPixel(format_);
    // glReadPixels takes the row length in pixels too, so the same rule holds as for uploads.
    if (bytesPerRow < region.width * pixel || bytesPerRow % pixel != 0)
        return false;
    bool ok = false;
    const bool ran = core_->runSync([&] {
        auto* gl = core_->gl;
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, core_->framebufferFor(*name_));
        gl->glPixelStorei(GL_PACK_ROW_LENGTH, GLint(bytesPerRow / pixel));
        const GpuGLFormat format = glFormatFor(format_);
        gl->glReadPixels(GLint(region.x), GLint(region.y), GLsizei(region.width), GLsizei(region.height), format.format,
                         format.type, bytes);
        gl->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        ok = gl->glGetError() == GL_NO_ERROR;
    }, "kaviogpu (read-back)");
    // Reading the framebuffer skips the sampler's swizzle: the bytes come in the format's own
    // order, and the padding is reported as sampled.
    if (ran && ok && GpuPixelFormats::hasPaddingAlpha(format_))
        for (std::uint32_t y = 0; y < region.height; ++y) {
            // Only the fourth byte of each pixel inside the region is written; spare bytes between
            // rows stay untouched.
            auto* row = static_cast<std::uint8_t*>(bytes) + std::size_t(y) * bytesPerRow;
            for (std::uint32_t x = 0; x < region.width; ++x)
                row[4 * x + 3] = 0xff;
        }
    return ran && ok;
}

bool GpuTexture::clearToZero()
{
    // OpenGL cannot draw into a compressed texture, and the clear below works through a
    // framebuffer.
    if (GpuPixelFormats::isCompressed(format_))
        return false;
    forgetOpaque();
    return core_->runOrQueue([core = core_.get(), name = name_, format = format_] {
        auto* gl = core->gl;
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, core->framebufferFor(*name));
        // The scissor test and the colour mask both limit a clear, and earlier draws may have left
        // them set.
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // An integer texture needs the unsigned clear; the float one is undefined for it.
        if (format == GpuPixelFormat::RGBA32Uint) {
            const GLuint zero[4] = {0, 0, 0, 0};
            gl->glClearBufferuiv(GL_COLOR, 0, zero);
        } else {
            const GLfloat zero[4] = {0, 0, 0, 0};
            gl->glClearBufferfv(GL_COLOR, 0, zero);
        }
    }, "kaviogpu (clear)");
}
