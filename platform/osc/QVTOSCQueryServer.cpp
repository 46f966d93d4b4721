#include "QVTOSCQueryServer.h"

#include "Log.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <list>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

const QString kQueryServiceType = QStringLiteral("_oscjson._tcp");
// Answers waiting for a client past this are enough: it is not read from again until it takes them.
constexpr std::size_t kMaxPendingOutput = 1 << 20;
// Requests of one connection answered in one turn of the event loop, so that thousands sent
// together for tiny answers (HEAD, a missing attribute) do not hold up every other client.
constexpr std::size_t kMaxAnswersPerTurn = 64;

QString childPath(const QString& parent, const QString& child)
{
    return parent.endsWith('/') ? parent + child : parent + '/' + child;
}

struct Connection {
    int fd = -1;
    in_addr_t peer = 0;
    std::string in, out;
    bool inputEnded = false;     // the client sends no more
    bool unanswered = false;     // `in` has bytes not yet looked at, or requests held at the limit
    bool closeWhenSent = false;  // it will send no more requests we answer
    // A whole request, or progress on its answers, is due by then: set when it opened, when an
    // answer was added and when some of them was sent. Bytes of a request do not move it, so the
    // earliest deadline is the connection that has gone longest without progress.
    Clock::time_point deadline;
    // Not read from while requests it sent wait for a turn: what it sends meanwhile stays in the kernel.
    bool wantsInput() const { return !inputEnded && !closeWhenSent && !unanswered && out.size() < kMaxPendingOutput; }
    // Has requests to answer at the next turn, not waiting for the client.
    bool answerable() const { return unanswered && !closeWhenSent && out.size() < kMaxPendingOutput; }
};

using Answer = std::function<QVTOSCQueryHTTP::Response(const QVTOSCQueryHTTP::Request&)>;

// Answers the requests that came, as far as the answers owed stay under the limit, and at most
// kMaxAnswersPerTurn of them: the rest wait for the next turn, after every other connection's.
void answerOwed(Connection& c, const Answer& answer)
{
    if (!c.unanswered || c.closeWhenSent || c.out.size() >= kMaxPendingOutput)
        return;
    const std::size_t before = c.out.size();
    std::size_t answered = 0;
    const Answer counted = [&](const QVTOSCQueryHTTP::Request& request) {
        ++answered;
        return answer(request);
    };
    c.closeWhenSent = !QVTOSCQueryHTTP::serve(c.in, c.out, counted, kMaxPendingOutput, kMaxAnswersPerTurn);
    // Held at a limit, the rest (and the end of input) is seen to at the next turn, or once
    // sending makes room; else only new bytes can complete what is left.
    c.unanswered = (c.out.size() >= kMaxPendingOutput || answered == kMaxAnswersPerTurn) && (!c.in.empty() || c.inputEnded);
    if (c.out.size() != before)
        c.deadline = Clock::now() + QVTOSCQueryServer::kRequestTimeout;
    if (c.inputEnded && !c.unanswered) {
        // Every whole request it sent is answered: half a request is dropped.
        c.closeWhenSent = true;
        c.in.clear();
    }
}

// Reads what came; false when the connection is to be dropped at once. Only read while no whole
// request waits in `in`, so `in` stays within a read and a request head.
bool readFrom(Connection& c)
{
    char buffer[16384];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    if (n == 0)
        c.inputEnded = true;  // done sending: its answers still go out
    c.in.append(buffer, std::size_t(n));
    c.unanswered = true;
    return true;
}

// Sends what it can; false when the connection is to be dropped at once.
bool writeTo(Connection& c)
{
    while (!c.out.empty()) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        c.out.erase(0, std::size_t(n));
        c.deadline = Clock::now() + QVTOSCQueryServer::kRequestTimeout;
    }
    return true;
}

// Room for a newcomer from `peer`: the connection to close for it, the one that has gone longest
// without progress among its own address's when that address holds its share, else among all
// when every slot is taken; end() when there is room.
std::list<Connection>::iterator makingRoomFor(std::list<Connection>& connections, in_addr_t peer)
{
    const auto fromPeer = [peer](const Connection& c) { return c.peer == peer; };
    const bool ownShareTaken =
        std::size_t(std::count_if(connections.begin(), connections.end(), fromPeer)) >= QVTOSCQueryServer::kMaxConnectionsPerAddress;
    if (!ownShareTaken && connections.size() < QVTOSCQueryServer::kMaxConnections)
        return connections.end();
    auto victim = connections.end();
    for (auto it = connections.begin(); it != connections.end(); ++it)
        if ((!ownShareTaken || fromPeer(*it)) && (victim == connections.end() || it->deadline < victim->deadline))
            victim = it;
    return victim;
}

}  // namespace

