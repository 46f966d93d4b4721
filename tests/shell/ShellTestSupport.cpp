/*
 * Runs the whole program inside a test, with its surroundings redirected and its questions
 * answered from queues. The environment has to be built first, because it sets the variables and
 * the alert answerer that the program meets while starting, and it has to outlive the program,
 * whose panel answerer reads the environment's queue. Launching and loading both end in the same
 * wait on the main event loop, so a test continues with the project loaded or with a failure
 * recorded. The free functions write project files, work pop-ups, menus and drops through Qt
 * events or the controls' own calls, and build OSC messages byte by byte.
 */
#include "ShellTestSupport.h"

#include "../support/TimingChecks.h"

#include "KeyedArchive.h"
#include "Outputs/KavioDeckLinkBrowser.h"
#include "VirtualDeckLink.h"
#include "Views/KavioPopUpButton.h"
#include "Shell/KavioWindow.h"

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>

ShellTestEnvironment::ShellTestEnvironment()
{
    // The program-wide settings object is made once per process, on the folder named then.
    static QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", qPrintable(config.path()), 1);
    // These two folders lie in the environment's own temporary folder, so each environment starts
    // with fresh ones, unlike the settings folder above, which stays for the whole process.
    setenv("XDG_RUNTIME_DIR", qPrintable(dir.filePath("run")), 1);
    setenv("XDG_STATE_HOME", qPrintable(dir.filePath("state")), 1);
    setenv("KAVIO_AUDIO_BACKEND", "null", 1);
    // The program's HyperDeck server listens on a free port, so suites never contend for 9993.
    setenv("KAVIO_HYPERDECK_PORT", "0", 1);
    setenv("KAVIO_VIRTUAL_DECKLINK", "0", 1);
    QDir().mkpath(dir.filePath("run"));
    // A runtime folder is expected to be open to its owner alone, while the mode mkpath gives
    // depends on the umask.
    QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    KavioAlert::setAnswerer([this](const KavioAlertSpec& spec) {
        alerts.append(spec.messageText);
        alertDetails.append(spec.informativeText);
        KavioAlertAnswer answer;
        // Each alert uses up one response: with 1001 and 1000 queued, the first alert gets 1001,
        // the second 1000, and a third the default answer.
        if (!alertResponses.empty()) {
            answer.response = alertResponses.front();
            alertResponses.pop_front();
        }
        return answer;
    });
}

// The answerer holds a pointer to this environment, so it is taken away before the lists it writes
// to are gone.
ShellTestEnvironment::~ShellTestEnvironment()
{
    KavioAlert::setAnswerer({});
}

decklink::VirtualDeckLinkBrowser* virtualCardBrowser()
{
    // Set before sharedBrowser() is called, as that call may be the one that makes the browser.
    setenv("KAVIO_VIRTUAL_DECKLINK", "0", 1);
    return dynamic_cast<decklink::VirtualDeckLinkBrowser*>(KavioDeckLinkBrowser::sharedBrowser().deviceBrowser());
}

// The settings are declared before the interface, which is built on a reference to them; they are
// therefore made first and destroyed last.
ShellTestProgram::ShellTestProgram(ShellTestEnvironment& e)
    : env(e), defaults(std::make_unique<UserDefaults>(e.dir.filePath("Kavio.conf")))
{
    ui = std::make_unique<KavioMainInterface>(*defaults);
    app().setPanelAnswerer([&e] {
        if (e.panelAnswers.empty())
            return QString();
        const QString answer = e.panelAnswers.front();
        e.panelAnswers.pop_front();
        return answer;
    });
}

// The files are handed over between the two launch callbacks, and the window is shown before the
// second one runs.
void ShellTestProgram::launch(const QStringList& files)
{
    app().applicationWillFinishLaunching();
    for (const QString& file : files)
        app().openFile(file);
    ui->window().show();
    app().applicationDidFinishLaunching();
    waitUntilLoaded();
}

void ShellTestProgram::load(const QString& path)
{
    app().loadProjectWithURL(path);
    waitUntilLoaded();
}

void ShellTestProgram::waitUntilLoaded()
{
    QElapsedTimer loading;
    loading.start();
    // Two limits apply: a load of 12 seconds passes this wait but fails the 10-second check below
    // wherever timingChecked() lets timing count.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !app().isLoadingProject(); }, 60000)) << "the load never ended";
    if (loading.elapsed() > 10000 && timingChecked("a load within 10 s: the sanitizer reads every file several times slower"))
        ADD_FAILURE() << "the load took " << loading.elapsed() << " ms";
}

// A file that cannot be opened ends only this helper, and the calling test runs on with a failure
// recorded. The file is closed, and so flushed, on return.
void writeProjectFile(const QString& path, const QVariantMap& root)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(KeyedArchive::archive(root));
}

void chooseItemWithTitle(KavioPopUpButtonInterface* control, const QString& title)
{
    auto* popup = dynamic_cast<KavioPopUpButton*>(control);
    ASSERT_TRUE(popup);
    const int index = popup->indexOfItemWithTitle(title);
    ASSERT_GE(index, 0) << title.toStdString();
    popup->chooseItemAtIndex(index);
}

void chooseFromMenuBar(KavioWindow& window, const QString& menuTitle, const QString& itemTitle)
{
    QMenuBar* bar = window.menuBar();
    QAction* opener = nullptr;
    // Titles are compared exactly, including any ampersand that marks a shortcut; if two match,
    // the last one wins.
    for (QAction* action : bar->actions())
        if (action->text() == menuTitle)
            opener = action;
    ASSERT_TRUE(opener && opener->menu()) << "no menu " << menuTitle.toStdString();
    QMenu* menu = opener->menu();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(opener).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000)) << menuTitle.toStdString() << " did not open";
    QAction* item = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == itemTitle)
            item = action;
    // Closed before the fatal check below returns, so that an open menu does not stay behind and
    // catch later clicks.
    if (!item || !item->isEnabled())
        menu->close();
    ASSERT_TRUE(item && item->isEnabled()) << "no enabled item " << itemTitle.toStdString();
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 5000));
}

// sendEvent delivers at once, so the events may point to data on this stack. The drop is sent even
// if the entry was refused, hence both answers are needed for true.
bool dropURLs(QWidget* target, const QPoint& at, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return enter.isAccepted() && drop.isAccepted();
}

namespace {

// An OSC string: zero-terminated, padded to a multiple of four bytes.
QByteArray oscPadded(QByteArray text)
{
    // The closing zero is added before padding, so text of four bytes grows to eight: ",f" becomes
    // 4 bytes, "/go" 4 and "/cue" 8.
    text.append('\0');
    while (text.size() % 4)
        text.append('\0');
    return text;
}

}  // namespace

QByteArray oscFloatMessage(const QByteArray& address, float value)
{
    QByteArray message = oscPadded(address) + oscPadded(",f");
    // OSC numbers are big-endian: 1.0 has the bits 0x3F800000 and goes out as 3F 80 00 00.
    const quint32 bits = qToBigEndian(std::bit_cast<quint32>(value));
    message.append(reinterpret_cast<const char*>(&bits), 4);
    return message;
}

QByteArray oscMessage(const QByteArray& address)
{
    return oscPadded(address) + oscPadded(",");
}
