/*
 * Resolves the function table behind ffmpeg(): the first functions() call opens the libraries and
 * fills a table shared for the rest of the run. loadAhead() merely makes that first call early, on
 * its own thread.
 */
#include "FFmpegLibraries.h"

#include "KavioModule.h"

#include <mutex>
#include <thread>

#include <pthread.h>

namespace {

// The libraries by their versioned names, as the headers built against name them.
constexpr const char* kavutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kswresample = "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR);
constexpr const char* kswscale = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);
constexpr const char* kavcodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kavformat = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

FFmpegLibraries::Functions load()
{
    FFmpegLibraries::Functions table;
// `k##library` turns the list's avutil into the constant kavutil, and decltype gives each resolved
// address its pointer's own type.
#define KAVIO_FFMPEG_RESOLVE(library, name) \
    table.name = reinterpret_cast<decltype(table.name)>(KavioModule::requiredFunction(k##library, #name, "FFmpeg"));
    KAVIO_FFMPEG_FUNCTIONS(KAVIO_FFMPEG_RESOLVE)
#undef KAVIO_FFMPEG_RESOLVE
    return table;
}

}  // namespace

const FFmpegLibraries::Functions& FFmpegLibraries::functions()
{
    // C++ initialises a local static once: callers arriving during loadAhead()'s load wait here
    // for the full table.
    static const Functions table = load();
    return table;
}

void FFmpegLibraries::loadAhead()
{
    struct Loader {
        std::thread thread;
        // Destroying a joinable std::thread would terminate the program.
        ~Loader()
        {
            if (thread.joinable())
                thread.join();
        }
    };
    static Loader loader;
    static std::once_flag started;
    std::call_once(started, [] {
        loader.thread = std::thread([] {
            pthread_setname_np(pthread_self(), "kavioffmpegload");
            functions();
        });
    });
}
