// The Source, Browser and Window sections over fake live directories: the source and window
// menus with their absent and mixed entries and layouts, source and DeckLink format edits with
// undo, the page settings and the page's interaction window, the cursor capture.

#include "FakeSourceDirectories.h"
#include "InspectorTestSupport.h"
#include "RecordingBrowserSource.h"

#include "Sources/KavioWindowSource.h"
#include "Views/KavioButton.h"

#include "UndoManager.h"

#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

using InspectorTest::Fixture;
using InspectorTest::FakeSourceDirectories;
using InspectorTest::InstalledDirectories;

namespace {

// The address goes in as the cue's name and is read back through mediaPath(). The uid has to
// differ between the cues of a test, since edits and their undo steps find a cue by it.
std::shared_ptr<KavioVideoItem> addPageCue(Fixture& f, const QString& uid, const QString& url)
{
    return f.addLive(KavioMediaTypeBrowser, uid, url);
}

TEST(KavioInspectorSources, ATypedAddressWithoutASchemeGetsHttp)
{
    const struct {
        const char* typed;
        const char* url;
    } cases[] = {
        {"example.org/show", "http://example.org/show"},
        {"", "http://"},
        {"https://example.org", "https://example.org"},
        {"file:///srv/page.html", "file:///srv/page.html"},
        {"see http://x", "see http://x"},
        {"localhost:8080/a b", "http://localhost:8080/a b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KavioVideoItemPreferencesController::browserURLForTypedText(QString::fromUtf8(c.typed)), QString::fromUtf8(c.url))
            << c.typed;
}

// The edit writes one address to both cues but must remember two old ones, so undo is checked per
// cue and redo has to bring the common address back.
TEST(KavioInspectorSources, AnAddressTypedForTwoPagesIsOneStepAndUndoGivesEachItsOwn)
{
    Fixture f;
    const auto one = addPageCue(f, QStringLiteral("page1"), QStringLiteral("http://one.example"));
    const auto two = addPageCue(f, QStringLiteral("page2"), QStringLiteral("http://two.example"));
    f.select({one, two});
    EXPECT_FALSE(f.sectionHidden(QStringLiteral("Browser")));
    // Two different addresses do not show as mixed; the field takes the first selected cue's.
    EXPECT_EQ(f.o().browserURLField->text(), QStringLiteral("http://one.example"));
    // Adding and selecting cues may have left steps behind; clearing them makes the count below
    // that of the edit alone.
    f.undo().removeAllActions();
    // Compared with a later reading and not with a fixed number, because the setup may already
    // have counted changes.
    const int unsaved = f.app->unsavedChanges;
    Fixture::type(f.o().browserURLField, QStringLiteral("127.0.0.1:9/stage"));
    EXPECT_EQ(one->mediaPath(), QStringLiteral("http://127.0.0.1:9/stage"));
    EXPECT_EQ(two->mediaPath(), QStringLiteral("http://127.0.0.1:9/stage"));
    EXPECT_EQ(f.o().browserURLField->text(), QStringLiteral("http://127.0.0.1:9/stage"));
    EXPECT_GT(f.app->unsavedChanges, unsaved);
    EXPECT_EQ(f.undo().undoCount(), 1);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Browser URL"));
    ASSERT_TRUE(f.undo().undo());
    EXPECT_EQ(one->mediaPath(), QStringLiteral("http://one.example"));
    EXPECT_EQ(two->mediaPath(), QStringLiteral("http://two.example"));
    ASSERT_TRUE(f.undo().redo());
    EXPECT_EQ(one->mediaPath(), QStringLiteral("http://127.0.0.1:9/stage"));

    // A step for a cue that is no web page changes nothing and records nothing.
    const auto still = f.add(f.still(QStringLiteral("still.png")));
    const QString path = still->mediaPath();
    // Called directly with a still's uid, as an undo step would call it. The kind of cue has to be
    // checked before anything is written or registered.
    f.panel->undoChangeBrowserURL(QStringLiteral("http://x"), still->uid());
    EXPECT_EQ(still->mediaPath(), path);
    EXPECT_EQ(f.undo().undoCount(), 0);
}

TEST(KavioInspectorSources, TheCursorOptionShowsTheCurrentCuesAndAClickSetsEveryWindowCue)
{
    Fixture f;
    const auto one = f.addLive(KavioMediaTypeWindow, QStringLiteral("w1"), QStringLiteral("Editor / Notes"));
    const auto two = f.addLive(KavioMediaTypeWindow, QStringLiteral("w2"), QStringLiteral("Player / Clip - 1"));
    // Each cue gets a source object of its own, so a flag set on one cannot show up on the other
    // by sharing.
    for (const auto& cue : {one, two})
        cue->setWindowSource(std::make_shared<KavioWindowSource>(QSizeF(1280, 720), 25, 0, false, nullptr));
    // Only the second cue starts with the cursor on. The two then differ, which is what the button
    // state and the undo below depend on.
    two->setWindowSourceShowCursor(true);
    KavioButton* cursor = f.o().windowSourceShouldShowCursor;
    f.select({two});
    EXPECT_FALSE(f.sectionHidden(QStringLiteral("Window")));
    EXPECT_EQ(cursor->state(), 1);
    f.select({one, two});
    // The first cue of the selection decides: its flag is off, so the button shows 0 although the
    // other cue's is on.
    EXPECT_EQ(cursor->state(), 0);
    f.undo().removeAllActions();
    QTest::mouseClick(cursor, Qt::LeftButton);
    // The click takes effect by way of the main queue, so the test runs that queue until the first
    // cue has changed, for 30 seconds at most.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return one->windowSourceShowCursor(); }, 30.0));
    EXPECT_TRUE(two->windowSourceShowCursor());
    EXPECT_EQ(f.undo().undoCount(), 1);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Window Source Show Cursor"));
    ASSERT_TRUE(f.undo().undo());
    EXPECT_FALSE(one->windowSourceShowCursor());
    // Undo puts back each cue's own value and not the opposite of the click: this cue had the
    // cursor on before and keeps it.
    EXPECT_TRUE(two->windowSourceShowCursor());
    ASSERT_TRUE(f.undo().redo());
    EXPECT_TRUE(one->windowSourceShowCursor());
}

// A DeckLink four-character code.
constexpr std::uint32_t code(const char (&c)[5])
{
    // The first character lands in the highest byte: "Hp25" gives 0x48703235. Going through
    // uint8_t first keeps a negative char from spreading its sign over the upper bits.
    return std::uint32_t(std::uint8_t(c[0])) << 24 | std::uint32_t(std::uint8_t(c[1])) << 16 |
           std::uint32_t(std::uint8_t(c[2])) << 8 | std::uint32_t(std::uint8_t(c[3]));
}

// A box's bottom within its section, y growing upwards.
int bottomOf(const QWidget* box)
{
    // Qt counts y downwards from the top, so the distance is turned round: a box 30 high at y 86
    // in a section 130 high has its bottom at 14. The box must have a parent.
    return box->parentWidget()->height() - box->y() - box->height();
}

// Lists the entries in menu order, disabled ones such as "(mixed)" included, so a test can check
// order and stray entries in one comparison.
QStringList titles(const KavioPopUpButton* popup)
{
    QStringList result;
    for (int i = 0; i < popup->numberOfItems(); ++i)
        result << popup->itemAtIndex(i).title;
    return result;
}

// Name and device uid have to travel together through the switch, the undo and the redo; a cue
// left with one device's name and another's uid would point at two devices.
TEST(KavioInspectorSources, TwoCaptureCuesOnDifferentDevicesShowMixedAndSwitchTogetherUndoneEachToItsOwn)
{
    InstalledDirectories dirs;
    // The second device is marked as not capturing by the final false and must therefore be
    // missing from the menu.
    dirs->deckLink = {InspectorTest::deckLinkInput(QStringLiteral("DeckLink Mini"), 0, 7),
                      InspectorTest::deckLinkInput(QStringLiteral("DeckLink Out"), 3, 0, false)};
    // The names are out of order on purpose, "DeckLink Mini" also appears as a system device, and
    // "Cam C" has no uid.
    dirs->capture = {{QStringLiteral("cam b"), QStringLiteral("usb-2")}, {QStringLiteral("Cam A"), QStringLiteral("usb-1")},
                     {QStringLiteral("DeckLink Mini"), QStringLiteral("v4l-dl")}, {QStringLiteral("Cam C"), QString()}};
    Fixture f;
    const auto one = f.addLive(KavioMediaTypeCamera, QStringLiteral("c1"), QStringLiteral("Cam A"));
    const auto two = f.addLive(KavioMediaTypeCamera, QStringLiteral("c2"), QStringLiteral("cam b"));
    one->setDeviceUID(QStringLiteral("usb-1"));
    two->setDeviceUID(QStringLiteral("usb-2"));
    KavioPopUpButton* popup = f.o().videoSourcePopup;

    f.select({one});
    EXPECT_FALSE(f.sectionHidden(QStringLiteral("Source")));
    // DeckLink inputs that capture and the system's devices, the DeckLink one listed once,
    // upper case before lower case.
    EXPECT_EQ(titles(popup), (QStringList{"Cam A", "Cam C", "DeckLink Mini", "cam b"}));
    EXPECT_EQ(popup->titleOfSelectedItem(), QStringLiteral("Cam A"));
    EXPECT_TRUE(popup->isEnabled());
    // The uid is "7", from the DeckLink list, and not "v4l-dl": where both lists hold a name, the
    // DeckLink entry wins.
    EXPECT_EQ(popup->itemAtIndex(2).representedObject, QVariant(QStringLiteral("7")));
    // A device without a uid gives an entry without a represented object, not one holding an empty
    // string.
    EXPECT_FALSE(popup->itemAtIndex(1).representedObject.isValid());
    // 130 is the height without an extra row. The NDI box or the DeckLink format box makes it 170
    // in the tests below.
    EXPECT_EQ(f.o().sourceView->height(), 130);
    EXPECT_EQ(bottomOf(f.o().durationBox), 14);
    EXPECT_TRUE(f.o().deckLinkFormatBox->isHidden());

    f.select({one, two});
    EXPECT_EQ(popup->titleOfSelectedItem(), QStringLiteral("(mixed)"));
    // "(mixed)" is put in front, which moves the devices down by one, and it is disabled so that
    // it cannot be chosen as a device.
    EXPECT_EQ(popup->indexOfSelectedItem(), 0);
    EXPECT_FALSE(popup->itemAtIndex(0).enabled);
    EXPECT_TRUE(popup->isEnabled());

    f.undo().removeAllActions();
    const int unsaved = f.app->unsavedChanges;
    // Looked up by title, because the "(mixed)" entry has shifted the indexes checked above.
    popup->chooseItemAtIndex(popup->indexOfItemWithTitle(QStringLiteral("DeckLink Mini")));
    for (const auto& cue : {one, two}) {
        EXPECT_EQ(cue->mediaPath(), QStringLiteral("DeckLink Mini"));
        EXPECT_EQ(cue->deviceUID(), QStringLiteral("7"));
    }
    EXPECT_GT(f.app->unsavedChanges, unsaved);
    EXPECT_EQ(f.undo().undoCount(), 1);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Video Sources"));
    EXPECT_EQ(popup->titleOfSelectedItem(), QStringLiteral("DeckLink Mini"));
    ASSERT_TRUE(f.undo().undo());
    EXPECT_EQ(one->mediaPath(), QStringLiteral("Cam A"));
    EXPECT_EQ(one->deviceUID(), QStringLiteral("usb-1"));
    EXPECT_EQ(two->mediaPath(), QStringLiteral("cam b"));
    EXPECT_EQ(two->deviceUID(), QStringLiteral("usb-2"));
    // The popup has to follow the undo without a new selection: the cues differ again, so the
    // mixed entry returns.
    EXPECT_EQ(popup->titleOfSelectedItem(), QStringLiteral("(mixed)"));
    ASSERT_TRUE(f.undo().redo());
    // The redo also decides the last part of the test: both cues are now on "DeckLink Mini", so
    // that is the name shown as disconnected there, not "Cam A".
    EXPECT_EQ(two->deviceUID(), QStringLiteral("7"));

    // No device at all: the popup is disabled, only the cue's own absent entry is in it.
    dirs->deckLink.clear();
    dirs->capture.clear();
    // The directories were emptied behind the panel's back; selecting again makes it build the
    // menu anew.
    f.select({one});
    EXPECT_FALSE(popup->isEnabled());
    EXPECT_EQ(titles(popup), QStringList{"DeckLink Mini - DISCONNECTED"});
    EXPECT_EQ(f.o().sourceView->height(), 130);
}

// The first pick leaves the cue on its absent server, the second moves it to a present one, and a
// single undo takes back the second alone.
TEST(KavioInspectorSources, AnAbsentFrameSharingServerIsShownDisconnectedAndChoosingItKeepsTheName)
{
    InstalledDirectories dirs;
    // Entries read as application, " - ", name. An empty name still leaves the separator, hence
    // "Arena - ".
    dirs->syphon = {FakeSourceDirectories::server(QStringLiteral("Kavio"), QStringLiteral("Kavio Frame-Sharing #1")),
                    FakeSourceDirectories::server(QStringLiteral("resolume"), QStringLiteral("Main - Out")),
                    FakeSourceDirectories::server(QStringLiteral("Arena"), QStringLiteral("")),
                    FakeSourceDirectories::server(QStringLiteral("kavio"), QStringLiteral("Kavio Frame-Sharing #2"))};
    Fixture f;
    // The name itself contains " - " twice, so cutting at the first or last dash instead of
    // removing the exact mark would damage it.
    const QString gone = QStringLiteral("Titler - Lower / Third - 2");
    const auto cue = f.addLive(KavioMediaTypeSyphon, QStringLiteral("s1"), gone);
    cue->setIsMissing(true);
    KavioPopUpButton* popup = f.o().videoSourcePopup;
    f.select({cue});
    // Other copies' outputs show like any server (this process's own never reach the list);
    // names are text, sorted without regard to case.
    EXPECT_EQ(titles(popup), (QStringList{"Arena - ", "Kavio - Kavio Frame-Sharing #1", "kavio - Kavio Frame-Sharing #2",
                                          "resolume - Main - Out", gone + " - DISCONNECTED"}));
    EXPECT_EQ(popup->titleOfSelectedItem(), gone + " - DISCONNECTED");
    EXPECT_EQ(f.o().sourceView->height(), 130);
    EXPECT_EQ(bottomOf(f.o().durationBox), 14);

    f.undo().removeAllActions();
    // Choosing the entry that is already selected still runs the edit and records a step. The mark
    // must be taken off the title before it is stored, or it would become part of the cue's name.
    popup->chooseItemAtIndex(popup->indexOfSelectedItem());
    EXPECT_EQ(cue->mediaPath(), gone);
    // The same name still has no server behind it, so the pick must not clear the flag.
    EXPECT_TRUE(cue->isMissing());
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Video Sources"));
    EXPECT_EQ(popup->titleOfSelectedItem(), gone + " - DISCONNECTED");

    // A present server is selected as it is.
    popup->chooseItemAtIndex(popup->indexOfItemWithTitle(QStringLiteral("resolume - Main - Out")));
    EXPECT_EQ(cue->mediaPath(), QStringLiteral("resolume - Main - Out"));
    // Once the cue names a present server, its disconnected entry has no reason to stay and goes.
    EXPECT_EQ(titles(popup), (QStringList{"Arena - ", "Kavio - Kavio Frame-Sharing #1", "kavio - Kavio Frame-Sharing #2",
                                          "resolume - Main - Out"}));
    ASSERT_TRUE(f.undo().undo());
    EXPECT_EQ(cue->mediaPath(), gone);
}

TEST(KavioInspectorSources, NDIListsOtherSourcesOnlyAndMixedKindsDisableThePopup)
{
    InstalledDirectories dirs;
    // Five sources go in and three come out. The application's name inside a source name is not
    // enough to drop it, as the CAMHOST entry stays.
    dirs->ndi = {FakeSourceDirectories::ndiSource(QStringLiteral("STAGE-1 (Kavio NDI #1)")),
                 FakeSourceDirectories::ndiSource(QStringLiteral("Kavio")),
                 FakeSourceDirectories::ndiSource(QStringLiteral("CAMHOST (Kavio NDI #2)")),
                 FakeSourceDirectories::ndiSource(QStringLiteral("b-cam (ptz)")),
                 FakeSourceDirectories::ndiSource(QStringLiteral("A-CAM (PTZ)"))};
    Fixture f;
    const auto ndi = f.addLive(KavioMediaTypeNDI, QStringLiteral("n1"), QStringLiteral("A-CAM (PTZ)"));
    const auto syphon = f.addLive(KavioMediaTypeSyphon, QStringLiteral("s1"), QStringLiteral("App - Out"));
    KavioPopUpButton* popup = f.o().videoSourcePopup;
    f.select({ndi});
    // Case is ignored here: "b-cam" comes before "CAMHOST", whereas the capture devices above put
    // upper case first.
    EXPECT_EQ(titles(popup), (QStringList{"A-CAM (PTZ)", "b-cam (ptz)", "CAMHOST (Kavio NDI #2)"}));
    EXPECT_EQ(popup->titleOfSelectedItem(), QStringLiteral("A-CAM (PTZ)"));
    EXPECT_FALSE(f.o().ndiInfoBox->isHidden());
    // The info box adds 40 to the 130. It sits below the duration box, whose bottom therefore
    // rises from 14 to 54.
    EXPECT_EQ(f.o().sourceView->height(), 170);
    EXPECT_EQ(bottomOf(f.o().durationBox), 54);

    f.select({ndi, syphon});
    EXPECT_FALSE(popup->isEnabled());
    // No single list fits two kinds of source, so nothing is selected. The three NDI entries of
    // the selection before simply stay in the disabled popup.
    EXPECT_EQ(popup->indexOfSelectedItem(), -1);
    EXPECT_EQ(popup->numberOfItems(), 3);

    // Back to one cue: enabled again, no "(mixed)" left over.
    f.select({syphon, ndi});
    f.select({syphon});
    EXPECT_TRUE(popup->isEnabled());
    // The fake directory has no servers, so the cue's own absent entry is all there is to list.
    EXPECT_EQ(titles(popup), QStringList{"App - Out - DISCONNECTED"});
}

// Covers the two ways a format reaches a cue: taken over silently on selection, and chosen by the
// user as an edit that is also sent to the device.
TEST(KavioInspectorSources, DeckLinkFormatsAreAdoptedUnrecordedMixedAndChangedWithUndo)
{
    InstalledDirectories dirs;
    // The two formats share their second code and differ in the first, which is enough to tell
    // them apart.
    const auto hd = deckLinkFormat(code("Hp25"), code("2vuy"));
    const auto uhd = deckLinkFormat(code("4k25"), code("2vuy"));
    dirs->formats = {{QStringLiteral("1080p25"), hd}, {QStringLiteral("4K2160p25"), uhd}};
    dirs->deckLink = {InspectorTest::deckLinkInput(QStringLiteral("DeckLink Duo (1)"), 11, 0),
                      InspectorTest::deckLinkInput(QStringLiteral("DeckLink Duo (2)"), 12, 0)};
    Fixture f;
    const auto one = f.addLive(KavioMediaTypeCamera, QStringLiteral("d1"), QStringLiteral("DeckLink Duo (1)"));
    const auto two = f.addLive(KavioMediaTypeCamera, QStringLiteral("d2"), QStringLiteral("DeckLink Duo (2)"));
    for (const auto& cue : {one, two})
        cue->setIsDeckLinkDevice(true);
    one->setDeviceUID(QStringLiteral("11"));
    two->setDeviceUID(QStringLiteral("12"));
    // The second cue has a format stored and the first has none; the first is the one that adopts.
    two->setDecklinkFormatString(QStringLiteral("4K2160p25"));
    KavioPopUpButton* formats = f.o().deckLinkFormatPopup;

    // Cleared and read before the selection, because the selection itself is what must leave no
    // step and no unsaved change.
    f.undo().removeAllActions();
    const int unsaved = f.app->unsavedChanges;
    f.select({one});
    // The cue had no format, so it takes "1080p25", the first title in the list.
    EXPECT_EQ(one->decklinkFormatString(), QStringLiteral("1080p25"));
    EXPECT_EQ(f.undo().undoCount(), 0);
    EXPECT_EQ(f.app->unsavedChanges, unsaved);
    EXPECT_FALSE(f.o().deckLinkFormatBox->isHidden());
    EXPECT_FALSE(formats->isHidden());
    EXPECT_EQ(f.o().sourceView->height(), 170);
    // The format row lies above the duration box, whose bottom stays at 14; with the NDI row,
    // which lies below it, that box moved instead.
    EXPECT_EQ(bottomOf(f.o().deckLinkFormatBox), 87);
    EXPECT_EQ(bottomOf(f.o().durationBox), 14);
    EXPECT_EQ(formats->titleOfSelectedItem(), QStringLiteral("1080p25"));

    f.select({one, two});
    EXPECT_EQ(titles(formats), (QStringList{"(mixed)", "1080p25", "4K2160p25"}));
    EXPECT_EQ(formats->indexOfSelectedItem(), 0);
    // Index 2 is "4K2160p25", as "(mixed)" holds index 0.
    formats->chooseItemAtIndex(2);
    EXPECT_EQ(one->decklinkFormatString(), QStringLiteral("4K2160p25"));
    EXPECT_EQ(two->decklinkFormatString(), QStringLiteral("4K2160p25"));
    // The second cue already had this format, yet its device is sent it too: one call for each
    // cue. ASSERT is used because the entries are indexed next.
    ASSERT_EQ(dirs->applied.size(), 2);
    EXPECT_EQ(dirs->applied[0].format, uhd);
    EXPECT_EQ(dirs->applied[0].name, QStringLiteral("DeckLink Duo (1)"));
    EXPECT_EQ(dirs->applied[0].uid, QStringLiteral("11"));
    EXPECT_EQ(dirs->applied[1].uid, QStringLiteral("12"));
    EXPECT_EQ(f.undo().undoCount(), 1);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Decklink Formats"));
    ASSERT_TRUE(f.undo().undo());
    EXPECT_EQ(one->decklinkFormatString(), QStringLiteral("1080p25"));
    EXPECT_EQ(two->decklinkFormatString(), QStringLiteral("4K2160p25"));
    // Each device gets its cue's own format back (the group undoes in reverse order).
    ASSERT_EQ(dirs->applied.size(), 4);
    EXPECT_EQ(dirs->applied[2].uid, QStringLiteral("12"));
    EXPECT_EQ(dirs->applied[2].format, uhd);
    EXPECT_EQ(dirs->applied[3].uid, QStringLiteral("11"));
    EXPECT_EQ(dirs->applied[3].format, hd);
    ASSERT_TRUE(f.undo().redo());
    EXPECT_EQ(one->decklinkFormatString(), QStringLiteral("4K2160p25"));

    // A title the popup does not hold changes nothing and records nothing.
    f.undo().removeAllActions();
    f.panel->undoChangeFormat(QStringLiteral("PAL"), one->uid());
    EXPECT_EQ(one->decklinkFormatString(), QStringLiteral("4K2160p25"));
    EXPECT_EQ(f.undo().undoCount(), 0);

    // The device's own switch shows in the popup; nothing else changes.
    f.select({one});
    EXPECT_EQ(formats->titleOfSelectedItem(), QStringLiteral("4K2160p25"));
    // The format is built again from the codes of hd, standing for a report from the device, and
    // is found in the list by them. The popup moves while the cue's stored title stays.
    f.panel->deckLinkFormatChangedOnDevice(deckLinkFormat(code("Hp25"), code("2vuy")));
    EXPECT_EQ(formats->titleOfSelectedItem(), QStringLiteral("1080p25"));
    EXPECT_EQ(one->decklinkFormatString(), QStringLiteral("4K2160p25"));
    // No entry has this code, so the popup keeps its last title and does not go blank.
    f.panel->deckLinkFormatChangedOnDevice(deckLinkFormat(code("pal "), code("2vuy")));
    EXPECT_EQ(formats->titleOfSelectedItem(), QStringLiteral("1080p25"));
}

// A page source whose window is a widget's, parked as the page's is.
struct FakePageSource : RecordingBrowserSource {
    // Owned by the source and destroyed with it. A widget has no window handle until its native
    // window exists, so webWindow() is null until the page has been shown.
    QWidget page;
    QWindow* webWindow() const override { return page.windowHandle(); }
};

// Returned as the fake's own type, so that tests can set its fields and read its records. The cue
// is given the same object, so both sides see one state.
std::shared_ptr<FakePageSource> withPageSource(const std::shared_ptr<KavioVideoItem>& cue)
{
    auto source = std::make_shared<FakePageSource>();
    cue->setBrowserSource(source);
    return source;
}

// Three settings go through the same round: choose, check both pages, undo to each page's own
// value. The pages start out different, because equal ones could not show whether undo keeps them
// apart.
TEST(KavioInspectorSources, PageSettingsApplyToEveryPageAndUndoEach)
{
    Fixture f;
    const auto one = addPageCue(f, QStringLiteral("p1"), QStringLiteral("http://one.example"));
    const auto two = addPageCue(f, QStringLiteral("p2"), QStringLiteral("http://two.example"));
    const auto first = withPageSource(one);
    const auto second = withPageSource(two);
    // Set on the sources before the selection, so the panel reads these values when it fills its
    // fields.
    first->css = QStringLiteral("body { color: red }");
    second->unload = true;
    second->tag = 20;
    f.select({one, two});
    // The current cue's values, not mixed.
    EXPECT_EQ(f.o().browserCustomCSSField->text(), QStringLiteral("body { color: red }"));
    EXPECT_EQ(f.o().browserShouldUnloadOnPauseButton->state(), 0);
    // Interaction needs one page, so the button is hidden for two.
    EXPECT_TRUE(f.o().browserInteractButton->isHidden());
    f.undo().removeAllActions();

    // The style sheet: both pages load again, also for the same text typed again.
    Fixture::type(f.o().browserCustomCSSField, QStringLiteral("h1 { display: none }"));
    EXPECT_EQ(first->css, QStringLiteral("h1 { display: none }"));
    EXPECT_EQ(second->css, QStringLiteral("h1 { display: none }"));
    EXPECT_EQ(first->calls.count("load"), 1);
    EXPECT_EQ(second->calls.count("load"), 1);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Browser Custom CSS"));
    // Return without a change of text. It has to act as an edit all the same, since it is the way
    // to load the pages again, and so it adds a second step.
    f.o().browserCustomCSSField->setFocus();
    QTest::keyClick(f.o().browserCustomCSSField, Qt::Key_Return);
    EXPECT_EQ(first->calls.count("load"), 2);
    EXPECT_EQ(second->calls.count("load"), 2);
    EXPECT_EQ(f.undo().undoCount(), 2);
    // The first undo goes back to the same sheet typed before; it takes the second to reach each
    // page's own: the red body and an empty one.
    ASSERT_TRUE(f.undo().undo());
    ASSERT_TRUE(f.undo().undo());
    EXPECT_EQ(first->css, QStringLiteral("body { color: red }"));
    EXPECT_EQ(second->css, QString());
    ASSERT_TRUE(f.undo().redo());
    EXPECT_EQ(second->css, QStringLiteral("h1 { display: none }"));

    // Unload on pause, from the button's own state.
    f.undo().removeAllActions();
    // The button stood at 0, the first page's value, so the click means on for both.
    QTest::mouseClick(f.o().browserShouldUnloadOnPauseButton, Qt::LeftButton);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return first->unload; }, 30.0));
    EXPECT_TRUE(second->unload);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Browser Should Unload"));
    ASSERT_TRUE(f.undo().undo());
    EXPECT_FALSE(first->unload);
    // This page was already set to unload before the click, so undo leaves it on while the first
    // goes back to off.
    EXPECT_TRUE(second->unload);

