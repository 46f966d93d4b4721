#pragma once
// Textures made ahead, off the render thread, for the render thread to take when it needs one of
// that format and size: a first picture, a new cue's frame layout or a new render size then costs
// the frame no allocation. Up to `Capacity` spares of different kinds wait at a time; a new kind
// replaces the one made longest ago.
//
// Threads: prepare off the real-time threads (it queues the texture's making, without waiting for
// the GPU's thread); take on the render thread.

#include "Support/KavioSnapshotCell.h"

#include "GpuDevice.h"
#include "GpuTexture.h"
#include "RealTimePost.h"

#include <atomic>
#include <memory>

template <int Capacity>
class KavioSpareTextures {
public:
    // Makes a spare of that format and size, named `label`, unless one waits already. False
    // when no texture of that kind can be made.
    bool prepare(GpuDevice& device, const GpuTextureDescriptor& descriptor, const char* label = nullptr)
    {
        for (const auto& spare : spares_)
            if (fits(spare.load(), descriptor))
                return true;
        auto texture = made(device, descriptor, label);
        if (!texture)
            return false;
        spares_[next_.fetch_add(1, std::memory_order_relaxed) % Capacity].store(std::move(texture));
        return true;
    }

    // Whether a spare of that format and size waits.
    bool has(const GpuTextureDescriptor& descriptor) const
    {
        for (const auto& spare : spares_)
            if (fits(spare.load(), descriptor))
                return true;
        return false;
    }

    // A spare of that format and size (it is then gone), or nullptr.
    std::shared_ptr<GpuTexture> take(const GpuTextureDescriptor& descriptor)
    {
        for (auto& slot : spares_) {
            auto spare = slot.load();
            if (!fits(spare, descriptor)) {
                // A spare replaced since the load may be held by this copy alone.
                if (spare)
                    RealTimeThread::releaseElsewhere(std::move(spare));
                continue;
            }
            // Replaced meanwhile, the spare loaded still fits and is this copy's alone.
            auto expected = spare;
            if (!slot.compareExchange(expected, nullptr))
                RealTimeThread::releaseElsewhere(std::move(expected));
            return spare;
        }
        return nullptr;
    }

    // A spare, or else a texture made here (on the render thread, the allocation the spares are
    // there to spare).
    std::shared_ptr<GpuTexture> takeOrMake(GpuDevice& device, const GpuTextureDescriptor& descriptor,
                                           const char* label = nullptr)
    {
        if (auto spare = take(descriptor))
            return spare;
        return made(device, descriptor, label);
    }

    // Lets every spare go.
    void clear()
    {
        for (auto& spare : spares_)
            spare.store(nullptr);
    }

    static bool fits(const std::shared_ptr<GpuTexture>& texture, const GpuTextureDescriptor& descriptor)
    {
        return texture && texture->pixelFormat() == descriptor.pixelFormat && texture->width() == descriptor.width
               && texture->height() == descriptor.height;
    }

private:
    static std::shared_ptr<GpuTexture> made(GpuDevice& device, const GpuTextureDescriptor& descriptor, const char* label)
    {
        auto texture = device.newTextureAhead(descriptor);
        if (texture && label)
            texture->setLabel(label);
        return texture;
    }

    KavioHandOffCell<GpuTexture> spares_[Capacity];
    std::atomic<unsigned> next_{0};
};

using KavioSpareTexture = KavioSpareTextures<1>;
