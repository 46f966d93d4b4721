/*
 * Turns frames, text and tally into length-prefixed byte messages and back. The encoders check
 * sizes first, then let a Writer put down the header and the fields; decodeBody picks the same
 * fields up through a Cursor, so the order on both sides must change together. Both directions
 * measure pictures with pictureBytes and sound with audioFits, which keeps their limits equal. On
 * a stream, Reader::append collects bytes and Reader::next cuts messages off with readHeader and
 * decodeBody, whose results own copies and outlive the buffer.
 */
#include "NdiLoopbackCodec.h"

#include <algorithm>
#include <cstring>

namespace NdiLoopbackCodec {

namespace {

// Bytes ahead of the rows: seven 4-byte fields and the 8-byte timecode, 36 in all. A field added
// to encodeVideo must be counted here and read in decodeBody.
constexpr size_t kVideoFields = 4 * 7 + 8;
constexpr size_t kAudioFields = 4 * 4 + 8;

// Builds one message in a single allocation. The length goes out first and is not patched later,
// so callers must append exactly bodySize bytes after construction.
class Writer {
public:
    explicit Writer(Type type, size_t bodySize)
    {
        bytes.reserve(kHeaderSize + bodySize);
        u32(uint32_t(bodySize));
        bytes.push_back(uint8_t(type));
    }
    void u32(uint32_t v)
    {
        // Shifting puts the low byte first on any host: 0x01020304 becomes 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void i64(int64_t v)
    {
        for (int i = 0; i < 8; ++i)
            bytes.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    }
    void f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void raw(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    std::vector<uint8_t> bytes;
};

// Reads fields in sequence with no bounds check of its own; callers compare the size with the
// fixed field bytes before the first read.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(p_[i]) << (8 * i);
        p_ += 4;
        return v;
    }
    int64_t i64()
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= uint64_t(p_[i]) << (8 * i);
        p_ += 8;
        return int64_t(v);
    }
    float f32()
    {
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    const uint8_t* here() const { return p_; }
    size_t left() const { return size_t(end_ - p_); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Bytes the rows of one picture take: stride x rows, or 0 when the layout is impossible.
uint64_t pictureBytes(uint32_t fourCC, int width, int height, int stride)
{
    // Bounding both dimensions first keeps the int arithmetic below from overflowing, also for
    // values that came off the wire as huge or negative.
    if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension || stride < 1)
        return 0;
    int minimum = 1;
    switch (fourCC) {
    // Two pixels share four bytes, so an odd width rounds up: 5 pixels need 12 bytes.
    case ndi::kFourCC_UYVY: minimum = (width + 1) / 2 * 4; break;
    case ndi::kFourCC_BGRA:
    case ndi::kFourCC_BGRX:
    case ndi::kFourCC_RGBA:
    case ndi::kFourCC_RGBX: minimum = width * 4; break;
    case ndi::kFourCC_P216: minimum = width * 2; break;
    // Rows are padded to whole blocks of 48 pixels in 128 bytes: 1920 pixels give 40 blocks, 5120
    // bytes.
    case ndi::kFourCC_V210: minimum = (width + 47) / 48 * 128; break;
    default: break;  // carried as it is; the receiver decides what it takes
    }
    if (stride < minimum || stride > 4 * kMaxDimension * 2)
        return 0;
    // P216 has a second plane of equal height for chroma: 1920x1080 at stride 3840 is 3840 x 2160
    // = 8294400 bytes. The product is 64-bit because the largest stride times the most rows
    // reaches 2^32.
    const uint64_t rows = fourCC == ndi::kFourCC_P216 ? uint64_t(height) * 2 : uint64_t(height);
    return uint64_t(stride) * rows;
}

bool audioFits(int rate, int channels, int samples)
{
    return rate > 0 && rate <= 768000 && channels > 0 && channels <= kMaxChannels && samples > 0
           && samples <= kMaxSamples;
}

}  // namespace

std::vector<uint8_t> encodeVideo(const ndi::VideoFrame& frame)
{
    // Rows are sent with their stride padding, so the receiver gets the sender's stride unchanged.
    const uint64_t bytes = pictureBytes(frame.fourCC, frame.width, frame.height, frame.lineStride);
    if (!bytes || !frame.data || kVideoFields + bytes > kMaxBodySize)
        return {};
    Writer w(Type::Video, kVideoFields + bytes);
    w.u32(uint32_t(frame.width));
    w.u32(uint32_t(frame.height));
    w.u32(frame.fourCC);
    w.u32(uint32_t(frame.frameRateN));
    w.u32(uint32_t(frame.frameRateD));
    w.f32(frame.pictureAspectRatio);
    w.u32(uint32_t(frame.lineStride));
    w.i64(frame.timecode);
    w.raw(frame.data, bytes);
    // The explicit move matters: bytes is a member of w, so a plain return would copy the whole
    // picture.
    return std::move(w.bytes);
}

std::vector<uint8_t> encodeAudio(const ndi::AudioFrame& frame)
{
    // audioFits runs before the stride test, so samples * 4 is at most 4 MiB and cannot overflow.
    if (!audioFits(frame.sampleRate, frame.channels, frame.samples) || !frame.data
        || frame.fourCC != ndi::kFourCC_FLTp || frame.channelStride < frame.samples * 4)
        return {};
    const size_t plane = size_t(frame.samples) * 4;
    Writer w(Type::Audio, kAudioFields + plane * size_t(frame.channels));
    w.u32(uint32_t(frame.sampleRate));
    w.u32(uint32_t(frame.channels));
    w.u32(uint32_t(frame.samples));
    w.u32(frame.fourCC);
    w.i64(frame.timecode);
    const auto* base = reinterpret_cast<const uint8_t*>(frame.data);
    // Planes are written back to back without the gaps channelStride may leave: 480 samples take
    // 1920 bytes per channel whatever the stride.
    for (int c = 0; c < frame.channels; ++c)
        w.raw(base + size_t(c) * size_t(frame.channelStride), plane);
    return std::move(w.bytes);
}

// Empty text still gives a five-byte message, header only; an empty result means the text was too
// long.
std::vector<uint8_t> encodeMetadata(const std::string& text)
{
    if (text.size() > kMaxBodySize)
        return {};
    Writer w(Type::Metadata, text.size());
    w.raw(text.data(), text.size());
    return std::move(w.bytes);
}

// The message is 7 bytes: 02 00 00 00 for the length, 04 for the type, then the two flags.
std::vector<uint8_t> encodeTally(const ndi::Tally& tally)
{
    Writer w(Type::Tally, 2);
    w.bytes.push_back(tally.onProgram ? 1 : 0);
    w.bytes.push_back(tally.onPreview ? 1 : 0);
    return std::move(w.bytes);
}

// Leaves `header` untouched unless it returns Ok. Incomplete asks for more bytes, while Bad cannot
// be cured by them.
HeaderStatus readHeader(const uint8_t* data, size_t size, Header& header)
{
    if (size < kHeaderSize)
        return HeaderStatus::Incomplete;
    const uint32_t body = Cursor(data, size).u32();
    const uint8_t type = data[4];
    if (type < uint8_t(Type::Video) || type > uint8_t(Type::Tally) || body > kMaxBodySize)
        return HeaderStatus::Bad;
    header.bodySize = body;
    header.type = Type(type);
    return HeaderStatus::Ok;
}

std::optional<Message> decodeBody(Type type, const uint8_t* body, size_t size)
{
    Cursor in(body, size);
    switch (type) {
    case Type::Video: {
        if (size < kVideoFields)
            return std::nullopt;
        DecodedVideo video;
        ndi::VideoFrame& f = video.frame;
        f.width = int(in.u32());
        f.height = int(in.u32());
        f.fourCC = in.u32();
        f.frameRateN = int(in.u32());
        f.frameRateD = int(in.u32());
        f.pictureAspectRatio = in.f32();
        f.lineStride = int(in.u32());
        f.timecode = in.i64();
        const uint64_t bytes = pictureBytes(f.fourCC, f.width, f.height, f.lineStride);
        // The rows must fill the rest of the body exactly; missing or surplus bytes both refuse
        // the message.
        if (!bytes || bytes != in.left())
            return std::nullopt;
        video.bytes.assign(in.here(), in.here() + bytes);
        f.data = video.bytes.data();
        // Moving the vector keeps its heap block, so frame.data stays valid inside the Message.
        // Copying a DecodedVideo would leave the copy's pointer on the original's bytes.
        return Message(std::move(video));
    }
    case Type::Audio: {
        if (size < kAudioFields)
            return std::nullopt;
        DecodedAudio audio;
        ndi::AudioFrame& f = audio.frame;
        f.sampleRate = int(in.u32());
        const uint32_t channels = in.u32(), samples = in.u32();
        f.fourCC = in.u32();
        f.timecode = in.i64();
        // Counts are clamped before the cast to int so that a value such as 0xffffffff becomes
        // 2^30 and fails the range test instead of turning negative.
        if (f.fourCC != ndi::kFourCC_FLTp || !audioFits(f.sampleRate, int(std::min<uint32_t>(channels, 1u << 30)),
                                                         int(std::min<uint32_t>(samples, 1u << 30))))
            return std::nullopt;
        f.channels = int(channels), f.samples = int(samples);
        const size_t count = size_t(channels) * size_t(samples);
        if (count * 4 != in.left())
            return std::nullopt;
        audio.samples.resize(count);
        std::memcpy(audio.samples.data(), in.here(), count * 4);
        f.data = audio.samples.data();
        // The planes arrive packed, so the stride is derived here rather than carried in the
        // message.
        f.channelStride = f.samples * 4;
        return Message(std::move(audio));
    }
    case Type::Metadata:
        return Message(Metadata{std::string(reinterpret_cast<const char*>(body), size)});
    case Type::Tally:
        if (size != 2)
            return std::nullopt;
        return Message(ndi::Tally{body[0] != 0, body[1] != 0});
    }
    return std::nullopt;
}

void Reader::append(const uint8_t* data, size_t size)
{
    if (failed_)
        return;
    if (offset_ > 0 && offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

// Takes one message per call, so callers repeat it after each append until it returns nullopt,
// then look at failed() to tell waiting from a broken stream.
std::optional<Message> Reader::next()
{
    if (failed_)
        return std::nullopt;
    Header header;
    const size_t available = buffer_.size() - offset_;
    switch (readHeader(buffer_.data() + offset_, available, header)) {
    case HeaderStatus::Incomplete: return std::nullopt;
    case HeaderStatus::Bad: failed_ = true; return std::nullopt;
    case HeaderStatus::Ok: break;
    }
    if (header.bodySize > maxBodySize_) {
        failed_ = true;
        return std::nullopt;
    }
    // Nothing is consumed yet; the same header is read again once more bytes have come.
    if (available < kHeaderSize + header.bodySize)
        return std::nullopt;
    auto message = decodeBody(header.type, buffer_.data() + offset_ + kHeaderSize, header.bodySize);
    offset_ += kHeaderSize + header.bodySize;
    if (!message) {
        failed_ = true;
        return std::nullopt;
    }
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    } else if (offset_ > (1u << 20) && offset_ > buffer_.size() / 2) {
        // Consumed bytes are dropped only past 1 MiB and half the buffer, so the part moved is
        // smaller than the part freed: with 2 of 3 MiB consumed, 1 MiB moves.
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(offset_));
        offset_ = 0;
    }
    return message;
}

}  // namespace NdiLoopbackCodec
