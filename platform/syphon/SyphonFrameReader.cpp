#include "SyphonFrameReader.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::uint64_t roundUp4(std::uint64_t n) { return (n + 3) & ~std::uint64_t(3); }

// Where one plane's rows lie in a block: `rows` rows of `rowBytes` bytes, `stride` apart,
// `start` bytes into the block's chunk.
struct PlaneRows {
    std::uint64_t start = 0, stride = 0, rowBytes = 0, rows = 0;
};

// Points `out` at the plane's first row when the chunk lies within its block and the rows within
// the chunk; otherwise the first thing found wrong.
const char* locate(const SyphonBlock& block, const PlaneRows& plane, const std::uint8_t*& out)
{
    if (!block.data)
        return "a block of the buffer is not mapped";
    if (block.offset > block.mappedSize)
        return "a chunk starts past its block";
    if (block.size > block.mappedSize - block.offset)
        return "a chunk ends past its block";
    if (plane.stride < plane.rowBytes)
        return "a chunk's stride is shorter than a row";
    if (plane.start > block.size || plane.stride * (plane.rows - 1) + plane.rowBytes > block.size - plane.start)
        return "a chunk holds less than the picture";
    out = block.data + block.offset + plane.start;
    return nullptr;
}

// The stride the producer gave for a block, or `usual` when it gave none. A negative stride
// (rows bottom up) is not taken: it is answered as 0, which no row fits.
std::uint64_t strideOf(const SyphonBlock& block, std::uint64_t usual)
{
    if (block.stride < 0)
        return 0;
    return block.stride > 0 ? std::uint64_t(block.stride) : usual;
}

struct Source {
    const std::uint8_t* data = nullptr;
    std::uint64_t stride = 0;
};

// A Native frame of `count` planes tightly packed, `rowBytes` and `rows` each, filled by `fill`
// with the output planes' starts.
template <typename Fill>
std::shared_ptr<const VideoFrame> planesFrame(const SyphonPictureFormat& format, VideoFramePlanes layout,
                                              const std::uint64_t (&rowBytes)[3], const std::uint64_t (&rows)[3], Fill fill)
{
    std::size_t size = 0;
    for (int i = 0; i < layout.count; ++i)
        size += std::size_t(rowBytes[i] * rows[i]);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
    layout.matrix = format.hd ? MediaColorMatrix::ITU_R_709 : MediaColorMatrix::ITU_R_601;
    layout.fullRange = format.fullRange;
    layout.siting = MediaChromaSiting::Left;
    std::uint8_t* out = bytes->data();
    std::uint8_t* starts[3] = {};
    for (int i = 0; i < layout.count; ++i) {
        layout.data[i] = starts[i] = out;
        layout.bytesPerRow[i] = int(rowBytes[i]);
        out += rowBytes[i] * rows[i];
    }
    fill(starts);
    return std::make_shared<const VideoFrame>(format.width, format.height, layout, MediaTime{}, std::move(bytes));
}

void copyRows(std::uint8_t* out, const Source& in, std::uint64_t rowBytes, std::uint64_t rows)
{
    for (std::uint64_t y = 0; y < rows; ++y, out += rowBytes)
        std::memcpy(out, in.data + y * in.stride, std::size_t(rowBytes));
}

