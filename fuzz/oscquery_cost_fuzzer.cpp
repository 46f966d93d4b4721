// Fuzzes what each OSC-query request costs over a show's tree: a list of 100 still cues whose
// addresses the cues register in the query server themselves, as the program does, and the
// program's global addresses ("/kavio/play", ...) registered as the program registers them.
// Requests that alternate paths and attributes (GET and HEAD, registered nodes and containers,
// unknown and deep paths, known, missing and unknown attributes, percent-encoded) and raw bytes go
// through QVTOSCQueryHTTP::serve and QVTOSCQueryServer::respond as the server's event loop takes
// them, between changes of cue IDs that move cues' addresses. A request may describe the tree only
// when it changed since it was last described: anything more is whole-tree work for one request,
// which lets a few bytes of requests hold the server's only thread. A HEAD answer carries no body.
//
// Input: steps until the end, each an operation byte and its fields:
//   0-5 a request of that form [method][node: 2 bytes][attribute][n][n bytes of text]:
//       0 a node, 1 a node and a child named by the text, 2 a node with doubled slashes,
//       3 a path of the text alone, 4 a node [text length] levels deeper, 5 a node percent-encoded;
//       the attribute is none, one the server knows, HOST_INFO or VALUE, or the text;
//   6 raw bytes [n][n bytes] added to the connection as they are;
//   7 a cue's ID set [cue][n][n bytes as letters] (none: its number again); at most 2 an input.

#include "CueListFuzzSupport.h"
#include "Cue/KavioVideoItem.h"
#include "QVTOSCQueryServer.h"
#include "Remote/KavioOSCQueryServer.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kCues = 100;
constexpr int kMaxIDChangesPerInput = 2;
// What the server leaves unanswered in a connection while a client takes its answers.
constexpr std::size_t kOutputLimit = 1 << 20;

struct Show {
    fuzz::CueList list;
    // Port 0 and no zeroconf: only respond() is used, nothing is published.
    QVTOSCQueryServer server{QStringLiteral("Kavio"), 0, QStringLiteral("/"), nullptr};
    std::vector<std::string> nodes;  // every node's full path, containers included
    // The tree changed since it was last described: the next request finding a node may describe it once.
    bool changed = true;

    Show()
    {
        list.controller->setOSCQueryServer(&server);
        const QString folder = list.settings.filePath(QStringLiteral("pictures"));
        QDir().mkpath(folder);
        QStringList paths;
        for (int i = 0; i < kCues; ++i) {
            QImage picture(16, 9, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv(i * 3, 255, 255));
            paths << QDir(folder).filePath(QStringLiteral("%1.png").arg(i, 3, 10, QLatin1Char('0')));
            if (!picture.save(paths.back()))
                fuzz::brokenPromise();
        }
        KavioVideoItemManager& controller = *list.controller;
        const auto listReady = [&controller] {
            if (controller.isLoadingCues())
                return false;
            const auto cues = controller.items();
            return cues->size() == std::size_t(kCues) &&
                   std::all_of(cues->begin(), cues->end(), [](const auto& cue) { return cue->isReady(); });
        };
        if (!controller.createItemsWithPathes(paths) || !DispatchQueue::runMainUntil(listReady, 60))
            fuzz::brokenPromise();
        KavioOSCQueryServer::addGlobalAddresses(server);
        collect(nlohmann::json::parse(server.jsonForPath(QStringLiteral("/"))), "/");
        // 63 addresses a cue, with the containers above them, and the global ones beside.
        if (nodes.size() < std::size_t(kCues) * 63 || std::find(nodes.begin(), nodes.end(), "/kavio/play") == nodes.end())
            fuzz::brokenPromise();
    }

    void collect(const nlohmann::json& node, const std::string& path)
    {
        nodes.push_back(path);
        if (const auto contents = node.find("CONTENTS"); contents != node.end())
            for (const auto& [name, child] : contents->items())
                collect(child, path == "/" ? path + name : path + '/' + name);
    }
};

Show* show = nullptr;

