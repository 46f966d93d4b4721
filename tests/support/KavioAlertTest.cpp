#include "DispatchQueue.h"
#include "Support/KavioAlert.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

struct AnswererGuard {
    ~AnswererGuard() { KavioAlert::setAnswerer({}); }
};

}  // namespace

TEST(KavioAlert, ScriptedAnswerSeesTheExactSpecAndIsHandedBackOnTheMainQueue)
{
    AnswererGuard guard;
    std::vector<KavioAlertSpec> shown;
    KavioAlert::setAnswerer([&](const KavioAlertSpec& spec) {
        shown.push_back(spec);
        return KavioAlertAnswer{KavioAlert::ThirdButtonReturn, true};
    });
    const KavioAlertSpec spec{"Do you want to save?", "Changes are lost.", {"Save", "Cancel", "Don't Save"}, "Do not ask"};
    const KavioAlertAnswer answer = KavioAlert::runModal(spec);
    EXPECT_EQ(answer.response, 1002);
    EXPECT_TRUE(answer.suppressed);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].buttons, (QStringList{"Save", "Cancel", "Don't Save"}));

    bool delivered = false;
    bool onMain = false;
    DispatchQueue worker("com.test.alert");
    worker.sync([&] {
        KavioAlert::showOnMainQueue({"From a worker", "", {"OK"}, ""}, [&](KavioAlertAnswer a) {
            onMain = DispatchQueue::isMainThread() && a.response == 1002;
            delivered = true;
        });
    });
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return delivered; }, 5.0));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(shown.back().messageText, "From a worker");
}

// The real dialog: a warning box with the texts, the buttons in order and the suppression box.
TEST(KavioAlert, RealDialogAnswersByButtonOrderAndReportsTheSuppressionBox)
{
    QString seenText, seenInformative, seenBox;
    QStringList seenButtons;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seenText = box->text();
        seenInformative = box->informativeText();
        seenIcon = box->icon();
        // What the button shows: its text less Qt's mnemonic marks ("&&" shows one "&"), and no
        // Alt-key shortcut taken from it.
        for (QAbstractButton* b : box->buttons()) {
            EXPECT_TRUE(b->shortcut().isEmpty()) << b->text().toStdString() << " has a mnemonic";
            seenButtons << QString(b->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        }
        ASSERT_NE(box->checkBox(), nullptr);
        seenBox = box->checkBox()->text();
        box->checkBox()->setChecked(true);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Keep selection") b->click();
    });
    const KavioAlertAnswer answer = KavioAlert::runModal(
        {"Please confirm selection", "Details.", {"Use NDI & SDI", "Keep selection"}, "Do not show this warning again."});
    EXPECT_EQ(answer.response, 1001);
    EXPECT_TRUE(answer.suppressed);
    EXPECT_EQ(seenText, "Please confirm selection");
    EXPECT_EQ(seenInformative, "Details.");
    EXPECT_EQ(seenIcon, QMessageBox::Warning);
    EXPECT_TRUE(seenButtons.contains("Use NDI & SDI") && seenButtons.contains("Keep selection"));
    EXPECT_EQ(seenBox, "Do not show this warning again.");
}

// Escape and the window's close button give the alert's cancel: its "Cancel" where it has one
// (the save question's Cancel, not its last button, Don't Save), else its last button.
TEST(KavioAlert, EscapeAndCloseGiveTheCancelButton)
{
    struct Case {
        QStringList buttons;
        long cancel;
    };
    const std::vector<Case> cases{{{"Save", "Cancel", "Don't Save"}, 1001},
                                  {{"Save a Copy…", "Dismiss"}, 1001},
                                  {{"Quit", "Cancel"}, 1001},
                                  {{"OK"}, 1000}};
    for (const Case& c : cases) {
        for (const bool byEscape : {true, false}) {
            QTimer::singleShot(50, [byEscape] {
                QWidget* box = QApplication::activeModalWidget();
                ASSERT_NE(box, nullptr);
                if (byEscape) {
                    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    QApplication::sendEvent(box, &escape);
                } else
                    box->close();
                // A box that stayed open is answered with its first button, so the case fails
                // instead of waiting for ever.
                QTimer::singleShot(5000, box, [box] { qobject_cast<QMessageBox*>(box)->defaultButton()->click(); });
            });
            const KavioAlertAnswer answer = KavioAlert::runModal({"Question", "", c.buttons, ""});
            EXPECT_EQ(answer.response, c.cancel) << c.buttons.join(',').toStdString() << (byEscape ? " Escape" : " close");
        }
    }
}

// An alert that waits for nothing: shown from a worker, it leaves every window taking input and
// the main queue running while it is up, and its button closes it.
TEST(KavioAlert, AnAlertThatDoesNotWaitHoldsNothingAndItsButtonClosesIt)
{
    DispatchQueue worker("com.test.alert");
    worker.sync([] { KavioAlert::showWithoutWaiting({"The sound is lost", "The audio device has gone away.", {"OK"}, ""}); });
    QMessageBox* box = nullptr;
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        return box != nullptr;
    }, 5.0));
    EXPECT_EQ(box->text(), "The sound is lost");
    EXPECT_EQ(box->informativeText(), "The audio device has gone away.");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    bool ran = false;
    DispatchQueue::main().async([&] { ran = true; });
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return ran; }, 5.0)) << "the main queue waited for the alert";

    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().first()->text(), "OK");
    QPointer<QMessageBox> open(box);
    box->buttons().first()->click();
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return open.isNull(); }, 5.0)) << "the alert stayed";
}
