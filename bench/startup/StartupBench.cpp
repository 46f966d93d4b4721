// Start-up as a user sees it: the built program, run with a fresh home and XDG folders (a new
// user's first start, with OSC input switched on in its settings), beside a bare Qt Widgets main
// window, on the same X display, the two interleaved run by run, with a sound server as a user
// has (the tests' PulseAudio server: without one the program spends its start probing for JACK).
// For each start: the time from exec to the main window shown (the line each writes right after
// showing it), and to the launch finished: for the program, once it answers on its OSC-query port
// (TCP 51000), which it opens at the end of its launch, after audio, the cue list controller,
// MIDI, the network link, OSC and the start-up window; for the bare window, once it is shown. At
// the launch's end, the process stopped, its resident, proportional and private memory and the
// number of shared objects it has mapped. The proportional share of the libraries both map
// depends on how many other processes map them too (the bare window's swings with the machine's
// other Qt programs), and so does the private memory (pages no other process maps now) for its
// clean, file-backed part; its written part (Private_Dirty: heap, stacks, relocated data) is the
// process's own whatever else runs. Checked as done: every start reached its line and the program
// answered with its own addresses.
// Then the work the start leaves to the first movie (FFmpeg's libraries): from exec to a movie's
// first picture decoded, through the media layer, beside FFmpeg linked and called directly; each
// checked to have decoded the movie's picture at its size.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/startup/startup_bench [runs of each, default 10]

#include "PulseAudioTestServer.h"
#include "StartupSupport.h"
#include "../LoadAverage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The program's OSC input (UDP) and OSC-query server (TCP), opened together.
constexpr std::uint16_t kQueryPort = 51000;

struct Start {
    double shownMs = 0;     // exec until the main window is shown
    double launchedMs = 0;  // exec until the launch has finished
    double rssMB = 0, pssMB = 0, privateMB = 0, writtenMB = 0;
    int sharedObjects = 0;
    std::map<std::string, double> rssByMapping;  // MB; a file by its name, else "[heap]", "[anon]"...
};

struct Program {
    const char* name;
    const char* path;
    const char* shownLine;  // written to standard error once the main window is shown
    bool answersQuery;      // its launch ends once it answers on the OSC-query port
    std::vector<Start> starts;
};

// True when the OSC-query port answers a request for its root with this program's addresses.
bool queryAnswers()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kQueryPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            // Read until the body its length announces is in (the server may keep the connection).
            pollfd poll{fd, POLLIN, 0};
            char buffer[4096];
            ssize_t got = 0;
            while (::poll(&poll, 1, 2000) > 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
                reply.append(buffer, std::size_t(got));
                const auto headerEnd = reply.find("\r\n\r\n");
                const auto length = reply.find("Content-Length:");
                if (headerEnd != std::string::npos && length != std::string::npos && length < headerEnd
                    && reply.size() - headerEnd - 4 >= std::strtoull(reply.c_str() + length + 15, nullptr, 10))
                    break;
            }
        }
    }
    ::close(fd);
    return reply.rfind("HTTP/1.1 200", 0) == 0 && reply.find("/kavio/") != std::string::npos;
}

// False when something on this machine holds the OSC port (UDP) or the OSC-query port (TCP):
// the program could not open them.
bool oscPortsFree()
{
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        // As the program binds: connections of an earlier start closing do not hold the port.
        const int yes = 1;
        if (fd >= 0 && type == SOCK_STREAM)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kQueryPort);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!free)
            return false;
    }
    return true;
}

// A "Name: <n> kB" line of a /proc file, in MB; -1 when absent.
double kilobyteField(const std::string& file, const std::string& name)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0)
            return std::strtod(line.c_str() + name.size() + 1, nullptr) / 1024.0;
    return -1;
}

int sharedObjectCount(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> objects;
    for (std::string line; std::getline(in, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string path = line.substr(slash);
        if (path.find(".so") != std::string::npos)
            objects.insert(path);
    }
    return int(objects.size());
}

// The resident memory of each mapping, files by their base name, the rest by its kind.
std::map<std::string, double> residentByMapping(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, double> resident;
    std::string mapping = "[anon]";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Rss:", 0) == 0) {
            resident[mapping] += std::strtod(line.c_str() + 4, nullptr) / 1024.0;
            continue;
        }
        // A mapping's line: address range, permissions, offset, device, inode, then its name.
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, name;
        if (!(fields >> range >> permissions >> offset >> device >> inode) || range.find('-') == std::string::npos
            || line.find(':') < range.size())
            continue;
        std::getline(fields >> std::ws, name);
        mapping = name.empty() ? "[anon]" : name.substr(name.rfind('/') + 1);
    }
    return resident;
}

