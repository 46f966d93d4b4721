/*
 * Checks how the application's preferences become a record and how a record is put back onto the
 * controls. Records are either saved by one program and loaded into a second, or written by hand
 * with missing, outdated or unusable values. The checks then read the controls, the remembered
 * interfaces or a freshly saved record. Device lists differ between machines, so helpers add known
 * entries to the source pop-ups, and this has to happen before a selection is made or a record is
 * loaded.
 */
#include "ShellTestSupport.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Shell/KavioWindow.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Interfaces/KavioPopUpButtonInterface.h"
#include "Interfaces/KavioSliderInterface.h"
#include "Interfaces/KavioTextFieldInterface.h"

#include <QAction>
#include "Views/KavioPopUpButton.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

// The source pop-ups, which list the devices and interfaces there are; the tests give them two
// more. (The LTC channels follow the LTC device, which is none of the machine's here.)
std::vector<KavioPopUpButtonInterface*> sourcePopups(const AppDelegateOutlets& o)
{
    // Saving, filling and selecting go through this one list, so a source pop-up added here is
    // covered by the round trip as well.
    return {o.mtcSourcePopup, o.mmcSourcePopup, o.mscSourcePopup, o.midiSourcePopup, o.ltcSourcePopup,
            o.freeWheelTimePopup, o.dmxSourcePopup};
}

void fillPopups(const AppDelegateOutlets& o)
{
    // A pop-up that already has an item called Second is skipped, so a repeated call adds no
    // duplicates. The cast is needed because the title search is done on the concrete class.
    for (KavioPopUpButtonInterface* popup : sourcePopups(o))
        if (auto* list = dynamic_cast<KavioPopUpButton*>(popup); list && list->indexOfItemWithTitle("Second") < 0) {
            popup->addItem("First", 1);
            popup->addItem("Second", 2);
        }
}

// The trigger messages, as the operator learned them.
std::vector<std::pair<KavioTextFieldInterface*, QString>> triggerTexts(const AppDelegateOutlets& o)
{
    // No two fields get the same text, so a record that mixed up two of them would not restore
    // correctly.
    return {{o.midiStartField, "90 3C"},  {o.midiStopField, "90 3D"},    {o.midiPreviousField, "90 3E"},
            {o.midiNextField, "90 3F"},   {o.midiMainFaderField, "B0 07"}, {o.dmxStartStopField, "12"},
            {o.dmxPreviousField, "13"},   {o.dmxNextField, "14"},        {o.dmxMainFaderField, "15"}};
}

}  // namespace

