#pragma once
// A texture made ahead, off the render thread, for the render thread to take when it needs one
// of that format and size: a first picture, a new cue's frame layout or a new render size then
// costs the frame no allocation. One spare at a time; a newer one replaces it.
//
// Threads: prepare off the real-time threads (it waits for the GPU's thread); take on the
// render thread.

#include "Support/KavioAtomicShared.h"

#include "GpuDevice.h"
#include "GpuTexture.h"

#include <memory>

class KavioSpareTexture {
public:
    // Makes the spare, named `label`, unless the one waiting already has that format and size.
    // False when no texture of that kind can be made.
    bool prepare(GpuDevice& device, const GpuTextureDescriptor& descriptor, const char* label = nullptr);
    // The spare when it has that format and size (it is then gone), else nullptr.
    std::shared_ptr<GpuTexture> take(const GpuTextureDescriptor& descriptor);
    // The spare, or else a texture made here (on the render thread, the allocation the spare
    // is there to spare).
    std::shared_ptr<GpuTexture> takeOrMake(GpuDevice& device, const GpuTextureDescriptor& descriptor,
                                           const char* label = nullptr);
    // Lets the spare go.
    void clear();

    static bool fits(const std::shared_ptr<GpuTexture>& texture, const GpuTextureDescriptor& descriptor)
    {
        return texture && texture->pixelFormat() == descriptor.pixelFormat && texture->width() == descriptor.width
               && texture->height() == descriptor.height;
    }

private:
    KavioAtomicShared<GpuTexture> spare_;
};