// One start, measured; false when the program ended, or did not show its window or finish its
// launch within 60 s.
bool measureStart(Program& program, std::string* failure)
{
    char homeTemplate[] = "/tmp/kavio-startup-XXXXXX";
    if (!::mkdtemp(homeTemplate)) {
        *failure = "no temporary home";
        return false;
    }
    const std::filesystem::path home = homeTemplate;
    const std::vector<std::string> env = freshEnvironment(home);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        *failure = "no pipe";
        return false;
    }
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(output[1], STDERR_FILENO);
        char* argv[] = {const_cast<char*>(program.path), nullptr};
        ::execve(program.path, argv, envp.data());
        ::_exit(127);
    }
    ::close(output[1]);

    // Its standard error is read all along, so a program that logs much never blocks on it.
    std::string text;
    bool shown = false, launched = false, ended = false;
    Start start;
    const auto elapsedMs = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count(); };
    while (!launched && !ended && elapsedMs() < 60000) {
        pollfd poll{output[0], POLLIN, 0};
        // Once shown, the query port is tried every 2 ms.
        const int ready = ::poll(&poll, 1, shown ? 2 : int(60000 - elapsedMs()));
        if (ready > 0) {
            char buffer[4096];
            const ssize_t got = ::read(output[0], buffer, sizeof buffer);
            if (got <= 0) {
                ended = true;
                break;
            }
            text.append(buffer, std::size_t(got));
        }
        if (!shown && text.find(program.shownLine) != std::string::npos) {
            shown = true;
            start.shownMs = elapsedMs();
        }
        if (shown && (!program.answersQuery || queryAnswers())) {
            launched = true;
            start.launchedMs = elapsedMs();
        }
    }
    if (launched) {
        ::kill(pid, SIGSTOP);
        const std::string proc = "/proc/" + std::to_string(pid);
        start.rssMB = kilobyteField(proc + "/status", "VmRSS");
        start.pssMB = kilobyteField(proc + "/smaps_rollup", "Pss");
        start.writtenMB = kilobyteField(proc + "/smaps_rollup", "Private_Dirty");
        start.privateMB = kilobyteField(proc + "/smaps_rollup", "Private_Clean") + start.writtenMB;
        start.sharedObjects = sharedObjectCount(pid);
        start.rssByMapping = residentByMapping(pid);
        program.starts.push_back(start);
    } else {
        *failure = std::string(program.name) + (shown ? " showed its window but never answered on its OSC-query port"
                                                       : " never showed its window") + "; its output:\n" + text;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(output[0]);
    std::filesystem::remove_all(home);
    return launched;
}

