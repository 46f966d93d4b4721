// Start-up as a person waits for it: from exec until the main window shows the demo show's list
// with every picture's thumbnail drawn, read back from the screen, beside a bare Qt Widgets window
// that lists the same files with a thumbnail of each (startup_bare_list), the two interleaved run
// by run on the same X display, with a new user's home and the tests' PulseAudio server; at no
// load and with 8 busy loops spinning. The screen is grabbed and looked at again 10 ms after each
// look (a look adds its own time to both figures alike); a file's thumbnail is
// drawn where a tile of the row's size (96 x 54) shows the file's picture, sampled on a grid: the
// large pictures of the preview and the inspector never match a tile. Checked as done: every start
// drew every movie's and still's thumbnail within 60 s. The sound file's tile is an icon in both,
// not a picture of the file, and is not looked for.
// Needs an X display of its own (nothing else on the screen), e.g.:
//   KAVIO_OWN_DISPLAY_SCREEN=1280x800x24 scripts/run-with-own-display build/bench/startup/startup_list_bench [runs]

#include "PulseAudioTestServer.h"
#include "StartupSupport.h"
#include "../BusyLoops.h"
#include "../LoadAverage.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tile's inside, where the row draws the thumbnail fitted; sampled on a grid away from its
// rounded edge.
constexpr int kTileWidth = 94, kTileHeight = 52, kColumns = 8, kRows = 4;
constexpr int kTolerance = 64;  // per channel: each scales and converts the picture its own way
constexpr int kMisses = 8;      // samples that may fall on an edge between colours

struct Signature {
    std::string file;
    QPoint points[kColumns * kRows];
    QRgb colours[kColumns * kRows];
};

Signature signatureOf(const std::string& file, const QImage& picture)
{
    const QImage tile = picture.scaled(kTileWidth, kTileHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    Signature signature{file, {}, {}};
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column) {
            const QPoint point(int((0.1 + 0.8 * (column + 0.5) / kColumns) * kTileWidth),
                               int((0.15 + 0.7 * (row + 0.5) / kRows) * kTileHeight));
            signature.points[row * kColumns + column] = point;
            signature.colours[row * kColumns + column] = tile.pixel(point);
        }
    return signature;
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= kTolerance && std::abs(qGreen(a) - qGreen(b)) <= kTolerance
        && std::abs(qBlue(a) - qBlue(b)) <= kTolerance;
}

// Whether a tile anywhere on the screen shows the signature's picture.
bool shown(const QImage& screen, const Signature& signature)
{
    for (int y = 0; y + kTileHeight <= screen.height(); ++y)
        for (int x = 0; x + kTileWidth <= screen.width(); ++x) {
            int misses = 0;
            for (int i = 0; i < kColumns * kRows && misses <= kMisses; ++i) {
                const QPoint p = signature.points[i];
                const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y + p.y()));
                misses += !near(line[x + p.x()], signature.colours[i]);
            }
            if (misses <= kMisses)
                return true;
        }
    return false;
}

// The picture a thumbnail shows: a still as it is, a movie's first picture.
QImage pictureOf(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    if (file.extension() == ".png")
        return QImage(QString::fromStdString(file.string()));
    const std::filesystem::path first = folder / (file.stem().string() + ".png");
    const std::string command = "ffmpeg -v error -y -i '" + file.string() + "' -frames:v 1 '" + first.string() + "'";
    return std::system(command.c_str()) == 0 ? QImage(QString::fromStdString(first.string())) : QImage();
}