// The first program moves its controls off their starting values and saves. The second loads that
// record and saves again, and both records must agree key by key.
TEST(AppDelegatePreferences, EveryControlOffItsDefaultRoundTrips)
{
    ShellTestEnvironment env;
    // Kept outside the block so that the record survives the first program.
    QVariantMap saved;
    {
        ShellTestProgram program(env);
        program.launch();
        const auto controller = program.ui->controller();
        const KavioVideoItemManagerOutlets& c = controller->outlets();
        const AppDelegateOutlets& o = program.app().outlets();
        // The controller's pop-ups start on its defaults.
        EXPECT_EQ(c.frameratePopup->selectedTag(), 3);
        EXPECT_EQ(c.defaultFadeDurationPopup->titleOfSelectedItem(), "1");
        EXPECT_EQ(c.defaultTransitionPopup->titleOfSelectedItem(), "Dissolve");
        EXPECT_EQ(c.defaultTransitionDurationPopup->titleOfSelectedItem(), "2");
        EXPECT_EQ(c.jumpBehaviourPopup->selectedTag(), 1);
        controller->masterClock()->setSmpteFormat(1);
        // The pop-up started on tag 3. Tag 1 matches the clock format set just before, and the
        // restored pop-up must read 25 fps.
        ASSERT_TRUE(c.frameratePopup->selectItemWithTag(1));
        ASSERT_TRUE(c.defaultFadeDurationPopup->selectItemWithTitle("0 (cut)"));
        ASSERT_TRUE(c.defaultTransitionPopup->selectItemWithTitle("Wipe Left"));
        ASSERT_TRUE(c.defaultTransitionDurationPopup->selectItemWithTitle("0.5"));
        // The entries must exist before Second can be selected.
        fillPopups(o);
        for (KavioPopUpButtonInterface* popup : sourcePopups(o))
            popup->selectItemWithTitle("Second");
        for (const auto& [field, text] : triggerTexts(o))
            field->setStringValue(text);
        o.dmxSubNetPopup->selectItemWithTitle("48");
        o.dmxUniversePopup->selectItemWithTitle("7");
        o.oscEnableButton->setState(1);
        // Custom is the choice that goes with an address and port typed by hand, which are filled
        // in next.
        o.oscFeedbackTargetPopup->selectItemWithTitle("Custom");
        o.oscFeedbackTargetIP->setStringValue("10.0.0.5");
        o.oscFeedbackTargetPort->setStringValue("9000");
        c.startTimeField->setStringValue("01:00:00:00");
        c.masterSlider->setDoubleValue(0.5);
        // A combination the coupling rules keep (loop excludes the pauses and the transition).
        for (KavioButtonInterface* button :
             {c.defaultToggleAudio, c.defaultToggleFadeIn, c.defaultToggleFadeOut, c.defaultToggleLoop})
            button->setState(1);
        for (KavioButtonInterface* button :
             {c.defaultToggleTransition, c.defaultTogglePauseAtBeginning, c.defaultTogglePauseAtEnd})
            button->setState(0);
        // These two buttons belong to the application's outlets, not to the controller's default
        // toggles above.
        program.app().outlets().loopButton->setState(1);
        program.app().outlets().globalTransitionButton->setState(1);
        // This value and the next are set through the controller rather than through a control,
        // and must reach the record all the same.
        controller->setDefaultNonMovieCueDuration(7.5);
        controller->setJumpBehaviour(0);
        program.ui->window().setGeometry(60, 70, 900, 600);
        saved = program.app().saveData();
    }
    ShellTestProgram program(env);
    program.launch();
    // The second program needs the same entries before the load, because a source that is not in
    // the list comes back marked as disconnected and the records would differ.
    fillPopups(program.app().outlets());
    program.app().loadWithData(saved);
    // Saving again reads the restored controls back, so a value that was loaded but did not reach
    // its control shows up as a difference.
    const QVariantMap again = program.app().saveData();
    // The record's 49 keys, the network link's among them.
    EXPECT_EQ(saved.size(), 49);
    EXPECT_EQ(saved.value("nmcManager").toMap().value("serversPopup"), "Disabled");
    // The key lists are compared first: a key missing from the second record is then reported as
    // such, and not just as an empty value.
    EXPECT_EQ(again.keys(), saved.keys());
    for (const QString& key : saved.keys())
        EXPECT_EQ(again.value(key), saved.value(key)) << key.toStdString();
    EXPECT_EQ(saved.value("startTime"), "01:00:00:00");
    // QVariant converts between number types when it compares, so the equality checks above could
    // pass with the wrong type. The stored types are therefore checked on their own.
    EXPECT_EQ(saved.value("masterSlider").typeId(), QMetaType::Float);
    EXPECT_EQ(saved.value("jumpBehaviour").typeId(), QMetaType::Int);
    EXPECT_EQ(saved.value("defaultToggleLoop"), true);
    EXPECT_EQ(saved.value("mtcSource"), "Second");
    EXPECT_EQ(saved.value("dmxUniversePopup"), "7");
    EXPECT_EQ(saved.value("oscEnableButton").typeId(), QMetaType::Bool);
    // Loading must also update the interface the application remembers, not just the pop-up's
    // title.
    EXPECT_EQ(program.app().lastInterfaces().midi, "Second");
    // These outlets belong to the second program, so the checks on them see restored controls.
    const KavioVideoItemManagerOutlets& c = program.ui->controller()->outlets();
    EXPECT_EQ(saved.value("smpteFormat"), 1);
    EXPECT_EQ(c.frameratePopup->titleOfSelectedItem(), "25 fps");
    EXPECT_EQ(saved.value("defaultFadeDurationPopup"), "0 (cut)");
    EXPECT_EQ(saved.value("defaultTransition"), "Wipe Left");
    EXPECT_EQ(saved.value("defaultTransitionDurationPopup"), "0.5");
    EXPECT_EQ(saved.value("jumpBehaviour"), 0);
    EXPECT_EQ(c.jumpBehaviourPopup->selectedTag(), 0);
    EXPECT_EQ(c.defaultToggleTransition->isEnabled(), false) << "the rules ran on the restored toggles";

    // A record with every default toggle on comes back as the rules allow it: the transition
    // wins over the loop, and the loop had already switched both pauses off.
    QVariantMap conflicting = saved;
    // Such a record could not come from the controls themselves, as their rules exclude the
    // combination. It is built by hand from the valid one.
    for (const char* key : {"defaultToggleAudio", "defaultToggleFadeIn", "defaultToggleFadeOut", "defaultToggleTransition",
                            "defaultTogglePauseAtBeginning", "defaultTogglePauseAtEnd", "defaultToggleLoop"})
        conflicting.insert(QString::fromLatin1(key), true);
    program.app().loadWithData(conflicting);
    const QVariantMap restored = program.app().saveData();
    // Traced through: the loop switches both pauses off, then the transition switches the loop
    // off. Audio, both fades and the transition remain on.
    for (const auto& [key, on] : std::vector<std::pair<const char*, bool>>{{"defaultToggleAudio", true},
                                                                          {"defaultToggleFadeIn", true},
                                                                          {"defaultToggleFadeOut", true},
                                                                          {"defaultToggleTransition", true},
                                                                          {"defaultTogglePauseAtBeginning", false},
                                                                          {"defaultTogglePauseAtEnd", false},
                                                                          {"defaultToggleLoop", false}})
        EXPECT_EQ(restored.value(QString::fromLatin1(key)), on) << key;
    // The rules also disable what they exclude, so the restored state must show in the controls
    // and not just in their values.
    EXPECT_FALSE(c.defaultToggleLoop->isEnabled());
    EXPECT_FALSE(c.defaultTogglePauseAtEnd->isEnabled());
}

