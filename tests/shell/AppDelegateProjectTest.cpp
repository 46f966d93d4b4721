#include "ShellTestSupport.h"
#include "Clock/QVTClock.h"

#include "Cue/KavioVideoItem.h"
#include "Controller/KavioVideoItemManager.h"
#include "DispatchQueue.h"
#include "Inspector/KavioColorChangingTextFieldCell.h"
#include "Inspector/KavioVideoItemPreferencesController.h"
#include "KeyedArchive.h"
#include "MediaTime.h"
#include "NotificationCenter.h"
#include "QVTOSCManager.h"
#include "QVTOSCQueryServer.h"
#include "Shell/KavioProjectLock.h"
#include "Shell/KavioWindow.h"
#include "UndoManager.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioTextField.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstring>
#include <vector>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small green picture for a still cue, written at `path`.
QString writeSlide(const QString& path)
{
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(Qt::green);
    image.save(path);
    return path;
}

// What the query server lists under "/kavio": each root's node.
QJsonObject queryTreeOfCues(KavioVideoItemManager& controller)
{
    const std::string json = controller.oscQueryServer() ? controller.oscQueryServer()->jsonForPath("/kavio") : "";
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object().value("CONTENTS").toObject();
}

// How many addresses `tree` lists under its root `root`.
int addressesUnder(const QJsonObject& tree, const QString& root)
{
    return tree.value(root).toObject().value("CONTENTS").toObject().size();
}

// The query server lists the cues without a cue ID under their numbers, each with all its
// `addresses`, and no other number.
void expectCuesListedUnderTheirNumbers(KavioVideoItemManager& controller, int addresses)
{
    ASSERT_TRUE(controller.oscQueryServer());
    const QJsonObject listed = queryTreeOfCues(controller);
    QStringList numbers, expected;
    for (const QString& key : listed.keys()) {
        bool number = false;
        key.toULongLong(&number);
        if (number)
            numbers << key;
    }
    for (const auto& cue : *controller.items())
        if (cue->cueID().isEmpty()) {
            expected << QString::number(cue->index());
            EXPECT_EQ(addressesUnder(listed, expected.back()), addresses) << "cue " << cue->index();
        }
    numbers.sort();
    expected.sort();
    EXPECT_EQ(numbers, expected);
}

// A lock file as another running program would leave it: its pid, its program name, this host.
void writeForeignLock(const QString& projectPath, qint64 pid, const QString& program)
{
    QFile lock(KavioProjectLock::lockFilePath(projectPath));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QStringLiteral("%1\n%2\n%3\n").arg(pid).arg(program, QSysInfo::machineHostName()).toUtf8());
}

// A project file as another program may write it: the string `marker` somewhere in `root`
// stands for an object of `className` with one real "NS.time" (an NSDate, or a class no
// project file can hold).
void writeProjectFileWithObject(const QString& path, const QVariantMap& root, const char* marker,
                                const char* className = "NSDate")
{
    const QByteArray bytes = KeyedArchive::archive(root);
    plist_t archive = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &archive);
    ASSERT_TRUE(archive);
    plist_t objects = plist_dict_get_item(archive, "$objects");
    const uint32_t count = plist_array_get_size(objects);
    plist_t dateClass = plist_new_dict();
    plist_dict_set_item(dateClass, "$classname", plist_new_string(className));
    plist_t classes = plist_new_array();
    plist_array_append_item(classes, plist_new_string(className));
    plist_array_append_item(classes, plist_new_string("NSObject"));
    plist_dict_set_item(dateClass, "$classes", classes);
    plist_array_append_item(objects, dateClass);
    bool replaced = false;
    for (uint32_t i = 0; i < count && !replaced; ++i) {
        plist_t item = plist_array_get_item(objects, i);
        if (plist_get_node_type(item) != PLIST_STRING)
            continue;
        char* text = nullptr;
        plist_get_string_val(item, &text);
        replaced = std::strcmp(text, marker) == 0;
        free(text);
        if (replaced) {
            plist_t date = plist_new_dict();
            plist_dict_set_item(date, "NS.time", plist_new_real(752000000.0));
            plist_dict_set_item(date, "$class", plist_new_uid(count));
            plist_array_set_item(objects, date, i);
        }
    }
    ASSERT_TRUE(replaced);
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(archive, &out, &length);
    plist_free(archive);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(out, length);
    free(out);
}

}  // namespace

TEST(AppDelegateProject, TitleNamesVersionProjectRunningTimeAndDirtyMark)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    AppDelegate& app = program.app();
    const QString version = AppDelegate::versionInformationString();
    EXPECT_TRUE(version.startsWith("Kavio ") && version.endsWith(")"));
    app.setHasUnsavedChanges(true);
    EXPECT_EQ(program.ui->window().windowTitle(), version + " - Untitled Project - (TRT: 00:00:00:00) *");
    env.panelAnswers = {env.dir.filePath("Gala")};
    ASSERT_TRUE(app.saveProject());
    EXPECT_EQ(app.projectURL(), env.dir.filePath("Gala.kavio2"));
    EXPECT_EQ(program.ui->window().windowTitle(), version + " - Gala - (TRT: 00:00:00:00)");
    EXPECT_EQ(app.recentProjects(), QStringList{env.dir.filePath("Gala.kavio2")});
}

