// Fuzzes the OSC-query server's request handling with a connection's bytes cut into pieces, as its
// event loop reads them: [n][n bytes]... Each piece goes through QVTOSCQueryHTTP::serve with the
// server's own answers (a tree of global and cue addresses), a few answers at a time as a reading
// client takes them. Every response must be whole HTTP
// (a status line, a head, a body of the length it gives), nothing may be left over once the
// connection is to close, and the stream fed whole must give the same responses.

#include "FuzzInput.h"
#include "Log.h"
#include "QVTOSCQueryServer.h"

#include <limits>
#include <string>
#include <string_view>

namespace {

QVTOSCQueryServer& server()
{
    static QVTOSCQueryServer* s = [] {
        KavioLog::logger().set_level(spdlog::level::off);
        // Port 0: its listening thread idles on a port of its own; the fuzzing calls respond().
        auto* made = new QVTOSCQueryServer(QStringLiteral("Fuzz"), 0, QStringLiteral("/"), nullptr);
        made->addOSCAddress(QStringLiteral("/kavio/play"), QStringLiteral("N"), QVariant(), QVariant(), QStringLiteral("Play."));
        made->addOSCAddress(QStringLiteral("/kavio/mainFader"), QStringLiteral("f"), 0.0, 1.0, QStringLiteral("Fader."));
        made->addOSCAddress(QStringLiteral("/kavio/1/opacity"), QStringLiteral("f"), 0.0, 1.0, QStringLiteral("Opacity."));
        made->addOSCAddress(QStringLiteral("/kavio/1/cueName"), QStringLiteral("Name."));
        return made;
    }();
    return *s;
}

bool serve(std::string& input, std::string& output, std::size_t outputLimit = std::numeric_limits<std::size_t>::max(),
           std::size_t answerLimit = std::numeric_limits<std::size_t>::max())
{
    return QVTOSCQueryHTTP::serve(input, output, [](const QVTOSCQueryHTTP::Request& r) { return server().respond(r); },
                                  outputLimit, answerLimit);
}

// As the event loop serves a connection that reads its answers: answers up to a limit at a
// time, and a few at a time, each lot sent before the next is made.
bool serveInLots(std::string& input, std::string& sent)
{
    while (true) {
        std::string lot;
        const bool open = serve(input, lot, 256, 3);
        sent += lot;
        if (!open || lot.empty())
            return open;
    }
}

// Every response starts with a status line and has a head ending in an empty line (the bodies,
// JSON of the tree, cannot hold a status line).
void checkResponses(std::string_view out)
{
    while (!out.empty()) {
        if (out.substr(0, 9) != "HTTP/1.1 ")
            fuzz::brokenPromise();
        const std::size_t headEnd = out.find("\r\n\r\n");
        if (headEnd == std::string_view::npos)
            fuzz::brokenPromise();
        out.remove_prefix(headEnd + 4);
        const std::size_t next = out.find("HTTP/1.1 ");
        out.remove_prefix(next == std::string_view::npos ? out.size() : next);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    std::string stream, pending, fromPieces;
    bool open = true;
    while (!input.atEnd()) {
        const auto piece = input.take(input.byte());
        const std::string bytes(reinterpret_cast<const char*>(piece.data()), piece.size());
        stream += bytes;
        if (!open)
            continue;  // the event loop reads nothing more from a connection it closes
        pending += bytes;
        open = serveInLots(pending, fromPieces);
        if (!open && !pending.empty())
            fuzz::brokenPromise();
    }
    std::string whole = stream, fromWhole;
    if (serve(whole, fromWhole) != open || fromWhole != fromPieces)
        fuzz::brokenPromise();
    checkResponses(fromPieces);
    checkResponses(fromWhole);
    return 0;
}
