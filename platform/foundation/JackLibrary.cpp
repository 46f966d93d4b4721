#include "JackLibrary.h"

#include "KavioModule.h"

namespace {

// The library by its versioned name, the one programs built against it ask for.
constexpr const char* kLibjack = "libjack.so.0";

JackLibrary::Functions load()
{
    JackLibrary::Functions table;
#define KAVIO_JACK_RESOLVE(name) \
    table.name = reinterpret_cast<decltype(table.name)>(KavioModule::requiredFunction(kLibjack, #name, "JACK"));
    KAVIO_JACK_FUNCTIONS(KAVIO_JACK_RESOLVE)
#undef KAVIO_JACK_RESOLVE
    return table;
}

}  // namespace

const JackLibrary::Functions& JackLibrary::functions()
{
    static const Functions table = load();
    return table;
}
