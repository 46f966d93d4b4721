// The cue's context menu, its colour tags, its media path and showing its file.

#include "CueTestSupport.h"

#include "NotificationCenter.h"
#include "Views/KavioColorTagIndicator.h"
#include "Views/KavioColorTagView.h"
#include "Views/KavioURLTextField.h"
#include "Views/KavioVideoItemContextMenu.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QWidgetAction>

#include <map>

namespace {

// Stands in for the cue list's controller. A test sets the selection and the playing and
// transcoding flags before it builds a menu, then reads back what the menu's entries asked for.
class MenuController : public FakeKavioVideoItemManager {
public:
    // Set by the test and not derived from the cues. A cue's own isSelected() is separate state,
    // so a test that depends on both has to set both.
    KavioVideoItemList selection;
    bool playing = false;
    bool transcoding = false;
    // Codec codes in the order in which they were asked for, so one comparison checks the codes
    // and their order.
    std::vector<int> transcodes;
    int showInFileManagerCalls = 0;
    int normalizeCalls = 0;

    // Returns a copy in a new list, so a caller holding the snapshot sees no later change to the
    // fixture's cues. The base's list needs its qualified name because in this class the plain
    // name means this method.
    KavioVideoItemListSnapshot items() const override
    {
        return std::make_shared<const KavioVideoItemList>(FakeKavioVideoItemManager::items);
    }
    KavioVideoItemList selectedItems() const override { return selection; }
    bool isPlaying() const override { return playing; }
    bool isTranscoding() const override { return transcoding; }
    void transcodeSelectedCuesToCodec(int codec) override { transcodes.push_back(codec); }
    void showInFinderAllSelected() override { ++showInFileManagerCalls; }
    void normalizeAudioOnSelectedItems() override { ++normalizeCalls; }
};

// The two properties of a menu entry that the tests compare, copied out so that they can be looked
// up by title.
struct Entry {
    bool enabled;
    bool checked;
};

// An entry's title as the menu shows it ("&&" is a literal "&").
QString shownTitle(const QAction* item) { return item->text().replace(QStringLiteral("&&"), QStringLiteral("&")); }

// Reads the whole menu into a map keyed by the shown title. Separators are skipped, since they
// have no title to look up. Were two entries to share a title, the later one would replace the
// earlier in the map.
std::map<QString, Entry> entries(QMenu& menu)
{
    std::map<QString, Entry> all;
    for (QAction* item : menu.actions())
        if (!item->isSeparator())
            all[shownTitle(item)] = {item->isEnabled(), item->isChecked()};
    return all;
}

// Returns the first entry with this shown title, or null if there is none. The action belongs to
// the menu, so the pointer must not be used after the menu is gone or has been replaced by a newly
// built one.
QAction* entry(QMenu& menu, const QString& title)
{
    for (QAction* item : menu.actions())
        if (shownTitle(item) == title)
            return item;
    return nullptr;
}

// Three cues; the first is the one whose menu is shown.
struct MenuFixture {
    // Declared before the cues that get its sender. Members are destroyed in reverse order, so it
    // goes after the fixture's own list of cues.
    RecordingOSCOutput osc;
    std::shared_ptr<MenuController> controller = std::make_shared<MenuController>();
    std::vector<std::shared_ptr<KavioVideoItem>> cues;

    // Puts each cue both in the controller's list and in the fixture's, in the same order, so that
    // cues[0] is also the controller's item 0. That index is the one seen in recorded calls such
    // as "select 0".
    MenuFixture()
    {
        for (int i = 0; i < 3; ++i) {
            auto cue = std::make_shared<KavioVideoItem>(osc.sender());
            cue->setManager(controller);
            cue->setMediaType(KavioMediaTypeMovie);
            controller->FakeKavioVideoItemManager::items.push_back(cue);
            cues.push_back(cue);
        }
        // Fills the controller's selection but leaves the cue's own isSelected() alone. Tests that
        // run the toggles or replace media set that flag themselves.
        controller->selection = {cues[0]};
        cues[0]->gotoButton().enabled = true;  // a cue with a goto target
    }
    KavioVideoItem& cue() { return *cues[0]; }
};

}  // namespace

