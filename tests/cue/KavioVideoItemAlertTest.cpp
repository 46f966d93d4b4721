// The size alert of a very large still as the operator meets it: a real message box whose
// suppression box is ticked by hand.

#include "CueTestSupport.h"

#include "UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(KavioVideoItemAlert, TickingTheRealBoxSuppressesTheNextAlert)
{
    QTemporaryDir dir;
    const QString path = savedImage(dir, QStringLiteral("wide.png"), QSize(20000, 4));
    // The suppression is a stored default shared by all cues; left on by an earlier run, it would
    // keep the first box away.
    UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("KavioSuppressionImageExceedsLimit"));

    QString shownText;
    int boxes = 0;
    QTimer operatorHand;
    // The box blocks initMovieCue, so the clicks must come from a timer that the box's own event
    // loop keeps firing.
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        ++boxes;
        shownText = box->text();
        // The tick comes first, because the button closes the box.
        QTest::mouseClick(box->checkBox(), Qt::LeftButton);
        QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    });
    operatorHand.start(50);

    CueUnderTest first;
    ASSERT_TRUE(first.cue->initMovieCue(path, first.controller, {}));
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(shownText, "Image dimension exceeds limit.");
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("KavioSuppressionImageExceedsLimit")));
    EXPECT_EQ(first.cue->sourceSize(), QSizeF(20000, 4));

    // The timer is still running, so an unwanted second box would be counted and closed, failing
    // the test and not hanging it.
    CueUnderTest second;
    ASSERT_TRUE(second.cue->initMovieCue(path, second.controller, {}));
    EXPECT_EQ(boxes, 1);
}

}  // namespace