TEST(AppDelegateProject, SavedFileHoldsTheSixPartsAndAPreviewImage)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    const QString path = env.dir.filePath("Show.kavio2");
    ASSERT_TRUE(program.app().processSaveWithURL(path));

    // Read with the property-list library itself, not our reader.
    const QByteArray bytes = readAll(path);
    plist_t root = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    ASSERT_TRUE(root);
    plist_t objects = plist_dict_get_item(root, "$objects");
    ASSERT_TRUE(objects);
    QStringList strings;
    for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
        plist_t item = plist_array_get_item(objects, i);
        if (plist_get_node_type(item) == PLIST_STRING) {
            char* text = nullptr;
            plist_get_string_val(item, &text);
            strings.append(QString::fromUtf8(text));
            free(text);
        }
    }
    plist_free(root);
    for (const char* key : {"QLData", "playlistData", "preferences", "videoOutputSettings", "atemIntegrationSettings",
                            "ndiIntegrationSettings", "QLIMAGE"})
        EXPECT_TRUE(strings.contains(key)) << key;

    const auto record = KeyedArchive::unarchiveDictionary(bytes);
    ASSERT_TRUE(record);
    const QByteArray png = record->value("QLData").toMap().value("QLIMAGE").toByteArray();
    EXPECT_TRUE(png.startsWith("\x89PNG"));
}

TEST(AppDelegateProject, OldFormatSavesAsNewFormatBesideIt)
{
    ShellTestEnvironment env;
    const QString old = env.dir.filePath("Show.kavio");
    writeProjectFile(old, {{"preferences", QVariantMap{{"jumpBehaviour", 2}}}});
    const QByteArray oldBytes = readAll(old);
    ShellTestProgram program(env);
    program.launch({old});
    ASSERT_EQ(program.app().projectURL(), old);
    ASSERT_TRUE(program.app().saveProject());
    EXPECT_EQ(program.app().projectURL(), env.dir.filePath("Show.kavio2"));
    EXPECT_TRUE(QFile::exists(env.dir.filePath("Show.kavio2")));
    EXPECT_EQ(readAll(old), oldBytes);
}

TEST(AppDelegateProject, UnreadableFilesLeaveTheOpenProjectAsItIs)
{
    ShellTestEnvironment env;
    const QString good = env.dir.filePath("Good.kavio2");
    writeProjectFile(good, {{"preferences", QVariantMap{{"jumpBehaviour", 2}}}});
    const QString garbage = env.dir.filePath("Garbage.kavio2");
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bplist00 this is not an archive");
    }
    const QString list = env.dir.filePath("List.kavio2");
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(KeyedArchive::archive(QVariantList{1, 2, 3}));
    }
    const QString truncated = env.dir.filePath("Truncated.kavio2");
    {
        QFile file(truncated);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(readAll(good).left(40));
    }
    const QString badPlaylist = env.dir.filePath("BadPlaylist.kavio2");
    writeProjectFile(badPlaylist, {{"playlistData", QVariantList{1, 2}}});
    ShellTestProgram program(env);
    program.launch({good});
    AppDelegate& app = program.app();
    app.setHasUnsavedChanges(true);
    for (const QString& bad : {garbage, list, truncated, badPlaylist}) {
        SCOPED_TRACE(bad.toStdString());
        env.alerts.clear();
        app.loadProjectWithURL(bad);
        EXPECT_EQ(env.alerts, QStringList{"The project could not be opened."});
        EXPECT_EQ(app.projectURL(), good);
        EXPECT_TRUE(app.hasUnsavedChanges());
        EXPECT_FALSE(app.isLoadingProject());
    }
    // Not a project at all: refused, and the alert names it. Gone: nothing happens.
    env.alerts.clear();
    EXPECT_FALSE(app.openFile(env.dir.filePath("notes.txt")));
    EXPECT_TRUE(QTest::qWaitFor([&env] { return !env.alerts.isEmpty(); }, 10000));
    EXPECT_EQ(env.alerts, QStringList{"\u201cnotes.txt\u201d could not be opened."});
    EXPECT_EQ(app.projectURL(), good);
    env.alerts.clear();
    app.loadProjectWithURL(env.dir.filePath("Gone.kavio2"));
    EXPECT_TRUE(env.alerts.isEmpty());
    EXPECT_EQ(app.projectURL(), good);
}