// Milliseconds from exec until `program` decoded the movie's first picture; -1, with what it
// wrote in *failure, when it did not say it decoded one of the expected size.
double firstFrameMs(const char* program, const std::string& movie, std::string* failure)
{
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return -1;
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::execl(program, program, movie.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; text.find('\n') == std::string::npos && (got = ::read(output[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(got));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    ::close(output[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (text != "first frame 640x360\n" || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *failure = std::string(program) + " did not decode the movie's first picture: " + text;
        return -1;
    }
    return ms;
}

template <typename F>
double medianOf(const std::vector<Start>& starts, F field)
{
    std::vector<double> values;
    for (const Start& s : starts)
        values.push_back(double(field(s)));
    return ::median(std::move(values));
}

// The target, when given, is the most the program may take as a multiple of the bare window.
template <typename F>
void printRow(const char* what, const char* unit, const Program& program, const Program& bare, F field,
              double target = 0)
{
    const auto [low, high] = std::minmax_element(program.starts.begin(), program.starts.end(),
                                                 [&](const Start& a, const Start& b) { return field(a) < field(b); });
    const double p = medianOf(program.starts, field), b = medianOf(bare.starts, field);
    std::printf("%-22s %9.1f %-3s (%.1f-%.1f)   bare %8.1f %-3s   %.2fx", what, p, unit, double(field(*low)),
                double(field(*high)), b, unit, p / b);
    if (target > 0)
        std::printf("   target <= %.0fx %s", target, p <= target * b ? "ok" : "OVER");
    std::printf("\n");
}

}  // namespace

int main(int argc, char* argv[])
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X display (DISPLAY)\n");
        return 1;
    }
    std::string noServer;
    const bool soundServer = PulseAudioTestServer::ensureRunning(&noServer);
    if (!oscPortsFree()) {
        std::fprintf(stderr, "port %d (UDP or TCP) is taken on this machine: the program could not open its OSC "
                             "input and OSC-query server\n", int(kQueryPort));
        return 1;
    }
    Program program{"kavio", KAVIO_PROGRAM, "Kavio started", true, {}};
    Program bare{"bare window", BARE_WINDOW_PROGRAM, "bare window shown", false, {}};
    const std::string loadBefore = loadAverage();
    // One start of each first, not counted: the files on disk are then in the page cache for both.
    std::string failure;
    for (Program* p : {&program, &bare}) {
        if (!measureStart(*p, &failure)) {
            std::fprintf(stderr, "work not done: %s\n", failure.c_str());
            return 1;
        }
        p->starts.clear();
    }
    for (int i = 0; i < runs; ++i) {
        // Alternating which goes first, so neither always follows the other's exit.
        Program* first = i % 2 ? &bare : &program;
        Program* second = i % 2 ? &program : &bare;
        for (Program* p : {first, second})
            if (!measureStart(*p, &failure)) {
                std::fprintf(stderr, "work not done: %s\n", failure.c_str());
                return 1;
            }
    }
    std::printf("start-up until the launch has finished (the program answering on its OSC-query port, the bare\n"
                "window shown), %d starts of each, interleaved; medians (range); memory read at the launch's end\n",
                runs);
    std::printf("%-22s %s\n", "program", KAVIO_PROGRAM);
    std::printf("%-22s %s\n", "sound server", soundServer ? "the tests' PulseAudio" : ("none: " + noServer).c_str());
    printRow("time to window", "ms", program, bare, [](const Start& s) { return s.shownMs; });
    printRow("time to launched", "ms", program, bare, [](const Start& s) { return s.launchedMs; }, 3);
    printRow("resident (VmRSS)", "MB", program, bare, [](const Start& s) { return s.rssMB; }, 3);
    printRow("proportional (Pss)", "MB", program, bare, [](const Start& s) { return s.pssMB; }, 3);
    printRow("private (not shared)", "MB", program, bare, [](const Start& s) { return s.privateMB; }, 3);
    printRow("  of it written (dirty)", "MB", program, bare, [](const Start& s) { return s.writtenMB; });
    printRow("shared objects", "", program, bare, [](const Start& s) { return s.sharedObjects; });
    // Where the program's resident memory lies, at its last start, beside the bare window's.
    std::vector<std::pair<double, std::string>> largest;
    for (const auto& [mapping, mb] : program.starts.back().rssByMapping)
        largest.emplace_back(mb, mapping);
    std::sort(largest.rbegin(), largest.rend());
    largest.resize(std::min<std::size_t>(largest.size(), 16));
    std::printf("resident by mapping, last start (MB): program / bare\n");
    const auto& bareMappings = bare.starts.back().rssByMapping;
    for (const auto& [mb, mapping] : largest) {
        const auto found = bareMappings.find(mapping);
        std::printf("  %-34s %6.1f / %5.1f\n", mapping.c_str(), mb, found == bareMappings.end() ? 0.0 : found->second);
    }

    // A movie's first picture from exec: what the start left to the first cue.
    char folderTemplate[] = "/tmp/kavio-first-frame-XXXXXX";
    if (!::mkdtemp(folderTemplate)) {
        std::fprintf(stderr, "work not done: no temporary folder\n");
        return 1;
    }
    const std::string movie = std::string(folderTemplate) + "/movie.mp4";
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 2 -c:v libx264 "
                             "-pix_fmt yuv420p " + movie;
    std::vector<double> layer, direct;
    bool made = std::system(make.c_str()) == 0;
    // One of each first, not counted, as above.
    for (int i = -1; made && i < runs; ++i) {
        const double a = firstFrameMs(FIRST_FRAME_PROGRAM, movie, &failure);
        const double b = firstFrameMs(FIRST_FRAME_BARE, movie, &failure);
        made = a >= 0 && b >= 0;
        if (made && i >= 0) {
            layer.push_back(a);
            direct.push_back(b);
        }
    }
    std::filesystem::remove_all(folderTemplate);
    if (!made) {
        std::fprintf(stderr, "work not done: %s\n", failure.empty() ? "the movie was not made" : failure.c_str());
        return 1;
    }
    const double p = median(layer), b = median(direct);
    std::printf("a movie's first picture from exec (640x360 H.264), %d runs of each; medians\n", runs);
    std::printf("%-22s %9.1f ms  media layer (FFmpeg loaded at first use)   FFmpeg linked and called directly "
                "%7.1f ms   %.2fx\n", "first picture", p, b, p / b);
    std::printf("load average: %s before, %s after\n", loadBefore.c_str(), loadAverage().c_str());
    return 0;
}
