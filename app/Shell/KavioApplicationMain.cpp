#include "Shell/KavioApplicationMain.h"

#include "DispatchQueue.h"
#include "FFmpegLibraries.h"
#include "Log.h"
#include "MIDIServices.h"
#include "Rendering/QVTMetalManager.h"
#include "Shell/AppDelegate.h"
#include "Shell/KavioCrashReports.h"
#include "Shell/KavioSingleInstance.h"
#include "Interfaces/KavioMainInterface.h"
#include "Shell/KavioWindow.h"
#include "UserDefaults.h"
#include "Views/KavioApplicationStyle.h"
#include "Views/KavioControlStyle.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the main thread reads the pipe and asks to quit.
void onQuitSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM quit without a question, whatever alert is open, and ahead of whatever the
// main thread has queued: a flood of remote commands must not hold a service manager's stop past
// its timeout. A thread of its own reads the pipe and queues the quit ahead on the main queue.
class QuitSignalWatch {
public:
    explicit QuitSignalWatch(std::weak_ptr<AppDelegate> app)
    {
        if (::pipe2(signalPipe, O_CLOEXEC) != 0 || ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK) != 0) {
            KLOG_WARN("no quit-signal pipe; SIGINT and SIGTERM end the program at once");
            return;
        }
        reader_ = std::thread([app = std::move(app)] {
            pthread_setname_np(pthread_self(), "kavioquitsignal");
            for (;;) {
                char byte = 0;
                const ssize_t n = ::read(signalPipe[0], &byte, 1);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n != 1 || byte == kStop)
                    return;
                DispatchQueue::main().asyncAhead([app] {
                    if (const auto delegate = app.lock())
                        delegate->quitBySignal();
                });
            }
        });
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    ~QuitSignalWatch()
    {
        if (!reader_.joinable())
            return;
        [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &kStop, 1);
        reader_.join();
    }
    QuitSignalWatch(const QuitSignalWatch&) = delete;
    QuitSignalWatch& operator=(const QuitSignalWatch&) = delete;

private:
    static constexpr char kStop = 0;  // no signal's number
    std::thread reader_;
};

// Qt's own options, which QApplication reads and takes out of the arguments; the first set takes
// the next argument as its value. Accepted with one dash or two, as Qt accepts them.
const std::set<std::string_view> kQtOptionsWithValue = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon",
    "-qwindowtitle", "-session", "-display", "-geometry", "-style", "-stylesheet", "-name", "-title", "-visual",
    "-ncols", "-cmap"};
const std::set<std::string_view> kQtFlags = {"-reverse", "-widgetcount", "-sync", "-nograb", "-dograb"};

constexpr const char* kUsage =
    "Usage: kavio [OPTION] [PROJECT-FILE...]\n"
    "Opens the Kavio project files named (.kavio2 or .kavio); with a Kavio already running,\n"
    "hands them to it.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -v, --version  print the version and exit\n"
    "  --             what follows is a file name, even when it starts with \"-\"\n"
    "\n"
    "Qt's display options (-platform, -display, -style, ...) are taken as Qt takes them.\n";

// What the command line asks: the project files to open, or an answer printed before any
// display is needed.
struct CommandLine {
    enum class Action { Run, Help, Version, Refuse } action = Action::Run;
    std::string refused;  // the option refused
};

CommandLine readCommandLine(int argc, char* argv[])
{
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (argument.size() < 2 || argument[0] != '-')
            continue;
        if (argument == "-h" || argument == "--help")
            return {CommandLine::Action::Help, {}};
        if (argument == "-v" || argument == "--version")
            return {CommandLine::Action::Version, {}};
        // "--platform" is Qt's "-platform"; "-style=fusion" carries its value.
        const std::string_view qt = argument.substr(argument.starts_with("--") ? 1 : 0);
        const std::string_view name = qt.substr(0, qt.find('='));
        if (kQtFlags.contains(qt) || (kQtOptionsWithValue.contains(name) && name != qt))
            continue;
        if (kQtOptionsWithValue.contains(qt) && i + 1 < argc) {
            ++i;
            continue;
        }
        if (line.action == CommandLine::Action::Run)
            line = {CommandLine::Action::Refuse, std::string(argument)};
    }
    return line;
}

// The project files named after QApplication took its options out: "--" is not one of them.
QStringList projectFiles(const QStringList& arguments)
{
    QStringList files = arguments;
    files.removeOne(QStringLiteral("--"));
    return files;
}

}  // namespace

int KavioApplicationMain(int argc, char* argv[])
{
    // Answered before Qt starts, so it needs no display and no running copy sees it.
    const CommandLine commandLine = readCommandLine(argc, argv);
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case CommandLine::Action::Version:
        std::printf("%s\n", AppDelegate::versionInformationString().toUtf8().constData());
        return 0;
    case CommandLine::Action::Refuse:
        std::fprintf(stderr, "kavio: unknown option \u201c%s\u201d\n%s", commandLine.refused.c_str(), kUsage);
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    // No OpenGL at an empty start: the GPU device, and with it the contexts Qt's share with it,
    // are made when the first picture needs them (QVTMetalManager::makeDevice), or, with a
    // project named, while the windows are built.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavio"));
    QApplication::setOrganizationName(QStringLiteral("Kavio"));
    QApplication::setDesktopFileName(QStringLiteral("kavio"));
    QApplication::setStyle(new KavioApplicationStyle(QApplication::style()->name()));
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(KavioControlStyle::applicationIcon())));
    // The main window's close button asks to quit; closing other windows never quits.
    QApplication::setQuitOnLastWindowClosed(false);
    // Tie the main queue to this thread before any other thread asks for it.
    DispatchQueue::main();

    // A start while a Kavio runs goes to that one, with its project files if it has any: this
    // start ends without a window, and opens no port and changes no setting of the running one.
    const QStringList arguments = projectFiles(QApplication::arguments().mid(1));
    if (KavioSingleInstance::handOver(arguments)) {
        KLOG_INFO("handed to the running Kavio: {} project files", arguments.size());
        return 0;
    }

    // Before the threads below load large libraries: the crash handlers, installed while the
    // windows are built, would otherwise wait for the dynamic loader until they are done.
    KavioCrashReports::loadUnwinder();
    // The MIDI system is found while the windows are built: asking a JACK server takes a while.
    MidiBackend::beginChoosingDefault();
    // A project named here shows its cues' pictures at once: the GPU device they wait for (the
    // OpenGL driver loaded on a thread of its own) is made while the windows are built.
    // FFmpeg, which the first read of its movies waits for, is loaded meanwhile as well.
    if (!arguments.isEmpty()) {
        QVTMetalManager::sharedManager().prepareDevice();
        FFmpegLibraries::loadAhead();
    }
    KavioMainInterface mainInterface(UserDefaults::standardUserDefaults());
    AppDelegate& app = mainInterface.appDelegate();
    app.applicationWillFinishLaunching();
    for (const QString& argument : arguments)
        app.openFile(argument);
    KavioSingleInstance instance;
    instance.listen([&app](const QString& path) { app.openFile(path); }, [&app] { app.orderFrontWindows(); });
    const QuitSignalWatch quitSignals(app.weak_from_this());

    mainInterface.window().show();
    QTimer::singleShot(0, &application, [&app] { app.applicationDidFinishLaunching(); });
    KLOG_INFO("Kavio started");
    return QApplication::exec();
}