// Bytes that cannot stand in a request target as they are get percent-encoded; "%" always is, so
// what the server decodes is the text itself.
std::string encoded(std::string_view text, bool everything = false)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (!everything && u > 0x20 && u < 0x7f && c != '%' && c != '?' && c != '&' && c != '#') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

std::string request(fuzz::Input& input, int form)
{
    const bool head = input.byte() % 2 == 1;
    const std::string& node = show->nodes[input.u16() % show->nodes.size()];
    const int attributeChoice = input.byte() % 10;
    const auto bytes = input.take(input.byte());
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string path;
    switch (form) {
    case 0: path = encoded(node); break;
    case 1: path = encoded(node) + '/' + encoded(text); break;
    case 2:
        for (const char c : node)
            path += c == '/' ? std::string("//") : std::string(1, c);
        break;
    case 3: path = '/' + encoded(text); break;
    case 4:
        path = encoded(node);
        for (std::size_t level = 0; level < bytes.size() * 8; ++level)
            path += "/x";
        break;
    default: path = encoded(node, true); break;
    }
    static const char* const attributes[] = {"",      "VALUE", "TYPE",        "RANGE",     "ACCESS",
                                             "CONTENTS", "DESCRIPTION", "FULL_PATH", "HOST_INFO"};
    const std::string attribute = attributeChoice < 9 ? attributes[attributeChoice] : encoded(text);
    std::string target = path;
    if (!attribute.empty() || attributeChoice == 9)
        target += '?' + attribute;
    return (head ? "HEAD " : "GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1:51000\r\n\r\n";
}

// The server's answer to one request, its cost checked.
QVTOSCQueryHTTP::Response answer(const QVTOSCQueryHTTP::Request& request)
{
    const std::uint64_t before = show->server.descriptionsMade();
    QVTOSCQueryHTTP::Response response = show->server.respond(request);
    const std::uint64_t described = show->server.descriptionsMade() - before;
    if (described > (show->changed ? 1u : 0u)) {
        std::fprintf(stderr, "%s %s?%s described the tree %llu times, the tree %s since it was last described\n",
                     request.method.c_str(), request.path.c_str(), request.attribute.c_str(),
                     static_cast<unsigned long long>(described), show->changed ? "changed" : "unchanged");
        fuzz::brokenPromise();
    }
    if (described)
        show->changed = false;
    if (request.method == "HEAD" && !response.body.empty())
        fuzz::brokenPromise();
    return response;
}

// Answers every whole request the connection holds, a lot at a time as a reading client takes
// them; false once the connection is to close.
bool serveAll(std::string& pending)
{
    while (true) {
        std::string lot;
        const bool open = QVTOSCQueryHTTP::serve(pending, lot, answer, kOutputLimit);
        if (!open || lot.empty())
            return open;
    }
}

QString letters(std::span<const std::uint8_t> bytes)
{
    QString id;
    for (const std::uint8_t b : bytes.first(std::min<std::size_t>(bytes.size(), 6)))
        id += QChar('A' + (b + 13) % 26);  // a letter stands for itself
    return id;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    fuzz::startCueListApplication(*argv);
    show = new Show;  // never destroyed, as the application it needs
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto cues = show->list.controller->items();
    std::set<KavioVideoItem*> renamed;
    int idChanges = 0;
    std::string pending;
    bool open = true;
    fuzz::Input input(data, size);
    while (open && !input.atEnd()) {
        const int operation = input.byte() % 8;
        if (operation < 6) {
            pending += request(input, operation);
        } else if (operation == 6) {
            const auto bytes = input.take(input.byte());
            pending.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        } else {
            KavioVideoItem& cue = *(*cues)[input.byte() % cues->size()];
            const QString id = letters(input.take(input.byte()));
            // Each change may cost a description of the whole tree: a few keep an input quick.
            if (idChanges++ < kMaxIDChangesPerInput) {
                cue.setCueID(id);
                renamed.insert(&cue);
                show->changed = true;
            }
        }
        if (open)
            open = serveAll(pending);
    }
    // Every cue back at its number, for the next input.
    for (KavioVideoItem* cue : renamed)
        cue->setCueID(QString());
    if (!renamed.empty()) {
        show->changed = true;
        fuzz::drainMain();  // what the changes announced
    }
    return 0;
}