TEST(AppDelegateProject, AFileHoldingAnUnknownObjectIsRefusedAndTheShowKept)
{
    ShellTestEnvironment env;
    const QString good = env.dir.filePath("Good.kavio2");
    writeProjectFile(good, {{"preferences", QVariantMap{{"jumpBehaviour", 0}}}});
    // The object sits deep inside the file, under settings that would otherwise load.
    const QString dated = env.dir.filePath("Dated.kavio2");
    writeProjectFileWithObject(dated,
                               {{"preferences", QVariantMap{{"jumpBehaviour", 1}, {"startTime", "@date@"}}},
                                {"videoOutputSettings", QVariantMap()}},
                               "@date@", "NSTimeZone");
    ShellTestProgram program(env);
    program.launch({good});
    AppDelegate& app = program.app();
    const auto controller = program.ui->controller();
    const auto cue = KavioVideoItem::initWithCamera(QStringLiteral("Test camera"), controller);
    ASSERT_TRUE(cue);
    controller->insertItem(cue, 1);
    app.setHasUnsavedChanges(true);
    const QString title = program.ui->window().windowTitle();

    // Opened as the operator does (double-click or drop): "Don't Save", then the refusal.
    env.alertResponses = {1002};
    EXPECT_TRUE(app.openFile(dated));
    EXPECT_EQ(env.alerts, (QStringList{"Do you want to save the changes made to the project?",
                                       "The project could not be opened."}));
    EXPECT_EQ(env.alertDetails.constLast(), "Dated.kavio2: unsupported class NSTimeZone");
    EXPECT_EQ(app.projectURL(), good);
    EXPECT_EQ(controller->jumpBehaviour(), 0);
    EXPECT_EQ(controller->items()->size(), 1u);
    EXPECT_TRUE(app.hasUnsavedChanges());
    EXPECT_FALSE(app.isLoadingProject());
    EXPECT_EQ(program.ui->window().windowTitle(), title);
}

// A show as the original program writes it, opened from its older ".kavio" file: its intro
// movie is gone, the movie's record holds a date, and the settings hold a key only older versions
// write. It opens unchanged, says once what is missing, shows the missing cue's own settings, and
// saves all it held, with the places and cue IDs the cues have by then.
TEST(AppDelegateProject, AnOriginalShapeProjectOpensAsItIsAndKeepsWhatItHolds)
{
    ShellTestEnvironment env;
    const QString first = env.dir.filePath("First.png"), last = env.dir.filePath("Last.png");
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(first) && picture.save(last));
    const QString gone = env.dir.filePath("gone/Intro.mov");
    const QVariantMap still1{{"mediaPath", first}, {"mediaType", 4}, {"index", 1}, {"uid", "S1"}, {"duration", 5.0f},
                             {"stopatend", false}};
    const QVariantMap intro{{"mediaPath", gone},     {"mediaType", 0},        {"index", 2},
                            {"uid", "M2"},           {"cueid", "a1"},         {"transition", true},
                            {"transitiontime", 0.5f}, {"fadetime", 1.5f},     {"duration", 12.5f},
                            {"stopatend", false},    {"_intime", MediaTime::make(6000, 600).toData()},
                            {"saved", "@date@"}};
    const QVariantMap still3{{"mediaPath", last}, {"mediaType", 4}, {"index", 3}, {"uid", "S3"}, {"duration", 5.0f},
                             {"stopatend", false}};
    const QString path = env.dir.filePath("Show.kavio");
    writeProjectFileWithObject(path,
                               {{"QLData", QVariantMap()},
                                {"playlistData", QVariantMap{{"1", still1}, {"2", intro}, {"3", still3}}},
                                {"preferences", QVariantMap{{"stopNextButton", true}, {"jumpBehaviour", 0}}}},
                               "@date@");
    ShellTestProgram program(env);
    program.launch({path});
    AppDelegate& app = program.app();
    const auto controller = program.ui->controller();
    ASSERT_EQ(app.projectURL(), path);
    ASSERT_EQ(controller->items()->size(), 3u);
    const auto missing = controller->itemWithUID("M2");
    ASSERT_TRUE(missing && missing->isMissing());

    // One alert names the file; opening changed nothing.
    EXPECT_TRUE(QTest::qWaitFor([&env] { return !env.alerts.isEmpty(); }, 10000));
    QTest::qWait(300);
    EXPECT_EQ(env.alerts, QStringList{"1 media file is missing"});
    EXPECT_TRUE(env.alertDetails.value(0).startsWith(gone + "\n")) << env.alertDetails.value(0).toStdString();
    EXPECT_FALSE(app.hasUnsavedChanges());
    EXPECT_FALSE(program.ui->window().windowTitle().endsWith(" *")) << program.ui->window().windowTitle().toStdString();

    // The inspector shows what the file holds for the missing cue.
    auto* inspector = dynamic_cast<KavioVideoItemPreferencesController*>(controller->itemPreferencesController());
    ASSERT_NE(inspector, nullptr);
    const KavioVideoItemPreferencesOutlets& o = inspector->outlets();
    controller->selectItem(missing);
    EXPECT_EQ(o.transitionDurationPopup->titleOfSelectedItem(), "Custom");
    EXPECT_EQ(o.transitionDurationField->stringValue(), "0.5");
    EXPECT_EQ(o.fadeTimePopup->titleOfSelectedItem(), "1.5");
    EXPECT_FLOAT_EQ(missing->itemDuration(), 12.5f);

    // The relink chooser, cancelled, changes nothing.
    int asked = 0;
    controller->setOpenPanel([&asked](const QString&, bool) {
        ++asked;
        return QStringList();
    });
    missing->replaceMedia();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(app.hasUnsavedChanges());

    // A cue without a cue ID answers to its place, and the inspector shows the new one at once.
    const auto third = controller->itemWithUID("S3");
    controller->selectItem(third);
    EXPECT_EQ(o.cueIDField->cell().placeholder(), "3");
    ASSERT_TRUE(controller->moveItemWithUID("S3", 1));
    EXPECT_EQ(o.cueIDField->cell().placeholder(), "1");
    // The missing cue's cue ID given anew in the inspector.
    controller->selectItem(missing);
    EXPECT_EQ(o.cueIDField->stringValue(), "A1");
    o.cueIDField->setStringValue("b2");
    inspector->changeCueID();
    EXPECT_EQ(missing->cueID(), "B2");

    ASSERT_TRUE(app.saveProject());
    const QString saved = env.dir.filePath("Show.kavio2");
    EXPECT_EQ(app.projectURL(), saved);
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto root = KeyedArchive::unarchiveDictionary(file.readAll());
    ASSERT_TRUE(root);
    const QVariantMap playlist = root->value("playlistData").toMap();
    const QVariantMap keptIntro = playlist.value("3").toMap();
    EXPECT_EQ(keptIntro.value("uid").toString(), "M2");
    EXPECT_EQ(keptIntro.value("index").toLongLong(), 3);
    EXPECT_EQ(keptIntro.value("cueid").toString(), "B2");
    EXPECT_FLOAT_EQ(keptIntro.value("transitiontime").toFloat(), 0.5f);
    EXPECT_FLOAT_EQ(keptIntro.value("fadetime").toFloat(), 1.5f);
    EXPECT_EQ(keptIntro.value("saved").value<KeyedArchiveDate>().timeIntervalSinceReferenceDate, 752000000.0);
    EXPECT_EQ(playlist.value("1").toMap().value("uid").toString(), "S3");
    EXPECT_TRUE(root->value("preferences").toMap().value("stopNextButton").toBool());

    // Opened again: the same order, the same cue IDs, unchanged.
    env.alerts.clear();
    program.load(saved);
    QStringList order, ids;
    for (const auto& cue : *controller->items()) {
        order << cue->uid();
        ids << cue->cueID();
    }
    EXPECT_EQ(order, (QStringList{"S3", "S1", "M2"}));
    EXPECT_EQ(ids, (QStringList{"", "", "B2"}));
    EXPECT_FALSE(app.hasUnsavedChanges());
}

