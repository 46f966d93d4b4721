#include "Shell/KavioPreviewHost.h"

#include "Rendering/QVTMTKView.h"
#include "Rendering/QVTMetalManager.h"

#include "NotificationCenter.h"

#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

KavioPreviewHost::KavioPreviewHost(QVTMTKView* view, QVTMetalManager& gpu, std::function<QSizeF()> renderSize,
                                   QWidget* parent)
    : QWidget(parent)
    , view_(view)
    , gpu_(gpu)
    , renderSize_(std::move(renderSize))
{
    setObjectName(QStringLiteral("previewHost"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(this, "KavioRenderSizeChanged", nullptr, [this](const Notification&) {
        if (!showsView())
            update();
    });
    center.addObserver(this, kKavioMetalDeviceReadyNotification, &gpu_, [this](const Notification&) { showView(); });
    if (gpu_.isDeviceMade())
        showView();
}

KavioPreviewHost::~KavioPreviewHost()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    // Not made into a window yet, the view has no container to end it.
    if (!container_)
        delete view_;
}

void KavioPreviewHost::showView()
{
    if (container_)
        return;
    view_->setUpDrawing();
    if (!gpu_.device())
        return;
    container_ = QWidget::createWindowContainer(view_, this);
    layout()->addWidget(container_);
}

void KavioPreviewHost::paintEvent(QPaintEvent*)
{
    if (container_)
        return;
    const qreal ratio = devicePixelRatioF();
    QImage picture = emptyPreview((QSizeF(size()) * ratio).toSize(), renderSize_ ? renderSize_() : QSizeF());
    picture.setDevicePixelRatio(ratio);
    QPainter(this).drawImage(0, 0, picture);
}

QImage KavioPreviewHost::emptyPreview(QSize pixels, QSizeF renderSize)
{
    // The view's clear colour and checkerboard greys as its 8-bit drawable stores them.
    const auto grey = [](double level) {
        const int v = int(std::lround(level * 255.0));
        return qRgb(v, v, v);
    };
    QImage picture(pixels, QImage::Format_RGB32);
    picture.fill(grey(0.2));
    const int w = pixels.width(), h = pixels.height();
    if (w <= 0 || h <= 0)
        return picture;
    // The fitted quad in the drawable's pixels, its edges on the rasteriser's 1/256-pixel grid: a
    // pixel is drawn when its centre lies inside, or on the edge nearer the origin.
    const QPointF fit = QVTMTKView::fitQuad(renderSize, QSizeF(pixels));
    const auto edge = [](double ndc, int extent) { return std::round((ndc + 1.0) / 2.0 * extent * 256.0) / 256.0; };
    const double left = edge(-fit.x(), w), right = edge(fit.x(), w);
    const double bottom = edge(-fit.y(), h), top = edge(fit.y(), h);  // rows from the window's top
    const QRgb light = grey(0.42), dark = grey(0.58);
    for (int y = 0; y < h; ++y) {
        // The drawable's rows, and so its cells, count from the window's top.
        if (y + 0.5 < bottom || y + 0.5 >= top)
            continue;
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < w; ++x)
            if (x + 0.5 >= left && x + 0.5 < right)
                line[x] = ((x / 12 + y / 12) & 1) == 0 ? light : dark;
    }
    return picture;
}
