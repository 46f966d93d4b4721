/*
 * Blocks the calling thread on a GL fence, in a context that shares objects with Qt's global share
 * context. The first wait makes that context and leaves it current, so later waits and finish
 * belong on the same thread.
 */
#include "GpuFenceWaiter.h"

#include "Log.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

GpuFenceWaiter::GpuFenceWaiter() : surface_(std::make_unique<QOffscreenSurface>())
{
    surface_->create();
}

GpuFenceWaiter::~GpuFenceWaiter() = default;

bool GpuFenceWaiter::wait(GpuSharedCopy::Fence fence, std::chrono::nanoseconds timeout)
{
    if (!context_ && !failed_) {
        context_ = std::make_unique<QOpenGLContext>();
        context_->setShareContext(QOpenGLContext::globalShareContext());
        failed_ = !surface_->isValid() || !context_->create() || !context_->makeCurrent(surface_.get());
        if (failed_)
            KLOG_ERROR("no OpenGL context to wait for copies in");
    }
    if (failed_)
        return false;
    QOpenGLExtraFunctions* gl = context_->extraFunctions();
    // Flags of 0 flush nothing here: the context that made the fence must have flushed it.
    const GLenum result = gl->glClientWaitSync(static_cast<GLsync>(fence), 0, GLuint64(timeout.count()));
    // Deleted after a timeout too, so a fence can be waited on once.
    gl->glDeleteSync(static_cast<GLsync>(fence));
    return result == GL_ALREADY_SIGNALED || result == GL_CONDITION_SATISFIED;
}

void GpuFenceWaiter::finish()
{
    if (context_)
        context_->doneCurrent();
    context_.reset();
}