TEST(AppDelegateProject, NewAndOpenGoOnOnlyWhenTheChangesMayGo)
{
    const QString question = "Do you want to save the changes made to the project?";
    const struct {
        const char* name;
        bool hasCue;
        std::deque<long> responses;
        std::deque<QString> savePanel;  // "" cancels
        bool goesOn;
        QStringList alerts;
    } cases[] = {
        {"nothing in the list", false, {}, {}, true, {}},
        {"Cancel", true, {1001}, {}, false, {question}},
        {"Save, panel cancelled", true, {1000}, {""}, false, {question}},
        {"Save", true, {1000}, {"Saved.kavio2"}, true, {question}},
        {"Don't Save", true, {1002}, {}, true, {question}},
    };
    for (const bool open : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(open ? "Open, " : "New, ") + c.name);
            ShellTestEnvironment env;
            ShellTestProgram program(env);
            program.launch();
            AppDelegate& app = program.app();
            const auto controller = program.ui->controller();
            if (c.hasCue) {
                const auto cue = KavioVideoItem::initWithCamera(QStringLiteral("Test camera"), controller);
                ASSERT_TRUE(cue);
                controller->insertItem(cue, 1);
            }
            app.setHasUnsavedChanges(true);
            // The show stands inside its list.
            QVTClock& clock = *controller->masterClock();
            const double start = clock.clockTime();
            clock.locateClockToTime(start + 3.0);
            // Clearing the show drops the window's undo steps.
            int edited = 1;
            UndoManager& undo = program.ui->window().undoManager();
            undo.registerUndo(&edited, [&edited] { edited = 0; });
            env.alertResponses = c.responses;
            for (const QString& answer : c.savePanel)
                env.panelAnswers.push_back(answer.isEmpty() ? answer : env.dir.filePath(answer));
            // The open panel, when it comes, takes a file that is not there: nothing loads.
            env.panelAnswers.push_back(env.dir.filePath("Elsewhere.kavio2"));
            if (open)
                app.loadProject();
            else
                app.newProject();
            EXPECT_EQ(env.alerts, c.alerts);
            if (open) {
                EXPECT_EQ(env.panelAnswers.empty(), c.goesOn) << "the open panel";
            } else if (c.goesOn) {
                EXPECT_TRUE(QTest::qWaitFor([&undo] { return !undo.canUndo(); }, 10000));
                // The new show is empty and unchanged, and stands at its start.
                EXPECT_TRUE(QTest::qWaitFor([&] { return !app.hasUnsavedChanges(); }, 10000));
                EXPECT_FALSE(program.ui->window().windowTitle().endsWith(QStringLiteral(" *")))
                    << program.ui->window().windowTitle().toStdString();
                EXPECT_EQ(clock.clockTime(), start);
            } else {
                // Clearing would come at the end of the frame being rendered.
                QTest::qWait(300);
                EXPECT_TRUE(undo.canUndo());
                EXPECT_TRUE(app.hasUnsavedChanges());
            }
        }
}

