#pragma once
// Reads frame-sharing sources: lists the PipeWire video sources of the session and receives one
// of them. The reader links the source of that name to itself, never the session manager (which
// links a producer's plain stream to no reader, and moves a reader it linked to another source
// when the one named goes or the default changes); a source of the name published anew is
// linked again. It takes what video sources offer, as SyphonFrameReader.h reads them: packed
// BGRA, BGRx (the usual screen cast), RGBA and RGBx, handed on as they lie in the buffer, and
// I420, NV12 and YUY2 as planes, handed on with BT.601 or BT.709 and the levels the source says
// for the GPU to convert. A buffer whose blocks do not hold the picture its chunks claim is
// dropped, logged at most once per 10 s with the count dropped.
//
// Threads: any one thread; newestFrame may be called from any thread (it copies under a lock
// that only the client's PipeWire loop thread also takes).

#include "SyphonFrameReader.h"
#include "VideoFrame.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class SyphonClient {
public:
    SyphonClient();
    ~SyphonClient();
    SyphonClient(const SyphonClient&) = delete;
    SyphonClient& operator=(const SyphonClient&) = delete;

    bool isConnected() const;
    // node.name of every video source in the graph now (waits for the daemon's answer).
    QStringList serverNames();
    using PackedLayout = SyphonPackedLayout;
    using PackedFrame = SyphonPackedFrame;  // its data valid during the handler's call only
    // Called on the client's PipeWire thread with each packed frame as it arrives; the handler
    // copies what it keeps, as the buffer goes back to the source when it returns. Set before
    // connectToServer.
    using FrameHandler = std::function<void(const PackedFrame& frame)>;
    void setFrameHandler(FrameHandler handler);
    // Called on the client's PipeWire thread with each YUV frame as it arrives: a Native
    // VideoFrame of its planes, copied out of PipeWire's buffer. Set before connectToServer.
    using PlanesHandler = std::function<void(std::shared_ptr<const VideoFrame> frame)>;
    void setPlanesHandler(PlanesHandler handler);
    // Called once on the client's PipeWire thread when the source cannot be linked (no format
    // both take, "no more input formats") or fails, with the daemon's reason. Set before
    // connectToServer.
    using FailureHandler = std::function<void(const QString& reason)>;
    void setFailureHandler(FailureHandler handler);
    // Starts receiving the source of that node name (waits for the daemon's listing first);
    // false without a daemon.
    bool connectToServer(const QString& nodeName);
    // The newest packed frame received (premultiplied ARGB32, top row first), or a null image.
    // Kept only by a client without a frame handler (the handler takes the frames otherwise).
    QImage newestFrame() const;
    // Frames received, packed or planar.
    std::uint64_t frameCount() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
