// The program's windows hold the custom-drawn controls, none of the plain stand-ins.

#include "ShellTestSupport.h"
#include "ViewsTestSupport.h"

#include "Audio/KavioAudioOutputPanel.h"
#include "Inspector/KavioVideoItemPreferencesView.h"
#include "Shell/KavioWindow.h"
#include "Support/KavioPlainTextField.h"
#include "Views/KavioButton.h"
#include "Views/KavioColorWell.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioSlider.h"
#include "Views/KavioStylishButtonCell.h"
#include "Views/KavioTextField.h"
#include "Views/KavioTimecodeTextField.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>

namespace {

// Counts by dynamic_cast, so objects of classes derived from T count too. A zero therefore rules
// out subclasses as well, and a count of KavioButton includes its specialised kinds.
template <typename T>
int count(const QList<QWidget*>& widgets)
{
    int n = 0;
    for (QWidget* w : widgets)
        n += dynamic_cast<T*>(w) ? 1 : 0;
    return n;
}

// findChildren searches all levels below the window but leaves out the window itself, so it is
// added by hand.
QList<QWidget*> allWidgets(QWidget& window)
{
    QList<QWidget*> all = window.findChildren<QWidget*>();
    all << &window;
    return all;
}

}  // namespace

TEST(ControlSwap, WindowsHoldTheCustomControls)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    const QList<QWidget*> main = allWidgets(program.ui->window());
    const QList<QWidget*> preferences = allWidgets(program.ui->preferencesWindow());
    const QList<QWidget*> startup = allWidgets(program.ui->startupWindow());
    for (const QList<QWidget*>* widgets : {&main, &preferences, &startup}) {
        EXPECT_EQ(count<QComboBox>(*widgets), 0);
        EXPECT_EQ(count<QCheckBox>(*widgets), 0);
        EXPECT_EQ(count<QPushButton>(*widgets), 0) << "plain buttons and colour wells";
        EXPECT_EQ(count<QSlider>(*widgets), 0);
        EXPECT_EQ(count<KavioPlainTextField>(*widgets), 0);
    }
    // The inspector in the right panel holds controls of its own.
    EXPECT_EQ(count<KavioVideoItemPreferencesView>(main), 1);
    // The walk starts at the widget itself, so the inspector is left out along with everything
    // inside it. It ends at the first inspector found or at a widget without a parent.
    QList<QWidget*> outsideInspector;
    for (QWidget* w : main) {
        bool inInspector = false;
        for (QWidget* up = w; up && !inInspector; up = up->parentWidget())
            inInspector = qobject_cast<KavioVideoItemPreferencesView*>(up) != nullptr;
        if (!inInspector)
            outsideInspector << w;
    }
    EXPECT_EQ(count<KavioTimecodeTextField>(outsideInspector), 1) << "the time display";
    // The ten buttons named besides the transport (3 + 1 + 2 + 3 + 1) leave seven for the
    // transport. A button added to the main window outside the inspector changes this number.
    EXPECT_EQ(count<KavioButton>(outsideInspector), 17)
        << "the transport, the three goto buttons, the fade button, the position bar's two zoom buttons, "
           "the three panel buttons and the network master switch";
    EXPECT_EQ(count<KavioSlider>(outsideInspector), 1) << "the master fader";
    // Pop-ups and text fields have lower bounds only, so adding one doesn't break the test; the
    // exact counts around them do change with each new control.
    EXPECT_GE(count<KavioPopUpButton>(preferences), 17);
    EXPECT_GE(count<KavioTextField>(preferences), 4);
    EXPECT_EQ(count<KavioColorWell>(preferences), 3);
    EXPECT_EQ(count<KavioSlider>(preferences), 1) << "the audio panel's main volume";
    // A check box here is an ordinary KavioButton that holds a KavioStylishButtonCell, so the
    // widget's class can't tell it apart and its cell has to be examined.
    int checkBoxes = 0;
    for (QWidget* w : preferences)
        if (auto* button = dynamic_cast<KavioButton*>(w))
            checkBoxes += dynamic_cast<KavioStylishButtonCell*>(&button->cell()) ? 1 : 0;
    EXPECT_EQ(checkBoxes, 26) << "the playlist (nine default toggles among them) and general toggles, OSC input, the "
                                 "audio normalisation, the nine trigger Learn toggles, the HyperDeck and NDI switches";
    EXPECT_EQ(count<KavioButton>(startup), 7) << "three commands, three pages and the launch check box";

    // The window is shown only for the picture; the counts above need no visible window.
    program.ui->preferencesWindow().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&program.ui->preferencesWindow()));
    ViewsTest::saveScreenshot(program.ui->preferencesWindow(), QStringLiteral("preferences"));
}
