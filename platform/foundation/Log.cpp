#include "Log.h"
#include "LockFreeRing.h"
#include "LogFiles.h"
#include "RealTimePriority.h"

#include <spdlog/details/file_helper.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

namespace KavioLog {

namespace {

std::atomic<bool> g_verbose{false};

// The local calendar day of a moment, as a number that changes at midnight.
int localDay(std::time_t time)
{
    std::tm parts{};
    localtime_r(&time, &parts);
    return (parts.tm_year + 1900) * 1000 + parts.tm_yday;
}

// "%*": the entry's source file from the tree's root.
class SourceFromRootFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        if (msg.source.empty())
            return;
        const std::string_view path = sourcePathFromRoot(msg.source.filename);
        dest.append(path.data(), path.data() + path.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SourceFromRootFlag>(); }
};

// "kavio.log", rolled over to "kavio.1.log" at a new day or at its size bound. Every entry is
// written through to the file at once: the log is read after crashes and kills, when nothing
// buffered in the process survives.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RollingFileSink(std::filesystem::path dir, std::size_t maxBytes)
        : current_(dir / "kavio.log"), previous_(dir / "kavio.1.log"), maxBytes_(maxBytes)
    {
        std::error_code ec;
        const auto written = std::filesystem::last_write_time(current_, ec);
        const bool fromToday = !ec && localDay(std::chrono::system_clock::to_time_t(
                                           std::chrono::file_clock::to_sys(written))) == localDay(std::time(nullptr));
        if (!ec && !fromToday)
            rollOver();
        file_.open(current_.string());
        day_ = localDay(std::time(nullptr));
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        const int day = localDay(std::chrono::system_clock::to_time_t(msg.time));
        if (day != day_ || (file_.size() > 0 && file_.size() + formatted.size() > maxBytes_)) {
            file_.close();
            rollOver();
            file_.open(current_.string(), true);
            day_ = day;
        }
        file_.write(formatted);
        file_.flush();
    }

    void flush_() override { file_.flush(); }

private:
    void rollOver()
    {
        std::error_code ec;
        std::filesystem::rename(current_, previous_, ec);
    }

    std::filesystem::path current_;
    std::filesystem::path previous_;
    std::size_t maxBytes_;
    spdlog::details::file_helper file_;
    int day_ = 0;
};

