#pragma once
// Reads one picture out of a frame-sharing producer's buffer. Everything in a buffer but the
// mapped blocks themselves is the producer's word (where the picture starts in a block, how many
// bytes it holds, how far apart its rows are): the reader checks each against the block it
// maps and the bytes the picture's format needs before it reads a byte, and refuses a buffer
// that does not fit, saying why. Pure functions over the blocks, tested and fuzzed without a
// PipeWire session.
//
// Layouts taken: packed BGRA, BGRx, RGBA and RGBx (handed on as they lie, for the GPU to sample
// in their own byte order); I420 and NV12 (planes, in one block each or all in one block as
// GStreamer lays them out); YUY2 (4:2:2 packed, split into planes). Planar pictures are copied
// out of the buffer, which goes back to the producer, for the GPU to convert with the source's
// matrix and levels.
//
// Threads: any; no state.

#include "VideoFrame.h"

#include <cstdint>
#include <memory>
#include <span>

enum class SyphonPixelFormat { BGRA, BGRx, RGBA, RGBx, I420, NV12, YUY2 };

// What the producer and the reader agreed on when the stream was linked.
struct SyphonPictureFormat {
    SyphonPixelFormat pixels = SyphonPixelFormat::BGRA;
    int width = 0, height = 0;
    bool hd = false;         // BT.709 rather than BT.601 (YUV formats)
    bool fullRange = false;  // YUV levels 0-255 rather than 16-235
};

// One data block of a buffer as the reader mapped it, with the chunk the producer wrote for it.
struct SyphonBlock {
    const std::uint8_t* data = nullptr;  // the mapped block, or null when it could not be mapped
    std::uint32_t mappedSize = 0;        // bytes mapped at data
    std::uint32_t offset = 0;            // chunk: where the picture starts in the block
    std::uint32_t size = 0;              // chunk: bytes of picture from offset on
    std::int32_t stride = 0;             // chunk: bytes from row to row; 0 when not said
};

// A packed picture as it lies in the buffer, top row first; alpha of BGRA and RGBA is
// premultiplied, the fourth byte of BGRx and RGBx is padding.
enum class SyphonPackedLayout { BGRA, BGRx, RGBA, RGBx };
struct SyphonPackedFrame {
    SyphonPackedLayout layout = SyphonPackedLayout::BGRA;
    int width = 0, height = 0;
    int bytesPerRow = 0;
    const std::uint8_t* data = nullptr;  // within a block, valid while the buffer is held
};

// What one buffer holds: a packed picture (its data within the block), or planes copied out (a
// Native VideoFrame), or neither with the reason. A packed format gives packed, a YUV format
// planes.
struct SyphonPicture {
    SyphonPackedFrame packed;
    std::shared_ptr<const VideoFrame> planes;
    const char* fault = nullptr;  // static text: why the buffer was refused
};

SyphonPicture syphonPictureOf(const SyphonPictureFormat& format, std::span<const SyphonBlock> blocks);
