/*
 * Draws one frame of a transition by blending or choosing between two cues' pictures on a full
 * quad, into a texture the renderer owns. The constructor fixes the shader and bit depth, the size
 * arrives there or later, and the output texture is made only when first needed, from a spare if
 * one was prepared. Each render call reads the current cues and progress afresh and encodes into
 * the manager's current command buffer, so it draws only while a pass has one open. The output
 * texture sits in a cell because other threads may read or release it while the render thread
 * draws.
 */
#include "Rendering/KavioMetalTransitionRenderer.h"

#include "Cue/KavioVideoItem.h"
#include "Rendering/KavioRenderingSupport.h"
#include "Rendering/QVTMetalManager.h"

#include "Log.h"
#include "RealTimePost.h"

std::shared_ptr<KavioMetalTransitionRendererInterface> KavioMetalTransitionRendererInterface::make(QSizeF outputSize,
                                                                                                   bool highBitDepth,
                                                                                                   std::int32_t type)
{
    // An installed factory takes over every renderer made from here on; without one the Metal
    // renderer is built.
    if (const auto& factory = KavioRenderingSupport::installedFactory<Factory>())
        return factory(outputSize, highBitDepth, type);
    return std::make_shared<KavioMetalTransitionRenderer>(outputSize, highBitDepth, type);
}

void KavioMetalTransitionRendererInterface::setFactory(Factory factory)
{
    // The factory lives in one shared place per factory type, so a new one replaces the last, and
    // an empty one brings back the default of make.
    KavioRenderingSupport::installedFactory<Factory>() = std::move(factory);
}

const char* KavioMetalTransitionRenderer::fragmentFunctionForType(std::int32_t type)
{
    switch (type) {
    case KavioTransitionTypeWipeRight:
        return "fragmentShaderTransitionWipeRight";
    case KavioTransitionTypeWipeLeft:
        return "fragmentShaderTransitionWipeLeft";
    case KavioTransitionTypeWipeUp:
        return "fragmentShaderTransitionWipeUp";
    case KavioTransitionTypeWipeDown:
        return "fragmentShaderTransitionWipeDown";
    case KavioTransitionTypeRipple:
        return "fragmentShaderTransitionRipple";
    // Serves both the dissolve and codes outside the table; the constructor does the logging for
    // the latter.
    default:
        return "fragmentShaderTransitionDissolve";
    }
}

KavioMetalTransitionRenderer::KavioMetalTransitionRenderer(QSizeF outputSize, bool highBitDepth, std::int32_t type)
    : KavioMetalTransitionRenderer(outputSize, highBitDepth, type, QVTMetalManager::sharedManager())
{
}

KavioMetalTransitionRenderer::KavioMetalTransitionRenderer(QSizeF outputSize, bool highBitDepth, std::int32_t type,
                                                           QVTMetalManager& manager)
    : manager_(manager)
    , highBitDepth_(highBitDepth)
    , rippling_(type == KavioTransitionTypeRipple)
{
    // Without a device or library the pipeline stays null and render returns at its first test.
    const auto& library = manager_.library();
    if (!manager_.device() || !library)
        return;
    const bool known = type == KavioTransitionTypeDissolve || type == KavioTransitionTypeWipeRight
                       || type == KavioTransitionTypeWipeLeft || type == KavioTransitionTypeWipeUp
                       || type == KavioTransitionTypeWipeDown || type == KavioTransitionTypeRipple;
    if (!known)
        KLOG_ERROR("KavioMetalTransitionRenderer: unknown transition type {}, dissolving instead", type);
    // Every cue has a transition renderer: all of a kind draw with one pipeline.
    const char* fragment = fragmentFunctionForType(type);
    // The name is the sharing key, so it must carry everything that changes the pipeline: the
    // fragment function and the target format. An unknown code shares the dissolve's pipeline, as
    // both give the same name.
    pipelineState_ = manager_.sharedPipeline(std::string("transition ") + fragment + (highBitDepth ? " 16F" : " 8"), [&] {
        return KavioRenderingSupport::makePipeline(*library, "vertexShaderTransition", library->newFunction(fragment),
                                                   highBitDepth ? GpuPixelFormat::RGBA16Float : GpuPixelFormat::BGRA8Unorm,
                                                   "KavioMetalTransitionRenderer");
    });
    // The texture comes with the first frame, or with prepareTexture: a cue that never crosses
    // holds none.
    if (outputSize.isValid() && KavioRenderingSupport::isUsableSize(outputSize))
        renderSize_ = outputSize;
}

GpuTextureDescriptor KavioMetalTransitionRenderer::descriptorForSize(QSizeF size) const
{
    // Fractions are cut off: a width of 1919.5 gives 1919 texels.
    return {highBitDepth_ ? GpuPixelFormat::RGBA16Float : GpuPixelFormat::BGRA8Unorm, std::uint32_t(size.width()),
            std::uint32_t(size.height())};
}