TEST(AppDelegatePreferences, SourcesComeBackMarkedWhileMissingAndPlainOnceBack)
{
    const QString mark = " - DISCONNECTED";
    // Each case gives the title in the record and the title the pop-up must then show, for a list
    // holding Port A and Port B. The last two cases have a stored title that already carries the
    // mark.
    const struct {
        const char* name;
        QString stored;
        QString selected;
    } cases[] = {
        {"there", "Port B", "Port B"},
        {"gone", "Port X", "Port X" + mark},
        {"still gone", "Port X" + mark, "Port X" + mark},
        {"back", "Port A" + mark, "Port A"},
    };
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    const AppDelegateOutlets& o = program.app().outlets();
    // One program goes through the cases in order, so what the last one leaves behind is the
    // starting point for the check after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (KavioPopUpButtonInterface* popup : {o.mtcSourcePopup, o.ltcSourcePopup, o.dmxSourcePopup}) {
            auto* list = dynamic_cast<KavioPopUpButton*>(popup);
            ASSERT_TRUE(list);
            // The list is emptied because a case may have added a marked title, which would
            // otherwise count as a present item in the next one.
            list->removeAllItems();
            popup->addItem("Port A", 1);
            popup->addItem("Port B", 2);
        }
        program.app().loadWithData({{"mtcSource", c.stored}, {"ltcSource", c.stored}, {"dmxSourcePopup", c.stored}});
        for (KavioPopUpButtonInterface* popup : {o.mtcSourcePopup, o.ltcSourcePopup, o.dmxSourcePopup})
            EXPECT_EQ(popup->titleOfSelectedItem(), c.selected);
        // For Port X this looks for a title with the mark twice, and for Port A or B for a marked
        // twin beside the plain title. Neither may be in the list.
        EXPECT_EQ(dynamic_cast<KavioPopUpButton*>(o.mtcSourcePopup)->indexOfItemWithTitle(c.selected + mark), -1)
            << "one marker at most";
        // The source's own action then remembers a source that is there by its plain title.
        EXPECT_EQ(program.app().lastInterfaces().mtc, c.selected.contains(mark) ? c.stored : c.selected);
        // The DMX source is remembered exactly as stored, so in the last case it keeps the mark
        // although the pop-up shows the plain title.
        EXPECT_EQ(program.app().lastInterfaces().dmx, c.stored) << "no interface of the machine";
    }
    // A record without a source leaves the pop-up and the last interface as they are.
    program.app().loadWithData({{"jumpBehaviour", 1}});
    // Port A is left over from the last case. The record has no source key, so nothing may be
    // cleared.
    EXPECT_EQ(o.mtcSourcePopup->titleOfSelectedItem(), "Port A");
    EXPECT_EQ(program.app().lastInterfaces().mtc, "Port A");
}

TEST(AppDelegatePreferences, OlderTriggerKeysAndAFeedbackTargetNoLongerSeen)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    const AppDelegateOutlets& o = program.app().outlets();
    // The start field must accept its value under the key midiStartStopField as well.
    program.app().loadWithData({{"midiStartStopField", "90 40"}, {"midiStopField", "90 41"}});
    EXPECT_EQ(o.midiStartField->stringValue(), "90 40");
    EXPECT_EQ(o.midiStopField->stringValue(), "90 41");

    // Counted before the load, so that an item added for the unknown time would show.
    const int freeWheelTimes = o.freeWheelTimePopup->numberOfItems();
    program.app().loadWithData({{"oscFeedbackTargetPopup", "Laptop (192.168.1.20)"},
                                {"oscFeedbackTargetIP", "192.168.1.20"},
                                {"oscFeedbackTargetPort", "53001"},
                                {"freewheel", "No such time"},
                                {"dmxSubNetPopup", "99"}});
    // The stored target is not in the list, so the pop-up falls back to Custom, and the stored
    // address and port keep the feedback going to the same place.
    EXPECT_EQ(o.oscFeedbackTargetPopup->titleOfSelectedItem(), "Custom");
    EXPECT_EQ(o.oscFeedbackTargetIP->stringValue(), "192.168.1.20");
    EXPECT_EQ(o.oscFeedbackTargetPort->stringValue(), "53001");
    EXPECT_EQ(o.freeWheelTimePopup->numberOfItems(), freeWheelTimes) << "a stale title adds no item";
    // A subnet that the list does not offer ends at 0.
    EXPECT_EQ(o.dmxSubNetPopup->titleOfSelectedItem(), "0");

    // On comes first, so that the second round has something to switch off. Menu item, window flag
    // and saved record must agree both times.
    for (bool onTop : {true, false}) {
        program.app().loadWithData({{"alwaysOnTop", onTop}});
        EXPECT_EQ(o.alwaysOnTopMenuItem->isChecked(), onTop);
        EXPECT_EQ(program.ui->window().windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
        EXPECT_EQ(program.app().saveData().value("alwaysOnTop"), onTop);
    }
}