QVTOSCQueryServer::QVTOSCQueryServer(const QString& name, int port, const QString& rootAddress,
                                     std::shared_ptr<Zeroconf> zeroconf)
    : name_(name), root_(rootAddress.isEmpty() ? QStringLiteral("/") : rootAddress),
      zeroconf_(std::move(zeroconf)), port_(port)
{
    std::lock_guard lock(serverMutex_);
    start();
}

QVTOSCQueryServer::~QVTOSCQueryServer()
{
    stop();
}

bool QVTOSCQueryServer::start()
{
    const int requested = port_;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Address reuse lets restart() bind again at once; sharing the port as well would let a
    // second server bind it unnoticed.
    const int yes = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(requested));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    const int wakeFd = fd < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC);
    if (requested < 0 || requested > 65535 || wakeFd < 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        KLOG_WARN("OSC query server {} cannot open TCP port {}: {}", name_.toStdString(), requested, std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        if (wakeFd >= 0)
            ::close(wakeFd);
        return false;
    }
    port_ = ntohs(address.sin_port);
    wakeFd_ = wakeFd;
    thread_ = std::thread([this, fd, wakeFd] { run(fd, wakeFd); });
    if (zeroconf_)
        published_ = zeroconf_->publish(name_, kQueryServiceType, port_);
    KLOG_INFO("OSC query server {} answers on TCP port {}", name_.toStdString(), port_.load());
    return true;
}

void QVTOSCQueryServer::run(int listenFd, int wakeFd) const
{
    const Answer answer = [this](const QVTOSCQueryHTTP::Request& request) { return respond(request); };
    std::list<Connection> connections;
    std::vector<pollfd> fds;
    while (true) {
        fds.assign({{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}});
        std::optional<Clock::time_point> wake;
        for (const auto& c : connections) {
            fds.push_back({c.fd, short((c.wantsInput() ? POLLIN : 0) | (c.out.empty() ? 0 : POLLOUT)), 0});
            const Clock::time_point due = c.answerable() ? Clock::now() : c.deadline;
            wake = std::min(wake.value_or(due), due);
        }
        const int timeout =
            wake ? int(std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count(), 0, 60000))
                 : -1;
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            KLOG_ERROR("OSC query server {}: poll failed: {}", name_.toStdString(), std::strerror(errno));
            break;
        }
        if (fds[0].revents)
            break;
        std::size_t i = 2;
        for (auto it = connections.begin(); it != connections.end(); ++i) {
            Connection& c = *it;
            const short events = fds[i].revents;
            bool keep = true;
            if (c.wantsInput() && (events & (POLLIN | POLLHUP | POLLERR)))
                keep = readFrom(c);
            else if (events & (POLLHUP | POLLERR))
                keep = false;  // gone while its answers wait
            if (keep) {
                answerOwed(c, answer);
                keep = writeTo(c);
                answerOwed(c, answer);  // sending made room for the next answers
            }
            // Past its deadline (a request trickling in, answers not taken), or all said.
            if (!keep || Clock::now() >= c.deadline || (c.closeWhenSent && c.out.empty())) {
                ::close(c.fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        if (fds[1].revents & POLLIN) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                // A silent or slow connection gives way to a newcomer, so connections that are
                // opened again whenever closed cannot lock everyone else out.
                const auto victim = makingRoomFor(connections, peer.sin_addr.s_addr);
                if (victim != connections.end()) {
                    // Reset rather than closed: connections given up by the thousand leave no
                    // lingering state here, nor ports their peers cannot use again.
                    const linger reset{1, 0};
                    ::setsockopt(victim->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    ::close(victim->fd);
                    connections.erase(victim);
                }
                connections.push_back({fd, peer.sin_addr.s_addr, {}, {}, false, false, false, Clock::now() + kRequestTimeout});
            }
        }
    }
    for (const auto& c : connections)
        ::close(c.fd);
    ::close(listenFd);
}

