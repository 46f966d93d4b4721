// The output set-up window on the program's controls: settings chosen in their pop-ups and typed
// into their fields, each one undoable step; the basic and advanced settings; the format and
// keyer pop-ups following the selected output.
#include "OutputsTestSupport.h"
#include "OutputManagerFakes.h"

#include "Outputs/KavioDeckLinkBrowser.h"
#include "Outputs/KavioDecklinkOutput.h"
#include "Outputs/KavioOutputSetupControls.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Outputs/KavioVideoOutputView.h"
#include "Outputs/KavioVideoOutputsView.h"
#include "Views/KavioButton.h"
#include "Views/KavioControllableTextField.h"
#include "Views/KavioPlaceholderView.h"
#include "Views/KavioPopUpButton.h"

#include "DispatchQueue.h"
#include "UndoManager.h"
#include "UserDefaults.h"
#include "VirtualDeckLink.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>

namespace {

constexpr double kTimeout = 30.0;

// Gives each test a started output manager with one display and one virtual card, its window on
// the screen. The tests mostly act through real clicks and key presses, then compare the pop-ups
// with the output objects behind them, since either could change without the other.
class OutputSetupControlsTest : public OutputsTest {
protected:
    void SetUpWithDevice() override
    {
        auto& defaults = UserDefaults::standardUserDefaults();
        // The standard defaults are shared by all tests here. A format remembered by an earlier
        // test would otherwise decide which one an output takes when it is bound.
        for (const char* key : {"lastUsedFormat_NDI", "lastUsedFormat_BMD"})
            defaults.removeObjectForKey(key);
        displays = std::make_shared<FakeDisplayList>();
        // The name and size come back in the destination title "Studio 27 (Main Display - 1920 x
        // 1080)", which the test of formats and keyers looks up literally.
        displays->list = {display("Studio 27", {0, 0, 1920, 1080}, true, {11, 0x10ac, 0xa0c4, 101})};
        cards = std::make_unique<KavioDeckLinkBrowser>(std::make_unique<decklink::VirtualDeckLinkBrowser>(1));
        outputs = std::make_unique<KavioVideoOutputManager>(*manager, nullptr, displays);
        // The fixture keeps ownership of the card list and lends the pointer, before the manager
        // is started.
        outputs->setDeckLinkBrowser(cards.get());
        startOutputManager(*outputs);
        ui().show();
        // The clicks, typed keys and isVisible checks need a window that is really shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&ui(), 30000));
    }
    void TearDown() override
    {
        outputs.reset();  // before the card list it was given
        cards.reset();
    }
    // As a first launch does, on a manager made with a card list.
    static void startOutputManager(KavioVideoOutputManager& made)
    {
        auto& defaults = UserDefaults::standardUserDefaults();
        for (const char* key : {"useHighBitDepthRendering", "disableDisplayMirroring", "disableMouseCursorHide",
                                "videoOutputSetup", "autoFullscreen"})
            defaults.removeObjectForKey(key);
        // The video manager is in place before initManager runs, the same order the high bit depth
        // test follows by hand.
        made.setVideoManager(std::make_shared<FakeVideoManager>());
        made.initManager();
    }

    KavioOutputSetupControls& ui() { return outputs->controls(); }
    UndoManager& undo() { return outputs->undoManager(); }
    // Outputs are numbered from 1, while the list starts at 0. Index 0 is not allowed: the
    // unsigned subtraction would wrap to a huge subscript.
    KavioVideoOutputManager::OutputPtr output(unsigned long index) { return outputs->outputObjects()[index - 1]; }