// The logger's one sink, which hands every entry to the sinks it holds: they are added and removed
// under its lock, the one every entry is written under, while other threads log (the logger's own
// list of sinks is never changed after it is made).
const std::shared_ptr<spdlog::sinks::dist_sink_mt>& distributingSink()
{
    // Never destroyed, like the logger below.
    static auto* sink = new std::shared_ptr<spdlog::sinks::dist_sink_mt>([] {
        auto stderrSink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        // Level, function, file and line on every entry.
        stderrSink->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ [%t] %! (%s:%#) %v");
        return std::make_shared<spdlog::sinks::dist_sink_mt>(std::vector<spdlog::sink_ptr>{stderrSink});
    }());
    return *sink;
}

std::shared_ptr<spdlog::logger> makeLogger()
{
    auto log = std::make_shared<spdlog::logger>("kavio", distributingSink());
    log->set_level(spdlog::level::debug);
    log->flush_on(spdlog::level::warn);
    return log;
}

std::shared_ptr<spdlog::logger>& loggerSlot()
{
    // Never destroyed: queue threads still winding down while the process exits (a socket's
    // close report, a late completion) log after static destructors have run.
    static auto* log = new std::shared_ptr<spdlog::logger>(makeLogger());
    return *log;
}

// The real-time threads' entries: a bounded queue of preallocated slots that any number of
// threads fill without a lock and one writer at a time empties.
class RealTimeEntries {
public:
    void push(const spdlog::source_loc& where, spdlog::level::level_enum level, std::string_view text)
    {
        const bool queued = entries_.tryPush([&](Entry& entry) {
            entry.where = where;
            entry.level = level;
            entry.time = spdlog::log_clock::now();
            entry.threadId = spdlog::details::os::thread_id();
            entry.size = std::min(text.size(), entry.text.size());
            std::memcpy(entry.text.data(), text.data(), entry.size);
        });
        if (!queued) {  // the writer is a whole queue behind
            lost_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        wakeups_.fetch_add(1);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakeups_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

    // Writes what is queued to the logger's sinks, in order, each with its own moment and thread.
    void write(spdlog::logger& log)
    {
        std::lock_guard lock(writing_);
        while (const Entry* entry = entries_.front()) {
            spdlog::details::log_msg msg(entry->time, entry->where, log.name(), entry->level,
                                         spdlog::string_view_t(entry->text.data(), entry->size));
            msg.thread_id = entry->threadId;
            for (const auto& sink : log.sinks()) {
                if (!sink->should_log(msg.level))
                    continue;
                // As the logger does: a sink that fails loses the entry, not the program.
                try {
                    sink->log(msg);
                    if (msg.level >= log.flush_level())
                        sink->flush();
                } catch (const std::exception&) {
                }
            }
            entries_.pop();
        }
        if (const long lost = lost_.exchange(0))
            log.warn("{} log entries of the real-time threads were lost: their writer fell behind", lost);
    }

    [[noreturn]] void runWriter()
    {
        // Its own name: a thread is otherwise named after the one that made it (a real-time one).
        pthread_setname_np(pthread_self(), "kaviolog");
        RealTimePriority::lowerCurrentThread();  // made by the first real-time thread
        for (;;) {
            const uint32_t seen = wakeups_.load();
            write(logger());
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakeups_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        }
    }

private:
    struct Entry {
        spdlog::source_loc where;
        spdlog::level::level_enum level = spdlog::level::info;
        spdlog::log_clock::time_point time;
        std::size_t threadId = 0;
        std::size_t size = 0;
        std::array<char, kRealTimeEntryBytes> text;
    };

    LockFreeRing<Entry, 256> entries_;  // emptied with writing_ held
    std::mutex writing_;                // the writers only: the real-time threads never take it
    std::atomic<long> lost_{0};
    std::atomic<uint32_t> wakeups_{0};
};

RealTimeEntries& realTimeEntries()
{
    // Never destroyed, like the logger: its writer runs until the process ends.
    static auto* entries = new RealTimeEntries;
    return *entries;
}

}  // namespace

void startRealTimeWriter()
{
    static std::once_flag started;
    std::call_once(started, [] {
        RealTimeEntries& entries = realTimeEntries();
        std::thread([&entries] { entries.runWriter(); }).detach();
        // What is still queued when the process ends is written then.
        std::atexit([] { writeRealTimeEntries(); });
    });
}

void queueRealTimeEntry(const spdlog::source_loc& where, spdlog::level::level_enum level, std::string_view text)
{
    realTimeEntries().push(where, level, text);
}

void writeRealTimeEntries()
{
    realTimeEntries().write(logger());
}

spdlog::logger& logger()
{
    return *loggerSlot();
}

void addSink(spdlog::sink_ptr sink)
{
    distributingSink()->add_sink(std::move(sink));
}

void removeSink(const spdlog::sink_ptr& sink)
{
    distributingSink()->remove_sink(sink);
}

std::string logDirectory()
{
    std::filesystem::path base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return (base / "Kavio" / "logs").string();
}

std::string_view sourcePathFromRoot(std::string_view file)
{
    // The root is where this file lies, two folders up, as the compiler named it.
    constexpr std::string_view self = __FILE__;
    constexpr std::string_view fromRoot = "platform/foundation/Log.cpp";
    static_assert(self.size() >= fromRoot.size() && self.substr(self.size() - fromRoot.size()) == fromRoot);
    constexpr std::string_view root = self.substr(0, self.size() - fromRoot.size());
    if (file.substr(0, root.size()) == root)
        return file.substr(root.size());
    // Compiled elsewhere (an object from another checkout of the tree): from the first of the
    // tree's top folders.
    size_t first = std::string_view::npos;
    for (const std::string_view top : {"/app/", "/platform/", "/tests/", "/artnet/", "/atem/", "/midi/", "/ndi/",
                                       "/quicklook/", "/scripts/", "/bench/", "/fuzz/"})
        first = std::min(first, file.find(top));
    return first == std::string_view::npos ? file : file.substr(first + 1);
}

std::string setupFileLogging()
{
    return setupFileLogging(kMaxLogFileBytes);
}

namespace {

std::mutex g_fileLogging;
spdlog::sink_ptr g_fileSink;  // with g_fileLogging held

}  // namespace

void stopFileLogging()
{
    std::lock_guard lock(g_fileLogging);
    removeSink(g_fileSink);
    g_fileSink.reset();
}

std::string setupFileLogging(std::size_t maxFileBytes)
{
    std::lock_guard lock(g_fileLogging);
    const std::string dir = logDirectory();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        KLOG_ERROR("cannot create the log folder {}: {}", dir, ec.message());
        return {};
    }
    // Files of the earlier one-file-a-day naming ("kavio_2026-01-31.log") would stay forever.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 20 && name.starts_with("kavio_") && name.ends_with(".log"))
            std::filesystem::remove(entry.path(), ec);
    }
    try {
        auto fileSink = std::make_shared<RollingFileSink>(dir, maxFileBytes);
        // The file keeps the source's path from the tree's root: the log bundle picks components
        // by folder.
        auto formatter = std::make_unique<spdlog::pattern_formatter>();
        formatter->add_flag<SourceFromRootFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S.%e %l [%t] %! (%*:%#) %v");
        fileSink->set_formatter(std::move(formatter));
        // A second launch in one process writes one file still.
        removeSink(g_fileSink);
        g_fileSink = std::move(fileSink);
        addSink(g_fileSink);
    } catch (const spdlog::spdlog_ex& e) {
        KLOG_ERROR("cannot open the log file in {}: {}", dir, e.what());
        return {};
    }
    return dir;
}

void setVerbose(bool on)
{
    g_verbose = on;
    logger().set_level(on ? spdlog::level::trace : spdlog::level::debug);
}

bool isVerbose()
{
    return g_verbose;
}

std::string shortFunctionName(std::string_view pretty)
{
    // Cut the parameter list: the first '(' at template depth zero, skipping "operator()".
    int depth = 0;
    size_t paren = std::string_view::npos;
    for (size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>' && depth > 0) {
            --depth;
        } else if (c == '(' && depth == 0) {
            if (i >= 8 && pretty.substr(i - 8, 8) == "operator" && i + 1 < pretty.size() && pretty[i + 1] == ')') {
                ++i;
                continue;
            }
            paren = i;
            break;
        }
    }
    std::string_view head = pretty.substr(0, paren);
    // Drop the return type: whatever precedes the last space outside template brackets.
    depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < head.size(); ++i) {
        const char c = head[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>' && depth > 0) {
            --depth;
        } else if (c == ' ' && depth == 0) {
            start = i + 1;
        }
    }
    head = head.substr(start);
    while (!head.empty() && (head.front() == '*' || head.front() == '&')) {
        head.remove_prefix(1);
    }
    return std::string(head);
}

}  // namespace KavioLog