TEST(AppDelegateProject, RecentProjectsAreTheTenNewestSavedFilesThatAreStillThere)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    AppDelegate& app = program.app();
    QStringList saved;
    for (int n = 1; n <= 12; ++n) {
        saved.prepend(env.dir.filePath(QStringLiteral("Show %1.kavio2").arg(n)));
        ASSERT_TRUE(app.processSaveWithURL(saved.constFirst()));
    }
    // Saved again, an older one comes first, once.
    const QString again = env.dir.filePath("Show 5.kavio2");
    ASSERT_TRUE(app.processSaveWithURL(again));
    saved.removeAll(again);
    saved.prepend(again);
    QStringList recents = saved.mid(0, 10);
    EXPECT_EQ(app.recentProjects(), recents);
    // A file that went leaves the list.
    QFile::remove(recents.at(1));
    recents.removeAt(1);
    EXPECT_EQ(app.recentProjects(), recents);

    // The newest one still there opens as the last project, after the save question.
    QFile::remove(again);
    recents.removeFirst();
    const auto controller = program.ui->controller();
    const auto cue = KavioVideoItem::initWithCamera(QStringLiteral("Test camera"), controller);
    ASSERT_TRUE(cue);
    controller->insertItem(cue, 1);
    app.setHasUnsavedChanges(true);
    env.alertResponses = {1002};
    app.loadLastProject();
    program.waitUntilLoaded();
    EXPECT_EQ(env.alerts, QStringList{"Do you want to save the changes made to the project?"});
    EXPECT_EQ(app.projectURL(), recents.constFirst());
}

TEST(AppDelegateProject, FailedWriteKeepsTheOldFileAndTheDirtyFlag)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    AppDelegate& app = program.app();
    const QString path = env.dir.filePath("Show.kavio2");
    ASSERT_TRUE(app.processSaveWithURL(path));
    const QByteArray before = readAll(path);
    app.setHasUnsavedChanges(true);
    // A folder where the file must go: the write fails.
    const QString blocked = env.dir.filePath("Blocked.kavio2");
    QDir().mkpath(blocked);
    EXPECT_FALSE(app.processSaveWithURL(blocked));
    EXPECT_TRUE(app.hasUnsavedChanges());
    EXPECT_EQ(app.projectURL(), path);
    EXPECT_EQ(readAll(path), before);
}

// Another program's write to the open project's file is noticed by Save, which asks first in its
// alert (the real dialog, its buttons clicked): Cancel leaves that file and the show's changes as
// they are; Replace keeps that version beside the file under the name the alert gives, then saves.
TEST(AppDelegateProject, SaveAsksBeforeReplacingAnotherProgramsWrite)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    AppDelegate& app = program.app();
    KavioWindow& window = program.ui->window();
    const QString path = env.dir.filePath("Show.kavio2");
    ASSERT_TRUE(app.processSaveWithURL(path));
    program.load(path);
    const auto save = [&] {
        app.setHasUnsavedChanges(true);
        chooseFromMenuBar(window, QStringLiteral("File"), QStringLiteral("Save"));
    };
    // Touched without a change, it is saved without a question.
    QFile touched(path);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    save();
    EXPECT_TRUE(env.alerts.isEmpty());
    EXPECT_FALSE(app.hasUnsavedChanges());

    writeProjectFile(path, {{"playlistData", QVariantMap{{"writtenBy", "another program"}}}});
    const QByteArray theirs = readAll(path);
    KavioAlert::setAnswerer({});
    QString text, details;
    const auto saveAnswering = [&](const QString& button) {
        text.clear();
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            answerer.stop();
            text = box->text();
            details = box->informativeText();
            QAbstractButton* chosen = box->buttons().constLast();  // none such: still closed, and the checks fail
            for (QAbstractButton* b : box->buttons())
                if (b->text() == button)
                    chosen = b;
            QTest::mouseClick(chosen, Qt::LeftButton);
        });
        answerer.start(20);
        save();
    };

    saveAnswering(QStringLiteral("Cancel"));
    EXPECT_EQ(text, "The project file was changed by another program.");
    EXPECT_TRUE(details.startsWith(QStringLiteral("Show.kavio2 is not as Kavio last opened or saved it: it now holds %1 bytes")
                                       .arg(theirs.size())))
        << details.toStdString();
    EXPECT_EQ(readAll(path), theirs);
    EXPECT_TRUE(app.hasUnsavedChanges());
    EXPECT_EQ(QDir(env.dir.path()).entryList({"*.kavio2"}), QStringList{"Show.kavio2"});

    saveAnswering(QStringLiteral("Replace"));
    const QRegularExpressionMatch kept = QRegularExpression(R"re(as "(.+\.kavio2)" beside it)re").match(details);
    ASSERT_TRUE(kept.hasMatch()) << details.toStdString();
    EXPECT_TRUE(kept.captured(1).startsWith("Show (changed on disk ")) << kept.captured(1).toStdString();
    EXPECT_EQ(readAll(env.dir.filePath(kept.captured(1))), theirs);
    const auto ours = KeyedArchive::unarchiveDictionary(readAll(path));
    ASSERT_TRUE(ours);
    EXPECT_FALSE(ours->value("playlistData").toMap().contains("writtenBy"));
    EXPECT_FALSE(app.hasUnsavedChanges());

    // What it wrote itself is what it knows: the next save asks nothing.
    QStringList asked;
    KavioAlert::setAnswerer([&](const KavioAlertSpec& spec) {
        asked << spec.messageText;
        return KavioAlertAnswer{KavioAlert::SecondButtonReturn};
    });
    save();
    EXPECT_FALSE(app.hasUnsavedChanges());
    EXPECT_TRUE(asked.isEmpty());
}