    // Opens the pop-up with a click and picks the item of that title from its menu, as the
    // operator does.
    void choose(KavioPopUpButton* popup, const QString& title)
    {
        const int index = popup->indexOfItemWithTitle(title);
        const std::vector<QString> all = titles(popup);
        // A failed ASSERT leaves only this helper; the calling test carries on with the failure
        // recorded.
        ASSERT_GE(index, 0) << title.toStdString() << " not in " << QStringList(all.begin(), all.end()).join(", ").toStdString();
        bool picked = false;
        // The click below returns only after the menu has closed, so the pick has to happen while
        // the click is still being handled. The timer is started first and looks every 10 ms until
        // the menu is visible.
        auto* poll = new QTimer(popup);
        QObject::connect(poll, &QTimer::timeout, popup, [&, poll, index] {
            QMenu* menu = popup->openMenu();
            if (!menu || !menu->isVisible())
                return;
            // Stopped before the key press, so that a further tick cannot pick a second time while
            // the menu handles the first.
            poll->stop();
            picked = true;
            // Uses the pop-up's item index on the menu's actions, so the menu must hold one action
            // per item in the same order.
            menu->setActiveAction(menu->actions().at(index));
            QTest::keyClick(menu, Qt::Key_Return);
        });
        poll->start(10);
        QTest::mouseClick(popup, Qt::LeftButton);
        // The connected lambda refers to locals of this function, so the timer must be gone before
        // the function returns, also when no menu was ever seen.
        delete poll;
        ASSERT_TRUE(picked);
    }
    // Types into the field and ends editing.
    static void type(KavioControllableTextField* field, const QString& text)
    {
        field->setFocus();
        // Typing replaces the selected text; without the selection, "2" would be added to the
        // digits already there.
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }
    void bind(unsigned long index, const QString& destination)
    {
        // The destination pop-up acts on the selected output, so the selection has to come first.
        outputs->selectScreenAtIndex(index);
        choose(ui().currentScreenPopup, destination);
    }
    void clickTile(unsigned long index)
    {
        KavioVideoOutputView* tile = outputs->outputViewWithObject(output(index));
        ASSERT_TRUE(tile);
        QTest::mouseClick(tile, Qt::LeftButton, {}, {60, 30});
        // The click's selection is waited for on the main queue, because the steps that follow a
        // call read controls that must already show this output.
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return outputs->selectedOutput() == index; }, kTimeout));
    }
    std::vector<QString> titles(KavioPopUpButton* popup)
    {
        std::vector<QString> list;
        for (int i = 0; i < popup->numberOfItems(); ++i)
            list.push_back(popup->itemAtIndex(i).title);
        return list;
    }

    // Declared so that the outputs are destroyed before the cards, the same order TearDown keeps.
    std::shared_ptr<FakeDisplayList> displays;
    std::unique_ptr<KavioDeckLinkBrowser> cards;
    std::unique_ptr<KavioVideoOutputManager> outputs;
};

