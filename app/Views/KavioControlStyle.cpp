/*
 * Builds the shared dark palette and supplies the colours, images and text drawing that the custom
 * controls use at paint time. Template images come from the resources first and from the vector
 * icons second, and are kept in a cache guarded by a mutex. The painting helpers save and restore
 * the painter, so a caller's pen, font and brush survive them. Redraw requests made off the main
 * thread are moved to the main queue.
 */
#include "Views/KavioControlStyle.h"

#include "DispatchQueue.h"
#include "Support/KavioFonts.h"
#include "Views/KavioIcons.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <cmath>
#include <mutex>

namespace KavioControlStyle {

QPalette darkPalette()
{
    QPalette palette;
    const QColor text = textColor();
    // Active and inactive get the same colours, so a window does not change its look when it loses
    // the focus.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, grey(0.18));
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, grey(0.12));
        palette.setColor(group, QPalette::AlternateBase, grey(0.16));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::PlaceholderText, grey(0.5));
        palette.setColor(group, QPalette::Button, grey(0.24));
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, grey(1.0));
        palette.setColor(group, QPalette::Light, grey(0.32));
        palette.setColor(group, QPalette::Midlight, grey(0.27));
        palette.setColor(group, QPalette::Mid, grey(0.2));
        palette.setColor(group, QPalette::Dark, grey(0.1));
        palette.setColor(group, QPalette::Shadow, grey(0.05));
        palette.setColor(group, QPalette::Highlight, accent());
        palette.setColor(group, QPalette::HighlightedText, grey(1.0));
        palette.setColor(group, QPalette::ToolTipBase, grey(0.24));
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Link, accent());
    }
    // Only the roles set from here on differ for disabled widgets; roles not named keep what the
    // default-constructed palette gives that group.
    palette.setColor(QPalette::Disabled, QPalette::Window, grey(0.18));
    palette.setColor(QPalette::Disabled, QPalette::Base, grey(0.15));
    palette.setColor(QPalette::Disabled, QPalette::Button, grey(0.2));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledTextColor());
    palette.setColor(QPalette::Disabled, QPalette::Highlight, grey(0.3));
    return palette;
}

void applyDarkGround(QWidget* widget)
{
    widget->setPalette(darkPalette());
    // Without this a child widget would let its parent's ground show through instead of filling
    // its own.
    widget->setAutoFillBackground(true);
}

QLabel* makeCaption(const QString& text)
{
    // Created without a parent: the caller must put it in a layout or give it a parent, or else
    // delete it.
    auto* label = new QLabel(text);
    label->setFont(lightFont(12.0));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, restingColor());
    label->setPalette(palette);
    return label;
}

QColor colorTagColor(std::int32_t tag, bool highlighted)
{
    switch (tag) {
    case 0:
        return {};
    case 20:
        return highlighted ? QColor::fromRgbF(1.0f, 0.911f, 0.529f) : QColor::fromRgbF(0.972f, 0.811f, 0.329f);
    case 30:
        return highlighted ? QColor::fromRgbF(0.572f, 1.0f, 0.596f) : QColor::fromRgbF(0.372f, 0.815f, 0.396f);
    case 40:
        return highlighted ? QColor::fromRgbF(0.701f, 0.47f, 1.0f) : QColor::fromRgbF(0.501f, 0.27f, 0.976f);
    case 50:
        return highlighted ? QColor::fromRgbF(1.0f, 0.3f, 1.0f) : QColor::fromRgbF(0.947f, 0.1f, 0.806f);
    case 10:
        return highlighted ? QColor::fromRgbF(1.0f, 0.576f, 0.537f) : QColor::fromRgbF(0.976f, 0.376f, 0.337f);
    default:
        return QColor::fromRgbF(0.976f, 0.376f, 0.337f);
    }
}

QImage templateImage(const QString& name)
{
    if (name.isEmpty())
        return {};
    // Loaded or drawn once per name: every row of a long cue list asks for the same few icons.
    static std::mutex mutex;
    // Keyed by name alone and never emptied, so a picture stays the same for the whole run.
    static QHash<QString, QImage> images;
    {
        std::lock_guard lock(mutex);
        const auto known = images.constFind(name);
        if (known != images.constEnd())
            return *known;
    }
    // The lock is not held while the image is loaded or drawn. Two threads may therefore both make
    // the same image; the later insert just replaces the earlier one with an equal picture.
    const QImage resource = resourceImage(name);
    const QImage image = resource.isNull() ? KavioIcons::image(name) : resource;
    std::lock_guard lock(mutex);
    // A null image is stored as well, so a name without a picture is not searched for again at
    // each paint.
    images.insert(name, image);
    return image;
}

QImage resourceImage(const QString& name)
{
    // Read as the PNG it is: left to guess, Qt loads every image-format plug-in (and the
    // libraries of each) to ask whether it knows the file, tens of shared objects at the start.
    const QString path = QStringLiteral(":/") + name + QStringLiteral(".png");
    // Many pictures are drawn, not stored: a reader of a missing file warns on every ask.
    if (!QFile::exists(path))
        return {};
    QImageReader reader(path, "png");
    // Naming the format is not enough: with detection left on, the reader could still go on to ask
    // other plug-ins.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QImage applicationIcon() { return resourceImage(QStringLiteral("kavio")); }

QFont lightFont(double pixelSize) { return KavioFonts::font(QStringLiteral("Helvetica-Light"), pixelSize); }

QRectF integralRect(const QRectF& rect)
{
    // The edges are rounded, not the size: left 1.6 and width 2.0 span 1.6 to 3.6 and become 1 to
    // 4, 3 wide. Rounding up the width alone would give 2 and cut off the right end.
    const double left = std::floor(rect.left());
    const double top = std::floor(rect.top());
    return QRectF(left, top, std::ceil(rect.right()) - left, std::ceil(rect.bottom()) - top);
}

QSizeF textSize(const QString& text, const QFont& font)
{
    const QFontMetricsF metrics(font);
    // The height is the font's, not the text's: an empty text is 0 wide but still one line high.
    return {metrics.horizontalAdvance(text), metrics.height()};
}

QRectF drawText(QPainter& painter, const QString& text, const QFont& font, const QColor& color, QPointF origin)
{
    const QRectF rect(origin, textSize(text, font));
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    // The expanded rectangle serves only the drawing, so a fractional size does not clip the text;
    // the exact one is returned for the caller's layout.
    painter.drawText(integralRect(rect), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter.restore();
    return rect;
}

void drawFocusRing(QPainter& painter, const QRectF& rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(accent(), 1.0));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset puts the middle of the 1-pixel pen on pixel centres, which keeps the
    // straight sides sharp and the whole ring inside the rectangle.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 3.0, 3.0);
    painter.restore();
}

void redrawFromAnyThread(QWidget* widget, const QRect& rect)
{
    if (DispatchQueue::isMainThread()) {
        widget->update(rect);
        return;
    }
    // The rectangle is copied because the caller's may be gone when the block runs. The guard is
    // tested in the block itself, on the main thread, just before the widget is used.
    DispatchQueue::main().async([guard = QPointer<QWidget>(widget), rect] {
        if (guard)
            guard->update(rect);
    });
}

}  // namespace KavioControlStyle
