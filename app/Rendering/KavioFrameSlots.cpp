/*
 * Turns decoded frames into GPU textures, one set per slot, for the layer renderers to draw. An
 * upload first works out the textures the frame needs and refuses a frame that does not fit them.
 * It then asks whether those textures are at hand, and only after that picks or replaces a texture
 * and queues the copy. Two threads meet here through the spares and the keys of what each slot
 * made last: the render thread takes spares and writes keys, while preparation reads the keys and
 * fills the spares.
 */
#include "Rendering/KavioFrameSlots.h"

#include "Rendering/KavioRenderingSupport.h"
#include "Rendering/QVTMetalManager.h"

#include "Log.h"
#include "RealTimePost.h"

#include <algorithm>
#include <iterator>
#include <utility>

// Counts one per frame uploaded, however many planes it has.
std::atomic<std::uint64_t> KavioFrameSlots::uploads_{0};

KavioFrameSlots::KavioFrameSlots(QVTMetalManager& manager)
    : manager_(manager)
{
}

GpuPixelFormat KavioFrameSlots::textureFormatForFrame(MediaPixelFormat format)
{
    switch (format) {
    case MediaPixelFormat::YUV422_8:
        return GpuPixelFormat::RGBA8Unorm;
    case MediaPixelFormat::YUV422_10:
        return GpuPixelFormat::RGBA32Uint;
    case MediaPixelFormat::RGBAHalf:
        return GpuPixelFormat::RGBA16Float;
    default:
        return GpuPixelFormat::BGRA8Unorm;
    }
}

// Whole texels only, since the division drops the remainder: a v210 row of 1920 pixels gives 320
// texels, one of 1280 gives 213, which cover 1278 pixels. A v210 width of 4 gives 0, which
// packedTexture refuses.
std::uint32_t KavioFrameSlots::texelsForWidth(MediaPixelFormat format, int width)
{
    const int pixelsPerTexel = format == MediaPixelFormat::YUV422_8 ? 2 : format == MediaPixelFormat::YUV422_10 ? 6 : 1;
    return width > 0 ? std::uint32_t(width / pixelsPerTexel) : 0;
}

void KavioFrameSlots::refuse(const VideoFrame& frame)
{
    if (!loggedRefusal_)
        KLOG_ERROR("frame of {}x{} ({} bytes a row) does not fit its packing, skipped", frame.width(), frame.height(),
                   frame.bytesPerRow());
    loggedRefusal_ = true;
}

// Fills the descriptor even when it returns false, so callers must check the result before using
// it.
bool KavioFrameSlots::packedTexture(const VideoFrame& frame, GpuTextureDescriptor& texture)
{
    const GpuPixelFormat format = textureFormatForFrame(frame.pixelFormat());
    const std::uint32_t texels = texelsForWidth(frame.pixelFormat(), frame.width());
    // A negative height would wrap to a huge unsigned number; clamped to 0 it fails the test below
    // instead.
    const auto height = std::uint32_t(std::max(0, frame.height()));
    texture = {format, texels, height};
    // The row must hold all its texels: a v210 frame 1920 wide needs 320 texels of 16 bytes, so at
    // least 5120 bytes a row. Longer, padded rows pass.
    return texels > 0 && height > 0 && frame.data()
           && KavioRenderingSupport::isUsableSize(QSizeF(frame.width(), frame.height()))
           && std::size_t(std::max(0, frame.bytesPerRow())) >= GpuPixelFormats::bytesPerRow(format, texels);
}

// All or nothing: the first plane that does not fit ends the loop and the count becomes 0,
// whatever descriptors were already written.
int KavioFrameSlots::planeTextures(const VideoFrame& frame, GpuTextureDescriptor (&planes)[VideoFramePlanes::kMaxPlanes])
{
    const VideoFramePlanes& layout = frame.planes();
    const bool wide = layout.bytesPerSample == 2;
    bool fits = frame.pixelFormat() == MediaPixelFormat::Native && layout.count >= 2
                && layout.count <= VideoFramePlanes::kMaxPlanes && (wide || layout.bytesPerSample == 1)
                && KavioRenderingSupport::isUsableSize(QSizeF(frame.width(), frame.height()));
    for (int i = 0; fits && i < layout.count; ++i) {
        // Plane 1 is chroma in either layout. Plane 2 is chroma only when the two components are
        // separate; after an interleaved pair it has the frame's full size and a single channel,
        // as luma has.
        const bool chroma = i == 1 || (i == 2 && !layout.interleavedChroma);
        const bool pairs = chroma && layout.interleavedChroma;
        const GpuPixelFormat format = pairs ? (wide ? GpuPixelFormat::RG16Unorm : GpuPixelFormat::RG8Unorm)
                                            : (wide ? GpuPixelFormat::R16Unorm : GpuPixelFormat::R8Unorm);
        planes[i] = {format, std::uint32_t(chroma ? layout.chromaWidth(frame.width()) : frame.width()),
                     std::uint32_t(chroma ? layout.chromaHeight(frame.height()) : frame.height())};
        fits = layout.data[i] && layout.bytesPerRow[i] > 0
               && std::size_t(layout.bytesPerRow[i]) >= GpuPixelFormats::bytesPerRow(format, planes[i].width);
    }
    return fits ? layout.count : 0;
}

