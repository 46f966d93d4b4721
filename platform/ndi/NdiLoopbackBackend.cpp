/*
 * Carries NDI-style video, sound and tallies between processes of one machine over loopback TCP. A
 * sender listens on a port the kernel picks and publishes it in a small file in the discovery
 * directory; a finder reads those files, and a receiver connects to the address found there.
 * Frames are encoded by the calling thread, queued per receiver and written at once as far as the
 * socket takes them, the sender's thread writing the rest. The receiver's thread decodes into
 * short queues that the capture calls empty, and tallies travel back on the same connection.
 */
#include "NdiLoopbackBackend.h"

#include "Log.h"
#include "NdiLoopbackCodec.h"
#include "NdiPixelConversion.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace ndi;
namespace Codec = NdiLoopbackCodec;

// The longest one poll waits, and so roughly how late an idle thread notices stop_ or a stalled
// connection. A receiver pauses twice this, 100 ms, between attempts to connect.
constexpr int kPollMilliseconds = 50;
// Serves both as the socket's own time-out for blocking writes and as the limit in
// Connection::stalled() for the writes that do not block.
constexpr int kSendTimeoutSeconds = 2;

bool processIsAlive(long pid)
{
    // Signal 0 delivers nothing and only tests that the process exists; EPERM means it does, under
    // another user. Zero and negative numbers would address process groups, and a pid line that is
    // no number parses as 0, so both count as dead.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// Writes all of `bytes`; false on an error or a peer that stopped reading.
bool writeAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process. The call may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

void setSendTimeout(int fd)
{
    timeval timeout{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Small messages such as tallies leave at once instead of waiting to be merged with later
    // bytes.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Splits "127.0.0.1:port"; false for anything else (only loopback addresses are taken).
bool parseAddress(const std::string& address, sockaddr_in& out)
{
    const auto colon = address.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = address.substr(0, colon);
    char* end = nullptr;
    const long port = std::strtol(address.c_str() + colon + 1, &end, 10);
    if (host != "127.0.0.1" || !end || *end || port < 1 || port > 65535)
        return false;
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(uint16_t(port));
    out.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return true;
}

// --- Finder ----------------------------------------------------------------------------------

class LoopbackFinder : public Finder {
public:
    std::vector<Source> sources() override
    {
        std::vector<Source> found;
        const std::string dir = NdiLoopbackBackend::discoveryDirectory();
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            return found;
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(d)) {
            const std::string file = entry->d_name;
            // Takes only published files: a sender's ".tmp" file, still being written, is passed
            // over, and so is a file named just ".src".
            if (file.size() > 4 && file.compare(file.size() - 4, 4, ".src") == 0)
                names.push_back(file);
        }
        ::closedir(d);
        // The names compare as text, so "1234-10.src" comes before "1234-2.src".
        std::sort(names.begin(), names.end());  // a stable order: by process, then by sender
        for (const std::string& file : names) {
            const std::string path = dir + "/" + file;
            std::ifstream in(path);
            Source source;
            std::string pidText;
            if (!std::getline(in, source.name) || !std::getline(in, source.address) || !std::getline(in, pidText))
                continue;  // being written, or not ours
            const long pid = std::strtol(pidText.c_str(), nullptr, 10);
            // A sender that ended without its destructor leaves its file behind; whichever finder
            // looks next removes it.
            if (!processIsAlive(pid)) {
                KLOG_INFO("removing the stale NDI source file {}", path);
                ::unlink(path.c_str());
                continue;
            }
            found.push_back(std::move(source));
        }
        return found;
    }
};

// --- Sender ----------------------------------------------------------------------------------

class LoopbackSender : public Sender {
public:
    static std::unique_ptr<LoopbackSender> create(const std::string& name)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return nullptr;
        // The port stays 0, so the kernel picks a free one at bind, and getsockname reads it back
        // for the source file. The socket listens before it is announced, so a receiver that finds
        // the file can connect straight away.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            KLOG_ERROR("cannot listen for NDI receivers: {}", std::strerror(errno));
            ::close(fd);
            return nullptr;
        }
        // From here the sender owns the socket: if announcing fails, its destructor joins the
        // thread and closes the descriptors.
        auto sender = std::unique_ptr<LoopbackSender>(new LoopbackSender(fd));
        if (!sender->announce(NdiLoopbackBackend::fullSourceName(name), ntohs(address.sin_port)))
            return nullptr;
        return sender;
    }

    ~LoopbackSender() override
    {
        // The file goes first, so finders stop listing the source while it shuts down. The thread
        // is joined before the descriptors are closed, because it polls them until it ends.
        if (!file_.empty())
            ::unlink(file_.c_str());
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(listen_);
        ::close(wake_);
        for (Connection& c : connections_)
            ::close(c.fd);
    }

    int connections() override
    {
        std::lock_guard lock(mutex_);
        return int(connections_.size());
    }

    Tally tally() override
    {
        std::lock_guard lock(mutex_);
        // One receiver showing the source on program or preview is enough to set that flag for
        // all.
        Tally combined;
        for (const Connection& c : connections_) {
            combined.onProgram |= c.tally.onProgram;
            combined.onPreview |= c.tally.onPreview;
        }
        return combined;
    }

    // Encoding happens before broadcast takes the mutex, so the sender's thread is not held up by
    // it, and the frame's memory is no longer needed afterwards.
    void sendVideo(const VideoFrame& frame) override { broadcast(Codec::encodeVideo(frame), Kind::Video); }
    void sendAudio(const AudioFrame& frame) override { broadcast(Codec::encodeAudio(frame), Kind::Audio); }

private:
    // Receivers send tallies and short metadata: a larger message is not held but refused.
    static constexpr uint32_t kMaxReceiverMessage = 64u << 10;
    enum class Kind { Video, Audio };
    struct Outgoing {
        std::shared_ptr<const std::vector<uint8_t>> bytes;  // one message, shared by the receivers
        Kind kind;
    };
    // A receiver's socket is written without waiting: what it cannot take yet waits here, the
    // started message first. Only the newest picture waits (a newer one replaces it), so a
    // receiver that falls behind gets the latest frame when it catches up and never holds the
    // sender; sound waits up to the receiver's own queue length, oldest dropped first.
    struct Connection {
        explicit Connection(int socket) : fd(socket) {}
        int fd;
        Codec::Reader reader{kMaxReceiverMessage};
        Tally tally;
        // The message partly on the wire. It is kept apart from `waiting` so that it is never
        // replaced: dropping it halfway would leave the receiver unable to find where the next
        // message starts.
        std::shared_ptr<const std::vector<uint8_t>> writing;
        size_t written = 0;
        std::deque<Outgoing> waiting;
        // When the socket last took bytes, or when the queue last went from empty to waiting.
        std::chrono::steady_clock::time_point lastProgress;

        bool pending() const { return writing || !waiting.empty(); }

        void enqueue(const Outgoing& message)
        {
            // Restarts the clock after an idle spell; otherwise a connection quiet for longer than
            // the time-out would count as stalled as soon as something was queued.
            if (!pending())
                lastProgress = std::chrono::steady_clock::now();
            const auto sameKind = [&](const Outgoing& o) { return o.kind == message.kind; };
            // With picture A being written and picture B and sound S waiting, a new picture C
            // removes B and leaves S, C; A still goes out whole.
            if (message.kind == Kind::Video)
                std::erase_if(waiting, sameKind);
            else if (std::count_if(waiting.begin(), waiting.end(), sameKind) >= NdiLoopbackBackend::kAudioQueueLength)
                waiting.erase(std::find_if(waiting.begin(), waiting.end(), sameKind));
            waiting.push_back(message);
        }

        // Writes what the socket takes now; false when the receiver is gone.
        bool flush()
        {
            while (pending()) {
                if (!writing) {
                    // Only the reference moves; the bytes stay shared with the other receivers
                    // until the last one has written them.
                    writing = std::move(waiting.front().bytes);
                    waiting.pop_front();
                    written = 0;
                }
                const ssize_t n = ::send(fd, writing->data() + written, writing->size() - written,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno == EINTR)
                    continue;
                // A full socket is no failure: the rest stays pending, and the sender's thread
                // carries on when poll reports room.
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return true;
                if (n <= 0)
                    return false;
                lastProgress = std::chrono::steady_clock::now();
                written += size_t(n);
                if (written == writing->size())
                    writing.reset();
            }
            return true;
        }

        // Has had bytes waiting and taken none of them for the send time-out.
        bool stalled(std::chrono::steady_clock::time_point now) const
        {
            return pending() && now - lastProgress > std::chrono::seconds(kSendTimeoutSeconds);
        }
    };

    explicit LoopbackSender(int listenFd) : listen_(listenFd), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        // Started in the body, when every member is initialised, since run() uses them at once.
        thread_ = std::thread([this] { run(); });
    }

    bool announce(const std::string& fullName, uint16_t port)
    {
        // Tells apart several senders of one process: process 4321 publishes "4321-0.src", then
        // "4321-1.src".
        static std::atomic<int> counter{0};
        const std::string dir = NdiLoopbackBackend::discoveryDirectory();
        const std::string base = dir + "/" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        file_ = base + ".src";
        const std::string temporary = base + ".tmp";
        {
            // Written under a temporary name and renamed once complete. A rename within one
            // directory is atomic, so a finder sees either no file or all three lines: name,
            // address and pid. The inner scope closes the stream before the rename.
            std::ofstream out(temporary, std::ios::trunc);
            out << fullName << "\n127.0.0.1:" << port << "\n" << ::getpid() << "\n";
            if (!out.flush()) {
                KLOG_ERROR("cannot write the NDI source file {}", temporary);
                // An empty name tells the destructor that there is nothing to unlink.
                file_.clear();
                return false;
            }
        }
        if (::rename(temporary.c_str(), file_.c_str()) != 0) {
            KLOG_ERROR("cannot publish the NDI source file {}: {}", file_, std::strerror(errno));
            ::unlink(temporary.c_str());
            file_.clear();
            return false;
        }
        return true;
    }

    std::deque<Connection>::iterator closeStalled(std::deque<Connection>::iterator it)
    {
        KLOG_INFO("NDI receiver gone or stalled, connection closed");
        ::close(it->fd);
        // The caller must hold mutex_ and go on from the returned iterator, as the erase
        // invalidates the old one.
        return connections_.erase(it);
    }

    // Hands the message to every receiver and writes what each takes now; the rest is written
    // by the connection thread as the receivers read.
    void broadcast(std::vector<uint8_t> bytes, Kind kind)
    {
        if (bytes.empty()) {
            KLOG_WARN("NDI {} frame not sent: its sizes do not describe a frame", kind == Kind::Video ? "video" : "audio");
            return;
        }
        // Encoded once and shared: each receiver's queue holds a reference, not a copy of the
        // frame.
        const Outgoing message{std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), kind};
        bool left = false;
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            it->enqueue(message);
            if (!it->flush()) {
                it = closeStalled(it);
                continue;
            }
            left |= it->pending();
            ++it;
        }
        // The thread may be in a poll that does not ask for writability on these sockets. Waking
        // it makes it build its list anew, with POLLOUT for the connections that have bytes left,
        // instead of only after the poll times out.
        if (left) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        }
    }

    // Serves a new connection unless kMaxReceivers are served already.
    void admit(int fd)
    {
        // Runs on the sender's thread. `refused_` limits the log to one warning for a run of
        // refusals and one line with their number when a receiver is next served.
        std::lock_guard lock(mutex_);
        if (connections_.size() >= size_t(NdiLoopbackBackend::kMaxReceivers)) {
            ::close(fd);
            if (refused_++ == 0)
                KLOG_WARN("NDI sender serves {} receivers: more connections are closed while they are",
                          NdiLoopbackBackend::kMaxReceivers);
            return;
        }
        if (refused_ > 0) {
            KLOG_INFO("NDI sender takes receivers again ({} connections were closed meanwhile)", refused_);
            refused_ = 0;
        }
        setSendTimeout(fd);
        connections_.emplace_back(fd);
    }

    // Accepts receivers, reads their tallies and writes what waits for them as they read.
    void run()
    {
        std::vector<pollfd> fds;
        std::vector<uint8_t> buffer(4096);
        while (!stop_) {
            // Rebuilt on each pass, since sends may close connections and change which have bytes
            // waiting. Entries 0 and 1 are the listening socket and the wake descriptor; receivers
            // start at 2. The mutex is released before the poll, so sends do not wait for it.
            fds.clear();
            fds.push_back({listen_, POLLIN, 0});
            fds.push_back({wake_, POLLIN, 0});
            {
                std::lock_guard lock(mutex_);
                const auto now = std::chrono::steady_clock::now();
                for (auto it = connections_.begin(); it != connections_.end();) {
                    if (it->stalled(now)) {
                        it = closeStalled(it);
                        continue;
                    }
                    // Writability is asked for only while something waits: an idle socket is
                    // nearly always writable, and poll would return at once on every pass.
                    fds.push_back({it->fd, short(POLLIN | (it->pending() ? POLLOUT : 0)), 0});
                    ++it;
                }
            }
            if (::poll(fds.data(), fds.size(), kPollMilliseconds) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    admit(fd);
            }
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                // Reading resets the eventfd's counter; without it the descriptor would stay
                // readable and the loop would spin.
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            }
            for (size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents)
                    serve(fds[i], buffer);
        }
    }

    void serve(const pollfd& ready, std::vector<uint8_t>& buffer)
    {
        std::lock_guard lock(mutex_);
        // Looked up again by descriptor because the mutex was free during the poll, so an iterator
        // or index from the earlier pass might no longer hold.
        auto it = std::find_if(connections_.begin(), connections_.end(),
                               [&](const Connection& c) { return c.fd == ready.fd; });
        if (it == connections_.end())
            return;  // closed by a send meanwhile
        if ((ready.revents & POLLOUT) && !it->flush()) {
            closeStalled(it);
            return;
        }
        if (!(ready.revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        // Must not block, because mutex_ is held here and every send and query of this sender
        // waits for it.
        const ssize_t n = ::recv(it->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // 0 means the receiver closed its end; a negative result that gets this far is a real
        // error. Either way the connection is dropped.
        bool keep = n > 0;
        if (keep) {
            it->reader.append(buffer.data(), size_t(n));
            // One read may complete several messages, and the last tally among them stands. Other
            // kinds of message are taken off the reader and ignored.
            while (auto message = it->reader.next())
                if (auto* tally = std::get_if<Tally>(&*message))
                    it->tally = *tally;
            if (it->reader.failed()) {
                KLOG_WARN("malformed message from an NDI receiver, connection closed");
                keep = false;
            }
        }
        if (!keep) {
            ::close(it->fd);
            connections_.erase(it);
        }
    }

    const int listen_;
    const int wake_;  // a send left bytes waiting: poll for writing too
    // Path of the published source file; empty while there is none to remove.
    std::string file_;
    std::mutex mutex_;  // connections_ (sends, tallies, accepts)
    std::deque<Connection> connections_;
    size_t refused_ = 0;  // connections closed on arrival since one was last served
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// --- Receiver --------------------------------------------------------------------------------

class OwnedVideo : public CapturedVideo {
public:
    // Owns the memory that `frame.data` points into, so the picture is valid exactly as long as
    // this object.
    std::vector<uint8_t> bytes;
};
class OwnedAudio : public CapturedAudio {
public:
    // Backs `frame.data` in the same way for sound.
    std::vector<float> samples;
};

// P216 as 8-bit UYVY, for receivers that asked for 8 bits.
std::unique_ptr<OwnedVideo> narrowP216(Codec::DecodedVideo& video)
{
    const VideoFrame& in = video.frame;
    auto out = std::make_unique<OwnedVideo>();
    out->frame = in;
    out->frame.fourCC = kFourCC_UYVY;
    // Two pixels share four bytes, with an odd width rounded up to a whole pair: 1920 pixels give
    // 3840 bytes a row, 1921 give 3844.
    out->frame.lineStride = (in.width + 1) / 2 * 4;
    out->bytes.resize(size_t(out->frame.lineStride) * size_t(in.height));
    // The chroma plane starts after `height` luma rows and uses the same stride.
    const uint8_t* chromaPlane = in.data + size_t(in.lineStride) * size_t(in.height);
    for (int row = 0; row < in.height; ++row) {
        const uint8_t* luma = in.data + size_t(row) * size_t(in.lineStride);
        const uint8_t* chroma = chromaPlane + size_t(row) * size_t(in.lineStride);
        uint8_t* o = out->bytes.data() + size_t(row) * size_t(out->frame.lineStride);
        // Each 16-bit sample is little-endian, so its high byte is at the odd offset; the low byte
        // is cut off, not rounded (0x80FF becomes 0x80). For x = 2 the output bytes 4 to 7 come
        // from chroma[5], luma[5], chroma[7] and luma[7].
        for (int x = 0; x + 1 < in.width; x += 2) {
            o[2 * x + 0] = chroma[2 * x + 1];      // Cb, the high byte
            o[2 * x + 1] = luma[2 * x + 1];
            o[2 * x + 2] = chroma[2 * x + 3];      // Cr
            o[2 * x + 3] = luma[2 * x + 3];
        }
    }
    out->frame.data = out->bytes.data();
    return out;
}

// Keeps one connection to a source alive on its own thread. The capture calls touch only the
// queues, under mutex_, while the socket is replaced and written under writeMutex_, so a slow
// tally write does not hold up a capture.
class LoopbackReceiver : public Receiver {
public:
    LoopbackReceiver(const sockaddr_in& address, ColorFormat format) : address_(address), format_(format)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackReceiver() override
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }

    std::unique_ptr<CapturedVideo> captureVideo() override
    {
        std::lock_guard lock(mutex_);
        if (video_.empty())
            return nullptr;
        // Ownership passes to the caller, so the frame stays valid after the queue moves on and
        // even after the receiver is gone.
        auto frame = std::move(video_.front());
        video_.pop_front();
        return frame;
    }
    std::unique_ptr<CapturedAudio> captureAudio() override
    {
        std::lock_guard lock(mutex_);
        if (audio_.empty())
            return nullptr;
        auto frame = std::move(audio_.front());
        audio_.pop_front();
        return frame;
    }
    int queuedVideoFrames() override
    {
        std::lock_guard lock(mutex_);
        return int(video_.size());
    }
    void setTally(const Tally& tally) override
    {
        std::lock_guard lock(writeMutex_);
        // Remembered even with no connection: connect() sends it once there is one, and again
        // after each reconnection.
        tally_ = tally;
        if (fd_ >= 0)
            writeAll(fd_, Codec::encodeTally(tally));
    }

private:
    bool connect()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // Connects before taking writeMutex_, so setTally does not wait for the attempt.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
            ::close(fd);
            return false;
        }
        setSendTimeout(fd);
        std::lock_guard lock(writeMutex_);
        fd_ = fd;
        // A default tally needs no message, as the sender starts each connection with one. Sending
        // under the lock that publishes fd_ means a concurrent setTally comes wholly before or
        // wholly after this, so the newest tally is the last one sent.
        if (tally_ != Tally{})
            writeAll(fd_, Codec::encodeTally(tally_));
        return true;
    }

    void disconnect()
    {
        // The lock keeps setTally from writing to a descriptor that is closed or whose number has
        // already been given to another file.
        std::lock_guard lock(writeMutex_);
        ::close(fd_);
        fd_ = -1;
    }

    // Connects (again, while the source is away), then reads until stopped.
    void run()
    {
        std::vector<uint8_t> buffer(1 << 16);
        while (!stop_) {
            if (fd_ < 0 && !connect()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds * 2));
                continue;
            }
            // A new reader for each connection: the remains of a message cut off on the old one
            // must not be taken for the start of the new stream.
            Codec::Reader reader;
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, kPollMilliseconds) <= 0)
                    continue;
                const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                reader.append(buffer.data(), size_t(n));
                // A large frame arrives over many reads and one read may end several messages, so
                // everything complete is taken before reading on.
                while (auto message = reader.next())
                    take(*message);
                if (reader.failed()) {
                    KLOG_WARN("malformed message from the NDI source, connection closed");
                    break;
                }
            }
            disconnect();
        }
    }

    void take(Codec::Message& message)
    {
        if (auto* video = std::get_if<Codec::DecodedVideo>(&message)) {
            std::unique_ptr<OwnedVideo> frame;
            // Only this pairing needs converting; every other format is passed on as it came, its
            // buffer moved rather than copied. The work is done before mutex_ is taken.
            if (video->frame.fourCC == kFourCC_P216 && format_ == ColorFormat::UYVY_BGRA) {
                frame = narrowP216(*video);
            } else {
                frame = std::make_unique<OwnedVideo>();
                frame->frame = video->frame;
                frame->bytes = std::move(video->bytes);
                // Set again after the move so that it points into the buffer this frame now owns.
                frame->frame.data = frame->bytes.data();
            }
            std::lock_guard lock(mutex_);
            // A full queue loses its oldest picture, so a caller that captures slowly gets recent
            // frames and memory stays bounded.
            if (video_.size() >= size_t(NdiLoopbackBackend::kVideoQueueLength))
                video_.pop_front();
            video_.push_back(std::move(frame));
        } else if (auto* audio = std::get_if<Codec::DecodedAudio>(&message)) {
            auto frame = std::make_unique<OwnedAudio>();
            frame->frame = audio->frame;
            frame->samples = std::move(audio->samples);
            // As with pictures, the pointer follows the samples to their new owner.
            frame->frame.data = frame->samples.data();
            std::lock_guard lock(mutex_);
            if (audio_.size() >= size_t(NdiLoopbackBackend::kAudioQueueLength))
                audio_.pop_front();
            audio_.push_back(std::move(frame));
        }
    }

    const sockaddr_in address_;
    const ColorFormat format_;
    std::mutex mutex_;  // the queues
    std::deque<std::unique_ptr<CapturedVideo>> video_;
    std::deque<std::unique_ptr<CapturedAudio>> audio_;
    std::mutex writeMutex_;  // fd_ changes and writes; the reader thread alone reads
    // -1 while not connected; setTally then only stores the tally.
    int fd_ = -1;
    Tally tally_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