// Fills only the spare. The render size and the texture on show belong to the render thread, which
// takes the spare when it next needs that size.
void KavioMetalTransitionRenderer::prepareTexture(QSizeF size)
{
    const auto device = manager_.device();
    if (device && KavioRenderingSupport::isUsableSize(size) && !KavioSpareTexture::fits(texture_.load(), descriptorForSize(size)))
        spare_.prepare(*device, descriptorForSize(size));
}

void KavioMetalTransitionRenderer::setRenderSize(QSizeF size)
{
    // No outputs yet, no render size: nothing to refuse, the size comes with the outputs.
    if (!size.isValid())
        return;
    // QSizeF counts 0 x 0 as valid, so a zero size gets past the test above and is logged here,
    // while a default-made size returns silently.
    if (!KavioRenderingSupport::isUsableSize(size)) {
        KLOG_ERROR("KavioMetalTransitionRenderer: render size {} refused", KavioRenderingSupport::sizeText(size));
        return;
    }
    // An unchanged size still goes on when the texture is gone, for instance after releaseTexture,
    // so that the output is made again.
    if (size == renderSize_ && texture_.load())
        return;
    // Made ahead (prepareTexture) when the transition's cue was opened.
    if (auto spare = spare_.take(descriptorForSize(size))) {
        renderSize_ = size;
        texture_.store(std::move(spare));
        return;
    }
    renderSize_ = size;
    makeTexture();
}

// Returns the texture as well as storing it, so that render can use it even if another thread
// empties the cell in between.
std::shared_ptr<GpuTexture> KavioMetalTransitionRenderer::makeTexture()
{
    auto device = manager_.device();
    if (!device || renderSize_.isEmpty())
        return nullptr;
    auto texture = spare_.takeOrMake(*device, descriptorForSize(renderSize_));
    // The texture replaced may be held by nothing else: the cell lets go of it where freeing
    // costs no frame.
    texture_.store(texture);
    return texture;
}

void KavioMetalTransitionRenderer::render()
{
    auto buffer = manager_.currentCommandBuffer();
    if (!pipelineState_ || !buffer)
        return;
    // This local reference keeps the target alive to the end of the pass, whatever releaseTexture
    // does meanwhile.
    auto target = texture_.load();
    if (!target)
        target = makeTexture();
    if (!target)
        return;
    auto source = sourceItem();
    auto destination = destinationItem();
    auto outgoing = source ? source->displayTexture() : nullptr;
    // A cue crossing into itself has both pictures at once: the outgoing one in displayTexture and
    // the incoming one in helperTexture.
    auto incoming = !destination ? nullptr : destination == source ? destination->helperTexture() : destination->displayTexture();
    // Must come before the encoder is made: a pass opened with DontCare and then left undrawn
    // would lose the last picture the output is meant to keep.
    if (!outgoing || !incoming) {
        if (!loggedSkip_)
            KLOG_ERROR("KavioMetalTransitionRenderer: missing texture, frame skipped");
        loggedSkip_ = true;
        return;
    }
    loggedSkip_ = false;
    // The old contents need not be loaded, since the quad covers the whole target.
    auto encoder = buffer->renderCommandEncoder({target, GpuLoadAction::DontCare, {}});
    if (!encoder)
        return;
    // Three half floats at byte offsets 0, 2 and 4, hence the 6 bytes passed below. Halves hold
    // whole numbers exactly up to 2048 and only even ones from there to 4096, so 1920 and 3840
    // arrive unchanged.
    KavioRenderingSupport::Record<16> record;
    record.putHalf(0, progress());
    record.putHalf(2, float(renderSize_.width()));
    record.putHalf(4, float(renderSize_.height()));
    encoder->setRenderPipelineState(pipelineState_);
    encoder->setVertexBytes(KavioRenderingSupport::kFullQuad.data(), sizeof(float) * 16, 0);
    encoder->setFragmentTexture(outgoing, 0);
    encoder->setFragmentTexture(incoming, 1);
    // Every transition but the ripple samples both pictures where it draws: pictures of the
    // render size map texel for texel.
    if (!rippling_)
        for (int index : {0, 1}) {
            const auto& picture = index == 0 ? outgoing : incoming;
            if (picture->width() == target->width() && picture->height() == target->height())
                encoder->setFragmentSamplerFilter(GpuSamplerFilter::Nearest, index);
        }
    // Read by the vertex stage, once per corner rather than once per pixel.
    encoder->setVertexBytes(record.bytes, 6, 1);
    encoder->drawPrimitives(GpuPrimitiveType::TriangleStrip, 0, 4);
    encoder->endEncoding();
    // Every transition shows a mix or a choice of the two pictures' pixels.
    if (outgoing->isKnownOpaque() && incoming->isKnownOpaque())
        target->markOpaque();
}

// The render size and pipeline stay, so the next render makes a new texture and goes on.
void KavioMetalTransitionRenderer::releaseTexture()
{
    texture_.store(nullptr);
    spare_.clear();
}

// Final, unlike releaseTexture: the pipeline is set only in the constructor, so render draws
// nothing after this.
void KavioMetalTransitionRenderer::removeResources()
{
    texture_.store(nullptr);
    spare_.clear();
    sourceItem_.store({});
    destinationItem_.store({});
    pipelineState_.reset();
}
