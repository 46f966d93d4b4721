/*
 * Maps icon names to small drawing functions and renders one on request into a fresh image. Shared
 * shapes such as chevron(), ramp() and gotoArrow() take a flag for their mirrored or altered form,
 * which keeps paired icons alike; other icons are lambdas inside the table. image() looks the name
 * up in drawings(), prepares a clear antialiased canvas and runs the entry, which has to set its
 * own pen and brush because each painter starts with the defaults. names() reads the same table,
 * so a new entry shows up in both.
 */
#include "Views/KavioIcons.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <map>

namespace {

// Side of the square canvas. The shapes below use fixed coordinates made for 32 and do not scale
// with it.
constexpr int kSize = 32;
using Drawing = std::function<void(QPainter&)>;

// Round caps carry a stroke half its width past the end point, so a line ending at x = 28 with
// width 2.5 reaches 29.25, still inside the canvas.
QPen line(double width = 2.5) { return QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Draws an open line: the last point is not joined to the first, unlike with drawPolygon().
void polyline(QPainter& p, std::initializer_list<QPointF> points) { p.drawPolyline(std::data(points), int(points.size())); }

void chevron(QPainter& p, bool up)
{
    // Here y grows downwards, so a tip at 12 between ends at 20 points up.
    p.setPen(line(3));
    polyline(p, up ? std::initializer_list<QPointF>{{8, 20}, {16, 12}, {24, 20}}
                   : std::initializer_list<QPointF>{{8, 12}, {16, 20}, {24, 12}});
}

// A ramp from the bottom left to the top right (fade in) or the reverse, over a base line.
void ramp(QPainter& p, bool in)
{
    p.setPen(line());
    p.drawLine(QPointF(4, 26), QPointF(28, 26));
    polyline(p, in ? std::initializer_list<QPointF>{{4, 26}, {22, 7}, {28, 7}}
                   : std::initializer_list<QPointF>{{4, 7}, {10, 7}, {28, 26}});
}

// A hard edge: the level jumps at the cut.
void cut(QPainter& p, bool in)
{
    p.setPen(line());
    p.drawLine(QPointF(4, 26), QPointF(28, 26));
    polyline(p, in ? std::initializer_list<QPointF>{{10, 26}, {10, 7}, {28, 7}}
                   : std::initializer_list<QPointF>{{4, 7}, {22, 7}, {22, 26}});
}

// Two frames crossing.
void transition(QPainter& p, bool broken)
{
    p.setPen(line());
    p.drawRoundedRect(QRectF(4, 6, 15, 13), 2, 2);
    p.drawRoundedRect(QRectF(13, 13, 15, 13), 2, 2);
    if (broken) {
        // The slash comes last and is wider, 3 against 2.5, so it stands out over the frames.
        p.setPen(line(3));
        p.drawLine(QPointF(5, 28), QPointF(27, 4));
    }
}

void gotoArrow(QPainter& p, bool up)
{
    p.setPen(line());
    QPainterPath path;
    // For up, the line runs from (8, 26) to (8, 16), across to (24, 16) and on to (24, 6), which
    // is also the tip of the arrowhead.
    path.moveTo(8, up ? 26 : 6);
    path.lineTo(8, 16);
    path.lineTo(24, 16);
    path.lineTo(24, up ? 6 : 26);
    p.drawPath(path);
    polyline(p, up ? std::initializer_list<QPointF>{{19, 11}, {24, 6}, {29, 11}}
                   : std::initializer_list<QPointF>{{19, 21}, {24, 26}, {29, 21}});
}

// More than there is room for: two chevrons pointing on, across or down.
void more(QPainter& p, bool down)
{
    p.setPen(line(3));
    // The chevrons start at 9 and 18 and are 6 deep, so their tips lie at 15 and 24.
    for (const double at : {9.0, 18.0})
        polyline(p, down ? std::initializer_list<QPointF>{{9, at}, {16, at + 6}, {23, at}}
                         : std::initializer_list<QPointF>{{at, 9}, {at + 6, 16}, {at, 23}});
}

void clockFace(QPainter& p)
{
    p.setPen(line());
    p.drawEllipse(QPointF(16, 16), 12, 12);
    // One line makes both hands, since its middle point is the centre of the face.
    polyline(p, {{16, 8}, {16, 16}, {22, 19}});
}

const std::map<QString, Drawing>& drawings()
{
    // Built on the first call and kept from then on. Names have to be unique, as a map holds one
    // entry per key.
    static const std::map<QString, Drawing> table{
        {QStringLiteral("kavio_movie"),
         [](QPainter& p) {
             p.setPen(line());
             p.drawRoundedRect(QRectF(4, 6, 24, 20), 2, 2);
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::white);
             // Four squares along each edge, at x = 7, 12.5, 18 and 23.5; the last ends at 26.5,
             // inside the frame's right side at 28.
             for (int i = 0; i < 4; ++i) {
                 p.drawRect(QRectF(7 + i * 5.5, 8, 3, 3));
                 p.drawRect(QRectF(7 + i * 5.5, 21, 3, 3));
             }
             p.drawPolygon(QPolygonF({{13, 12.5}, {13, 19.5}, {19, 16}}));
         }},
        {QStringLiteral("kavio_camera"),
         [](QPainter& p) {
             p.setPen(line());
             p.drawRoundedRect(QRectF(3, 9, 19, 14), 2, 2);
             p.drawPolygon(QPolygonF({{22, 14}, {29, 10}, {29, 22}, {22, 18}}));
         }},
        {QStringLiteral("kavio_syphon"),
         [](QPainter& p) {
             // One picture handed to another program: a frame and its copy, linked.
             p.setPen(line());
             p.drawRect(QRectF(3, 5, 14, 11));
             p.drawRect(QRectF(15, 16, 14, 11));
             polyline(p, {{10, 16}, {10, 22}, {15, 22}});
         }},
        {QStringLiteral("kavio_ndi"),
         [](QPainter& p) {
             // A source sending over the network: a dot with waves.
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::white);
             p.drawEllipse(QPointF(8, 24), 3, 3);
             p.setBrush(Qt::NoBrush);
             p.setPen(line());
             // Angles are in sixteenths of a degree, anticlockwise from three o'clock, so each arc
             // is an upper right quarter. Both rectangles are centred on the dot at (8, 24), which
             // gives radii of 10 and 18.
             p.drawArc(QRectF(-2, 14, 20, 20), 0, 90 * 16);
             p.drawArc(QRectF(-10, 6, 36, 36), 0, 90 * 16);
         }},
        {QStringLiteral("kavio_still"),
         [](QPainter& p) {
             p.setPen(line());
             p.drawRoundedRect(QRectF(4, 6, 24, 20), 2, 2);
             polyline(p, {{5, 24}, {13, 15}, {19, 21}, {22, 18}, {27, 23}});
             p.drawEllipse(QPointF(21, 12), 2, 2);
         }},
        {QStringLiteral("kavio_browser"),
         [](QPainter& p) {
             p.setPen(line());
             p.drawEllipse(QPointF(16, 16), 12, 12);
             // A narrower ellipse about the same centre, (16, 16), reads as a meridian of the
             // globe.
             p.drawEllipse(QRectF(10, 4, 12, 24));
             p.drawLine(QPointF(4, 16), QPointF(28, 16));
         }},
        {QStringLiteral("kavio_window"),
         [](QPainter& p) {
             p.setPen(line());
             p.drawRoundedRect(QRectF(4, 6, 24, 20), 2, 2);
             p.drawLine(QPointF(4, 11), QPointF(28, 11));
         }},
        {QStringLiteral("kavio_audio"),
         [](QPainter& p) {
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::white);
             p.drawPolygon(QPolygonF({{4, 12}, {10, 12}, {17, 6}, {17, 26}, {10, 20}, {4, 20}}));
             p.setBrush(Qt::NoBrush);
             p.setPen(line());
             // Starting 60 degrees below three o'clock and sweeping 120 degrees upwards makes the
             // arcs bulge to the right, evenly about y = 16.
             p.drawArc(QRectF(13, 10, 10, 12), -60 * 16, 120 * 16);
             p.drawArc(QRectF(12, 5, 16, 22), -60 * 16, 120 * 16);
         }},
        {QStringLiteral("kavio_more"), [](QPainter& p) { more(p, false); }},
        {QStringLiteral("kavio_more_down"), [](QPainter& p) { more(p, true); }},
        {QStringLiteral("kavio_expand2"), [](QPainter& p) { chevron(p, false); }},
        {QStringLiteral("kavio_collapse2"), [](QPainter& p) { chevron(p, true); }},
        {QStringLiteral("kavio_fadein"), [](QPainter& p) { ramp(p, true); }},
        {QStringLiteral("kavio_fadeout"), [](QPainter& p) { ramp(p, false); }},
        {QStringLiteral("kavio_cut_in"), [](QPainter& p) { cut(p, true); }},
        {QStringLiteral("kavio_cut_out"), [](QPainter& p) { cut(p, false); }},
        {QStringLiteral("kavio_transition"), [](QPainter& p) { transition(p, false); }},
        {QStringLiteral("kavio_transition_broken"), [](QPainter& p) { transition(p, true); }},
        {QStringLiteral("kavio_goto_up"), [](QPainter& p) { gotoArrow(p, true); }},
        {QStringLiteral("kavio_goto_down"), [](QPainter& p) { gotoArrow(p, false); }},
        {QStringLiteral("kavio_play"),
         [](QPainter& p) {
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::white);
             p.drawPolygon(QPolygonF({{9, 5}, {9, 27}, {27, 16}}));
         }},
        {QStringLiteral("kavio_wait"), clockFace},
        {QStringLiteral("kavio_timecode"),
         [](QPainter& p) {
             p.setPen(line());
             p.drawRoundedRect(QRectF(3, 8, 26, 16), 3, 3);
             polyline(p, {{8, 20}, {8, 12}, {12, 12}});
             p.drawLine(QPointF(16, 12), QPointF(16, 20));
             p.drawLine(QPointF(21, 12), QPointF(25, 12));
             p.drawLine(QPointF(21, 20), QPointF(25, 20));
         }},
        {QStringLiteral("kavio_timecode_lost"),
         [](QPainter& p) {
             p.setPen(line());
             p.drawRoundedRect(QRectF(3, 8, 26, 16), 3, 3);
             p.setPen(line(3));
             p.drawLine(QPointF(4, 28), QPointF(28, 4));
         }},
    };
    return table;
}

}  // namespace

QImage KavioIcons::image(const QString& name)
{
    const auto found = drawings().find(name);
    if (found == drawings().end())
        return {};
    QImage icon(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so the canvas is cleared before anything is painted.
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    found->second(painter);
    return icon;
}

QStringList KavioIcons::names()
{
    // The names come out in the map's sorted order, not in the order of the table above.
    QStringList all;
    for (const auto& [name, drawing] : drawings())
        all.append(name);
    return all;
}
