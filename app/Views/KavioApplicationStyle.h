#pragma once
// The program's widget style: the platform's own, but for the icon of a menu bar's or tool bar's
// overflow button, which Qt reads from an image file without naming its format. Qt then loads
// every image-format plug-in, with their libraries, to ask each whether it knows the file: tens
// of shared objects at the start, since every main window has a menu bar. Drawn instead.

#include <QProxyStyle>

class KavioApplicationStyle : public QProxyStyle {
public:
    // Over the style of that name (QStyle::name(): the one the platform or "-style" chose).
    explicit KavioApplicationStyle(const QString& base) : QProxyStyle(base) {}

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