TEST_F(OutputSetupControlsTest, EachSettingsPopUpIsOneUndoableStep)
{
    // The pop-ups are held as pointers to members, so one loop can apply the same steps to four
    // different controls. The value function reads the output objects or the manager, not the
    // pop-up, so a title that changes without its setting is caught.
    const struct {
        const char* name;
        KavioPopUpButton* KavioOutputSetupControls::*popup;
        const char* chosen;
        const char* actionName;
        std::function<long(KavioVideoOutputManager&)> value;
        long before, after;
    } cases[] = {
        {"orientation", &KavioOutputSetupControls::orientationPopup, "90\u00B0", "Change Screen Orientation",
         [](KavioVideoOutputManager& m) { return long(m.outputObjects()[0]->orientation()); }, 0, 90},
        {"warp", &KavioOutputSetupControls::warpTypePopup, "17 x 17", "Change Warp Type",
         [](KavioVideoOutputManager& m) { return m.outputObjects()[0]->warpMode(); }, 0, 2},
        {"screens", &KavioOutputSetupControls::screensPopup, "3", "Change Number of Screens",
         [](KavioVideoOutputManager& m) { return long(m.outputObjects().size()); }, 1, 3},
        {"resolution", &KavioOutputSetupControls::resolutionPopup, "1280 x 720", "Change Output Resolution",
         [](KavioVideoOutputManager& m) { return long(m.renderResolution().width()); }, 1920, 1280},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KavioPopUpButton* popup = ui().*c.popup;
        const QString old = popup->titleOfSelectedItem();
        choose(popup, QString::fromUtf8(c.chosen));
        EXPECT_EQ(c.value(*outputs), c.after);
        EXPECT_EQ(popup->titleOfSelectedItem(), QString::fromUtf8(c.chosen));
        EXPECT_EQ(undo().undoActionName(), c.actionName);
        // One undo has to bring back both the value and the title. For the screens case that means
        // from 3 outputs to 1, with the pop-up back on its old title.
        undo().undo();
        EXPECT_EQ(c.value(*outputs), c.before);
        EXPECT_EQ(popup->titleOfSelectedItem(), old) << "the title recorded before the change";
        undo().redo();
        EXPECT_EQ(c.value(*outputs), c.after);
        EXPECT_EQ(popup->titleOfSelectedItem(), QString::fromUtf8(c.chosen));
        // The redo left the new value in place. Undoing it again and emptying the stack gives the
        // next case the starting state its before value counts on: after the screens case, one
        // output and not three.
        undo().undo();
        undo().removeAllActions();
    }
}

