// Real-time priority for a thread, refused both ways: an ordinary user without an rtprio limit and
// no real-time broker on the system bus. The thread runs on at normal priority, and the process
// says so in one warning, naming what was refused and how to grant it, however many threads ask.
// Run in a process of its own (this program again, as the unprivileged user "nobody" when run as
// root) whose system bus address leads nowhere.

#include "Log.h"
#include "LogFiles.h"
#include "RealTimePriority.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kChildVariable[] = "KAVIO_REALTIME_PRIORITY_CHILD";
constexpr char kChildTest[] = "RealTimePriority.TwoThreadsAskInAProcessOfItsOwn";
constexpr uid_t kNobody = 65534;

// In the child: two threads ask; prints what they got and the warnings logged, a line each.
TEST(RealTimePriority, TwoThreadsAskInAProcessOfItsOwn)
{
    if (!std::getenv(kChildVariable))
        GTEST_SKIP() << "run by RefusedBothWaysTheThreadRunsAtNormalPriorityAndTheProcessSaysSoOnce";
    const auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    sink->set_level(spdlog::level::warn);
    KavioLog::addSink(sink);
    int granted = 0;
    for (int i = 0; i < 2; ++i)
        std::thread([&granted] { granted += RealTimePriority::raiseCurrentThread("test", 40); }).join();
    KavioLog::removeSink(sink);
    std::printf("granted %d\n", granted);
    for (const std::string& line : sink->last_formatted())
        std::printf("logged %s", line.c_str());
    std::fflush(stdout);
}

TEST(RealTimePriority, RefusedBothWaysTheThreadRunsAtNormalPriorityAndTheProcessSaysSoOnce)
{
    if (std::getenv(kChildVariable))
        GTEST_SKIP() << "the child runs the other test only";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Made before the fork: between it and the exec only async-signal-safe calls.
    const std::string filter = std::string("--gtest_filter=") + kChildTest;
    const std::string variable = std::string(kChildVariable) + "=1";
    const char* const argv[] = {"foundation_tests", filter.c_str(), nullptr};
    // This process's environment (a sanitizer's options among it), with a system bus that is not there.
    std::vector<const char*> envp{variable.c_str(), "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/kavio-test-bus"};
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0)
            envp.push_back(*entry);
    envp.push_back(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(3);
        execve("/proc/self/exe", const_cast<char* const*>(argv), const_cast<char* const*>(envp.data()));
        _exit(4);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status << ":\n" << text;

    EXPECT_NE(text.find("granted 0\n"), std::string::npos) << text;
    std::vector<std::string> warnings;
    for (std::size_t at = 0; (at = text.find("\nlogged ", at)) != std::string::npos; at += 8)
        warnings.push_back(text.substr(at + 1, text.find('\n', at + 1) - at - 1));
    ASSERT_EQ(warnings.size(), 1u) << text;
    for (const char* part : {"real-time priority refused for the test thread", "SCHED_FIFO", "RealtimeKit: no system D-Bus",
                             "normal priority", "rtkit", "rtprio"})
        EXPECT_NE(warnings.front().find(part), std::string::npos) << "no \"" << part << "\" in " << warnings.front();
}

}  // namespace
