/*
 * Hands one texture made ahead from a preparing thread to the render thread through a single
 * shared cell, passing leftover references to another thread so the last one is not dropped here.
 */
#include "Rendering/KavioSpareTexture.h"

#include "RealTimePost.h"

namespace {

std::shared_ptr<GpuTexture> made(GpuDevice& device, const GpuTextureDescriptor& descriptor, const char* label)
{
    auto texture = device.newTexture(descriptor);
    if (texture && label)
        texture->setLabel(label);
    return texture;
}

}  // namespace

bool KavioSpareTexture::prepare(GpuDevice& device, const GpuTextureDescriptor& descriptor, const char* label)
{
    if (fits(spare_.load(), descriptor))
        return true;
    auto texture = made(device, descriptor, label);
    if (!texture)
        return false;
    // Replaces a spare of another format or size; a failed creation above leaves the old one in
    // place.
    spare_.store(std::move(texture));
    return true;
}

std::shared_ptr<GpuTexture> KavioSpareTexture::take(const GpuTextureDescriptor& descriptor)
{
    auto spare = spare_.load();
    if (!fits(spare, descriptor)) {
        // A spare replaced since the load may be held by this copy alone.
        if (spare)
            RealTimeThread::releaseElsewhere(std::move(spare));
        return nullptr;
    }
    // Replaced meanwhile, the spare loaded still fits and is ours alone.
    auto expected = spare;
    // Empties the cell only if it still holds the texture loaded above. On failure, expected
    // receives the newer spare, which stays in the cell for a later take while this extra
    // reference is released elsewhere.
    spare_.compare_exchange_strong(expected, nullptr);
    if (expected != spare)
        RealTimeThread::releaseElsewhere(std::move(expected));
    return spare;
}

std::shared_ptr<GpuTexture> KavioSpareTexture::takeOrMake(GpuDevice& device, const GpuTextureDescriptor& descriptor,
                                                          const char* label)
{
    if (auto spare = take(descriptor))
        return spare;
    return made(device, descriptor, label);
}

void KavioSpareTexture::clear()
{
    RealTimeThread::releaseElsewhere(spare_.exchange(nullptr));
}