std::uint64_t KavioFrameSlots::key(const GpuTextureDescriptor& d)
{
    // Sides up to 16384 need 15 bits, so height (from bit 0), width (from bit 24) and format (from
    // bit 48) never overlap and different textures get different keys. A key with a nonzero width
    // is never 0, the value that stands for nothing made yet.
    return (std::uint64_t(d.pixelFormat) << 48) ^ (std::uint64_t(d.width) << 24) ^ d.height;
}

void KavioFrameSlots::replace(std::shared_ptr<GpuTexture>& texture, GpuDevice& device,
                              const GpuTextureDescriptor& descriptor, Spares& spares,
                              std::atomic<std::uint64_t>& made)
{
    // The texture replaced may be held by nothing else: let go where freeing costs no frame.
    RealTimeThread::releaseElsewhere(std::exchange(texture, spares.takeOrMake(device, descriptor)));
    // Relaxed is enough, because prepareSlot uses the key only to decide whether a spare is worth
    // making and reads no other data through it.
    made.store(key(descriptor), std::memory_order_relaxed);
}

bool KavioFrameSlots::holdsFrame(const VideoFrameRef& frame, Slot slot, const GpuTextureDescriptor* textures,
                                 int count)
{
    // Cleared first, so that a hold from an earlier pass ends once the textures are there.
    held_[slot] = false;
    // Slots nobody shares (a test's own) cannot have the hand-off thread make their textures.
    if (!RealTimeThread::currentRole() || weak_from_this().expired())
        return false;
    // A packed frame goes into any texture of the slot that nobody else holds; planes into their own.
    const bool packed = frame->pixelFormat() != MediaPixelFormat::Native;
    for (int i = 0; i < count; ++i) {
        // A count of 1 means the slot's array has the only reference, so overwriting the texture
        // changes nobody's picture.
        const auto fitsFree = [&](const std::shared_ptr<GpuTexture>& t) {
            return t.use_count() == 1 && KavioSpareTexture::fits(t, textures[i]);
        };
        const bool own = packed ? std::any_of(std::begin(slots_[slot]), std::end(slots_[slot]), fitsFree)
                                : KavioSpareTexture::fits(planes_[slot][i], textures[i]);
        // One missing texture is enough to hold the whole frame, since a set of planes is drawn
        // together.
        if (!own && !(packed ? packedSpares_[slot] : planeSpares_[slot][i]).has(textures[i])) {
            held_[slot] = true;
            break;
        }
    }
    // One request at a time for both slots. A frame held while another is being prepared queues
    // nothing, but a later pass that still lacks its textures asks again once the flag is cleared.
    if (held_[slot] && !preparing_.exchange(true))
        RealTimeThread::handOff([weak = weak_from_this(), frame, slot] {
            if (const auto self = weak.lock()) {
                // The keys may say this kind was made already, yet the slot's textures of it are
                // in use, so the check against the keys is skipped.
                self->prepareSlot(*frame, slot, true);
                self->preparing_.store(false);
            }
        });
    return held_[slot];
}

void KavioFrameSlots::prepare(const VideoFrame& frame)
{
    for (const Slot slot : {A, B})
        prepareSlot(frame, slot, false);
}

void KavioFrameSlots::prepareSlot(const VideoFrame& frame, Slot slot, bool evenIfMade)
{
    const auto device = manager_.device();
    if (!device)
        return;
    GpuTextureDescriptor planes[VideoFramePlanes::kMaxPlanes];
    const int count = planeTextures(frame, planes);
    // A packed frame has a plane count of 0 and passes over this loop.
    for (int i = 0; i < count; ++i)
        if (evenIfMade || planesMade_[slot][i].load(std::memory_order_relaxed) != key(planes[i]))
            planeSpares_[slot][i].prepare(*device, planes[i]);
    GpuTextureDescriptor packed;
    // A Native frame whose planes were refused also arrives with a count of 0. Without the format
    // test it would fall to the default BGRA texture of textureFormatForFrame.
    if (!count && frame.pixelFormat() != MediaPixelFormat::Native && packedTexture(frame, packed)
        && (evenIfMade || packedMade_[slot].load(std::memory_order_relaxed) != key(packed)))
        packedSpares_[slot].prepare(*device, packed);
}

