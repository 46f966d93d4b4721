#include "JackTestServer.h"

#include "JackProcessClients.h"
#include "TestServerProcess.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

// True when a process named jackd of this user runs in this process's mount namespace, and so
// shares its /dev/shm: servers of tests in namespaces of their own have a database of their own.
bool anyJackServerRuns() {
    std::error_code error;
    const auto ownMounts = std::filesystem::read_symlink("/proc/self/ns/mnt", error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "jackd") continue;
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path() / "ns" / "mnt", unreadable) != ownMounts) continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Uid:", 0) == 0 && std::stoul(line.substr(4)) == getuid()) return true;
    }
    return false;
}

// Every JACK server and client of a user shares one metadata database under /dev/shm, which a
// server removes when it exits. Every program launch of the other tests joins it too, so a
// process killed while joining can leave it locked, and the next server then hangs on the
// first port or client it removes. The JACK tests run one at a time: with no server running,
// whatever database is there is left over, and the server about to start makes a fresh one.
void removeLeftOverMetadata() {
    if (!anyJackServerRuns()) JackTestServer::removeMetadataDatabase();
}

// Asked of the server's socket first: a client opened while the server starts would join JACK's
// metadata database while the server creates it (see JackProcessClients.h).
bool serverAnswers() {
    if (!JackProcessClients::serverListening()) return false;
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("kavio-probe", JackNoStartServer, &status);
    if (!probe) return false;
    jack_client_close(probe);
    return true;
}

// Stops a server of this user named `name` left running by a test process that ended (its
// name's lock was free); one that does not end within 2 s is killed, and its entry in JACK's
// registry goes to the next server of its name.
void stopOrphanServer(const std::string& name) {
    const std::string wanted = std::string("-n") + '\0' + name + '\0';
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream file(entry.path() / "cmdline");
        const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        struct stat owner {};
        if (cmdline.find(wanted) == std::string::npos || ::stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != getuid())
            continue;
        const pid_t pid = pid_t(std::atoi(entry.path().filename().c_str()));
        // A test may have left it stopped (a hung server), where it would not end.
        for (const int signal : {SIGTERM, SIGKILL}) {
            if (::kill(pid, 0) != 0) break;
            ::kill(pid, signal);
            ::kill(pid, SIGCONT);
            for (int wait = 0; wait < 200 && ::kill(pid, 0) == 0; ++wait) ::usleep(10000);
        }
    }
}

// JACK's registry of a machine's servers holds eight, and a server killed with its test (a run
// interrupted) keeps its entry until a server of the same name starts. The tests' servers take
// their names from a pool of eight, each held by a lock its process keeps until it ends: a name
// free to take may have a dead server's entry, which its new server then takes over, or a server
// its ended test left running, which goes first.
std::string freeServerName() {
    for (int slot = 0; slot < 8; ++slot) {
        const std::string lock = "/tmp/kavio-jack-test-" + std::to_string(getuid()) + "-" + std::to_string(slot) + ".lock";
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        // Held until this process ends.
        const std::string name = "kavio-test-" + std::to_string(slot);
        stopOrphanServer(name);
        return name;
    }
    return "kavio-test-" + std::to_string(getpid());
}

struct Server : TestServerState {
    std::string name;
    std::string program;

    bool launch() {
        const std::vector<std::string> argv = {program, "-n", name, "--no-realtime", "--sync", "-t", "2000",
                                               "-d", "dummy", "-r", "48000", "-p", "256", "-P", "8", "-C", "8"};
        removeLeftOverMetadata();
        if (process.start(argv, {"XDG_RUNTIME_DIR=" + folder}, serverAnswers)) return true;
        reason = "jackd did not start";
        return false;
    }
};

Server& server() {
    static Server instance;
    return instance;
}

}  // namespace

namespace JackTestServer {

bool ensureRunning(std::string* reason) {
    Server& s = server();
    std::lock_guard lock(s.guard);
    if (!s.tried) {
        s.tried = true;
        s.program = findProgram({"/usr/bin/jackd", "/usr/local/bin/jackd"});
        s.folder = makeRuntimeFolder("kavio-jack");
        s.name = freeServerName();
        if (s.program.empty()) {
            s.reason = "jackd is not installed";
        } else if (s.folder.empty()) {
            s.reason = "no runtime folder";
        } else {
            setenv("JACK_DEFAULT_SERVER", s.name.c_str(), 1);
            s.launch();
        }
    }
    if (s.process.pid() > 0) return true;
    if (reason) *reason = s.reason;
    return false;
}

std::string serverName() { return server().name; }

void removeMetadataDatabase() {
    std::error_code ignored;
    std::filesystem::remove_all("/dev/shm/jack_db-" + std::to_string(getuid()), ignored);
}

void stop() {
    Server& s = server();
    std::lock_guard lock(s.guard);
    s.process.stop();
}

void kill() {
    Server& s = server();
    std::lock_guard lock(s.guard);
    s.process.stop(SIGKILL);
}

void hang(bool hung) {
    Server& s = server();
    std::lock_guard lock(s.guard);
    if (s.process.pid() > 0) ::kill(s.process.pid(), hung ? SIGSTOP : SIGCONT);
}

bool restart(std::string* reason) {
    Server& s = server();
    std::lock_guard lock(s.guard);
    if (s.process.pid() > 0) return true;
    if (!s.program.empty() && !s.folder.empty() && s.launch()) return true;
    if (reason) *reason = s.reason;
    return false;
}

}  // namespace JackTestServer
