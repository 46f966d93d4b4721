#pragma once
// The preview's place in the main window. Until the GPU's device is made (the first cue or an
// output) it paints the empty preview itself, pixel for pixel as the view
// draws a frame without a picture: the view's grey, and the render size fitted into it as a
// checkerboard. An empty start so maps no OpenGL. Once the device is made, the view's window
// takes the place for good. Main thread.

#include <QWidget>

#include <functional>

class QVTMTKView;
class QVTMetalManager;

class KavioPreviewHost : public QWidget {
public:
    // `renderSize` answers the outputs' render size. The host owns the view from here on.
    KavioPreviewHost(QVTMTKView* view, QVTMetalManager& gpu, std::function<QSizeF()> renderSize,
                     QWidget* parent = nullptr);
    ~KavioPreviewHost() override;

    // The view's window has taken the place.
    bool showsView() const { return container_ != nullptr; }
    // The empty preview of that size in pixels for a render size, as the view would draw it.
    static QImage emptyPreview(QSize pixels, QSizeF renderSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showView();

    QVTMTKView* view_;
    QVTMetalManager& gpu_;
    std::function<QSizeF()> renderSize_;
    QWidget* container_ = nullptr;
};