std::shared_ptr<GpuTexture> KavioFrameSlots::uploadFrame(const VideoFrameRef& ref, Slot slot)
{
    if (!ref)
        return nullptr;
    const VideoFrame& frame = *ref;
    GpuTextureDescriptor descriptor;
    const bool fits = packedTexture(frame, descriptor);
    auto device = manager_.device();
    if (!fits || !device) {
        refuse(frame);
        return nullptr;
    }
    // Comes after the refusal, so the hand-off thread is never asked for textures of a frame that
    // cannot be uploaded.
    if (holdsFrame(ref, slot, &descriptor, 1))
        return nullptr;
    const auto fitting = [&](const std::shared_ptr<GpuTexture>& t) { return KavioSpareTexture::fits(t, descriptor); };
    // Only the slot holds it (a holder elsewhere cannot appear meanwhile: it would need a copy of
    // the slot's own reference, which the render thread alone hands out).
    const auto free = [](const std::shared_ptr<GpuTexture>& t) { return !t || t.use_count() == 1; };
    auto& textures = slots_[slot];
    int pick = -1;
    // First choice is a free texture that already fits, lowest index first. While nobody else
    // holds the pictures, the same texture is therefore refilled every time and the others stay
    // unused.
    for (int i = 0; i < kTexturesPerSlot && pick < 0; ++i)
        if (free(textures[i]) && fitting(textures[i]))
            pick = i;
    // Next comes any free place, empty or holding another kind of texture; it is remade below.
    for (int i = 0; i < kTexturesPerSlot && pick < 0; ++i)
        if (free(textures[i]))
            pick = i;
    // With all three held elsewhere, the place after the last one filled gives way: after index 2
    // comes (2 + 1) % 3 = 0.
    if (pick < 0)
        pick = (filled_[slot] + 1) % kTexturesPerSlot;
    filled_[slot] = pick;
    auto& texture = textures[pick];
    // A texture that fits but is still held must be replaced too, or the copy would overwrite a
    // picture being shown.
    if (!fitting(texture) || !free(texture))
        replace(texture, *device, descriptor, packedSpares_[slot], packedMade_[slot]);
    // The frame reference goes along with the queued copy, because the pixels are read from the
    // frame's memory after this call may have returned.
    if (!texture
        || !texture->replaceRegion({0, 0, descriptor.width, descriptor.height}, frame.data(),
                                   std::size_t(frame.bytesPerRow()), ref))
        return nullptr;
    loggedRefusal_ = false;
    uploads_.fetch_add(1, std::memory_order_relaxed);
    return texture;
}

// Unlike packed textures, plane textures are refilled in place without asking who else holds them,
// so a set shows its frame only until the slot's next upload.
QVTPlaneTextures KavioFrameSlots::uploadPlanes(const VideoFrameRef& frame, Slot slot)
{
    QVTPlaneTextures result;
    if (!frame)
        return result;
    GpuTextureDescriptor planes[VideoFramePlanes::kMaxPlanes];
    auto device = manager_.device();
    const int count = device ? planeTextures(*frame, planes) : 0;
    if (!count) {
        refuse(*frame);
        return result;
    }
    if (holdsFrame(frame, slot, planes, count))
        return result;
    const VideoFramePlanes& layout = frame->planes();
    for (int i = 0; i < count; ++i) {
        auto& texture = planes_[slot][i];
        const GpuTextureDescriptor& p = planes[i];
        if (!KavioSpareTexture::fits(texture, p))
            replace(texture, *device, p, planeSpares_[slot][i], planesMade_[slot][i]);
        if (!texture
            || !texture->replaceRegion({0, 0, p.width, p.height}, layout.data[i], std::size_t(layout.bytesPerRow[i]),
                                       frame))
            return QVTPlaneTextures{};
        result.textures[i] = texture;
    }
    result.layout = layout;
    result.frame = frame;
    loggedRefusal_ = false;
    uploads_.fetch_add(1, std::memory_order_relaxed);
    return result;
}