TEST_F(OutputSetupControlsTest, UndoingAfterAnotherOutputWasShownRestoresThisOutputsValue)
{
    // One row of two columns makes two outputs, each with an orientation and warp of its own.
    type(ui().screenColsField, "2");
    // Output 2 gets the title in other, output 1 the one in chosen; shown is what output 1 has at
    // the start and must have again after the undo.
    const struct {
        const char* name;
        KavioPopUpButton* KavioOutputSetupControls::*popup;
        const char* other;
        const char* chosen;
        const char* shown;
        std::function<long(const KavioVideoOutputObject&)> value;
        long before;
    } cases[] = {
        {"orientation", &KavioOutputSetupControls::orientationPopup, "90\u00B0", "180\u00B0", "0\u00B0",
         [](const KavioVideoOutputObject& o) { return long(o.orientation()); }, 0},
        {"warp", &KavioOutputSetupControls::warpTypePopup, "17 x 17", "25 x 25", "Corners",
         [](const KavioVideoOutputObject& o) { return o.warpMode(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KavioPopUpButton* popup = ui().*c.popup;
        clickTile(2);
        choose(popup, QString::fromUtf8(c.other));
        const long otherValue = c.value(*output(2));
        clickTile(1);
        EXPECT_EQ(popup->titleOfSelectedItem(), QString::fromUtf8(c.shown));
        choose(popup, QString::fromUtf8(c.chosen));
        // The old title has to be the one of output 1. For the orientation, output 2 was set to
        // 90° and output 1 then went from 0° to 180°; an undo built on what the pop-up showed for
        // output 2 would give 90° instead of 0°.
        undo().undo();
        EXPECT_EQ(c.value(*output(1)), c.before);
        EXPECT_EQ(popup->titleOfSelectedItem(), QString::fromUtf8(c.shown));
        EXPECT_EQ(c.value(*output(2)), otherValue);
    }
}

TEST_F(OutputSetupControlsTest, TypedGridAndResolutionStayWithinTheFields)
{
    type(ui().screenColsField, "4");
    EXPECT_EQ(outputs->outputObjects().size(), 4u);
    // The grid title puts rows before columns, so one row of four columns reads "1 x 4"; a single
    // output reads just "1".
    EXPECT_EQ(ui().screensPopup->titleOfSelectedItem(), "1 x 4");
    EXPECT_EQ(undo().undoActionName(), "Change Number of Screens");
    undo().undo();
    EXPECT_EQ(outputs->outputObjects().size(), 1u);
    EXPECT_EQ(ui().screensPopup->titleOfSelectedItem(), "1");
    undo().redo();
    EXPECT_EQ(outputs->outputObjects().size(), 4u);

    // Past a field's maximum the typing is refused; the resolution is kept.
    type(ui().resolutionWidthField, "20000");
    EXPECT_EQ(outputs->renderResolution(), QSizeF(1920, 1080));
    type(ui().resolutionWidthField, "1280");
    type(ui().resolutionHeightField, "720");
    EXPECT_EQ(outputs->renderResolution(), QSizeF(1280, 720));
    EXPECT_EQ(undo().undoActionName(), "Change Output Resolution");
    // Width and height are separate steps. The typing went from 1920 x 1080 to 1280 x 1080 and
    // then to 1280 x 720, so one undo takes back the height alone.
    undo().undo();
    EXPECT_EQ(outputs->renderResolution(), QSizeF(1280, 1080));
}

TEST_F(OutputSetupControlsTest, BasicAndAdvancedSettingsShareThePlaceholder)
{
    // Both conditions are needed: the parent shows which view was put into the placeholder, and
    // isVisible is true only if the view and everything above it are shown. For the same reason a
    // single control of each view can stand for its view in the checks below.
    auto inPlaceholder = [&](QWidget* w) { return w->parentWidget() == ui().settingsPlaceholder && w->isVisible(); };
    EXPECT_TRUE(inPlaceholder(ui().basicSettingsView));
    EXPECT_FALSE(inPlaceholder(ui().advancedSettingsView));
    EXPECT_TRUE(ui().currentScreenPopup->isVisible());
    EXPECT_FALSE(ui().enableMatteColorButton->isVisible());
    EXPECT_EQ(ui().basicSettingsButton->state(), 1);

    QTest::mouseClick(ui().advancedSettingsButton, Qt::LeftButton);
    EXPECT_TRUE(inPlaceholder(ui().advancedSettingsView));
    EXPECT_FALSE(inPlaceholder(ui().basicSettingsView));
    EXPECT_TRUE(ui().enableMatteColorButton->isVisible());
    EXPECT_FALSE(ui().currentScreenPopup->isVisible());
    EXPECT_EQ(ui().advancedSettingsButton->state(), 1);
    EXPECT_EQ(ui().basicSettingsButton->state(), 0);
    // A setting of the advanced view still is one step.
    QTest::mouseClick(ui().enableMatteColorButton, Qt::LeftButton);
    EXPECT_TRUE(output(1)->colorMatteEnabled());
    EXPECT_EQ(undo().undoActionName(), "Toggle Enable Color Matte");
    // Clicking the shown view's switch keeps it shown.
    QTest::mouseClick(ui().advancedSettingsButton, Qt::LeftButton);
    EXPECT_TRUE(inPlaceholder(ui().advancedSettingsView));
    EXPECT_EQ(ui().advancedSettingsButton->state(), 1);

    QTest::mouseClick(ui().basicSettingsButton, Qt::LeftButton);
    EXPECT_TRUE(inPlaceholder(ui().basicSettingsView));
    EXPECT_FALSE(ui().advancedSettingsView->isVisible());
}

TEST_F(OutputSetupControlsTest, FormatAndKeyerPopUpsPerKindOfOutput)
{
    // Destination, then what the two pop-ups show for it.
    const struct {
        // An output with nothing to offer still has one item, "Unavailable", in each pop-up; that
        // is why formats is 1 and not 0 in those rows.
        const char* destination;
        bool offline;
        bool formatEnabled;
        int formats;
        const char* format;
        bool keyerEnabled;
        const char* keyer;
    } cases[] = {
        {"Studio 27 (Main Display - 1920 x 1080)", false, false, 1, "Unavailable", false, "Unavailable"},
        {"Frame-Sharing", false, false, 1, "Unavailable", false, "Unavailable"},
        {"NDI™", false, true, 16, "YUV - 30fps", false, "Unavailable"},
        {"Virtual DeckLink 1", false, true, 54 * 2, "1080i 60fps", true, "None"},
        {"Virtual DeckLink 1", true, false, 1, "Unavailable", false, "Unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.destination) + (c.offline ? " offline" : ""));
        bind(1, QString::fromUtf8(c.destination));
        // The online state is set directly on the output, so the refresh on the next line is what
        // fills the pop-ups for it. The last two rows differ in this state alone: the same card
        // loses its formats and keyer once offline.
        output(1)->setIsOnline(!c.offline);
        outputs->updateUIAfterScreenSelected();
        EXPECT_EQ(ui().outputFormatPopup->isEnabled(), c.formatEnabled);
        EXPECT_EQ(ui().outputFormatPopup->numberOfItems(), c.formats);
        EXPECT_EQ(ui().outputFormatPopup->titleOfSelectedItem(), QString::fromUtf8(c.format));
        EXPECT_EQ(ui().outputKeyerPopup->isEnabled(), c.keyerEnabled);
        EXPECT_EQ(ui().outputKeyerPopup->titleOfSelectedItem(), QString::fromUtf8(c.keyer));
        // "Unavailable" must be missing from an enabled pop-up, where it could otherwise be chosen
        // as a format.
        EXPECT_EQ(ui().outputFormatPopup->indexOfItemWithTitle("Unavailable") >= 0, !c.formatEnabled);
        // Put back so that the next row binds an output that is online.
        output(1)->setIsOnline(true);
    }
    // The last row was offline, and setting the output online again was not followed by a refresh,
    // so the keyer pop-up still holds that row's single item.
    EXPECT_EQ(titles(ui().outputKeyerPopup), (std::vector<QString>{"Unavailable"}));
}

TEST_F(OutputSetupControlsTest, ACardListsItsFormatsByWidthAndTakesOneOfTheRenderSize)
{
    // The card list hands out a general device; the cast reaches the virtual one, whose formats
    // can be set by the test.
    auto card = std::dynamic_pointer_cast<decklink::VirtualDeckLinkDevice>(cards->deviceWithName("Virtual DeckLink 1"));
    ASSERT_TRUE(card);
    // Given out of order on purpose: the 2160p format comes first and NTSC third, while the pop-up
    // is expected to run from the narrowest to the widest.
    card->setPlaybackVideoFormats({{decklink::fourCC("4k25"), decklink::kPixelFormat2vuy},
                                   {decklink::fourCC("Hp25"), decklink::kPixelFormat2vuy},
                                   {decklink::fourCC("ntsc"), decklink::kPixelFormat2vuy},
                                   {decklink::fourCC("Hp30"), decklink::kPixelFormatBGRA},
                                   {decklink::fourCC("hp50"), decklink::kPixelFormat2vuy}});
    // The taken format is normally one of the render size: 1280 x 720 gives "720p 50fps". Of the
    // two 1080p formats the 30fps one is expected, though 25fps is listed before it. A stored
    // "NTSC" wins at 1920 x 1080 without fitting it, and 2560 x 1440, which no listed format has,
    // ends on the first in the list.
    const struct {
        const char* resolution;
        const char* lastUsed;
        const char* taken;
    } cases[] = {
        {"1920 x 1080", "", "1080p 30fps"},
        {"1280 x 720", "", "720p 50fps"},
        {"3840 x 2160", "", "2160p 25fps"},
        {"1920 x 1080", "NTSC", "NTSC"},
        {"2560 x 1440", "", "NTSC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.resolution) + " / " + c.lastUsed);
        // Sets the render resolution by its title without going through the pop-up. It and the
        // stored format must be in place before the card is bound, because binding is when a
        // format is taken.
        outputs->undoChangeOutputResolutionTo(c.resolution);
        UserDefaults::standardUserDefaults().setString(c.lastUsed, "lastUsedFormat_BMD");
        // Moving to another destination first makes the next bind a real change, so each case
        // takes its format anew and does not keep the one from the case before.
        bind(1, "Frame-Sharing");
        bind(1, "Virtual DeckLink 1");
        EXPECT_EQ(titles(ui().outputFormatPopup), (std::vector<QString>{"NTSC", "720p 50fps", "1080p 25fps",
                                                                        "1080p 30fps", "2160p 25fps"}));
        EXPECT_EQ(output(1)->videoOutputFormatString(), c.taken);
        EXPECT_EQ(ui().outputFormatPopup->titleOfSelectedItem(), c.taken);
    }
}

TEST_F(OutputSetupControlsTest, FormatAndKeyerFollowTheSelectedOutput)
{
    type(ui().screenColsField, "2");
    ASSERT_EQ(outputs->outputObjects().size(), 2u);
    // Output 2 takes the card while output 1 is a screen: after an NDI first output the pop-up
    // offers no card.
    bind(2, "Virtual DeckLink 1");
    bind(1, "NDI™");
    choose(ui().outputFormatPopup, "YUV - 25fps");
    clickTile(2);
    // The pop-up offers a card no format of another size than the render's; one given otherwise
    // is marked.
    const int small = ui().outputFormatPopup->indexOfItemWithTitle("720p 50fps");
    EXPECT_FALSE(ui().outputFormatPopup->isItemChoosable(small));
    // The operator cannot pick this item, so choose() is no help here. Selecting it by index only
    // moves the pop-up; the explicit changeOutputFormat call is what gives the output the format.
    ui().outputFormatPopup->selectItemAtIndex(small);
    outputs->changeOutputFormat();
    EXPECT_EQ(output(2)->videoOutputFormatString(), "720p 50fps");
    EXPECT_FALSE(ui().formatErrorButton->isHidden()) << "1280 x 720 against the render resolution";
    EXPECT_EQ(ui().formatErrorButton->toolTip(), "Rendering Resolution Mismatch...");
    // Looks the tile up on every call, by the output's number from 1, so it reports the state at
    // that moment.
    auto tileInError = [&](unsigned long index) { return outputs->outputViewWithObject(output(index))->hasError(); };
    EXPECT_TRUE(tileInError(2));
    EXPECT_FALSE(tileInError(1));

    clickTile(1);
    EXPECT_EQ(ui().outputFormatPopup->numberOfItems(), 16);
    EXPECT_EQ(ui().outputFormatPopup->titleOfSelectedItem(), "YUV - 25fps");
    // The button belongs to whichever output is selected. Output 2 still has its mismatch, but
    // output 1 has none, so the mark must go with the selection and return when output 2 is
    // clicked.
    EXPECT_TRUE(ui().formatErrorButton->isHidden());
    EXPECT_FALSE(ui().outputKeyerPopup->isEnabled());

    clickTile(2);
    EXPECT_EQ(ui().outputFormatPopup->numberOfItems(), 54 * 2);
    EXPECT_EQ(ui().outputFormatPopup->titleOfSelectedItem(), "720p 50fps");
    EXPECT_FALSE(ui().formatErrorButton->isHidden());
    EXPECT_EQ(titles(ui().outputKeyerPopup), (std::vector<QString>{"None", "Internal", "External"}));

    // The keyer: chosen, undone and redone, the pop-up showing the title each time.
    choose(ui().outputKeyerPopup, "Internal");
    EXPECT_EQ(undo().undoActionName(), "Change Keyer");
    // The pop-up's title is checked at once after each keyer step, but the keyer itself is read
    // back through the main queue, so its value has to be waited for.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return output(2)->decklinkKeyer() == "Internal"; }, kTimeout));
    undo().undo();
    EXPECT_EQ(ui().outputKeyerPopup->titleOfSelectedItem(), "None");
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return output(2)->decklinkKeyer() == "None"; }, kTimeout));
    undo().redo();
    EXPECT_EQ(ui().outputKeyerPopup->titleOfSelectedItem(), "Internal");
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return output(2)->decklinkKeyer() == "Internal"; }, kTimeout));

    // A fitting format clears the mark; undone from the other output, the pop-up shows output 2 again.
    choose(ui().outputFormatPopup, "1080p 25fps");
    EXPECT_TRUE(ui().formatErrorButton->isHidden());
    EXPECT_FALSE(tileInError(2));
    // The output takes its size from the format, so 1080p gives a frame of 1920 x 1080.
    EXPECT_EQ(output(2)->frame(), QRectF(0, 0, 1920, 1080));
    clickTile(1);
    undo().undo();
    // The undo is called while output 1 is selected and has to select output 2 again, so that the
    // pop-up, the error button and the tile all show the output that was changed back.
    EXPECT_EQ(outputs->selectedOutput(), 2u);
    EXPECT_EQ(output(2)->videoOutputFormatString(), "720p 50fps");
    EXPECT_EQ(ui().outputFormatPopup->titleOfSelectedItem(), "720p 50fps");
    EXPECT_FALSE(ui().formatErrorButton->isHidden());
    EXPECT_TRUE(tileInError(2));
    undo().redo();
    EXPECT_EQ(ui().outputFormatPopup->titleOfSelectedItem(), "1080p 25fps");
    EXPECT_EQ(output(1)->videoOutputFormatString(), "YUV - 25fps") << "the other output keeps its format";
}

