#pragma once
#include "GpuSharedCopy.h"

#include <chrono>
#include <memory>

class QOffscreenSurface;
class QOpenGLContext;

// Waits for the fences of GpuSharedCopy on one thread of the caller's, in an OpenGL context of
// its own (made at the first wait; a fence can be waited on only where a context is current).
// Make and destroy it on the GUI thread (its offscreen surface lives there); call wait() and
// finish() from the one waiting thread only.
class GpuFenceWaiter {
public:
    GpuFenceWaiter();
    // finish() must have run on the waiting thread.
    ~GpuFenceWaiter();
    GpuFenceWaiter(const GpuFenceWaiter&) = delete;
    GpuFenceWaiter& operator=(const GpuFenceWaiter&) = delete;

    // True once the copy before `fence` is done on the GPU; false when it did not signal within
    // `timeout` or no context could be made here. Deletes the fence either way.
    bool wait(GpuSharedCopy::Fence fence, std::chrono::nanoseconds timeout);
    // Deletes the context, on the waiting thread.
    void finish();

private:
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLContext> context_;
    bool failed_ = false;
};