// A long show whose media went away: the alert names each file once however many cues play it,
// and past ten files only counts the rest, so it stays within the screen.
TEST(AppDelegateProject, TheMissingMediaAlertNamesEachFileOnceAndStaysShort)
{
    ShellTestEnvironment env;
    const QString shared = env.dir.filePath("gone/Shared.mov");
    QVariantMap playlist;
    QStringList files{shared};
    for (int index = 1; index <= 40; ++index) {
        const QString file = index <= 3 ? shared : env.dir.filePath(QStringLiteral("gone/Clip%1.mov").arg(index));
        if (!files.contains(file))
            files << file;
        playlist.insert(QString::number(index), QVariantMap{{"mediaPath", file},
                                                            {"mediaType", 0},
                                                            {"index", index},
                                                            {"uid", QStringLiteral("M%1").arg(index)},
                                                            {"duration", 5.0f}});
    }
    const QString path = env.dir.filePath("Long.kavio2");
    writeProjectFile(path, {{"playlistData", playlist}});
    ShellTestProgram program(env);
    program.launch({path});
    ASSERT_EQ(program.ui->controller()->items()->size(), 40u);
    EXPECT_TRUE(QTest::qWaitFor([&env] { return !env.alerts.isEmpty(); }, 10000));
    QTest::qWait(300);
    EXPECT_EQ(env.alerts, QStringList{"38 media files are missing"});
    const QStringList lines = env.alertDetails.value(0).split('\n');
    ASSERT_GE(lines.size(), 11);
    EXPECT_EQ(lines.mid(0, 10), files.mid(0, 10));
    EXPECT_EQ(lines[10], QStringLiteral("\u2026and 28 more"));
    EXPECT_EQ(lines.count(shared), 1);
}

TEST(AppDelegateProject, AProjectHeldByAnotherRunningCopyIsRefusedAndAStaleLockTakenOver)
{
    ShellTestEnvironment env;
    const QString held = env.dir.filePath("Held.kavio2");
    const QString stale = env.dir.filePath("Stale.kavio2");
    writeProjectFile(held, {});
    writeProjectFile(stale, {});

    QProcess other;
    other.start("sleep", {"600"});
    ASSERT_TRUE(other.waitForStarted());
    writeForeignLock(held, other.processId(), "sleep");
    // No process of that number runs Kavio.
    writeForeignLock(stale, 999999, "kavio");

    ShellTestProgram program(env);
    program.launch();
    AppDelegate& app = program.app();
    app.loadProjectWithURL(held);
    EXPECT_EQ(env.alerts, QStringList{"The project is open in another Kavio."});
    EXPECT_TRUE(app.projectURL().isEmpty());
    EXPECT_FALSE(app.processSaveWithURL(held));

    env.alerts.clear();
    program.load(stale);
    EXPECT_TRUE(env.alerts.isEmpty());
    EXPECT_EQ(app.projectURL(), stale);
    other.kill();
    other.waitForFinished();
}

TEST(AppDelegateProject, ASavedShowOpensAgainWithEveryCue)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    AppDelegate& app = program.app();
    const auto controller = program.ui->controller();
    for (const char* name : {"one.png", "two.png"})
        ASSERT_TRUE(controller->createItemWithPath(writeSlide(env.dir.filePath(name))));
    const QVariantMap saved = controller->saveData();
    const QString path = env.dir.filePath("Show.kavio2");
    ASSERT_TRUE(app.processSaveWithURL(path));

    app.newProject();
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return controller->items()->empty(); }, 10));
    app.loadProjectWithURL(path);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !app.isLoadingProject(); }, 30));
    EXPECT_EQ(controller->saveData(), saved);
    EXPECT_EQ(app.projectURL(), path);
    EXPECT_FALSE(app.hasUnsavedChanges());
}

