#pragma once
// Logging for the whole program. Every entry carries its level, the C++ function name
// ("KavioAudioPlayer::startPlayback"), the source file and the line.
//
//   KLOG_ERROR("error on save: {}", message);
//
// Format strings are fmt's ("{}"). Entries go to standard error and, after setupFileLogging(),
// to the log file (LogFiles.h). Not for per-cycle use on real-time threads: format and write cost
// time.
//
// On a real-time thread (RealTimeThread.h) an entry is only formatted, into a slot of a queue made
// once for the process, and written by a writer thread of its own with the moment and the thread
// it was made on: that thread never waits for the sinks' locks nor for the file, and allocates
// nothing. Entries keep their order; one longer than a slot is cut at its end, and when the writer
// falls a whole queue behind the entries that find no slot are counted and the count is logged.

#include "RealTimeThread.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace KavioLog {

// Writes to $XDG_STATE_HOME/Kavio/logs/ (default ~/.local/state/Kavio/logs/) besides standard
// error: setupFileLogging(kMaxLogFileBytes) of LogFiles.h, which says how the files roll over.
// Answers the folder, empty when it could not be made (logging then goes on to standard error
// only).
std::string setupFileLogging();
// The log folder named above, whether or not it exists.
std::string logDirectory();
// Verbose entries are written only while verbose logging is on (off by default).
void setVerbose(bool on);
bool isVerbose();

spdlog::logger& logger();

// "void Foo::bar(int) const" -> "Foo::bar"; for lambdas, the enclosing function.
std::string shortFunctionName(std::string_view prettyFunction);

// The most text a real-time thread's entry keeps.
inline constexpr std::size_t kRealTimeEntryBytes = 400;
// Starts the writer of the real-time threads' entries, once (RealTimeThread::markCurrent does).
void startRealTimeWriter();
// Queues an entry of the calling real-time thread; never waits and never allocates.
void queueRealTimeEntry(const spdlog::source_loc& where, spdlog::level::level_enum level, std::string_view text);
// Writes the queued entries now, on the calling thread (the writer does it on its own soon after
// each entry; tests that read the sinks call it first).
void writeRealTimeEntries();

template <typename... Args>
void write(spdlog::logger& log, const spdlog::source_loc& where, spdlog::level::level_enum level,
           spdlog::format_string_t<Args...> format, Args&&... args)
{
    if (!RealTimeThread::currentRole()) {
        log.log(where, level, format, std::forward<Args>(args)...);
        return;
    }
    std::array<char, kRealTimeEntryBytes> text;
    const auto end = fmt::format_to_n(text.data(), text.size(), format, std::forward<Args>(args)...);
    queueRealTimeEntry(where, level, std::string_view(text.data(), std::min(end.size, text.size())));
}

// An entry without arguments: its text is written as it is, never read as a format.
template <typename T>
void write(spdlog::logger& log, const spdlog::source_loc& where, spdlog::level::level_enum level, const T& message)
{
    write(log, where, level, "{}", message);
}

}  // namespace KavioLog

#define KAVIO_LOG_AT(level, ...)                                                                  \
    do {                                                                                          \
        auto& kavioLogger_ = ::KavioLog::logger();                                                \
        if (kavioLogger_.should_log(level)) {                                                     \
            /* Never destroyed: threads still log, and queued entries name it, while the */      \
            /* process exits. */                                                                  \
            static const std::string& kavioLogFunction_ =                                         \
                *new std::string(::KavioLog::shortFunctionName(__PRETTY_FUNCTION__));             \
            ::KavioLog::write(kavioLogger_,                                                       \
                              spdlog::source_loc{__FILE__, __LINE__, kavioLogFunction_.c_str()},  \
                              level, __VA_ARGS__);                                                \
        }                                                                                         \
    } while (0)

#define KLOG_ERROR(...) KAVIO_LOG_AT(spdlog::level::err, __VA_ARGS__)
#define KLOG_WARN(...) KAVIO_LOG_AT(spdlog::level::warn, __VA_ARGS__)
#define KLOG_INFO(...) KAVIO_LOG_AT(spdlog::level::info, __VA_ARGS__)
#define KLOG_DEBUG(...) KAVIO_LOG_AT(spdlog::level::debug, __VA_ARGS__)
#define KLOG_VERBOSE(...) KAVIO_LOG_AT(spdlog::level::trace, __VA_ARGS__)
