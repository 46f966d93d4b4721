// The frame-sharing buffer reader over blocks laid out by hand: pictures a producer may send
// (GStreamer's one-block layouts, a block per plane) are read exactly, and chunks that claim more
// than their block or their picture are refused with their reason before a byte is read.
#include "SyphonFrameReader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A block over all of `bytes`, its chunk covering them unless changed.
SyphonBlock blockOver(const Bytes& bytes, std::int32_t stride = 0)
{
    return {bytes.data(), std::uint32_t(bytes.size()), 0, std::uint32_t(bytes.size()), stride};
}

// Each byte its own index within its plane (mod 251), so a misplaced read shows.
Bytes numbered(std::size_t size, std::uint8_t salt = 0)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t((i + salt) % 251);
    return bytes;
}

std::uint8_t sampleAt(const VideoFrame& frame, int plane, int x, int y)
{
    const VideoFramePlanes& p = frame.planes();
    return p.data[plane][std::size_t(y) * std::size_t(p.bytesPerRow[plane]) + std::size_t(x)];
}

TEST(SyphonFrameReader, PackedPictureIsHandedOnWhereItLies)
{
    const Bytes bytes = numbered(16 + 3 * 40);
    SyphonBlock block = blockOver(bytes, 40);
    block.offset = 16, block.size = 3 * 40;
    const SyphonPicture picture = syphonPictureOf({SyphonPixelFormat::RGBx, 9, 3}, {&block, 1});
    ASSERT_EQ(picture.fault, nullptr);
    EXPECT_EQ(picture.packed.data, bytes.data() + 16);
    EXPECT_EQ(picture.packed.bytesPerRow, 40);
    EXPECT_EQ(picture.packed.layout, SyphonPackedLayout::RGBx);
    EXPECT_EQ(picture.planes, nullptr);
    // The last row needs only its own bytes, not a whole stride.
    block.size = 2 * 40 + 9 * 4;
    EXPECT_EQ(syphonPictureOf({SyphonPixelFormat::BGRA, 9, 3}, {&block, 1}).fault, nullptr);
}