TEST(AppDelegatePreferences, WrongKindsAndStaleTitlesLeaveControlsAsTheyAre)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    const auto controller = program.ui->controller();
    const KavioVideoItemManagerOutlets& c = controller->outlets();
    // These controls are moved off their starting values first. Otherwise a load that reset them
    // to the defaults would look the same as one that left them alone.
    c.defaultTransitionPopup->selectItemWithTitle("Wipe Left");
    controller->setJumpBehaviour(0);
    program.app().outlets().loopButton->setState(1);
    const QRect frame = program.ui->window().geometry();

    // The entries are an unknown title, a number in place of a title, a word in place of a number,
    // a map in place of a switch, a frame that cannot be parsed and a text in place of a nested
    // record.
    program.app().loadWithData({{"defaultTransition", "No such transition"},
                                {"defaultFadeDurationPopup", 3},
                                {"jumpBehaviour", "fast"},
                                {"loopButton", QVariantMap()},
                                {"mainWindowFrame", "{{1, 2}, {broken"},
                                {"audioOutputData", "not a record"}});
    EXPECT_EQ(c.defaultTransitionPopup->titleOfSelectedItem(), "Wipe Left");
    // This pop-up was not touched before, so it must still show its starting title. The 3 may not
    // be taken as an index or a tag.
    EXPECT_EQ(c.defaultFadeDurationPopup->titleOfSelectedItem(), "1");
    EXPECT_EQ(controller->jumpBehaviour(), 0);
    // The controller's value and its pop-up are checked separately, since one could change without
    // the other.
    EXPECT_EQ(c.jumpBehaviourPopup->selectedTag(), 0);
    EXPECT_EQ(program.app().outlets().loopButton->state(), 1);
    EXPECT_EQ(program.ui->window().geometry(), frame);
    // An absent fader value is full level.
    EXPECT_DOUBLE_EQ(c.masterSlider->doubleValue(), 1.0);

    // The zero frame keeps the window where it is; absent default toggles are off.
    const std::vector<KavioButtonInterface*> toggles = {c.defaultToggleAudio, c.defaultToggleFadeIn,
                                                        c.defaultToggleFadeOut, c.defaultToggleTransition,
                                                        c.defaultTogglePauseAtBeginning, c.defaultTogglePauseAtEnd,
                                                        c.defaultToggleLoop};
    // Switched on one by one so that there is something for the load to switch off, whatever the
    // coupling rules make of the combination.
    for (KavioButtonInterface* toggle : toggles)
        toggle->setState(1);
    program.app().loadWithData({{"mainWindowFrame", "{{0, 0}, {0, 0}}"}});
    // The frame taken at the start still holds, so neither the broken frame nor the zero one has
    // moved or resized the window.
    EXPECT_EQ(program.ui->window().geometry(), frame);
    for (KavioButtonInterface* toggle : toggles)
        EXPECT_EQ(toggle->state(), 0) << toggle->title().toStdString();
}

TEST(AppDelegatePreferences, AWindowFrameOffEveryScreenComesBackOntoTheNearest)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    // The position is far to the right of and above any usual screen, while the size is an
    // ordinary one.
    program.app().loadWithData({{"mainWindowFrame", "{{20000, -9000}, {900, 500}}"}});
    const QRect frame = program.ui->window().geometry();
    // Bringing the window back may change its position but not its size.
    EXPECT_EQ(frame.size(), QSize(900, 500));
    bool onScreen = false;
    // Any overlap with the available area of one screen is enough, so the result does not depend
    // on how the machine's screens are arranged.
    for (const QScreen* screen : QGuiApplication::screens())
        onScreen = onScreen || screen->availableGeometry().intersects(frame);
    EXPECT_TRUE(onScreen) << frame.x() << "," << frame.y();
}