std::string NdiLoopbackBackend::fullSourceName(const std::string& name)
{
    // Zero-filled and one byte larger than the length passed, so the name is terminated even if it
    // was cut short.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0])
        std::strcpy(host, "localhost");
    std::string upper = host;
    const auto dot = upper.find('.');
    if (dot != std::string::npos)
        upper.resize(dot);
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // On host "studio.lan" the name "Cam 1" becomes "STUDIO (Cam 1)": the domain is dropped and
    // the host put in capitals.
    return upper + " (" + name + ")";
}

std::string NdiLoopbackBackend::discoveryDirectory()
{
    // Senders and finders must come to the same path to meet, so processes with different
    // XDG_RUNTIME_DIR values do not see each other's sources. The directory is made on each call,
    // which changes nothing when it already exists.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = runtime && *runtime ? std::string(runtime) + "/kavio-ndi"
                                                : "/tmp/kavio-ndi-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

std::unique_ptr<Finder> NdiLoopbackBackend::createFinder()
{
    return std::make_unique<LoopbackFinder>();
}

std::unique_ptr<Sender> NdiLoopbackBackend::createSender(const std::string& name)
{
    return LoopbackSender::create(name);
}

std::unique_ptr<Receiver> NdiLoopbackBackend::createReceiver(const Source& source, ColorFormat format,
                                                             const std::string&)
{
    sockaddr_in address;
    // Only the address's form is checked here. The receiver is returned before any connection
    // exists and keeps trying, so a source that is away for now still gives a receiver.
    if (!parseAddress(source.address, address)) {
        KLOG_WARN("NDI source {} has no loopback address ({})", source.name, source.address);
        return nullptr;
    }
    return std::make_unique<LoopbackReceiver>(address, format);
}

bool NdiLoopbackBackend::v210ToP216(const VideoFrame& from, VideoFrame& to)
{
    // VideoFrame has only a const pointer, but `to` describes memory meant to be written, hence
    // the cast. The width and height used are those of `from`.
    return NdiPixelConversion::v210ToP216(from.data, from.lineStride, from.width, from.height,
                                          const_cast<uint8_t*>(to.data), to.lineStride);
}

bool NdiLoopbackBackend::p216ToV210(const VideoFrame& from, VideoFrame& to)
{
    return NdiPixelConversion::p216ToV210(from.data, from.lineStride, from.width, from.height,
                                          const_cast<uint8_t*>(to.data), to.lineStride);
}