// Milliseconds from exec until every signature was on the screen; -1, with the reason in
// *failure, when the program ended or 60 s passed first.
double listDrawnMs(const std::vector<std::string>& command, const std::vector<Signature>& signatures,
                   std::string* failure)
{
    char homeTemplate[] = "/tmp/kavio-startup-XXXXXX";
    if (!::mkdtemp(homeTemplate)) {
        *failure = "no temporary home";
        return -1;
    }
    const std::filesystem::path home = homeTemplate;
    const std::vector<std::string> env = freshEnvironment(home);
    std::vector<char*> envp, argv;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(quiet, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(quiet);
    const auto elapsedMs = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count(); };
    double drawnMs = -1;
    std::vector<bool> seen(signatures.size(), false);
    while (drawnMs < 0 && elapsedMs() < 60000 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        const double grabbedMs = elapsedMs();
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        bool all = true;
        for (std::size_t i = 0; i < signatures.size(); ++i)
            all = (seen[i] = seen[i] || shown(screen, signatures[i])) && all;
        if (all)
            drawnMs = grabbedMs;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (drawnMs < 0) {
        *failure = command[0] + " did not draw the thumbnails of:";
        for (std::size_t i = 0; i < signatures.size(); ++i)
            if (!seen[i])
                *failure += " " + signatures[i].file;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(home);
    return drawnMs;
}

struct Figures {
    std::vector<double> ms;
    void print(const char* what) const
    {
        const auto [low, high] = std::minmax_element(ms.begin(), ms.end());
        std::printf("  %-12s median %7.1f ms   min %7.1f   max %7.1f\n", what, median(ms), *low, *high);
    }
};

}  // namespace

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::string noServer;
    const bool soundServer = PulseAudioTestServer::ensureRunning(&noServer);

    const std::filesystem::path demo = KAVIO_DEMO_FOLDER;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(demo))
        if (entry.path().extension() != ".kavio2")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    char folderTemplate[] = "/tmp/kavio-list-XXXXXX";
    if (files.empty() || !::mkdtemp(folderTemplate)) {
        std::fprintf(stderr, "work not done: no demo show in %s\n", KAVIO_DEMO_FOLDER);
        return 1;
    }
    std::vector<Signature> signatures;
    for (const std::string& file : files) {
        if (std::filesystem::path(file).extension() == ".wav")
            continue;
        const QImage picture = pictureOf(file, folderTemplate);
        if (picture.isNull()) {
            std::fprintf(stderr, "work not done: no picture of %s\n", file.c_str());
            return 1;
        }
        signatures.push_back(signatureOf(std::filesystem::path(file).filename().string(), picture));
    }
    std::filesystem::remove_all(folderTemplate);

    std::vector<std::string> program{KAVIO_PROGRAM, (demo / "Demo.kavio2").string()};
    std::vector<std::string> bare{BARE_LIST_PROGRAM};
    bare.insert(bare.end(), files.begin(), files.end());
    std::printf("start-up until the list is drawn with its thumbnails (%zu pictures read back from the screen), "
                "%d starts of each, interleaved\n", signatures.size(), runs);
    std::printf("program %s\nsound server %s\n", KAVIO_PROGRAM,
                soundServer ? "the tests' PulseAudio" : ("none: " + noServer).c_str());
    bool allMet = true;
    for (const int loops : {0, 8}) {
        const std::string loadBefore = loadAverage();
        const BusyLoops busy(loops);
        while (!busy.spun())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Figures ofProgram, ofBare;
        std::string failure;
        // One start of each first, not counted: the files on disk are then in the page cache for both.
        for (int i = -1; i < runs; ++i) {
            // Alternating which goes first, so neither always follows the other's exit.
            for (const bool programTurn : {i % 2 == 0, i % 2 != 0}) {
                const double ms = listDrawnMs(programTurn ? program : bare, signatures, &failure);
                if (ms < 0) {
                    std::fprintf(stderr, "work not done: %s\n", failure.c_str());
                    return 1;
                }
                if (i >= 0)
                    (programTurn ? ofProgram : ofBare).ms.push_back(ms);
            }
        }
        const double ratio = median(ofProgram.ms) / median(ofBare.ms);
        allMet = allMet && ratio <= 3;
        std::printf("%d busy loops (load average %s before, %s after)\n", loops, loadBefore.c_str(), loadAverage().c_str());
        ofProgram.print("program");
        ofBare.print("bare list");
        std::printf("  ratio %.2fx   target <= 3x %s\n", ratio, ratio <= 3 ? "met" : "NOT met");
    }
    return allMet ? 0 : 2;
}