TEST(AppDelegateProject, BundlingCopiesEachFileOnceAndNamesWhatItCouldNotCopy)
{
    ShellTestEnvironment env;
    QDir(env.dir.path()).mkpath("a");
    QDir(env.dir.path()).mkpath("b");
    const auto write = [&env](const QString& name, const QByteArray& bytes) {
        QFile file(env.dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return env.dir.filePath(name);
    };
    const QString movie = write("a/clip.mov", "movie a");
    const QString caption = write("a/clip.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    const QString other = write("b/clip.mov", "movie b");
    const QString still = write("a/still.png", "still");
    const QString tone = write("b/tone.wav", "audio");

    ShellTestProgram program(env);
    program.launch();
    const auto controller = program.ui->controller();
    // Cues as the bundle sees them: a kind and a path. Two use one still; the camera is live.
    const struct {
        KavioMediaType type;
        QString path;
    } cues[] = {{KavioMediaTypeMovie, movie},  {KavioMediaTypeStill, still}, {KavioMediaTypeCamera, tone},
                {KavioMediaTypeStill, still},  {KavioMediaTypeMovie, other}, {KavioMediaTypeAudio, tone},
                {KavioMediaTypeMovie, env.dir.filePath("gone.mov")}};
    std::uint64_t index = 1;
    std::vector<std::shared_ptr<KavioVideoItem>> items;
    for (const auto& cue : cues) {
        const auto item = KavioVideoItem::initWithCamera(QStringLiteral("Test camera"), controller);
        ASSERT_TRUE(item);
        item->setMediaType(cue.type);
        item->setMediaPath(cue.path);
        controller->insertItem(item, index++);
        items.push_back(item);
    }
    // The inspector shows the first cue, at its place before the bundle.
    const auto inspector =
        std::dynamic_pointer_cast<KavioVideoItemPreferencesController>(controller->outlets().itemPreferencesController.lock());
    ASSERT_TRUE(inspector);
    controller->selectItem(items[0]);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return inspector->outlets().locaitonInfoField->text() == movie; }, 10));

    const QString folder = env.dir.filePath("Gala");
    env.panelAnswers = {folder};
    program.app().bundlePlaylist();
    // The files are copied off the main thread, under a sheet; the alert says the bundle ended.
    EXPECT_TRUE(program.app().isBundling());
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !env.alerts.isEmpty(); }, 30));
    EXPECT_FALSE(program.app().isBundling());
    EXPECT_EQ(program.app().projectURL(), folder + "/Gala.kavio2");
    EXPECT_TRUE(QFile::exists(folder + "/Gala.kavio2"));
    QStringList bundled = QDir(folder + "/files").entryList(QDir::Files);
    bundled.sort();
    EXPECT_EQ(bundled, (QStringList{"clip.mov", "clip.srt", "still.png", "tone.wav"}));
    EXPECT_EQ(readAll(folder + "/files/clip.mov"), "movie a");
    // One alert at the end names the file of the same name that stayed out.
    ASSERT_EQ(env.alerts, QStringList{"Some files are not in the bundle."});
    EXPECT_EQ(env.alertDetails.constFirst(),
              QFileInfo(other).canonicalFilePath().prepend("clip.mov (") + "): another file of this name is in the bundle\n\n"
                  + "You are now working on the bundle's copy, " + folder + "/Gala.kavio2.");

    // The show works on the copies: each file cue whose file is in the bundle takes its copy, the
    // bundle's project file says so, nothing is left unsaved, and the inspector shows the copy.
    const QString files = folder + "/files/";
    const QString places[] = {files + "clip.mov", files + "still.png", tone, files + "still.png",
                              other, files + "tone.wav", env.dir.filePath("gone.mov")};
    const auto saved = KeyedArchive::unarchiveDictionary(readAll(folder + "/Gala.kavio2"));
    ASSERT_TRUE(saved);
    const QVariantMap playlist = saved->value("playlistData").toMap();
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->mediaPath(), places[i]) << "cue " << i + 1;
        EXPECT_EQ(playlist.value(QString::number(i + 1)).toMap().value("mediaPath").toString(), places[i]) << "cue " << i + 1;
    }
    EXPECT_FALSE(program.app().hasUnsavedChanges());
    EXPECT_EQ(inspector->outlets().locaitonInfoField->text(), files + "clip.mov");
}

