#pragma once
// Writing a device texture from another OpenGL context of the program, without the render
// thread: a picture that context has drawn (a Qt Quick window's, say) is blitted into the texture
// on that context's own thread, a fence follows the copy, and a GpuFenceWaiter on a third thread
// learns when the copy is done. The render thread neither takes part nor waits.
//
// Only for contexts that share objects with the device's (every Qt context does once the
// application sets Qt::AA_ShareOpenGLContexts). The caller writes only into textures that
// nothing else holds: the render thread orders its own work, not this context's, and may still be
// drawing a texture it holds.

class GpuTexture;
class QOpenGLContext;

namespace GpuSharedCopy {

// A GL fence object in the shared group; wait on it once (GpuFenceWaiter deletes it).
using Fence = void*;

// Whether `context` sees the objects of the device `texture` belongs to.
bool canWrite(const GpuTexture& texture, QOpenGLContext* context);

// With `context` current on the calling thread: blits the colour picture of its framebuffer
// `framebuffer` (OpenGL's bottom row first) into `target` the right way up (the texture's first
// row is the picture's top), then fences and flushes. The framebuffer's colour attachment must be
// a texture of exactly the target's size. Nullptr, the target's contents then undefined, when the
// picture is not there (another attachment, another size) or OpenGL refused the copy. The
// context's framebuffer bindings and scissor test are left as they were.
Fence copyFramebuffer(QOpenGLContext* context, unsigned framebuffer, GpuTexture& target);

}  // namespace GpuSharedCopy
