// The reference for a start with a show: a bare Qt Widgets main window listing the files named,
// each with a thumbnail made the simplest good way with the bare libraries (a movie's first
// picture decoded by FFmpeg and scaled by libswscale, a still read by Qt at the thumbnail's size,
// a sound file shown by the style's sound icon), in a tile the size of the program's (96 x 54).
//
//   startup_bare_list <file>...
#include "BareFirstFrame.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <QApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QListWidget>
#include <QMainWindow>
#include <QPainter>
#include <QStyle>

namespace {

// The row's tile, and the picture fitted inside its frame, as the program's rows draw it.
const QSize kTile(96, 54);
const QSize kPicture(94, 52);

QImage movieThumbnail(const QString& path)
{
    AVFrame* frame = bareFirstFrame(path.toLocal8Bit().constData());
    if (!frame)
        return {};
    const QSize size = QSize(frame->width, frame->height).scaled(kPicture, Qt::KeepAspectRatio);
    QImage image(size, QImage::Format_RGB32);
    SwsContext* scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), size.width(),
                                        size.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    uint8_t* planes[] = {image.bits()};
    const int strides[] = {int(image.bytesPerLine())};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(scaler);
    av_frame_free(&frame);
    return image;
}

QImage stillThumbnail(const QString& path)
{
    QImageReader reader(path);
    reader.setScaledSize(reader.size().scaled(kPicture, Qt::KeepAspectRatio));
    return reader.read();
}

// The thumbnail centred in a tile of the list's icon size.
QIcon tileIcon(const QImage& thumbnail)
{
    QPixmap tile(kTile);
    tile.fill(Qt::black);
    QPainter painter(&tile);
    painter.drawImage(QPoint((kTile.width() - thumbnail.width()) / 2, (kTile.height() - thumbnail.height()) / 2),
                      thumbnail);
    painter.end();
    return QIcon(tile);
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    auto* list = new QListWidget;
    list->setIconSize(kTile);
    for (const QString& path : QApplication::arguments().mid(1)) {
        const QString suffix = QFileInfo(path).suffix().toLower();
        QIcon icon;
        if (suffix == "wav")
            icon = application.style()->standardIcon(QStyle::SP_MediaVolume);
        else
            icon = tileIcon(suffix == "png" ? stillThumbnail(path) : movieThumbnail(path));
        list->addItem(new QListWidgetItem(icon, QFileInfo(path).fileName()));
    }
    window.setCentralWidget(list);
    window.resize(1000, 700);
    window.show();
    return QApplication::exec();
}
