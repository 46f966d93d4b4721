#pragma once
// The OSC-query server: an HTTP server that describes the program's OSC address space as JSON
// in the OSCQuery convention, so that control surfaces can discover what they may send.
//
// GET <path> answers the node at <path> (the root address answers the whole tree):
//   {"FULL_PATH": "/kavio/play", "ACCESS": 2, "TYPE": "N", "DESCRIPTION": "...",
//    "RANGE": [{"MIN": 0, "MAX": 1}], "CONTENTS": {"<child>": {...}, ...}}
// ACCESS is 2 (write-only) for registered addresses and 0 for the containers between them:
// the program receives on these addresses and keeps no value to read back, so no VALUE is
// given. GET <path>?<ATTRIBUTE> answers {"<ATTRIBUTE>": value}, or 204 when the node has no
// such attribute; GET ?HOST_INFO answers the server's name, the OSC port (the UDP port of the
// OSC input the addresses are received on, see setOSCPort) and transport "UDP", and the
// attributes supported. An unknown path answers 404.
//
// HTTP as QVTOSCQueryHTTP.h says. One thread of the server's own runs every connection (an
// event loop), so a slow client never holds up another: a request must arrive whole within
// kRequestTimeout of the connection opening or of its previous answer, and an answer must be
// taken within kRequestTimeout of the client last taking some of it, or the connection is closed.
// Answers are made only while those a client has not yet taken stay under a limit, so requests
// sent together are answered as fast as the client reads. At most kMaxConnections are open, at
// most kMaxConnectionsPerAddress from one address: a newcomer past either closes the connection
// that has gone longest without progress (without a whole request, or without taking answers),
// among its own address's when that address holds its share.
//
// While it runs the server is published by zeroconf as "_oscjson._tcp" under its name.
// All operations are safe from any thread; the tree changes take effect for the next request.

#include "QVTOSCQueryHTTP.h"
#include "Zeroconf.h"

#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QVTOSCQueryServer {
public:
    static constexpr std::chrono::milliseconds kRequestTimeout{5000};
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr std::size_t kMaxConnectionsPerAddress = kMaxConnections / 4;

    // Starts answering at once on TCP `port` (all interfaces; 0 lets the system choose, see
    // port()). The registered addresses must lie under `rootAddress` ("/" for everything).
    // When the port cannot be opened, the failure is logged and isRunning() answers false.
    QVTOSCQueryServer(const QString& name, int port, const QString& rootAddress,
                      std::shared_ptr<Zeroconf> zeroconf = Zeroconf::system());
    virtual ~QVTOSCQueryServer();
    QVTOSCQueryServer(const QVTOSCQueryServer&) = delete;
    QVTOSCQueryServer& operator=(const QVTOSCQueryServer&) = delete;

    // Stops answering (the port is closed); the registered addresses are kept.
    void stop();
    // Answers again, on the same port, with every address still registered. Nothing when
    // already running; after a port that could not be opened, tries it again.
    void restart();
    bool isRunning() const;
    // The TCP port: the one given, or the one the system chose.
    int port() const;
    // The UDP port of the OSC input that receives the described addresses, for HOST_INFO's
    // OSC_PORT; its owner sets it whenever the input (re)opens. 0 (the start) stands for this
    // server's own port, which OSC-query clients assume when they are told none.
    void setOSCPort(int port);
    int oscPort() const;

    // Registers `address` (replacing an earlier registration of it) with an OSC type tag
    // ("N" no argument, "i", "f", "s"), a minimum and maximum (numbers; a null QVariant for
    // none) and a help text. Addresses outside the root, or not starting with "/", are refused
    // with a log entry.
    void addOSCAddress(const QString& address, const QString& type, const QVariant& min,
                       const QVariant& max, const QString& description);
    // Registers `address` with only a help text (no type, no range).
    void addOSCAddress(const QString& address, const QString& description);
    // Change an address registered earlier; nothing for an unknown address.
    void setType(const QString& type, const QString& address);
    void setRangeWithMin(const QVariant& min, const QVariant& max, const QString& address);
    // Removes the address and everything below it. Containers left empty disappear too.
    void removeOSCAddress(const QString& address);
    // Moves each address, with everything below it, to its new place, as one change: every one
    // is taken out before any is put in, so an address may move to where another leaves. What
    // stood at a new place is replaced; an address that is not registered moves nothing.
    // Containers left empty disappear, as with removeOSCAddress.
    void moveOSCAddresses(const std::vector<std::pair<QString, QString>>& moves);

    // The JSON answer for a path, as GET would give it (for logging and tests); empty when the
    // path is unknown.
    std::string jsonForPath(const QString& path) const;
    // The answer to one request, as the server gives it (to HEAD: the length only). Any thread.
    QVTOSCQueryHTTP::Response respond(const QVTOSCQueryHTTP::Request& request) const;
    // How many times the tree was described: once for each version of it that was asked about.
    std::uint64_t descriptionsMade() const;

private:
    struct Node {
        bool registered = false;
        QString type;
        QVariant min;
        QVariant max;
        QString description;
        std::map<QString, Node> children;
    };
    bool start();
    void run(int listenFd, int wakeFd) const;
    // Splits an address below the root into its parts; false when it is not under the root.
    bool partsOf(const QString& address, QStringList& parts) const;
    Node* find(const QStringList& parts);
    const Node* find(const QStringList& parts) const;
    // Removes the node at `parts` (not the root) with the containers it leaves empty; nothing
    // when there is none. With treeMutex_ held.
    void removeNode(const QStringList& parts);
    std::string hostInfo() const;
    // The tree as JSON text, made once for a version: every node's answer is a span of the text,
    // and so is the value of each of its attributes.
    struct Description;
    // The description of the tree as it is now; with treeMutex_ held.
    const Description& described() const;
    // The answer for a path and an optional attribute, with a body or only its length.
    QVTOSCQueryHTTP::Response answer(const QString& path, const std::string& attribute, bool withBody) const;

    const QString name_;
    const QString root_;
    const std::shared_ptr<Zeroconf> zeroconf_;

    mutable std::mutex treeMutex_;
    Node tree_;
    std::atomic<std::uint64_t> treeVersion_{0};  // moved on by every change of the tree
    mutable std::shared_ptr<const Description> description_;  // under treeMutex_
    mutable std::uint64_t descriptionsMade_ = 0;                // under treeMutex_

    mutable std::mutex serverMutex_;  // never taken by the server's thread: stop() waits for it
    std::atomic<int> port_;
    std::atomic<int> oscPort_{0};
    int wakeFd_ = -1;  // while running: written to end the thread
    std::thread thread_;
    Zeroconf::Token published_ = 0;
};
