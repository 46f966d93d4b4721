#pragma once
// The log's file and its other sinks, for the program's start and for tests (Log.h has the
// logging itself).

#include <spdlog/common.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace KavioLog {

// The size past which the log file rolls over.
inline constexpr std::size_t kMaxLogFileBytes = 8 * 1024 * 1024;

// Writes "kavio.log" in logDirectory() besides standard error, every entry written through at
// once (a crash or a kill loses nothing already logged), each naming its source from the source
// tree's root ("app/Shell/AppDelegate.cpp"), never by the build machine's path. The file rolls
// over to "kavio.1.log" (replacing the one there) at the first entry of a new day or when it
// would pass maxFileBytes, so the folder holds 2 files of at most that size. Answers the folder,
// empty when it could not be made (logging then goes on to standard error only).
// Set up again, it writes to the new folder only. setupFileLogging() is this with
// kMaxLogFileBytes.
std::string setupFileLogging(std::size_t maxFileBytes);
// Ends writing to the file (a test that set it up, before removing its folder).
void stopFileLogging();

// Adds a sink every entry then goes to too (standard error's stays), until removeSink. Both may
// be called while other threads log: logger().sinks() itself never changes.
void addSink(spdlog::sink_ptr sink);
void removeSink(const spdlog::sink_ptr& sink);

// A source path as the compiler named it, from the source tree's root; a path outside the tree
// is answered whole.
std::string_view sourcePathFromRoot(std::string_view file);

}  // namespace KavioLog
