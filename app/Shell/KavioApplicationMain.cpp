#include "Shell/KavioApplicationMain.h"

#include "DispatchQueue.h"
#include "Log.h"
#include "Shell/AppDelegate.h"
#include "Shell/KavioSingleInstance.h"
#include "Interfaces/KavioMainInterface.h"
#include "Shell/KavioWindow.h"
#include "UserDefaults.h"
#include "Views/KavioControlStyle.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the main thread reads the pipe and asks to quit.
void onQuitSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM quit without a question, whatever alert is open.
std::unique_ptr<QSocketNotifier> watchQuitSignals(AppDelegate& app)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        KLOG_WARN("no quit-signal pipe; SIGINT and SIGTERM end the program at once");
        return nullptr;
    }
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [&app] {
        char byte;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        app.quitBySignal();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return notifier;
}

}  // namespace

int KavioApplicationMain(int argc, char* argv[])
{
    // Answered before Qt starts, so it needs no display: installers and packagers ask it.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", AppDelegate::versionInformationString().toUtf8().constData());
            return 0;
        }
    // No OpenGL at start: the GPU device, and with it the contexts Qt's share with it, are made
    // when the first picture needs them (QVTMetalManager::makeDevice).
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavio"));
    QApplication::setOrganizationName(QStringLiteral("Kavio"));
    QApplication::setDesktopFileName(QStringLiteral("kavio"));
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(KavioControlStyle::applicationIcon())));
    // The main window's close button asks to quit; closing other windows never quits.
    QApplication::setQuitOnLastWindowClosed(false);
    // Tie the main queue to this thread before any other thread asks for it.
    DispatchQueue::main();

    // Project files opened while a Kavio runs go to that one: this start ends without a window.
    const QStringList arguments = QApplication::arguments().mid(1);
    if (!arguments.isEmpty() && KavioSingleInstance::handOver(arguments)) {
        KLOG_INFO("project files handed to the running Kavio");
        return 0;
    }

    KavioMainInterface mainInterface(UserDefaults::standardUserDefaults());
    AppDelegate& app = mainInterface.appDelegate();
    app.applicationWillFinishLaunching();
    for (const QString& argument : arguments)
        app.openFile(argument);
    KavioSingleInstance instance;
    instance.listen([&app](const QString& path) { app.openFile(path); });
    const auto quitSignals = watchQuitSignals(app);

    mainInterface.window().show();
    QTimer::singleShot(0, &application, [&app] { app.applicationDidFinishLaunching(); });
    KLOG_INFO("Kavio started");
    return QApplication::exec();
}
