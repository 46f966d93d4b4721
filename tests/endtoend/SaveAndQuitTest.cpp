// Quitting a show edited over OSC, through the program's own quit questions.

#include "EndToEndShow.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "KeyedArchive.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// A file that can't be opened gives the same empty array as an empty one.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The edit an operator's console makes: cue 2 at half opacity.
void editOverOSC(EndToEndRun& run)
{
    run.osc.send("/kavio/2/opacity", 0.5f);
    // Both conditions matter: the new value shows the edit landed, and the unsaved flag is what
    // the quit checks below rely on. 0.5 is exact in binary, so == is enough.
    ASSERT_TRUE(waitFor([&] { return run.cue(2)->opacity() == 0.5f && run.app().hasUnsavedChanges(); }))
        << "the OSC edit never arrived";
}

}  // namespace

TEST(ShowQuit, CancelKeepsRunningDontSaveLeavesTheFileAndSaveKeepsTheEdit)
{
    EndToEndRun run;
    if (!run.available())
        GTEST_SKIP() << run.reason();
    const QString project = run.launchShow();
    // A fatal assertion inside a helper returns from that helper only, so the test has to check
    // for it and stop itself.
    if (HasFatalFailure())
        return;
    // Taken before any edit, as the baseline for every later comparison of the file.
    const QByteArray written = bytesOf(project);
    const QString question = "Do you want to save the changes made to the project?";
    const std::map<QString, QVariantMap> before = cueRecords(run.controller());
    editOverOSC(run);
    if (HasFatalFailure())
        return;

    // Cancel: the program keeps running and showing.
    run.env.alertResponses = {1001};
    EXPECT_EQ(run.app().applicationShouldTerminate(), AppDelegate::TerminateReply::Cancel);
    // Comparing the whole list also catches a question asked twice, which is why it is cleared
    // before the next quit.
    EXPECT_EQ(run.env.alerts, QStringList{question});
    EXPECT_TRUE(run.output->recordAnotherFrame()) << "the output stopped after Cancel";
    EXPECT_TRUE(run.app().hasUnsavedChanges());
    EXPECT_EQ(bytesOf(project), written);

    // Don't Save: the file stays as it was, to the byte.
    run.env.alerts.clear();
    run.env.alertResponses = {1002};
    EXPECT_EQ(run.app().applicationShouldTerminate(), AppDelegate::TerminateReply::Now);
    EXPECT_EQ(run.env.alerts, QStringList{question});
    run.terminate();
    // Compared after terminate(), so a write made during shutdown would show too.
    EXPECT_EQ(bytesOf(project), written) << "Don't Save changed the file";

    // Save: the file is written over, and opens again with the same cues, values and the edit.
    run.launch(project);
    if (HasFatalFailure())
        return;
    // The first edit was discarded with Don't Save, so it is made again on the reopened project.
    editOverOSC(run);
    if (HasFatalFailure())
        return;
    run.env.alerts.clear();
    run.env.alertResponses = {1000};
    EXPECT_EQ(run.app().applicationShouldTerminate(), AppDelegate::TerminateReply::Now);
    EXPECT_EQ(run.env.alerts, QStringList{question});
    run.terminate();
    EXPECT_NE(bytesOf(project), written) << "Save wrote nothing";
    EXPECT_TRUE(KeyedArchive::unarchiveDictionary(bytesOf(project)).has_value()) << "the saved file does not read";

    run.launch(project);
    if (HasFatalFailure())
        return;
    const std::map<QString, QVariantMap> after = cueRecords(run.controller());
    // Equal sizes, with each old uid found below, mean no cue was lost, added or renumbered.
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [uid, record] : before) {
        ASSERT_TRUE(after.count(uid)) << uid.toStdString() << " is gone";
        QVariantMap expected = record;
        if (uid == run.cue(2)->uid())
            expected.insert("opacity", 0.5f);
        // Walks the keys from before the save: a lost key reads as an invalid QVariant, while a
        // key that only the saved project has goes unnoticed.
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
            EXPECT_EQ(after.at(uid).value(it.key()), it.value()) << uid.toStdString() << " " << it.key().toStdString();
    }
    EXPECT_EQ(run.cue(2)->opacity(), 0.5f);
    EXPECT_FALSE(run.app().hasUnsavedChanges());
}