// I420 (three planes) or NV12 (luma and interleaved chroma): a block per plane, or all planes
// in the first block as GStreamer lays them out: rows of 4-byte multiples, luma rows rounded up
// to an even count, NV12's chroma rows as long as its luma rows.
SyphonPicture planarPictureOf(const SyphonPictureFormat& format, std::span<const SyphonBlock> blocks)
{
    const bool nv12 = format.pixels == SyphonPixelFormat::NV12;
    const int count = nv12 ? 2 : 3;
    const std::uint64_t w = std::uint64_t(format.width), h = std::uint64_t(format.height);
    const std::uint64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const std::uint64_t rowBytes[3] = {w, nv12 ? 2 * cw : cw, cw};
    const std::uint64_t rows[3] = {h, ch, ch};
    Source planes[3];
    if (blocks.size() >= std::size_t(count)) {
        for (int i = 0; i < count; ++i) {
            planes[i].stride = strideOf(blocks[i], rowBytes[i]);
            const PlaneRows where{0, planes[i].stride, rowBytes[i], rows[i]};
            if (const char* fault = locate(blocks[i], where, planes[i].data))
                return {.fault = fault};
        }
    } else {
        const SyphonBlock& block = blocks[0];
        const std::uint64_t lumaStride = strideOf(block, roundUp4(w));
        const std::uint64_t chromaStride = nv12 ? lumaStride : roundUp4(cw);
        const std::uint64_t chromaStart = lumaStride * 2 * ch;
        const PlaneRows where[3] = {{0, lumaStride, w, h},
                                    {chromaStart, chromaStride, rowBytes[1], ch},
                                    {chromaStart + chromaStride * ch, chromaStride, cw, ch}};
        for (int i = 0; i < count; ++i) {
            planes[i].stride = where[i].stride;
            if (const char* fault = locate(block, where[i], planes[i].data))
                return {.fault = fault};
        }
    }
    VideoFramePlanes layout;
    layout.count = count;
    layout.interleavedChroma = nv12;
    layout.chromaShiftX = layout.chromaShiftY = 1;
    return {.planes = planesFrame(format, layout, rowBytes, rows, [&](std::uint8_t* const (&out)[3]) {
                for (int i = 0; i < count; ++i)
                    copyRows(out[i], planes[i], rowBytes[i], rows[i]);
            })};
}

// YUY2 (Y0 U Y1 V per pixel pair, rows of 4-byte multiples) split into 4:2:2 planes.
SyphonPicture yuy2PictureOf(const SyphonPictureFormat& format, const SyphonBlock& block)
{
    const std::uint64_t w = std::uint64_t(format.width), h = std::uint64_t(format.height);
    const std::uint64_t cw = (w + 1) / 2;
    Source in;
    in.stride = strideOf(block, 4 * cw);
    if (const char* fault = locate(block, {0, in.stride, 4 * cw, h}, in.data))
        return {.fault = fault};
    VideoFramePlanes layout;
    layout.count = 3;
    layout.chromaShiftX = 1;
    return {.planes = planesFrame(format, layout, {w, cw, cw}, {h, h, h}, [&](std::uint8_t* const (&out)[3]) {
                for (std::uint64_t y = 0; y < h; ++y) {
                    const std::uint8_t* row = in.data + y * in.stride;
                    for (std::uint64_t x = 0; x < w; ++x)
                        out[0][y * w + x] = row[2 * x];
                    for (std::uint64_t x = 0; x < cw; ++x) {
                        out[1][y * cw + x] = row[4 * x + 1];
                        out[2][y * cw + x] = row[4 * x + 3];
                    }
                }
            })};
}

SyphonPicture packedPictureOf(const SyphonPictureFormat& format, const SyphonBlock& block, SyphonPackedLayout layout)
{
    const std::uint64_t rowBytes = 4 * std::uint64_t(format.width);
    SyphonPicture picture;
    const std::uint64_t stride = strideOf(block, rowBytes);
    if ((picture.fault = locate(block, {0, stride, rowBytes, std::uint64_t(format.height)}, picture.packed.data)))
        return picture;
    picture.packed.layout = layout;
    picture.packed.width = format.width, picture.packed.height = format.height;
    picture.packed.bytesPerRow = int(stride);
    return picture;
}

}  // namespace

SyphonPicture syphonPictureOf(const SyphonPictureFormat& format, std::span<const SyphonBlock> blocks)
{
    // Sizes are the stream's (at most 16384 a side); anything else was not agreed.
    if (format.width <= 0 || format.height <= 0 || format.width > 16384 || format.height > 16384)
        return {.fault = "the picture size is not one the stream agreed"};
    if (blocks.empty())
        return {.fault = "the buffer has no block"};
    switch (format.pixels) {
    case SyphonPixelFormat::BGRA: return packedPictureOf(format, blocks[0], SyphonPackedLayout::BGRA);
    case SyphonPixelFormat::BGRx: return packedPictureOf(format, blocks[0], SyphonPackedLayout::BGRx);
    case SyphonPixelFormat::RGBA: return packedPictureOf(format, blocks[0], SyphonPackedLayout::RGBA);
    case SyphonPixelFormat::RGBx: return packedPictureOf(format, blocks[0], SyphonPackedLayout::RGBx);
    case SyphonPixelFormat::I420:
    case SyphonPixelFormat::NV12: return planarPictureOf(format, blocks);
    case SyphonPixelFormat::YUY2: return yuy2PictureOf(format, blocks[0]);
    }
    return {.fault = "the pixel format is not one the stream agreed"};
}