// Builds a menu for each row of the table and checks which entries it has and which of them can be
// used. Titles that a row does not mention are not checked, so a new entry in the menu does not
// break the table.
TEST(KavioVideoItemContextMenu, EntriesFollowSelectionMediaAndState)
{
    struct Case {
        const char* name;
        // The rows use 0 for the movies, 4 for the still and 1 for the live source.
        int mediaType;
        bool hap, proRes;
        // How many cues are selected, 1 or 2. The cue whose menu is shown is selected in both
        // cases.
        int selected;
        bool playing, transcoding;
        std::map<QString, bool> enabled;  // title -> enabled
        // Titles that must be missing altogether, which differs from an entry that is present but
        // disabled.
        QStringList absent;
    };
    // Some rows are meant to be read in pairs. A single Hap movie has both transcode entries
    // disabled, but with two cues selected both are enabled even though the menu's own cue is Hap.
    // With two selected the audio entry changes its title to the plural form, while "Enable Goto"
    // keeps its singular one. Playing blocks Cut and Delete but leaves Copy, whereas transcoding
    // blocks Copy as well and still leaves the colour tag.
    const std::vector<Case> cases = {
        {"one movie", 0, false, false, 1, false, false,
         {{"Cut", true}, {"Delete", true}, {"Make Seamless Loop", true}, {"Show In File Manager...", true},
          {"Enable Audio", true}, {"Enable Pause At End", true}, {"Select & Show Goto Target", true},
          {"Transcode to ProRes...", true}, {"Transcode to HAP...", true}, {"Color Tag", true}},
         {"Enable Audio on Selected Cues"}},
        {"two selected", 0, true, false, 2, false, false,
         {{"Make Seamless Loop", false}, {"Select & Show Goto Target", false}, {"Enable Audio on Selected Cues", true},
          {"Normalize Audio on Selected Cues", true}, {"Enable Pause at End on Selected Cues", true},
          {"Enable Transition to Next Cue on Selected Cues", true}, {"Enable Goto", true},
          {"Transcode to ProRes...", true}, {"Transcode to HAP...", true}},
         {"Enable Audio", "Enable Goto on Selected Cues"}},
        {"Hap movie", 0, true, false, 1, false, false,
         {{"Transcode to ProRes...", false}, {"Transcode to HAP...", false}}, {}},
        {"ProRes movie", 0, false, true, 1, false, false,
         {{"Transcode to ProRes...", false}, {"Transcode to HAP...", true}}, {}},
        {"still", 4, false, false, 1, false, false, {{"Show In File Manager...", true}}, {"Transcode to HAP..."}},
        {"live source", 1, false, false, 1, false, false, {{"Enable Audio", true}},
         {"Show In File Manager...", "Transcode to ProRes..."}},
        {"playing", 0, false, false, 1, true, false, {{"Cut", false}, {"Delete", false}, {"Copy", true}}, {}},
        {"transcoding", 0, false, false, 1, false, true,
         {{"Cut", false}, {"Copy", false}, {"Enable Goto", false}, {"Transcode to HAP...", false}, {"Color Tag", true}}, {}},
    };
    for (const Case& c : cases) {
        // A new fixture for each row, so that no media type, flag or selection carries over from
        // the row before.
        MenuFixture f;
        f.cue().setMediaType(c.mediaType);
        f.cue().setIsHAP(c.hap);
        f.cue().setIsProRes(c.proRes);
        if (c.selected == 2)
            f.controller->selection.push_back(f.cues[1]);
        f.controller->playing = c.playing;
        f.controller->transcoding = c.transcoding;
        // Built after the cue and the controller have their state, because the entries take their
        // titles and enabled states from it.
        const auto menu = KavioVideoItemContextMenu::menuForItem(f.cue().shared_from_this());
        const auto all = entries(*menu);
        for (const auto& [title, enabled] : c.enabled) {
            const auto found = all.find(title);
            // Has to be an assertion that stops the test, since the next line dereferences the
            // iterator.
            ASSERT_NE(found, all.end()) << c.name << ": " << title.toStdString();
            EXPECT_EQ(found->second.enabled, enabled) << c.name << ": " << title.toStdString();
        }
        for (const QString& title : c.absent)
            EXPECT_EQ(all.count(title), 0u) << c.name << ": " << title.toStdString();
    }
}

