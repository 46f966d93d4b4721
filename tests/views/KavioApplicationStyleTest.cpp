// The program's own pictures and the overflow icon every menu bar makes come without Qt loading
// its image-format plug-ins (all of them, with their libraries, to guess a file's format).

#include "MappedLibraries.h"
#include "Views/KavioApplicationStyle.h"
#include "Views/KavioControlStyle.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

#include <gtest/gtest.h>

TEST(KavioApplicationStyle, OwnPicturesAndAMenuBarLoadNoImagePlugin)
{
    QApplication::setStyle(new KavioApplicationStyle(QApplication::style()->name()));
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("File"));
    EXPECT_EQ(KavioControlStyle::applicationIcon().size(), QSize(256, 256));
    EXPECT_FALSE(KavioControlStyle::templateImage(QStringLiteral("kavio_close")).isNull());
    EXPECT_FALSE(isMapped("imageformats/")) << "an image-format plug-in was loaded";

    struct Case {
        QStyle::StandardPixmap icon;
        Qt::LayoutDirection direction;
    };
    const Case cases[] = {{QStyle::SP_ToolBarHorizontalExtensionButton, Qt::LeftToRight},
                          {QStyle::SP_ToolBarHorizontalExtensionButton, Qt::RightToLeft},
                          {QStyle::SP_ToolBarVerticalExtensionButton, Qt::LeftToRight}};
    QImage drawn[std::size(cases)];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        window.setLayoutDirection(cases[i].direction);
        drawn[i] = QApplication::style()->standardIcon(cases[i].icon, nullptr, &window).pixmap(32, 32).toImage();
        EXPECT_FALSE(drawn[i].isNull()) << i;
    }
    // Right to left, the horizontal one points the other way.
    EXPECT_EQ(drawn[1], drawn[0].mirrored(true, false));
    EXPECT_NE(drawn[2], drawn[0]);
    EXPECT_FALSE(isMapped("imageformats/"));
}
