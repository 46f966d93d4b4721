#pragma once
// The two frame slots of a composition pass: a cue's decoded frame is uploaded into slot A (or,
// for the incoming cue of a transition, slot B) before its layer renderer draws it. Because an
// upload overwrites the slot at once while the frame's draws run later, at commit, one pass must
// not fetch two cues into the same slot.
//
// A packed frame goes into a texture that nothing but the slot holds: a layer may show an
// uploaded frame as it is (QVTLayerSettings::sourceStaysUnchanged), and what it shows is never
// overwritten. A slot keeps a few textures for that, each remade only when the frame's format
// or size changes: one while nobody else holds its pictures, two while a layer shows them.
//
// Texture per frame format: 'BGRA' BGRA8Unorm, full width; 'RGhA' RGBA16Float, full width;
// '2vuy' RGBA8Unorm, two pixels a texel (width / 2); 'v210' RGBA32Uint, six pixels a texel
// (width / 6). A width that leaves no whole texel, a side over 16384, or rows shorter than the
// texels they must hold make the frame refused (logged once until a frame uploads again).
//
// Native frames go into a set of plane textures per slot instead (R8Unorm / R16Unorm for luma,
// alpha and separate chroma planes, RG8Unorm / RG16Unorm for interleaved chroma pairs), each
// remade only when its plane's format or size changes.
//
// A cue's frame shown before it plays (prepare, off the render thread) has the textures of its
// format and size made ahead for each slot whose own differ: the pass that first uploads such a
// frame takes them instead of making them. On a real-time thread a frame whose textures nobody
// made ahead (its cue's first picture came before the cue could prepare them) is held back: the
// slot has them made on the hand-off thread and the layer keeps its picture until a pass finds
// them made.
//
// Threads: the render thread (the composition pass); prepare any other thread. Uploads never
// wait for the GPU's thread: they are queued ahead of the pass's commit and hold the frame until
// they have run.

#include "GpuDevice.h"
#include "GpuTypes.h"
#include "Interfaces/QVTMetalLayerRendererInterface.h"
#include "Rendering/KavioSpareTexture.h"
#include "VideoFrame.h"

#include <atomic>
#include <cstdint>
#include <memory>

class GpuTexture;
class QVTMetalManager;

class KavioFrameSlots : public std::enable_shared_from_this<KavioFrameSlots> {
public:
    enum Slot { A = 0, B = 1 };

    explicit KavioFrameSlots(QVTMetalManager& manager);

    // The slot's texture holding the frame, or nullptr for a refused or held frame (the slot
    // keeps its last picture) or without a GPU. The texture stays unchanged while anyone but the
    // slot holds it.
    std::shared_ptr<GpuTexture> uploadFrame(const VideoFrameRef& frame, Slot slot);
    // A Native frame's planes in the slot's plane textures, with the frame's layout, for the
    // layer renderer's renderWithPlanes. No luma texture for a refused frame (not
    // Native, a side over 16384, rows shorter than their planes), a held one or without a GPU.
    QVTPlaneTextures uploadPlanes(const VideoFrameRef& frame, Slot slot);
    // Whether the slot's last upload held its frame back while its textures are made. Render thread.
    bool held(Slot slot) const { return held_[slot]; }
    // The slot's texture as last filled.
    std::shared_ptr<GpuTexture> texture(Slot slot) const { return slots_[slot][filled_[slot]]; }
    // Makes ahead, for both slots, the textures a frame like this one uploads into where the
    // slot's differ (queued for the GPU's thread, without waiting). Not on the render thread.
    void prepare(const VideoFrame& frame);
    // Frames uploaded (packed or as planes) by every slot of the process, for the benchmarks and
    // tests. Any thread.
    static std::uint64_t uploads() { return uploads_.load(std::memory_order_relaxed); }

    // The texture format and width in texels that hold a frame of that format and width.
    static GpuPixelFormat textureFormatForFrame(MediaPixelFormat format);
    static std::uint32_t texelsForWidth(MediaPixelFormat format, int width);

private:
    void refuse(const VideoFrame& frame);
    // The texture a packed frame uploads into; false for a frame refused.
    static bool packedTexture(const VideoFrame& frame, GpuTextureDescriptor& texture);
    // The textures of a Native frame's planes; their count, or 0 for a frame refused.
    static int planeTextures(const VideoFrame& frame, GpuTextureDescriptor (&planes)[VideoFramePlanes::kMaxPlanes]);
    // Spares of a few cues' frame layouts at once: the cues near playback each prepare theirs.
    using Spares = KavioSpareTextures<3>;
    // `texture` replaced by the slot's spare of that kind, or a new one, and announced made.
    void replace(std::shared_ptr<GpuTexture>& texture, GpuDevice& device, const GpuTextureDescriptor& descriptor,
                 Spares& spares, std::atomic<std::uint64_t>& made);
    static std::uint64_t key(const GpuTextureDescriptor& descriptor);
    // prepare for one slot; `evenIfMade` makes spares also of the kinds the slot made last (a
    // held frame's, whose textures are all held elsewhere).
    void prepareSlot(const VideoFrame& frame, Slot slot, bool evenIfMade);
    // On a real-time thread: true, with the frame held and its textures asked of the hand-off
    // thread, unless each texture the frame needs is the slot's own or a spare.
    bool holdsFrame(const VideoFrameRef& frame, Slot slot, const GpuTextureDescriptor* textures, int count);

    // Textures a slot fills in turn; when every one is still held elsewhere, the next is
    // replaced by a new one (its holders keep the old).
    static constexpr int kTexturesPerSlot = 3;

    QVTMetalManager& manager_;
    std::shared_ptr<GpuTexture> slots_[2][kTexturesPerSlot];
    int filled_[2] = {};  // the texture last filled, per slot
    std::shared_ptr<GpuTexture> planes_[2][VideoFramePlanes::kMaxPlanes];
    // Made ahead (prepare): the packed texture and the planes, per slot; with the key of what
    // the slot made last of each, so that prepare makes none the slot has.
    Spares packedSpares_[2];
    Spares planeSpares_[2][VideoFramePlanes::kMaxPlanes];
    std::atomic<std::uint64_t> packedMade_[2] = {};
    std::atomic<std::uint64_t> planesMade_[2][VideoFramePlanes::kMaxPlanes] = {};
    bool held_[2] = {};
    std::atomic<bool> preparing_{false};  // the hand-off thread makes a held frame's textures
    bool loggedRefusal_ = false;
    static std::atomic<std::uint64_t> uploads_;
};