void QVTOSCQueryServer::stop()
{
    std::lock_guard lock(serverMutex_);
    if (!thread_.joinable())
        return;
    const std::uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
    if (zeroconf_ && published_)
        zeroconf_->withdraw(published_);
    published_ = 0;
}

void QVTOSCQueryServer::restart()
{
    std::lock_guard lock(serverMutex_);
    if (!thread_.joinable())
        start();
}

bool QVTOSCQueryServer::isRunning() const
{
    std::lock_guard lock(serverMutex_);
    return thread_.joinable();
}

void QVTOSCQueryServer::setOSCPort(int port)
{
    oscPort_ = port > 0 && port <= 65535 ? port : 0;
}

int QVTOSCQueryServer::oscPort() const
{
    const int port = oscPort_;
    return port > 0 ? port : port_.load();
}

int QVTOSCQueryServer::port() const
{
    return port_;
}

bool QVTOSCQueryServer::partsOf(const QString& address, QStringList& parts) const
{
    QString rest;
    if (root_ == "/")
        rest = address;
    else if (address == root_ || address.startsWith(root_ + '/'))
        rest = address.mid(root_.size());
    else
        return false;
    if (!rest.isEmpty() && !rest.startsWith('/'))
        return false;
    parts = rest.split('/', Qt::SkipEmptyParts);
    return true;
}

QVTOSCQueryServer::Node* QVTOSCQueryServer::find(const QStringList& parts)
{
    Node* node = &tree_;
    for (const QString& part : parts) {
        auto it = node->children.find(part);
        if (it == node->children.end())
            return nullptr;
        node = &it->second;
    }
    return node;
}

const QVTOSCQueryServer::Node* QVTOSCQueryServer::find(const QStringList& parts) const
{
    return const_cast<QVTOSCQueryServer*>(this)->find(parts);
}

void QVTOSCQueryServer::addOSCAddress(const QString& address, const QString& type,
                                      const QVariant& min, const QVariant& max,
                                      const QString& description)
{
    QStringList parts;
    if (!address.startsWith('/') || !partsOf(address, parts) || parts.isEmpty()) {
        KLOG_WARN("OSC query server {}: refused address \"{}\" (outside \"{}\")",
                  name_.toStdString(), address.toStdString(), root_.toStdString());
        return;
    }
    std::lock_guard lock(treeMutex_);
    ++treeVersion_;
    Node* node = &tree_;
    for (const QString& part : parts)
        node = &node->children[part];
    node->registered = true;
    node->type = type;
    node->min = min;
    node->max = max;
    node->description = description;
}

void QVTOSCQueryServer::addOSCAddress(const QString& address, const QString& description)
{
    addOSCAddress(address, QString(), QVariant(), QVariant(), description);
}

void QVTOSCQueryServer::setType(const QString& type, const QString& address)
{
    QStringList parts;
    if (!partsOf(address, parts))
        return;
    std::lock_guard lock(treeMutex_);
    ++treeVersion_;
    if (Node* node = find(parts); node && node->registered)
        node->type = type;
}

void QVTOSCQueryServer::setRangeWithMin(const QVariant& min, const QVariant& max,
                                        const QString& address)
{
    QStringList parts;
    if (!partsOf(address, parts))
        return;
    std::lock_guard lock(treeMutex_);
    ++treeVersion_;
    if (Node* node = find(parts); node && node->registered) {
        node->min = min;
        node->max = max;
    }
}

void QVTOSCQueryServer::removeNode(const QStringList& parts)
{
    // The node, then every container above it that it leaves empty and unregistered.
    for (qsizetype depth = parts.size(); depth > 0; --depth) {
        Node* parent = find(parts.mid(0, depth - 1));
        if (!parent)
            return;
        auto it = parent->children.find(parts[depth - 1]);
        if (it == parent->children.end())
            return;
        if (depth < parts.size() && (it->second.registered || !it->second.children.empty()))
            return;
        parent->children.erase(it);
    }
}

void QVTOSCQueryServer::removeOSCAddress(const QString& address)
{
    QStringList parts;
    if (!partsOf(address, parts))
        return;
    std::lock_guard lock(treeMutex_);
    ++treeVersion_;
    if (parts.isEmpty())
        tree_ = Node();
    else
        removeNode(parts);
}

