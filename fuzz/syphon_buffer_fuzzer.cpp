// Fuzzes the frame-sharing buffer reader with the buffers a producer controls: the blocks' bytes
// and the chunks it writes for them (offset, size, stride), as the reader maps them. Each block is
// a heap allocation of exactly its mapped size, so a read past it is a sanitizer report.
//
// Input: [format selector][width: 2 bytes][height: 2 bytes][block count: 1 byte, 0-3], then per
// block [offset: 4 bytes][size: 4 bytes][stride: 4 bytes][length: 2 bytes][length bytes]; numbers
// big-endian.

#include "FuzzInput.h"
#include "SyphonFrameReader.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace {

std::uint32_t u32(fuzz::Input& input)
{
    const std::uint32_t high = input.u16();
    return high << 16 | input.u16();
}

// Reads every byte the reader's answer points at, so a read past a block shows.
unsigned touch(const std::uint8_t* data, std::size_t rowBytes, std::size_t stride, int rows)
{
    unsigned sum = 0;
    for (int y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < rowBytes; ++x)
            sum += data[std::size_t(y) * stride + x];
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static constexpr SyphonPixelFormat kFormats[] = {SyphonPixelFormat::BGRA, SyphonPixelFormat::BGRx,
                                                     SyphonPixelFormat::RGBA, SyphonPixelFormat::RGBx,
                                                     SyphonPixelFormat::I420, SyphonPixelFormat::NV12,
                                                     SyphonPixelFormat::YUY2};
    fuzz::Input input(data, size);
    SyphonPictureFormat format;
    format.pixels = kFormats[input.byte() % std::size(kFormats)];
    format.width = input.u16();
    format.height = input.u16();
    const int count = input.byte() % 4;
    std::vector<std::unique_ptr<std::uint8_t[]>> storage;
    std::vector<SyphonBlock> blocks;
    for (int i = 0; i < count; ++i) {
        SyphonBlock block;
        block.offset = u32(input);
        block.size = u32(input);
        block.stride = std::int32_t(u32(input));
        const auto bytes = input.take(input.u16());
        storage.push_back(std::make_unique<std::uint8_t[]>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), storage.back().get());
        block.data = bytes.empty() ? nullptr : storage.back().get();
        block.mappedSize = std::uint32_t(bytes.size());
        blocks.push_back(block);
    }
    const SyphonPicture picture = syphonPictureOf(format, blocks);
    const bool packed = picture.packed.data != nullptr, planes = picture.planes != nullptr;
    if ((picture.fault != nullptr) + packed + planes != 1)
        fuzz::brokenPromise();
    if (packed) {
        const SyphonPackedFrame& frame = picture.packed;
        if (frame.width != format.width || frame.height != format.height || frame.bytesPerRow < 4 * frame.width)
            fuzz::brokenPromise();
        touch(frame.data, std::size_t(4 * frame.width), std::size_t(frame.bytesPerRow), frame.height);
    }
    if (planes) {
        const VideoFramePlanes& p = picture.planes->planes();
        for (int i = 0; i < p.count; ++i)
            touch(p.data[i], std::size_t(p.bytesPerRow[i]), std::size_t(p.bytesPerRow[i]),
                  i ? p.chromaHeight(format.height) : format.height);
    }
    return 0;
}