TEST_F(OutputSetupControlsTest, AnOutputWithoutAFormatTakesThePreferredOneAsAnEdit)
{
    bind(1, "NDI™");
    UserDefaults::standardUserDefaults().setString("YUV - 50fps", "lastUsedFormat_NDI");
    // Binding already gave the output a format, so it is cleared here, and the undo stack with it.
    // The one step found below can then come only from the refresh.
    output(1)->setVideoOutputFormatString({});
    undo().removeAllActions();
    outputs->updateUIAfterScreenSelected();
    EXPECT_EQ(output(1)->videoOutputFormatString(), "YUV - 50fps");
    EXPECT_EQ(output(1)->framerate().timeValue, 50000);
    EXPECT_EQ(ui().outputFormatPopup->titleOfSelectedItem(), "YUV - 50fps");
    EXPECT_EQ(undo().undoActionName(), "Change Output Format");
    // Undone, it has no format again and nothing new is taken while the step replays.
    undo().undo();
    EXPECT_TRUE(output(1)->videoOutputFormatString().isEmpty());
    // Undoing clears the format and updates the controls. If that counted as another output
    // without a format, "YUV - 50fps" would be taken again and there would be a new step to undo.
    EXPECT_FALSE(undo().canUndo());
    EXPECT_TRUE(undo().canRedo());
    // An unknown stored format is still what the pop-up shows.
    output(1)->setVideoOutputFormatString("YUV - 26fps");
    outputs->updateUIAfterScreenSelected();
    EXPECT_EQ(ui().outputFormatPopup->titleOfSelectedItem(), "YUV - 26fps");
    // The 16 NDI formats plus the unknown title, which is added so that the pop-up can show what
    // the output really has.
    EXPECT_EQ(ui().outputFormatPopup->numberOfItems(), 17);
    // The standard defaults outlive this test, so the key is removed again.
    UserDefaults::standardUserDefaults().removeObjectForKey("lastUsedFormat_NDI");
}

