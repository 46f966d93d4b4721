#pragma once
// Frame sharing between programs: one PipeWire video source ("Video/Source") that other Linux
// video programs can read, BGRA at a fixed size and rate in memfd buffers, top row first.
//
// The server connects to the session's PipeWire daemon; without one it logs once ("no PipeWire
// daemon: ...") and publishes nothing. publishFrame writes the newest frame into a buffer of the
// server's, hands it over without a lock and wakes the server's PipeWire loop thread, which copies
// the newest frame handed over into a stream buffer and runs a cycle that sends it: the caller
// never waits for a reader, for the loop thread's copy nor for the loop's lock.
//
// Threads: make and destroy on any one thread; publishFrame from any thread (one at a time).

#include "InlineFunction.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

// How the program names the frame-sharing streams of its video outputs ("Kavio Frame-Sharing #1 -
// Gala", with the show's name), so its own directory can leave them out and no cue reads its own
// output back.
inline constexpr char kSyphonProgramOutputPrefix[] = "Kavio Frame-Sharing #";

class SyphonServer {
public:
    // A source named `name` of that size and rate (frames per second as a fraction).
    SyphonServer(const QString& name, QSize size, int rateNumerator, int rateDenominator);
    ~SyphonServer();
    SyphonServer(const SyphonServer&) = delete;
    SyphonServer& operator=(const SyphonServer&) = delete;

    const QString& name() const { return name_; }
    QSize size() const { return size_; }
    // False when no daemon answered.
    bool isConnected() const;
    // The node's id in the graph once PipeWire gave one, else 0.
    std::uint32_t nodeId() const;

    // One BGRA frame of the server's size, rows `bytesPerRow` apart, top row first. Frames of
    // another size are dropped.
    void publishFrame(const std::uint8_t* bgra, std::size_t bytesPerRow, QSize size);
    // The same, written by `fill` straight into the server's buffer (rows of the server's width,
    // `bytesPerRow` apart, top row first) rather than copied from the caller's: a read-back needs
    // no buffer of its own. `fill` runs on the calling thread, before this returns, and answers
    // whether it wrote a whole frame; one it did not is not published (the one before stays the
    // newest). Not called without a daemon or for another size.
    using Fill = InlineFunction<bool(std::uint8_t* rows, std::size_t bytesPerRow), 32>;
    void publishFrame(QSize size, Fill fill);
    // Frames that reached a stream buffer (tests, benchmarks).
    std::uint64_t publishedCount() const;

    // Ends the stream: the node leaves the graph.
    void stop();

    struct Impl;

private:
    QString name_;
    QSize size_;
    std::unique_ptr<Impl> impl_;
};