TEST(AppDelegateProject, ProjectCarriesTheNDIIntegrationRecord)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    // The first start stored the pop-up's tag and the switch's NO; saving carries both.
    const QString path = env.dir.filePath("Show.kavio2");
    ASSERT_TRUE(program.app().processSaveWithURL(path));
    const auto saved = KeyedArchive::unarchiveDictionary(readAll(path));
    ASSERT_TRUE(saved);
    const QVariantMap ndi = saved->value("ndiIntegrationSettings").toMap();
    EXPECT_EQ(ndi.size(), 2);
    EXPECT_EQ(ndi.value("NDIOnSwitchBehaviour").toLongLong(), program.defaults->integerForKey("NDIOnSwitchBehaviour"));
    EXPECT_FALSE(ndi.value("NDIIntegrationEnabledButton").toBool());

    const QString other = env.dir.filePath("Tally.kavio2");
    writeProjectFile(other, {{"ndiIntegrationSettings",
                              QVariantMap{{"NDIOnSwitchBehaviour", qlonglong(30)}, {"NDIIntegrationEnabledButton", true}}}});
    program.load(other);
    EXPECT_EQ(program.defaults->integerForKey("NDIOnSwitchBehaviour"), 30);
    EXPECT_TRUE(program.defaults->boolForKey("NDIIntegrationEnabledButton"));
}

// A project whose cues share one record, as the program's archiver writes it, all asking for the
// first place: each cue moves the ones before it down, as records of one place always did, and
// the open ends with every cue in its place. Each cue once renumbered every cue made before it.
TEST(AppDelegateProject, CuesSharingOneRecordOpenEachInItsPlace)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    AppDelegate& app = program.app();
    const auto controller = program.ui->controller();
    ASSERT_TRUE(controller->createItemWithPath(writeSlide(env.dir.filePath("slide.png"))));
    QVariantMap shared = controller->saveData().value("1").toMap();
    shared.insert("index", 1);
    QVariantMap first = shared, last = shared;
    first.insert("cueid", "A");
    last.insert("cueid", "B");
    last.insert("index", 2);
    // A first; 300 cues of the shared record, each taking place 1; B last, taking place 2.
    constexpr int kShared = 300;
    QVariantMap playlist{{"1", first}, {QString::number(kShared + 2), last}};
    for (int key = 2; key <= kShared + 1; ++key)
        playlist.insert(QString::number(key), shared);
    const QString path = env.dir.filePath("Shared.kavio2");
    writeProjectFile(path, {{"playlistData", playlist}});

    app.loadProjectWithURL(path);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !app.isLoadingProject(); }, 120));
    const auto cues = controller->items();
    ASSERT_EQ(int(cues->size()), kShared + 2);
    QStringList ids;
    for (std::size_t i = 0; i < cues->size(); ++i) {
        EXPECT_EQ((*cues)[i]->index(), i + 1);
        ids << (*cues)[i]->cueID();
    }
    // The last shared cue took place 1, B place 2; A, made first, was moved down by all others.
    EXPECT_EQ(ids.indexOf("B"), 1);
    EXPECT_EQ(ids.indexOf("A"), kShared + 1);
    EXPECT_EQ(ids.count(QString()), kShared);

    // Every cue answers OSC on its number and on no number it held while the show loaded: sent
    // to every number upwards and then downwards, each cue keeps the value of its own.
    NotificationCenter& osc = QVTOSCManager::sharedManager().oscKitNotificationCenter();
    for (const float offset : {0.0f, 0.0005f}) {
        const auto opacityOf = [offset](std::size_t number) { return float(number) / 1000.0f + offset; };
        for (std::size_t k = 0; k < cues->size(); ++k) {
            const std::size_t number = offset > 0 ? cues->size() - k : k + 1;
            osc.post(QStringLiteral("/kavio/%1/opacity").arg(number), nullptr,
                     {{"0", QVariantMap{{kQVTOSCTypeKey, 1}, {kQVTOSCValKey, opacityOf(number)}}}});
        }
        for (std::size_t i = 0; i < cues->size(); ++i)
            EXPECT_FLOAT_EQ((*cues)[i]->opacity(), opacityOf(i + 1)) << "cue " << i + 1;
    }
    const int addresses = addressesUnder(queryTreeOfCues(*controller), "A");
    ASSERT_GT(addresses, 0);
    expectCuesListedUnderTheirNumbers(*controller, addresses);
}

// Cues an edit moves up or down the list (a duplicate in the middle, a move to the top and back)
// each keep all their OSC addresses under their new number, listed by the query server: a cue
// taking the number the next one was leaving lost them when the next one left it.
TEST(AppDelegateProject, CuesAnEditMovesAreListedUnderTheirNewNumbers)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    const auto controller = program.ui->controller();
    const QString slide = writeSlide(env.dir.filePath("slide.png"));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(controller->createItemWithPath(slide));
    const int addresses = addressesUnder(queryTreeOfCues(*controller), "1");
    ASSERT_GT(addresses, 0);

    controller->selectItem((*controller->items())[1]);
    controller->duplicateSelectedItems();
    ASSERT_EQ(controller->items()->size(), 6u);
    expectCuesListedUnderTheirNumbers(*controller, addresses);
    const QString last = controller->items()->back()->uid();
    ASSERT_TRUE(controller->moveItemWithUID(last, 1));
    expectCuesListedUnderTheirNumbers(*controller, addresses);
    ASSERT_TRUE(controller->moveItemWithUID(last, 6));
    expectCuesListedUnderTheirNumbers(*controller, addresses);
}
