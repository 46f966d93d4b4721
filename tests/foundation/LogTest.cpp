#include "Log.h"
#include "LogFiles.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

TEST(Log, ShortFunctionNameKeepsClassAndMethod)
{
    struct Case {
        const char* pretty;
        const char* expected;
    };
    const Case cases[] = {
        {"void KavioAudioPlayer::startPlayback()", "KavioAudioPlayer::startPlayback"},
        {"static QVTClock& QVTClock::shared(int, double) const", "QVTClock::shared"},
        {"std::map<int, long int> Foo::bar(std::vector<int>)", "Foo::bar"},
        {"Foo::Foo(int)", "Foo::Foo"},
        {"Foo::run()::<lambda()>", "Foo::run"},
        {"int main(int, char**)", "main"},
        {"const char* ns::Foo::operator()(int) const", "ns::Foo::operator()"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KavioLog::shortFunctionName(c.pretty), c.expected) << c.pretty;
    }
}

TEST(Log, FileLoggingWritesUnderTheStateFolderWithFunctionFileAndLine)
{
    const auto dir = std::filesystem::temp_directory_path() / ("kavio-log-test-" + std::to_string(::getpid()));
    setenv("XDG_STATE_HOME", dir.c_str(), 1);
    const std::string logDir = KavioLog::setupFileLogging();
    ASSERT_EQ(logDir, (dir / "Kavio" / "logs").string());
    KLOG_ERROR("marker {}", 12345);
    KavioLog::logger().flush();

    std::string contents;
    for (const auto& entry : std::filesystem::directory_iterator(logDir)) {
        std::FILE* f = std::fopen(entry.path().c_str(), "r");
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            contents.append(buf, n);
        }
        std::fclose(f);
    }
    EXPECT_NE(contents.find("marker 12345"), std::string::npos);
    EXPECT_NE(contents.find("error"), std::string::npos);
    EXPECT_NE(contents.find("Log_FileLoggingWritesUnderTheStateFolderWithFunctionFileAndLine_Test::TestBody"),
              std::string::npos);
    EXPECT_NE(contents.find("LogTest.cpp:"), std::string::npos);
    KavioLog::stopFileLogging();
    std::filesystem::remove_all(dir);
}

TEST(Log, VerboseEntriesAppearOnlyWhenVerboseIsOn)
{
    auto& log = KavioLog::logger();
    EXPECT_FALSE(log.should_log(spdlog::level::trace));
    KavioLog::setVerbose(true);
    EXPECT_TRUE(log.should_log(spdlog::level::trace));
    KavioLog::setVerbose(false);
    EXPECT_FALSE(log.should_log(spdlog::level::trace));
}

namespace {

std::string readWhole(const std::filesystem::path& path)
{
    std::string contents;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            contents.append(buf, n);
        std::fclose(f);
    }
    return contents;
}

}  // namespace

// What a crash or a kill would leave: the file holds every entry the moment it is logged, names
// its source from the tree's root, and never grows past its bound (the previous file kept).
TEST(Log, TheFileIsWrittenThroughWithRootRelativeSourcesAndRollsOverAtItsBound)
{
    const auto dir = std::filesystem::temp_directory_path() / ("kavio-log-roll-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    setenv("XDG_STATE_HOME", dir.c_str(), 1);
    const std::filesystem::path logDir = dir / "Kavio" / "logs";
    std::filesystem::create_directories(logDir);
    const auto oldDaily = logDir / "kavio_2020-01-31.log";
    std::fclose(std::fopen(oldDaily.c_str(), "w"));
    constexpr std::size_t bound = 4096;
    ASSERT_EQ(KavioLog::setupFileLogging(bound), logDir.string());
    EXPECT_FALSE(std::filesystem::exists(oldDaily));

    KLOG_INFO("first entry");
    const std::string first = readWhole(logDir / "kavio.log");
    EXPECT_NE(first.find("first entry"), std::string::npos) << "the entry waits in a buffer";
    EXPECT_NE(first.find(" (tests/foundation/LogTest.cpp:"), std::string::npos) << first;

    for (int i = 0; i < 200; ++i)
        KLOG_INFO("entry {:03d} {}", i, std::string(60, 'x'));
    const std::string current = readWhole(logDir / "kavio.log");
    const std::string previous = readWhole(logDir / "kavio.1.log");
    EXPECT_LE(current.size(), bound);
    EXPECT_LE(previous.size(), bound);
    EXPECT_GT(previous.size(), bound / 2);
    EXPECT_NE(current.find("entry 199"), std::string::npos);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(logDir))
        ++files;
    EXPECT_EQ(files, 2u);
    KavioLog::stopFileLogging();
    std::filesystem::remove_all(dir);
}

// Tests and a second launch add and remove sinks while the program's threads write through them:
// each sink gets the entries written while it is in, and a file set up again takes the place of
// the first (no entry is written twice).
TEST(Log, SinksComeAndGoWhileOtherThreadsLog)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&stop, t] {
            while (!stop) {
                KLOG_INFO("writer {} busy", t);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    for (int i = 0; i < 100; ++i) {
        const auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4);
        KavioLog::addSink(sink);
        while (sink->last_raw().empty())
            std::this_thread::yield();
        KavioLog::removeSink(sink);
        const std::size_t seen = sink->last_raw().size();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_EQ(sink->last_raw().size(), seen) << "a removed sink still gets entries";
    }
    stop = true;
    for (auto& writer : writers)
        writer.join();

    const auto dir = std::filesystem::temp_directory_path() / ("kavio-log-again-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    setenv("XDG_STATE_HOME", (dir / "first").c_str(), 1);
    const std::string first = KavioLog::setupFileLogging();
    setenv("XDG_STATE_HOME", (dir / "second").c_str(), 1);
    const std::string second = KavioLog::setupFileLogging();
    KLOG_INFO("after the second setup");
    KavioLog::stopFileLogging();
    KLOG_INFO("after the stop");
    EXPECT_EQ(readWhole(std::filesystem::path(first) / "kavio.log").find("after the second setup"), std::string::npos);
    const std::string written = readWhole(std::filesystem::path(second) / "kavio.log");
    const auto at = written.find("after the second setup");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(written.find("after the second setup", at + 1), std::string::npos) << written;
    EXPECT_EQ(written.find("after the stop"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(Log, SourcePathsAreNamedFromTheTreesRoot)
{
    EXPECT_EQ(KavioLog::sourcePathFromRoot(__FILE__), "tests/foundation/LogTest.cpp");
    // An object compiled in another checkout of the tree, and a file outside any.
    EXPECT_EQ(KavioLog::sourcePathFromRoot("/home/builder/kavio/platform/osc/QVTOSCManager.cpp"),
              "platform/osc/QVTOSCManager.cpp");
    EXPECT_EQ(KavioLog::sourcePathFromRoot("/usr/include/spdlog/logger.h"), "/usr/include/spdlog/logger.h");
}