TEST_F(OutputSetupControlsTest, HighBitDepthHasNoKeyer)
{
    UserDefaults::standardUserDefaults().setBool(true, "useHighBitDepthRendering");
    // A second manager is made after the default is set, because the fixture's one was started
    // without it. It is started by hand: startOutputManager would first remove the very key this
    // test needs.
    KavioVideoOutputManager deep(*manager, nullptr, displays);
    deep.setDeckLinkBrowser(cards.get());
    deep.setVideoManager(std::make_shared<FakeVideoManager>());
    deep.initManager();
    // This manager's window is never shown, so the item is chosen directly and not by a click on
    // the pop-up.
    deep.controls().currentScreenPopup->chooseItemAtIndex(
        deep.controls().currentScreenPopup->indexOfItemWithTitle("Virtual DeckLink 1"));
    deep.updateUIAfterScreenSelected();
    // The format pop-up staying enabled shows that the card was bound, so the missing keyer is
    // down to the bit depth.
    EXPECT_TRUE(deep.controls().outputFormatPopup->isEnabled());
    EXPECT_FALSE(deep.controls().outputKeyerPopup->isEnabled());
    EXPECT_EQ(deep.controls().outputKeyerPopup->titleOfSelectedItem(), "Unavailable");
    UserDefaults::standardUserDefaults().removeObjectForKey("useHighBitDepthRendering");
}

