// The main window's Cue menu in the whole program: its items reach the controller's create
// actions, the media item through the file chooser.

#include "ShellTestSupport.h"
#include "MappedLibraries.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Shell/KavioWindow.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// Searches the window's children at all depths by object name, not by visible text; null if there
// is no such action.
QAction* menuItem(KavioWindow& window, const char* name)
{
    return window.findChild<QAction*>(QLatin1String(name));
}

}  // namespace

TEST(CueMenu, MediaItemImportsTheChosenFilesAndSourceItemsMakeTheirKind)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    const auto controller = program.ui->controller();
    KavioWindow& window = program.ui->window();
    QStringList chosen;
    for (const char* name : {"one.png", "two.png"}) {
        QImage image(32, 18, QImage::Format_RGB32);
        image.fill(Qt::blue);
        ASSERT_TRUE(image.save(env.dir.filePath(name)));
        chosen << env.dir.filePath(name);
    }
    // Carries a movie's extension but holds plain text, so it matches the panel's filter and has
    // to be turned away during the import.
    QFile text(env.dir.filePath("notes.mov"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a movie");
    text.close();
    chosen << text.fileName();

    QString filter;
    bool multiple = false;
    QStringList answer;
    // Stands in for the file chooser. It captures by reference, so filling the answer later
    // changes what the next trigger gets; while it is empty, the panel counts as cancelled.
    controller->setOpenPanel([&](const QString& f, bool m) {
        filter = f;
        multiple = m;
        return answer;
    });
    QAction* media = menuItem(window, "createVideoCue");
    ASSERT_NE(media, nullptr);
    media->trigger();  // cancelled
    EXPECT_TRUE(multiple);
    for (const char* pattern : {"*.mov", "*.png", "*.wav"})
        EXPECT_TRUE(filter.contains(QLatin1String(pattern))) << pattern;
    EXPECT_TRUE(controller->items()->empty());

    answer = chosen;
    media->trigger();
    // The import goes on after the trigger returns, so the list is read only once loading has
    // ended.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !controller->isLoadingCues(); }, 30));
    QStringList made;
    for (const auto& cue : *controller->items())
        made << cue->mediaPath();
    // The first two chosen paths are the images, and they must keep the order in which they were
    // chosen.
    EXPECT_EQ(made, chosen.mid(0, 2)) << "the file that is not media is left out";

    // What only some cues need is loaded by the first of them, never by the start.
    for (const char* library : {"libQt6WebEngineCore", "libpoppler", "libavdevice"})
        EXPECT_FALSE(isMapped(library)) << library << " was loaded before a cue needed it";
    // Has to stay below the library check, because this cue brings the web engine into the
    // process.
    QAction* browser = menuItem(window, "createBrowserCue");
    ASSERT_NE(browser, nullptr);
    browser->trigger();
    // Two images and the browser cue make three, with the new one at the end.
    ASSERT_EQ(controller->items()->size(), 3u);
    EXPECT_EQ(controller->items()->back()->mediaType(), KavioMediaTypeBrowser);
    // The cue is in the list at once, but its renderer may load later, so the main queue is served
    // until the library appears.
    EXPECT_TRUE(DispatchQueue::runMainUntil([] { return isMapped("libQt6WebEngineCore"); }, 30))
        << "the web cue did not load its page renderer";
    for (const char* name : {"createCameraCue", "createSyphonCue", "createNDICue", "createWindowSourceCue"})
        EXPECT_NE(menuItem(window, name), nullptr) << name;

    // The menu as the operator sees it, drawn without opening it.
    QMenu* menu = qobject_cast<QMenu*>(media->parent());
    ASSERT_NE(menu, nullptr);
    // A menu that was never shown has not been styled or sized yet, so both are done by hand
    // before it is drawn.
    menu->ensurePolished();
    menu->adjustSize();
    // Saving an image does not create missing folders.
    QDir().mkpath(QStringLiteral(KAVIO_SCREENSHOT_DIR));
    EXPECT_TRUE(menu->grab().save(QStringLiteral(KAVIO_SCREENSHOT_DIR "/main-window-cue-menu.png")));
}