// Checks that entries show the state of the cue's buttons, that triggering them reaches the
// controller, and that the colour strip both shows and sets the tag. Later steps change the cue
// and therefore build the menu again.
TEST(KavioVideoItemContextMenu, TogglesMirrorTheRowAndEntriesReachTheirOperations)
{
    MenuFixture f;
    // The three button changes come before the menu is built, as the expectations below are about
    // what it shows at that moment.
    f.cue().soundButton().state = 1;
    f.cue().loopButton().enabled = false;
    // The goto button's target is given through the title. Triggering "Select & Show Goto Target"
    // below must hand this same "7" to the controller as the cue ID to select.
    f.cue().gotoTargetButton().title = QStringLiteral("7");
    auto menu = KavioVideoItemContextMenu::menuForItem(f.cue().shared_from_this());
    auto all = entries(*menu);
    EXPECT_TRUE(all["Enable Audio"].checked);
    EXPECT_FALSE(all["Enable Fade-In"].checked);
    EXPECT_FALSE(all["Enable Cue Looping"].enabled);
    // Normalizing is a one-time command with no on or off state, unlike the "Enable ..." entries,
    // so it must not show a check mark.
    EXPECT_FALSE(entry(*menu, QStringLiteral("Normalize Audio"))->isCheckable());

    entry(*menu, QStringLiteral("Show In File Manager..."))->trigger();
    entry(*menu, QStringLiteral("Transcode to HAP..."))->trigger();
    entry(*menu, QStringLiteral("Transcode to ProRes..."))->trigger();
    entry(*menu, QStringLiteral("Select & Show Goto Target"))->trigger();
    entry(*menu, QStringLiteral("Normalize Audio"))->trigger();
    EXPECT_EQ(f.controller->showInFileManagerCalls, 1);
    EXPECT_EQ(f.controller->normalizeCalls, 1);
    // HAP was triggered before ProRes, so 20 is the code sent for HAP and 10 the one for ProRes.
    EXPECT_EQ(f.controller->transcodes, (std::vector<int>{20, 10}));
    EXPECT_EQ(f.controller->selectedCueIDs, QStringList{QStringLiteral("7")});

    // The strip marks the cue's tag and applies a chosen one.
    f.cue().setColorTag(40);
    // The tag was changed after the first menu was built, so a new menu is needed to see it
    // marked.
    menu = KavioVideoItemContextMenu::menuForItem(f.cue().shared_from_this());
    // The colour tag entry is a widget action that carries the strip. The checked cast gives null
    // if its widget is of another type, and the assertion below then stops the test before the
    // strip is used.
    auto* strip = qobject_cast<KavioColorTagView*>(
        static_cast<QWidgetAction*>(entry(*menu, QStringLiteral("Color Tag")))->defaultWidget());
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->size(), QSize(200, 26));
    // A tag is ten times the index of its swatch: tag 40 marks swatch 4, and choosing swatch 2
    // below sets tag 20.
    EXPECT_TRUE(strip->swatches().at(4)->isSelected());
    // Reports the choice directly in place of a mouse click, so the menu need not be on screen.
    strip->reportChoice(*strip->swatches().at(2));
    EXPECT_EQ(f.cue().colorTag(), 20);

    // As the operator sees it: two cues selected, a transcoding-capable movie.
    f.controller->selection.push_back(f.cues[1]);
    menu = KavioVideoItemContextMenu::menuForItem(f.cue().shared_from_this());
    // Drawn without showing it: a shown window would open the session bus before the test of
    // showing files chooses its own.
    menu->ensurePolished();
    // A menu that has not been shown has not been laid out, so it is given its size here, before
    // the picture is taken.
    menu->adjustSize();
    const QString folder = QStringLiteral(KAVIO_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    // The picture is for a person to look at. No expectation depends on it.
    menu->grab().save(folder + QStringLiteral("/cue-context-menu.png"));
}

