// Real-time priority for a thread, refused both ways: an ordinary user without an rtprio limit and
// no real-time broker on the system bus. The thread runs on at normal priority, and the process
// says so in one warning, naming what was refused and how to grant it, however many threads ask.
// Run in a process of its own (this program again, as the unprivileged user "nobody" when run as
// root) whose system bus address leads nowhere.

#include "../support/CapturedLog.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "LogFiles.h"
#include "RealTimePriority.h"
#include "RealTimeThread.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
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

// Why this process cannot run a thread at real-time priority, empty when it can.
std::string realTimeRefusal()
{
    std::string refusal;
    std::thread([&refusal] {
        sched_param param{};
        param.sched_priority = 1;
        if (sched_setscheduler(0, SCHED_FIFO, &param) != 0)
            refusal = std::string("SCHED_FIFO refused (") + std::strerror(errno) +
                      "): run the test as root or with an rtprio limit";
    }).join();
    return refusal;
}

int policyOf(pid_t tid)
{
    return sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
}

int ownPolicy()
{
    return policyOf(0);
}

using Clock = std::chrono::steady_clock;

// In a process of its own: two threads, one after the other, raise themselves and spin without
// blocking. Limits as the broker's demand leaves them: soft and hard equal, where the kernel would
// kill the process at once. Each thread must be dropped to normal priority and said once.
[[noreturn]] void runTwoRunawayThreads()
{
    const rlimit limit{400000, 400000};
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0)
        std::_Exit(2);
    CapturedLog log(spdlog::level::warn);
    std::map<std::string, int> policies;
    for (const char* role : {"first runaway", "second runaway"})
        std::thread([&policies, role] {
            if (RealTimePriority::raiseCurrentThread(role, 10) != 10)
                return;
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (ownPolicy() == SCHED_FIFO && Clock::now() < deadline) {
            }
            policies[role] = ownPolicy();
        }).join();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (log.count("ran 200 ms at real-time priority without blocking") < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool ok = policies.size() == 2;
    for (const auto& [role, policy] : policies) {
        const long said = log.count("the " + role + " thread ran 200 ms at real-time priority without blocking "
                                    "(RLIMIT_RTTIME): it runs on at normal priority");
        std::fprintf(stderr, "%s: policy %d, said %ld times\n", role.c_str(), policy, said);
        ok = ok && policy == SCHED_OTHER && said == 1;
    }
    std::_Exit(ok ? 0 : 1);
}

// A thread of the show that runs away (spins past RLIMIT_RTTIME at real-time priority) costs the
// show that thread's priority, not the show: it runs on at normal priority and the log says so
// once for it; a second runaway later is caught the same way.
TEST(RealTimePriority, ARunawayThreadIsDroppedToNormalPriorityAndSaidOnce)
{
    if (std::getenv(kChildVariable))
        GTEST_SKIP() << "the child runs the other test only";
    if (const std::string refusal = realTimeRefusal(); !refusal.empty())
        GTEST_SKIP() << refusal;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runTwoRunawayThreads(), testing::ExitedWithCode(0), "");
}

// The name and tid of each thread of this process.
std::map<pid_t, std::string> threadsByTid()
{
    std::map<pid_t, std::string> threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        threads[pid_t(std::stol(task.path().filename()))] = name;
    }
    return threads;
}

// Raises the calling thread to SCHED_FIFO 10 as the program does; false when refused.
bool raiseAsTheProgramDoes()
{
    return RealTimePriority::raiseCurrentThread("test", 10) == 10;
}

// The same as a library raises its own thread (JACK's process thread): the policy alone.
bool raiseAsALibraryDoes()
{
    sched_param param{};
    param.sched_priority = 10;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// In a process of its own: a real-time thread, raised by `raise`, marks itself and starts each
// kind of the program's helper threads (the log writer and the hand-off thread as it marks
// itself, a queue's worker, the delayed-task thread, the release queue, a plain thread) and they
// all run at normal priority while it runs on at real-time priority.
[[noreturn]] void startThreadsFromARealTimeThread(bool (*raise)())
{
    std::atomic<pid_t> realTimeTid{0};
    std::atomic<bool> checked{false};
    DispatchQueue worker("com.test.worker");
    std::thread realTime([&] {
        if (!raise())
            std::_Exit(2);
        RealTimeThread::markCurrent("test");
        worker.async([] {});
        worker.asyncAfter(std::chrono::hours(1), [] {});
        RealTimeThread::destroyElsewhereIfRealTime([](void*) {}, nullptr);
        std::thread([] {
            pthread_setname_np(pthread_self(), "test-plain");
            std::this_thread::sleep_for(std::chrono::seconds(20));
        }).detach();
        realTimeTid = pid_t(gettid());
        checked.wait(false);
        RealTimeThread::markCurrent(nullptr);
    });
    const std::set<std::string> kinds{"kaviolog", "kaviohandoff", "com.test.worker", "dispatch-timers",
                                      "com.kavio.relea", "test-plain"};
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::map<pid_t, std::string> threads;
    for (;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        threads = threadsByTid();
        std::set<std::string> found;
        for (const auto& [tid, name] : threads)
            found.insert(name);
        if (realTimeTid.load() && std::includes(found.begin(), found.end(), kinds.begin(), kinds.end()))
            break;
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "not every helper thread started\n");
            std::_Exit(3);
        }
    }
    bool ok = true;
    for (const auto& [tid, name] : threads) {
        const int policy = policyOf(tid);
        const int expected = tid == realTimeTid.load() ? SCHED_FIFO : SCHED_OTHER;
        std::fprintf(stderr, "%s (%d): policy %d\n", name.c_str(), int(tid), policy);
        ok = ok && policy == expected;
    }
    checked = true;
    checked.notify_one();
    realTime.join();
    std::_Exit(ok ? 0 : 1);
}

// Only the show's own threads run at real-time priority: the threads a real-time thread starts
// begin at normal priority, whatever they are, and whoever raised it: the program, or a library
// whose thread the program marks as a show thread.
TEST(RealTimePriority, ThreadsStartedFromARealTimeThreadRunAtNormalPriority)
{
    if (std::getenv(kChildVariable))
        GTEST_SKIP() << "the child runs the other test only";
    if (const std::string refusal = realTimeRefusal(); !refusal.empty())
        GTEST_SKIP() << refusal;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startThreadsFromARealTimeThread(&raiseAsTheProgramDoes), testing::ExitedWithCode(0), "")
        << "raised by the program";
    EXPECT_EXIT(startThreadsFromARealTimeThread(&raiseAsALibraryDoes), testing::ExitedWithCode(0), "")
        << "raised by a library";
}

}  // namespace