// Linux has no per-program display mirroring: the switch is shown disabled and unticked (the
// stored YES turns nothing off), its reason beside it, and a click changes nothing.
TEST_F(OutputSetupControlsTest, TheDisplayMirroringSwitchIsDisabledWithItsReason)
{
    // The switch is part of the advanced view and counts as visible only once that view is in the
    // placeholder.
    QTest::mouseClick(ui().advancedSettingsButton, Qt::LeftButton);
    KavioButton* mirroring = ui().disableDisplayMirroringButton;
    ASSERT_TRUE(mirroring->isVisible());
    EXPECT_FALSE(mirroring->isEnabled());
    // SetUp removed this key, so true is the value a fresh start gives and not a leftover. The
    // stored value and the unticked switch differ here, and both are expected.
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey("disableDisplayMirroring"));
    EXPECT_EQ(mirroring->state(), 0);
    auto* reason = ui().findChild<QLabel*>(QStringLiteral("displayMirroringReason"));
    ASSERT_NE(reason, nullptr);
    EXPECT_TRUE(reason->isVisible());
    EXPECT_TRUE(reason->text().contains(QStringLiteral("whole session")));
    EXPECT_EQ(mirroring->toolTip(), reason->text());
    // Both values are noted before the click, so the comparison holds whatever they are.
    const int state = mirroring->state();
    const bool stored = UserDefaults::standardUserDefaults().boolForKey("disableDisplayMirroring");
    QTest::mouseClick(mirroring, Qt::LeftButton);
    EXPECT_EQ(mirroring->state(), state);
    EXPECT_EQ(UserDefaults::standardUserDefaults().boolForKey("disableDisplayMirroring"), stored);
}

TEST_F(OutputSetupControlsTest, ScreenshotsOfBasicAndAdvancedSettings)
{
    type(ui().screenColsField, "2");
    // With a card and a format on output 2, the format and keyer pop-ups have real contents in the
    // pictures.
    bind(2, "Virtual DeckLink 1");
    choose(ui().outputFormatPopup, "1080p 25fps");
    // A fixed size keeps the pictures alike from run to run, whatever size the window opened with.
    ui().resize(1100, 620);
    QDir().mkpath(KAVIO_SCREENSHOT_DIR);
    // The folder macro is joined to the file name as adjacent literals, so it has to be defined as
    // a string literal. Only the saving is checked, which also fails if the folder could not be
    // made; the pictures are not compared with anything.
    ASSERT_TRUE(ui().grab().save(QStringLiteral(KAVIO_SCREENSHOT_DIR "/output-setup-basic.png")));
    QTest::mouseClick(ui().advancedSettingsButton, Qt::LeftButton);
    ASSERT_TRUE(ui().grab().save(QStringLiteral(KAVIO_SCREENSHOT_DIR "/output-setup-advanced.png")));
}

}  // namespace