// Triggers each toggle entry once and checks two things: that the cue's own button decides the new
// state, and that the controller receives the matching code and state.
TEST(KavioVideoItemContextMenu, ToggleEntriesRunTheirToggleOnTheSelectedCues)
{
    const struct {
        const char* title;
        int code;
        // A pointer to the accessor, so that each row reads the button its entry is expected to
        // flip. It is a method and not a button because every row runs on a new cue.
        KavioRowButton& (KavioVideoItem::*button)();
    } toggles[] = {
        {"Enable Audio", KavioToggleSound, &KavioVideoItem::soundButton},
        {"Enable Fade-In", KavioToggleFadeIn, &KavioVideoItem::fadeInButton},
        {"Enable Fade-Out", KavioToggleFadeOut, &KavioVideoItem::fadeOutButton},
        {"Enable Pause At Beginning", KavioTogglePauseAtBeginning, &KavioVideoItem::pauseAtBeginningButton},
        {"Enable Pause At End", KavioTogglePauseAtEnd, &KavioVideoItem::pauseAtEndButton},
        {"Enable Cue Looping", KavioToggleLoop, &KavioVideoItem::loopButton},
        {"Enable Transition to Next Cue", KavioToggleTransition, &KavioVideoItem::transitionButton},
        {"Enable Goto", KavioToggleGoto, &KavioVideoItem::gotoButton},
    };
    for (const auto& toggle : toggles) {
        MenuFixture f;
        // Both cues are marked as selected so that the toggle is the first recorded call. For an
        // unselected cue a "select" call comes before it, as the last part of this test shows.
        f.cue().setIsSelected(true);
        f.cues[1]->setIsSelected(true);
        // Read before the trigger, because the expected new state is the opposite of this one.
        const int before = ((f.cue()).*toggle.button)().state;
        const auto menu = KavioVideoItemContextMenu::menuForItem(f.cue().shared_from_this());
        QAction* item = entry(*menu, QString::fromLatin1(toggle.title));
        ASSERT_NE(item, nullptr) << toggle.title;
        item->trigger();
        // The entry flips the cue's own button; the controller applies that state to the selection
    // (the operations' own calls follow).
        const QString expected = QStringLiteral("toggle %1 %2").arg(toggle.code).arg(before == 0);
        // Stops the test when nothing was recorded, since first() needs a list that is not empty.
        ASSERT_FALSE(f.controller->calls.isEmpty()) << toggle.title;
        EXPECT_EQ(f.controller->calls.first().toStdString(), expected.toStdString()) << toggle.title;
    }

    // A cue that is not selected becomes the only selected one first; a disabled entry does nothing.
    MenuFixture f;
    // Here the other cue is selected, not the one whose menu is opened. Triggering an entry must
    // therefore move the selection first.
    f.cues[1]->setIsSelected(true);
    // Disabled before the menu is built, so that the entry is disabled too. Qt ignores trigger()
    // on a disabled action, which is why no call is recorded, not even a selection.
    f.cue().fadeOutButton().enabled = false;
    auto menu = KavioVideoItemContextMenu::menuForItem(f.cue().shared_from_this());
    entry(*menu, QStringLiteral("Enable Fade-Out"))->trigger();
    EXPECT_TRUE(f.controller->calls.isEmpty());
    entry(*menu, QStringLiteral("Enable Fade-In"))->trigger();
    // The order matters: with the toggle first, it would have been applied to the cue that was
    // selected before.
    EXPECT_EQ(f.controller->calls.join(", ").toStdString(), QStringLiteral("select 0, toggle %1 1").arg(KavioToggleFadeIn).toStdString());
    EXPECT_TRUE(f.cue().isSelected());
    EXPECT_FALSE(f.cues[1]->isSelected());
    EXPECT_EQ(f.cue().fadeInButton().state, 1);
}

// For a live source, replaceMedia() hands no replacement to the controller. It makes the cue the
// selected one, which takes the selection away from the other cue.
TEST(KavioVideoItemContextMenu, ReplacingALiveSourceSelectsItsCue)
{
    MenuFixture f;
    // The media type is what sends replaceMedia() down this path, and the cue has no file to
    // replace.
    f.cue().setMediaType(KavioMediaTypeNDI);
    f.cues[1]->setIsSelected(true);
    f.cue().replaceMedia();
    EXPECT_TRUE(f.controller->replaced.isEmpty());
    EXPECT_EQ(f.controller->calls, QStringList{QStringLiteral("select 0")});
    EXPECT_TRUE(f.cue().isSelected());
    EXPECT_EQ(f.controller->unsavedChangesCount, 0) << "a selection changes no project";
}

