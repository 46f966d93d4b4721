#include "JackTestServer.h"

#include "TestServerProcess.h"

#include <jack/jack.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace {

bool serverAnswers() {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("kavio-probe", JackNoStartServer, &status);
    if (!probe) return false;
    jack_client_close(probe);
    return true;
}

struct Server : TestServerState {
    std::string name;
    std::string program;

    bool launch() {
        const std::vector<std::string> argv = {program, "-n", name, "--no-realtime", "--sync", "-t", "2000",
                                               "-d", "dummy", "-r", "48000", "-p", "256", "-P", "8", "-C", "8"};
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
        s.name = "kavio-test-" + std::to_string(getpid());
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

void stop() {
    Server& s = server();
    std::lock_guard lock(s.guard);
    s.process.stop();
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