void QVTOSCQueryServer::moveOSCAddresses(const std::vector<std::pair<QString, QString>>& moves)
{
    // A long list's renumbering moves thousands of cues' spaces: each is one node handed over
    // under its new name, not its addresses made again one by one. Moves in a row under one
    // container (the cues' "/kavio") find it once.
    using Handle = std::map<QString, Node>::node_type;
    std::vector<std::pair<QStringList, Handle>> taken;
    taken.reserve(moves.size());
    std::vector<QStringList> emptied;
    std::lock_guard lock(treeMutex_);
    ++treeVersion_;
    QStringList lastContainer;
    Node* container = nullptr;
    for (const auto& [from, to] : moves) {
        QStringList source, destination;
        if (!partsOf(from, source) || source.isEmpty() || !partsOf(to, destination) || destination.isEmpty())
            continue;
        const QString name = source.takeLast();
        if (!container || source != lastContainer) {
            container = find(source);
            lastContainer = source;
        }
        Handle node = container ? container->children.extract(name) : Handle();
        if (node.empty())
            continue;
        if (container->children.empty() && !container->registered)
            emptied.push_back(source);
        taken.emplace_back(std::move(destination), std::move(node));
    }
    for (const QStringList& parts : emptied)
        if (const Node* node = find(parts); node && !parts.isEmpty() && node->children.empty() && !node->registered)
            removeNode(parts);
    container = nullptr;
    for (auto& [destination, node] : taken) {
        node.key() = destination.takeLast();
        if (!container || destination != lastContainer) {
            container = &tree_;
            for (const QString& part : destination)
                container = &container->children[part];
            lastContainer = destination;
        }
        // What stood at the new place is replaced.
        auto placed = container->children.insert(std::move(node));
        if (!placed.inserted)
            placed.position->second = std::move(placed.node.mapped());
    }
}

QVTOSCQueryHTTP::Response QVTOSCQueryServer::respond(const QVTOSCQueryHTTP::Request& request) const
{
    const bool withBody = request.method != "HEAD";
    // OSC-query asks for one attribute as a bare query key ("/kavio?TYPE").
    if (request.attribute == "HOST_INFO") {
        QVTOSCQueryHTTP::Response response{200, hostInfo(), std::nullopt};
        if (!withBody) {
            response.headLength = response.body.size();
            response.body.clear();
        }
        return response;
    }
    return answer(QString::fromStdString(request.path), request.attribute, withBody);
}

std::string QVTOSCQueryServer::jsonForPath(const QString& path) const
{
    const QVTOSCQueryHTTP::Response response = answer(path, std::string(), true);
    return response.status == 200 ? response.body : std::string();
}

namespace {

// A node's attributes, in the order a JSON object's members are written (by name).
constexpr std::array<std::string_view, 6> kAttributes{"ACCESS", "CONTENTS", "DESCRIPTION", "FULL_PATH", "RANGE", "TYPE"};

}  // namespace

struct QVTOSCQueryServer::Description {
    struct Span {
        std::size_t at = 0, length = 0;  // none when empty
    };
    struct Described {
        Span whole;
        std::array<Span, kAttributes.size()> attributes;  // the value of each in kAttributes
    };
    std::uint64_t treeVersion = 0;
    std::string text;
    std::unordered_map<const Node*, Described> nodes;
    // Written as the JSON library writes them, once for each value: a tree of thousands of
    // addresses repeats a few ranges, and the library's writer allocates for every value.
    std::map<double, std::string> doubles;

