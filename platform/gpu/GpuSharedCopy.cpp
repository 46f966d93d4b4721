/*
 * Copies a framebuffer of another context into a device texture and marks the end of the copy with
 * a fence. canWrite tells whether the two contexts share objects, which copyFramebuffer relies on
 * without testing it. The copy saves the context's bindings, compares sizes through
 * readAttachmentSize, blits, and restores the bindings whether or not it succeeded. A null fence
 * is how the caller learns of a refusal.
 */
#include "GpuSharedCopy.h"

#include "GpuDeviceCore.h"
#include "GpuTexture.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSize>

namespace {

// The size of the 2D texture at the colour attachment of the bound read framebuffer; empty for
// anything else.
QSize readAttachmentSize(QOpenGLExtraFunctions* gl)
{
    GLint type = GL_NONE, name = 0, level = 0;
    gl->glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    if (type != GL_TEXTURE)
        return {};
    // The texture level may be queried only for a texture attachment, which is why the type is
    // checked first.
    gl->glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    gl->glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &level);
    GLint bound = 0, width = 0, height = 0;
    gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    gl->glBindTexture(GL_TEXTURE_2D, GLuint(name));
    // The size is that of the attached mip level, which can be smaller than level 0.
    gl->glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
    gl->glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
    gl->glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    return {width, height};
}

}  // namespace

bool GpuSharedCopy::canWrite(const GpuTexture& texture, QOpenGLContext* context)
{
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    return context && shared && texture.core()->sharesQtContexts && QOpenGLContext::areSharing(context, shared);
}

GpuSharedCopy::Fence GpuSharedCopy::copyFramebuffer(QOpenGLContext* context, unsigned framebuffer, GpuTexture& target)
{
    QOpenGLExtraFunctions* gl = context->extraFunctions();
    // Errors left by the context's owner are not ours to judge.
    for (int i = 0; i < 16 && gl->glGetError() != GL_NO_ERROR; ++i) {
    }
    GLint read = 0, draw = 0;
    gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    const bool scissor = gl->glIsEnabled(GL_SCISSOR_TEST);
    const GLint width = GLint(target.width()), height = GLint(target.height());
    target.forgetOpaque();

    Fence fence = nullptr;
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    if (readAttachmentSize(gl) == QSize(width, height)) {
        GLuint copy = 0;
        gl->glGenFramebuffers(1, &copy);
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copy);
        gl->glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.glName(), 0);
        if (gl->glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE
            && gl->glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
            // A blit obeys the scissor test, which the owner may have left on.
            gl->glDisable(GL_SCISSOR_TEST);
            // The target's rows run from height down to 0, which turns the picture over: with a
            // height of 4, source row 0 lands in target row 3. The sizes are equal, so each texel
            // is copied without scaling.
            gl->glBlitFramebuffer(0, 0, width, height, 0, height, width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            if (scissor)
                gl->glEnable(GL_SCISSOR_TEST);
            // The loop at the start cleared older errors, so that one found here speaks of the
            // calls made since. The fence comes after the blit because it signals once the
            // commands before it are done.
            if (gl->glGetError() == GL_NO_ERROR)
                fence = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        }
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
        gl->glDeleteFramebuffers(1, &copy);
    }
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    // The waiter is in another context: the copy and its fence must reach the GPU without it.
    gl->glFlush();
    return fence;
}
