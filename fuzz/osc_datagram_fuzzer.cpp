// Fuzzes OSC input with datagrams, as an input of the OSC kit takes them: our checks, then
// liblo's decoding of messages and bundles, then the user info of each message. liblo must
// never find fault with a datagram our checks let through: its error handler ends the run.

#include "FuzzInput.h"
#include "Log.h"
#include "OSCFuzzServer.h"
#include "QVTOSCDatagram.h"

namespace {

void libloRefused(int, const char*, const char*) { fuzz::brokenPromise(); }

int onMessage(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void*)
{
    QVTOSCDatagram::userInfoForMessage(path, types, argv, argc);
    return 0;
}

}  // namespace

// Skipped keys and dropped datagrams are logged; millions of runs need no such lines.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KavioLog::logger().set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QVTOSCDatagram::dispatch(fuzz::oscServer(libloRefused, onMessage), reinterpret_cast<const char*>(data), size);
    return 0;
}