// A tag chosen in the menu goes to the controller's selected cues, whichever cue the menu was
// opened on. The notification that shows or hides the tag column is expected when the first tag
// appears and when the last one goes, not at each change.
TEST(KavioVideoItemContextMenu, TagsGoToTheSelectedCuesAndTheColumnFollows)
{
    MenuFixture f;
    f.controller->selection = {f.cues[0], f.cues[1]};
    // The desired state from each notification, in order. The size shows how often the column was
    // told, and the last value what it was told.
    std::vector<QVariant> posts;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        nullptr, kKavioColorTagsShouldToggleNotification, nullptr,
        [&](const Notification& n) { posts.push_back(n.userInfo.value(kKavioColorTagsToggleDesiredStateKey)); });

    f.cue().handleColorTagSwitchTo(20);
    EXPECT_EQ(f.cues[0]->colorTag(), 20);
    EXPECT_EQ(f.cues[1]->colorTag(), 20);
    EXPECT_EQ(f.cues[2]->colorTag(), 0);
    // Two cues were changed by one choice, which counts as one change to the project.
    EXPECT_EQ(f.controller->unsavedChangesCount, 1) << "a tag is saved with the project";
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts.back(), QVariant(true));

    f.controller->selection = {f.cues[1]};
    f.cue().handleColorTagSwitchTo(30);  // the menu's own cue is not selected: only cue 2 changes
    EXPECT_EQ(f.cues[0]->colorTag(), 20);
    EXPECT_EQ(f.cues[1]->colorTag(), 30);
    f.cue().handleColorTagSwitchTo(30);
    // The count is 2 after the choices of 20 and 30. Choosing 30 again leaves it there, since the
    // selected cue already has that tag.
    EXPECT_EQ(f.controller->unsavedChangesCount, 2) << "an unchanged tag marks nothing";
    // Clears the second cue. The first still has tag 20, so the column must stay and no
    // notification is posted.
    f.cue().handleColorTagSwitchTo(0);
    EXPECT_EQ(posts.size(), 1u) << "cue 1 still has a tag";
    f.controller->selection = {f.cues[0]};
    f.cue().handleColorTagSwitchTo(0);
    ASSERT_EQ(posts.size(), 2u);
    // The last tag is gone, so the column is told to hide.
    EXPECT_EQ(posts.back(), QVariant(false));
    // The observer writes to posts through a reference, so it has to be removed before that vector
    // goes out of scope.
    NotificationCenter::defaultCenter().removeObserver(token);
}

// A plain path comes back as it was given, a link gives the file at the end of its chain, and a
// link that leads to no file gives an empty string.
TEST(KavioVideoItemMediaPath, LinksResolveOrGiveTheEmptyPath)
{
    QTemporaryDir dir;
    const QString movie = makeEmptyFile(dir, QStringLiteral("a.mov"));
    // Makes a symbolic link and returns its full path. The targets are bare names, which the
    // system looks up in the link's own folder, and a target need not exist when the link is made.
    const auto link = [&](const QString& target, const QString& name) {
        QFile::link(target, dir.filePath(name));
        return dir.filePath(name);
    };
    const QString relative = link(QStringLiteral("a.mov"), QStringLiteral("relative"));
    const QString chained = link(QStringLiteral("relative"), QStringLiteral("chained"));
    const QString dangling = link(QStringLiteral("missing.mov"), QStringLiteral("dangling"));
    // Points to a link that is made on the next line. Together the two form a circle with no file
    // at its end, which must give the empty path and not an endless search.
    const QString loopA = link(QStringLiteral("loopB"), QStringLiteral("loopA"));
    link(QStringLiteral("loopA"), QStringLiteral("loopB"));
    // The folder for temporary files may itself be reached through a link, so the results for
    // links are compared with the canonical path and not with the path as built here.
    const QString canonical = QFileInfo(movie).canonicalFilePath();
    EXPECT_EQ(KavioVideoItem::resolvedPathForPath(movie), movie);
    EXPECT_EQ(KavioVideoItem::resolvedPathForPath(relative), canonical);
    EXPECT_EQ(KavioVideoItem::resolvedPathForPath(chained), canonical);
    EXPECT_EQ(KavioVideoItem::resolvedPathForPath(dangling), QString());
    EXPECT_EQ(KavioVideoItem::resolvedPathForPath(loopA), QString());

    RecordingOSCOutput osc;
    KavioVideoItem cue(osc.sender());
    cue.setMediaPath(chained);
    EXPECT_EQ(cue.resolvedMediaPath(), canonical);
}