    // The capture size: the tag as the entry carries it, and each page resized at once.
    f.undo().removeAllActions();
    // Set before the choice: this is the output size the pages are expected to be given along with
    // tag 10.
    f.sizedOutputs->size = QSizeF(1920, 1080);
    KavioPopUpButton* sizes = f.o().browserRenderSizeTagPopup;
    // Entries are found by tag and not by position, as the tag is the value the page keeps.
    sizes->chooseItemAtIndex(sizes->indexOfItemWithTag(10));
    EXPECT_EQ(first->tag, 10);
    EXPECT_EQ(second->tag, 10);
    // last() needs a list that is not empty, so a page that was never resized has to stop the test
    // here.
    ASSERT_FALSE(second->renderSizes.isEmpty());
    EXPECT_EQ(second->renderSizes.last(), QSizeF(1920, 1080));
    EXPECT_EQ(f.undo().undoCount(), 1);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Browser Render Size"));
    ASSERT_TRUE(f.undo().undo());
    EXPECT_EQ(first->tag, 0);
    EXPECT_EQ(second->tag, 20);
}

// The click runs a nested event loop and returns when the interaction ends. What happens inside is
// therefore recorded by a timer and checked afterwards.
TEST(KavioInspectorSources, TheInteractionWindowIsModalAndClosingLeavesItOpenBorderlessAndParked)
{
    Fixture f;
    const auto cue = addPageCue(f, QStringLiteral("p1"), QStringLiteral("http://one.example"));
    const auto source = withPageSource(cue);
    // Frameless, without focus and far off the screen: the state a parked page window is in before
    // the interaction.
    source->page.setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    source->page.setGeometry(-2000, -2000, 320, 180);
    // Showing the widget creates its native window; without it webWindow() below would be null.
    source->page.show();
    ASSERT_NE(source->webWindow(), nullptr);
    QWindow& window = *source->webWindow();
    f.select({cue});
    EXPECT_FALSE(f.o().browserInteractButton->isHidden());

    // A snapshot taken while the window is open. The starting values are the opposite of what is
    // expected, so a timer that never ran shows up as a failure.
    struct {
        bool visible = false;
        QString title;
        Qt::WindowModality modality = Qt::NonModal;
        Qt::WindowFlags flags;
        QRect geometry;
        bool blocksOthers = false;
        bool closed = true;
    } open;
    bool returned = false, rescued = false;
    // Queued before the click, because nothing after the click runs until the window is closed.
    // Being bound to the window, the call is dropped if the window goes first.
    QTimer::singleShot(0, &window, [&] {
        open.visible = window.isVisible() && source->page.isVisible();
        open.title = window.title();
        open.modality = window.modality();
        open.flags = window.flags();
        open.geometry = window.geometry();
        open.blocksOthers = QGuiApplication::modalWindow() == &window;
        // close() answers false, as the panel refuses to let the window go, but the request still
        // ends the interaction.
        open.closed = window.close();
    });
    // Should the close not end the interaction, the test ends it rather than hang.
    QTimer::singleShot(30000, &window, [&] {
        if (!returned) {
            rescued = true;
            f.panel->windowShouldClose(&window);
        }
    });
    QTest::mouseClick(f.o().browserInteractButton, Qt::LeftButton);
    // Tells the rescue timer above that the click has come back and there is nothing left to end.
    returned = true;
    ASSERT_FALSE(rescued);

    EXPECT_TRUE(open.visible);
    EXPECT_EQ(open.title, QStringLiteral("Kavio's Browser Cue"));
    EXPECT_EQ(open.modality, Qt::ApplicationModal);
    EXPECT_TRUE(open.blocksOthers);
    EXPECT_TRUE(open.flags & Qt::WindowTitleHint);
    EXPECT_TRUE(open.flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(open.flags & Qt::WindowDoesNotAcceptFocus);
    EXPECT_FALSE(open.flags & Qt::FramelessWindowHint);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // On a screen of 1920 by 1080 this is 1820 by 880, centred.
    EXPECT_EQ(open.geometry.size(), QSize(screen.width() - 100, screen.height() - 200));
    EXPECT_EQ(open.geometry.center(), screen.center());
    EXPECT_FALSE(open.closed);

    // Still open, borderless again and parked out of sight, no longer modal.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(source->page.isVisible());
    EXPECT_TRUE(window.flags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.modality(), Qt::NonModal);
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
    // Parked once, and already frameless at that moment: the flags have to be put back before the
    // window is moved away.
    ASSERT_EQ(source->flagsWhenParked.size(), 1);
    EXPECT_TRUE(source->flagsWhenParked.first() & Qt::FramelessWindowHint);
    // A later close is the program's own (the window goes with its source).
    EXPECT_TRUE(window.close());
}

// Unlike the source popup, this menu is not sorted; the entries stand as the window manager gave
// them, with the cue's absent window after them.
TEST(KavioInspectorSources, TheWindowMenuKeepsTheManagersOrderAndSwitchesEveryWindowCue)
{
    InstalledDirectories dirs;
    // The third window has neither an owner nor a title, and still gets its entry.
    dirs->windows = {{QStringLiteral("Titler / Lower - Third"), 31u}, {QStringLiteral("Browser / Show / Page"), 32u},
                     {QStringLiteral(" / "), 33u}};
    Fixture f;
    const auto one = f.addLive(KavioMediaTypeWindow, QStringLiteral("w1"), QStringLiteral("Browser / Show / Page"));
    const auto two = f.addLive(KavioMediaTypeWindow, QStringLiteral("w2"), QStringLiteral("Editor / Notes"));
    KavioPopUpButton* popup = f.o().windowSourcePopup;
    f.select({two});
    EXPECT_EQ(titles(popup), (QStringList{"Titler / Lower - Third", "Browser / Show / Page", " / ", "Editor / Notes - DISCONNECTED"}));
    // The name has its own slash, so the mark is added to the whole text and not to one of its
    // parts.
    EXPECT_EQ(popup->titleOfSelectedItem(), QStringLiteral("Editor / Notes - DISCONNECTED"));

    f.select({one, two});
    EXPECT_EQ(popup->titleOfSelectedItem(), QStringLiteral("(mixed)"));
    EXPECT_FALSE(popup->itemAtIndex(0).enabled);
    f.undo().removeAllActions();
    popup->chooseItemAtIndex(popup->indexOfItemWithTitle(QStringLiteral("Titler / Lower - Third")));
    EXPECT_EQ(one->mediaPath(), QStringLiteral("Titler / Lower - Third"));
    EXPECT_EQ(two->mediaPath(), QStringLiteral("Titler / Lower - Third"));
    EXPECT_EQ(f.undo().undoCount(), 1);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Window Source"));
    ASSERT_TRUE(f.undo().undo());
    EXPECT_EQ(one->mediaPath(), QStringLiteral("Browser / Show / Page"));
    EXPECT_EQ(two->mediaPath(), QStringLiteral("Editor / Notes"));

    // The absent window chosen again: its name without the mark.
    f.select({two});
    popup->chooseItemAtIndex(popup->indexOfSelectedItem());
    EXPECT_EQ(two->mediaPath(), QStringLiteral("Editor / Notes"));

    // Reload takes the manager's list as it is now.
    dirs->windows.append({QStringLiteral("Editor / Notes"), 34u});
    QTest::mouseClick(f.o().windowSourceReloadButton, Qt::LeftButton);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return popup->numberOfItems() == 4 && popup->indexOfSelectedItem() == 3; }, 30.0));
    EXPECT_EQ(popup->titleOfSelectedItem(), QStringLiteral("Editor / Notes"));
}

TEST(KavioInspectorSources, ChosenNamesLoseEveryDisconnectedMarkAndNothingElse)
{
    // The mark is taken off the end for as long as it is there, so a title that got it twice is
    // cleaned in one call. Case counts, other dashes stay, and a title that is nothing but the
    // mark becomes empty.
    const struct {
        const char* title;
        const char* name;
    } cases[] = {
        {"Cam - DISCONNECTED", "Cam"},
        {"App - Out - DISCONNECTED - DISCONNECTED", "App - Out"},
        {"Owner / A - B", "Owner / A - B"},
        {" - DISCONNECTED", ""},
        {"", ""},
        {"x - disconnected", "x - disconnected"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KavioSourceMenus::nameWithoutDisconnected(QString::fromUtf8(c.title)), QString::fromUtf8(c.name)) << c.title;
}

}  // namespace
