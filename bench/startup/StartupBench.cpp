// Start-up as a user sees it: the built program, run with a fresh home and XDG folders (a new
// user's first start), beside a bare Qt Widgets main window, on the same X display, the two
// interleaved run by run, with a sound server as a user has (the tests' PulseAudio server:
// without one the program spends its start probing for JACK). For each start: the time from exec to the main window shown (the line
// each writes right after showing it), and at that moment, the process stopped, its resident
// and proportional memory and the number of shared objects it has mapped. Checked as done:
// every start reached its line.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/startup/startup_bench [runs of each, default 10]

#include "PulseAudioTestServer.h"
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

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Start {
    double milliseconds = 0;
    double rssMB = 0, pssMB = 0;
    int sharedObjects = 0;
    std::map<std::string, double> rssByMapping;  // MB; a file by its name, else "[heap]", "[anon]"...
};

struct Program {
    const char* name;
    const char* path;
    const char* shownLine;  // written to standard error once the main window is shown
    std::vector<Start> starts;
};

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

// A new user's home: every XDG folder empty, inside it.
std::vector<std::string> freshEnvironment(const std::filesystem::path& home)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    env.push_back("XDG_STATE_HOME=" + (home / ".local/state").string());
    env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    return env;
}

// One start, measured; false when the program ended or stayed silent for 60 s without showing
// its window.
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

    std::string text;
    bool shown = false;
    while (!shown) {
        const auto waited = std::chrono::steady_clock::now() - begin;
        const int left = 60000 - int(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
        pollfd poll{output[0], POLLIN, 0};
        if (left <= 0 || ::poll(&poll, 1, left) <= 0)
            break;
        char buffer[4096];
        const ssize_t got = ::read(output[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, std::size_t(got));
        shown = text.find(program.shownLine) != std::string::npos;
    }
    const auto end = std::chrono::steady_clock::now();
    if (shown) {
        ::kill(pid, SIGSTOP);
        const std::string proc = "/proc/" + std::to_string(pid);
        Start start;
        start.milliseconds = std::chrono::duration<double, std::milli>(end - begin).count();
        start.rssMB = kilobyteField(proc + "/status", "VmRSS");
        start.pssMB = kilobyteField(proc + "/smaps_rollup", "Pss");
        start.sharedObjects = sharedObjectCount(pid);
        start.rssByMapping = residentByMapping(pid);
        program.starts.push_back(start);
    } else {
        *failure = std::string(program.name) + " never showed its window; its output:\n" + text;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(output[0]);
    std::filesystem::remove_all(home);
    return shown;
}

template <typename F>
double median(const std::vector<Start>& starts, F field)
{
    std::vector<double> values;
    for (const Start& s : starts)
        values.push_back(double(field(s)));
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename F>
void printRow(const char* what, const char* unit, const Program& program, const Program& bare, F field)
{
    const auto [low, high] = std::minmax_element(program.starts.begin(), program.starts.end(),
                                                 [&](const Start& a, const Start& b) { return field(a) < field(b); });
    const double p = median(program.starts, field), b = median(bare.starts, field);
    std::printf("%-22s %9.1f %-3s (%.1f-%.1f)   bare %8.1f %-3s   %.2fx\n", what, p, unit, double(field(*low)),
                double(field(*high)), b, unit, p / b);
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
    Program program{"kavio", KAVIO_PROGRAM, "Kavio started", {}};
    Program bare{"bare window", BARE_WINDOW_PROGRAM, "bare window shown", {}};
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
    std::printf("start-up to the main window shown, %d starts of each, interleaved; medians (range)\n", runs);
    std::printf("%-22s %s\n", "program", KAVIO_PROGRAM);
    std::printf("%-22s %s\n", "sound server", soundServer ? "the tests' PulseAudio" : ("none: " + noServer).c_str());
    printRow("time to window", "ms", program, bare, [](const Start& s) { return s.milliseconds; });
    printRow("resident (VmRSS)", "MB", program, bare, [](const Start& s) { return s.rssMB; });
    printRow("proportional (Pss)", "MB", program, bare, [](const Start& s) { return s.pssMB; });
    printRow("shared objects", "", program, bare, [](const Start& s) { return s.sharedObjects; });
    std::printf("target: time and memory <= 3x the bare window\n");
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
    std::printf("load average: %s before, %s after\n", loadBefore.c_str(), loadAverage().c_str());
    return 0;
}