namespace {

// The desktop's file manager as the session bus offers it: records what it was asked to show.
class FakeFileManager1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;  // read after the call returned

public slots:
    // The two parameter types form the D-Bus signature of ShowItems: a list of URIs and a startup
    // ID. The ID is not recorded, but without it in the signature a caller's message would not
    // match this slot.
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

// A recording xdg-open first on PATH: appends each argument to a file.
struct RecordingXdgOpen {
    QTemporaryDir dir;
    // Its initial value uses dir, so it must stay declared after it.
    QString log = dir.filePath(QStringLiteral("opened"));
    RecordingXdgOpen()
    {
        QFile script(dir.filePath(QStringLiteral("xdg-open")));
        script.open(QIODevice::WriteOnly);
        script.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(log).toUtf8());
        // Closed before it is run: the text is then on disk, and Linux refuses to execute a file
        // that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Put in front of the existing PATH, so that this script is found before an installed
        // xdg-open while other programs, such as dbus-daemon, can still be found.
        setenv("PATH", (dir.path() + QStringLiteral(":") + qEnvironmentVariable("PATH")).toUtf8().constData(), 1);
        // Unset so that a browser named there cannot be chosen in place of the script.
        unsetenv("BROWSER");
    }
    // Returns one string for each recorded call, oldest first. The script creates the log on its
    // first run, so a log that cannot be opened means that nothing has been opened yet, and the
    // list is empty.
    QStringList opened() const
    {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

}  // namespace

// Runs a private session bus with a recording file manager on it, then takes the service away to
// reach the fallback. The recording xdg-open is set up first, so that nothing here opens a real
// window of the desktop.
TEST(KavioVideoItemMediaPath, ShowInFileManagerThroughTheSessionBusOrTheFolder)
{
    RecordingXdgOpen xdgOpen;
    QProcess daemon;
    // The daemon prints its address to standard output, where it is read below. Without forking it
    // remains this process's child, so that terminate() at the end reaches it.
    daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000))
        GTEST_SKIP() << "no dbus-daemon";
    const QByteArray address = daemon.readLine().trimmed();
    // Has to be set before the process first uses the session bus, because Qt keeps that
    // connection once it has been opened.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);

    QThread serviceThread;
    auto* fileManager = new FakeFileManager1;
    // The service answers on a thread of its own, so it can still do so while the main thread is
    // blocked in a call to it.
    fileManager->moveToThread(&serviceThread);
    serviceThread.start();
    // A second connection to the same bus under its own name. It plays the desktop's side, apart
    // from the connection used by the code under test.
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("fm1"));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), fileManager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    QTemporaryDir media;
    // The space in the name makes the encoding visible: the URI sent to the file manager must
    // contain "show%20me.mov".
    const QString movie = makeEmptyFile(media, QStringLiteral("show me.mov"));
    RecordingOSCOutput osc;
    KavioVideoItem cue(osc.sender());
    cue.setMediaType(KavioMediaTypeMovie);
    cue.setMediaPath(movie);
    cue.showInFinder();
    EXPECT_EQ(fileManager->shown, QStringList{QUrl::fromLocalFile(movie).toString(QUrl::FullyEncoded)});

    cue.setMediaPath(media.filePath(QStringLiteral("gone.mov")));
    cue.showInFinder();
    // The path is set back to the existing movie, so it is the media type alone that keeps this
    // call from showing anything.
    cue.setMediaType(KavioMediaTypeCamera);
    cue.setMediaPath(movie);
    cue.showInFinder();
    EXPECT_EQ(fileManager->shown.size(), 1) << "a missing file and a live source show nothing";

    // Without the service the folder opens through the desktop's default handler.
    service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    cue.setMediaType(KavioMediaTypeMovie);
    cue.showInFinder();
    // The script runs as a process of its own, so its line in the log appears some time after
    // showInFinder() has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !xdgOpen.opened().isEmpty(); }, 5000));
    // The fallback opens the folder that holds the movie, not the movie itself, which would start
    // a player.
    EXPECT_EQ(xdgOpen.opened(), QStringList{QUrl::fromLocalFile(media.path()).toString()});

    // The link field opens its address the same way; a text that is no address opens nothing.
    KavioURLTextField linkField;
    linkField.resize(200, 20);
    linkField.setStringValue(QStringLiteral("no address"));
    linkField.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&linkField));
    QTest::mouseClick(&linkField, Qt::LeftButton);
    linkField.setStringValue(QStringLiteral("https://example.org/help"));
    QTest::mouseClick(&linkField, Qt::LeftButton);
    // Two entries are the folder from before and this link. Had the click on "no address" opened
    // something, entry 1 would be that text and the next check would fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return xdgOpen.opened().size() == 2; }, 5000));
    EXPECT_EQ(xdgOpen.opened().at(1), QStringLiteral("https://example.org/help"));

    QDBusConnection::disconnectFromBus(QStringLiteral("fm1"));
    serviceThread.quit();
    // The service object lives in this thread, so it is deleted after the thread has ended. The
    // daemon is stopped last, once the service's connection to it is closed.
    serviceThread.wait();
    delete fileManager;
    daemon.terminate();
    daemon.waitForFinished(3000);
}

#include "KavioVideoItemContextMenuTest.moc"