    // A string as the JSON library escapes it (UTF-8 passes as it is).
    void writeString(const QString& s)
    {
        static const char hex[] = "0123456789abcdef";
        text += '"';
        for (const char c : s.toUtf8()) {
            switch (c) {
            case '"': text += "\\\""; break;
            case '\\': text += "\\\\"; break;
            case '\b': text += "\\b"; break;
            case '\f': text += "\\f"; break;
            case '\n': text += "\\n"; break;
            case '\r': text += "\\r"; break;
            case '\t': text += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    text += "\\u00";
                    text += hex[c >> 4];
                    text += hex[c & 15];
                } else {
                    text += c;
                }
            }
        }
        text += '"';
    }

    // A range bound: a double for a floating-point value or a text, else an integer.
    void writeNumber(const QVariant& v)
    {
        switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::QString: {
            const double d = v.toDouble();
            if (!std::isfinite(d)) {
                text += json(d).dump();  // null; not a key a map can order
                return;
            }
            auto it = doubles.find(d);
            if (it == doubles.end())
                it = doubles.emplace(d, json(d).dump()).first;
            text += it->second;
            return;
        }
        default: text += std::to_string(v.toLongLong());
        }
    }

    // Writes `node` at the end of the text, with everything below it.
    void describe(const Node& node, const QString& fullPath)
    {
        Described d;
        d.whole.at = text.size();
        text += '{';
        const auto member = [&](std::size_t index, const auto& write) {
            if (text.size() > d.whole.at + 1)
                text += ',';
            text += '"';
            text += kAttributes[index];
            text += "\":";
            const std::size_t at = text.size();
            write();
            d.attributes[index] = {at, text.size() - at};
        };
        member(0, [&] { text += node.registered ? '2' : '0'; });
        if (!node.children.empty())
            member(1, [&] {
                text += '{';
                bool first = true;
                for (const auto& [name, child] : node.children) {
                    if (!std::exchange(first, false))
                        text += ',';
                    writeString(name);
                    text += ':';
                    describe(child, childPath(fullPath, name));
                }
                text += '}';
            });
        if (!node.description.isEmpty())
            member(2, [&] { writeString(node.description); });
        member(3, [&] { writeString(fullPath); });
        if (!node.min.isNull() || !node.max.isNull())
            member(4, [&] {
                // [{"MAX":..,"MIN":..}]: members by name, as the library orders them.
                text += "[{";
                if (!node.max.isNull()) {
                    text += "\"MAX\":";
                    writeNumber(node.max);
                }
                if (!node.min.isNull()) {
                    text += node.max.isNull() ? "\"MIN\":" : ",\"MIN\":";
                    writeNumber(node.min);
                }
                text += "}]";
            });
        if (!node.type.isEmpty())
            member(5, [&] { writeString(node.type); });
        text += '}';
        d.whole.length = text.size() - d.whole.at;
        nodes[&node] = d;
    }
};

const QVTOSCQueryServer::Description& QVTOSCQueryServer::described() const
{
    const std::uint64_t version = treeVersion_;
    if (!description_ || description_->treeVersion != version) {
        auto made = std::make_shared<Description>();
        made->treeVersion = version;
        made->describe(tree_, root_);
        description_ = std::move(made);
        ++descriptionsMade_;
    }
    return *description_;
}

std::uint64_t QVTOSCQueryServer::descriptionsMade() const
{
    std::lock_guard lock(treeMutex_);
    return descriptionsMade_;
}

QVTOSCQueryHTTP::Response QVTOSCQueryServer::answer(const QString& path, const std::string& attribute,
                                                     bool withBody) const
{
    QVTOSCQueryHTTP::Response response{404, {}, std::nullopt};
    std::shared_ptr<const Description> description;
    Description::Span span;
    {
        std::lock_guard lock(treeMutex_);
        QStringList parts;
        const Node* node = partsOf(path, parts) ? find(parts) : nullptr;
        if (!node)
            return response;
        const Description::Described& d = described().nodes.at(node);
        description = description_;
        if (attribute.empty()) {
            span = d.whole;
        } else {
            const auto known = std::find(kAttributes.begin(), kAttributes.end(), attribute);
            if (known != kAttributes.end())
                span = d.attributes[std::size_t(known - kAttributes.begin())];
        }
    }
    if (span.length == 0) {
        response.status = 204;
        return response;
    }
    response.status = 200;
    // An attribute is answered as an object of its own: {"<ATTRIBUTE>":<value>}.
    const std::string_view text = std::string_view(description->text).substr(span.at, span.length);
    const std::string before = attribute.empty() ? std::string() : "{\"" + attribute + "\":";
    const std::string_view after = attribute.empty() ? "" : "}";
    if (!withBody) {
        response.headLength = before.size() + text.size() + after.size();
        return response;
    }
    response.body.reserve(before.size() + text.size() + after.size());
    response.body.append(before).append(text).append(after);
    return response;
}

std::string QVTOSCQueryServer::hostInfo() const
{
    const json extensions{{"ACCESS", true},      {"VALUE", false}, {"RANGE", true},
                          {"DESCRIPTION", true}, {"TYPE", true},   {"CONTENTS", true},
                          {"FULL_PATH", true},   {"LISTEN", false}};
    return json{{"NAME", name_.toStdString()},
                {"OSC_PORT", oscPort()},
                {"OSC_TRANSPORT", "UDP"},
                {"EXTENSIONS", extensions}}
        .dump();
}
