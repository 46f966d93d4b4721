#include "JackLibrary.h"

#include "KavioModule.h"
#include "Log.h"

#include <cstring>

namespace {

// The library by its versioned name, the one programs built against it ask for.
constexpr const char* kLibjack = "libjack.so.0";

// libjack's own reports (its default prints them on standard error). libjack makes them on its
// threads, and when it closes a client whose server has gone it cancels those threads
// asynchronously, wherever they stand: a report cut while it waits for a lock (standard error's,
// the log sinks') ends the program or leaves the lock taken for good. So a report is queued as a
// real-time thread's entry is, without a lock or an allocation, and the log's writer writes it.
void report(const char* message)
{
    static constexpr spdlog::source_loc kWhere{__FILE__, __LINE__, "libjack"};
    if (KavioLog::logger().should_log(spdlog::level::debug))
        KavioLog::queueRealTimeEntry(kWhere, spdlog::level::debug, std::string_view(message, std::strlen(message)));
}

JackLibrary::Functions load()
{
    JackLibrary::Functions table;
#define KAVIO_JACK_RESOLVE(name) \
    table.name = reinterpret_cast<decltype(table.name)>(KavioModule::requiredFunction(kLibjack, #name, "JACK"));
    KAVIO_JACK_FUNCTIONS(KAVIO_JACK_RESOLVE)
#undef KAVIO_JACK_RESOLVE
    KavioLog::startRealTimeWriter();
    table.jack_set_error_function(report);
    table.jack_set_info_function(report);
    return table;
}

}  // namespace

const JackLibrary::Functions& JackLibrary::functions()
{
    static const Functions table = load();
    return table;
}
