/*
 * Stands in for a GPU transition renderer: the setters store the two cues, the duration and the
 * progress, and the getters hand them back. Rendering and releasing do nothing, and size and
 * texture come back empty.
 */
#pragma once
// A transition renderer for tests and benchmarks without a GPU.

#include "Interfaces/KavioMetalTransitionRendererInterface.h"

#include <atomic>
#include <memory>

// A transition renderer that keeps what it is given and renders nothing.
class FakeTransition : public KavioMetalTransitionRendererInterface {
public:
    std::shared_ptr<KavioVideoItem> sourceItem() const override { return source_.lock(); }
    void setSourceItem(const std::shared_ptr<KavioVideoItem>& item) override { source_ = item; }
    std::shared_ptr<KavioVideoItem> destinationItem() const override { return destination_.lock(); }
    void setDestinationItem(const std::shared_ptr<KavioVideoItem>& item) override { destination_ = item; }
    double duration() const override { return duration_; }
    void setDuration(double seconds) override { duration_ = seconds; }
    float progress() const override { return progress_; }
    void setProgress(float progress) override { progress_ = progress; }
    void setRenderSize(QSizeF) override {}
    QSizeF renderSize() const override { return {}; }
    void render() override {}
    std::shared_ptr<GpuTexture> texture() const override { return nullptr; }
    void releaseTexture() override {}
    void removeResources() override {}

private:
    // Weak, so a transition does not keep its cues alive: sourceItem() and destinationItem()
    // return null once the cue is gone.
    std::weak_ptr<KavioVideoItem> source_, destination_;
    // Atomic, so one thread can read a value while another sets it.
    std::atomic<double> duration_{1.0};
    std::atomic<float> progress_{0.0f};
};