// What a hostile or broken producer may claim, each refused: no data, no planes, a reason.
TEST(SyphonFrameReader, ChunksThatDoNotFitTheirBlockOrPictureAreRefused)
{
    const Bytes bgra = numbered(8 * 4 * 4);  // 8 x 4 BGRA, tight
    const Bytes i420 = numbered(8 * 4 + 2 * 4 * 2);  // 8 x 4 I420 in one block, GStreamer's layout
    const Bytes plane = numbered(64);
    const struct Case {
        const char* what;
        SyphonPixelFormat pixels;
        std::vector<SyphonBlock> blocks;
        const char* fault;
    } cases[] = {
        {"BGRA chunk offset past its block", SyphonPixelFormat::BGRA,
         {{bgra.data(), 128, 4096, 128, 32}}, "a chunk starts past its block"},
        {"BGRA chunk offset at the block's end", SyphonPixelFormat::BGRA,
         {{bgra.data(), 128, 128, 128, 32}}, "a chunk ends past its block"},
        {"BGRA chunk size past its block", SyphonPixelFormat::BGRA,
         {{bgra.data(), 128, 0, 1u << 20, 32}}, "a chunk ends past its block"},
        {"BGRA chunk offset and size wrapping round", SyphonPixelFormat::BGRA,
         {{bgra.data(), 128, 64, UINT32_MAX - 32, 32}}, "a chunk ends past its block"},
        {"BGRA chunk short of the picture", SyphonPixelFormat::BGRA,
         {{bgra.data(), 128, 4, 124, 32}}, "a chunk holds less than the picture"},
        {"BGRA stride shorter than a row", SyphonPixelFormat::BGRA,
         {{bgra.data(), 128, 0, 128, 16}}, "a chunk's stride is shorter than a row"},
        {"BGRA rows bottom up", SyphonPixelFormat::BGRA,
         {{bgra.data(), 128, 0, 128, -32}}, "a chunk's stride is shorter than a row"},
        {"BGRA stride that overflows 32 bits", SyphonPixelFormat::BGRA,
         {{bgra.data(), 128, 0, 128, INT32_MAX}}, "a chunk holds less than the picture"},
        {"BGRA block not mapped", SyphonPixelFormat::BGRA,
         {{nullptr, 0, 0, 128, 32}}, "a block of the buffer is not mapped"},
        {"I420 plane offset past its block", SyphonPixelFormat::I420,
         {blockOver(plane, 8), blockOver(plane, 4), {plane.data(), 64, 65, 8, 4}}, "a chunk starts past its block"},
        {"I420 plane size past its block", SyphonPixelFormat::I420,
         {blockOver(plane, 8), {plane.data(), 64, 60, 8, 4}, blockOver(plane, 4)}, "a chunk ends past its block"},
        {"I420 one block whose chroma lies past it", SyphonPixelFormat::I420,
         {{i420.data(), std::uint32_t(i420.size()), 0, std::uint32_t(i420.size()), 12}},
         "a chunk holds less than the picture"},
        {"I420 one block cut short", SyphonPixelFormat::I420,
         {{i420.data(), std::uint32_t(i420.size()), 0, std::uint32_t(i420.size() - 1), 0}},
         "a chunk holds less than the picture"},
        {"NV12 chroma block short", SyphonPixelFormat::NV12,
         {blockOver(plane, 8), {plane.data(), 64, 0, 15, 8}}, "a chunk holds less than the picture"},
        {"YUY2 chunk size past its block", SyphonPixelFormat::YUY2,
         {{plane.data(), 64, 0, 4096, 16}}, "a chunk ends past its block"},
        {"no block", SyphonPixelFormat::BGRA, {}, "the buffer has no block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SyphonPicture picture = syphonPictureOf({c.pixels, 8, 4}, c.blocks);
        EXPECT_STREQ(picture.fault, c.fault);
        EXPECT_EQ(picture.packed.data, nullptr);
        EXPECT_EQ(picture.planes, nullptr);
    }
    // A size the stream cannot have agreed, whatever the blocks.
    const SyphonBlock block = blockOver(bgra);
    EXPECT_STREQ(syphonPictureOf({SyphonPixelFormat::BGRA, 0, 4}, {&block, 1}).fault,
                 "the picture size is not one the stream agreed");
    EXPECT_STREQ(syphonPictureOf({SyphonPixelFormat::I420, 8, 20000}, {&block, 1}).fault,
                 "the picture size is not one the stream agreed");
}

// I420 and NV12 in one block as GStreamer lays them out for an odd size (rows of 4-byte multiples,
// luma rows rounded to an even count), and I420 in a block per plane with strides of its own:
// every sample lands where it belongs, with the source's matrix and levels.
TEST(SyphonFrameReader, PlanesAreCopiedOutOfEitherLayout)
{
    // 7 x 5: luma rows of 8 bytes, 6 of them; chroma 4 x 3 (I420: rows of 4; NV12: rows of 8).
    const Bytes i420 = numbered(8 * 6 + 2 * 4 * 3);
    const SyphonBlock one = blockOver(i420);
    const SyphonPicture a = syphonPictureOf({SyphonPixelFormat::I420, 7, 5, true, true}, {&one, 1});
    ASSERT_NE(a.planes, nullptr) << a.fault;
    const VideoFrame& f = *a.planes;
    EXPECT_EQ(f.planes().count, 3);
    EXPECT_EQ(f.planes().matrix, MediaColorMatrix::ITU_R_709);
    EXPECT_TRUE(f.planes().fullRange);
    EXPECT_EQ(sampleAt(f, 0, 6, 4), 4 * 8 + 6);
    EXPECT_EQ(sampleAt(f, 1, 3, 2), 48 + 2 * 4 + 3);
    EXPECT_EQ(sampleAt(f, 2, 0, 1), 48 + 12 + 4);

    const Bytes nv12 = numbered(8 * 6 + 8 * 3);
    const SyphonBlock nvBlock = blockOver(nv12);
    const SyphonPicture b = syphonPictureOf({SyphonPixelFormat::NV12, 7, 5}, {&nvBlock, 1});
    ASSERT_NE(b.planes, nullptr) << b.fault;
    EXPECT_EQ(b.planes->planes().count, 2);
    EXPECT_TRUE(b.planes->planes().interleavedChroma);
    EXPECT_EQ(b.planes->planes().matrix, MediaColorMatrix::ITU_R_601);
    EXPECT_EQ(sampleAt(*b.planes, 1, 7, 2), 48 + 2 * 8 + 7);  // the last Cr of the last row

    // A block per plane, each chunk at an offset with a wide stride.
    const Bytes y = numbered(3 + 10 * 5), u = numbered(5 + 6 * 3, 100), v = numbered(5 + 6 * 3, 200);
    const SyphonBlock planes[3] = {{y.data(), std::uint32_t(y.size()), 3, 10 * 5, 10},
                                   {u.data(), std::uint32_t(u.size()), 5, 6 * 3, 6},
                                   {v.data(), std::uint32_t(v.size()), 5, 6 * 3, 6}};
    const SyphonPicture c = syphonPictureOf({SyphonPixelFormat::I420, 7, 5}, planes);
    ASSERT_NE(c.planes, nullptr) << c.fault;
    EXPECT_EQ(sampleAt(*c.planes, 0, 6, 4), 3 + 4 * 10 + 6);
    EXPECT_EQ(sampleAt(*c.planes, 1, 3, 2), 100 + 5 + 2 * 6 + 3);
    EXPECT_EQ(sampleAt(*c.planes, 2, 3, 2), (200 + 5 + 2 * 6 + 3) % 251);
}

// YUY2 (Y0 U Y1 V) is split into 4:2:2 planes; an odd width's last pair gives its one luma.
TEST(SyphonFrameReader, Yuy2IsSplitIntoPlanes)
{
    const int w = 3, h = 2, stride = 12;
    Bytes bytes(std::size_t(stride) * h);
    for (int row = 0; row < h; ++row)
        for (int pair = 0; pair < 2; ++pair) {
            std::uint8_t* p = bytes.data() + row * stride + pair * 4;
            p[0] = std::uint8_t(10 * row + 2 * pair), p[1] = std::uint8_t(100 + 10 * row + pair);
            p[2] = std::uint8_t(10 * row + 2 * pair + 1), p[3] = std::uint8_t(200 + 10 * row + pair);
        }
    const SyphonBlock block = blockOver(bytes, stride);
    const SyphonPicture picture = syphonPictureOf({SyphonPixelFormat::YUY2, w, h}, {&block, 1});
    ASSERT_NE(picture.planes, nullptr) << picture.fault;
    const VideoFramePlanes& p = picture.planes->planes();
    EXPECT_EQ(p.count, 3);
    EXPECT_EQ(p.chromaShiftX, 1);
    EXPECT_EQ(p.chromaShiftY, 0);
    for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(sampleAt(*picture.planes, 0, x, row), 10 * row + x);
        for (int pair = 0; pair < 2; ++pair) {
            EXPECT_EQ(sampleAt(*picture.planes, 1, pair, row), 100 + 10 * row + pair);
            EXPECT_EQ(sampleAt(*picture.planes, 2, pair, row), 200 + 10 * row + pair);
        }
    }
}

}  // namespace
