#pragma once
// What the conversion tests read back from the files they write, straight through the decoder
// library (independent of the writer under test), and the sources they convert.

#include <cstdint>
#include <string>
#include <vector>

namespace TranscoderTestSupport {

// A 3 s 1280x720 25 fps H.264 movie with stereo AAC (its priming declared in an edit list), a
// timed-text caption track and a timecode track starting at 01:00:00:00.
std::string showSource();
// 128x96, 1 s, PNG pictures whose left half is transparent.
std::string alphaSource();
// 128x96, 1 s, H.264 with 48 kHz AAC written without an edit list (no priming declared).
std::string undeclaredPrimingSource();
// 128x96, 1 s of red at 29.97 fps, H.264 tagged BT.601 (SMPTE 170M) throughout, with a
// drop-frame timecode track starting at 10:00:00;00.
std::string dropFrameSource();

struct Packet {
    int64_t pts = 0;
    int64_t duration = 0;
    std::vector<uint8_t> data;
    bool operator==(const Packet&) const = default;
};
// The packets of the first stream of a kind ("video", "audio"), in file order.
std::vector<Packet> packetsOf(const std::string& path, const std::string& kind);
// The first audio stream's time base denominator (its sample rate for the files here).
int audioTimescale(const std::string& path);
// The first picture's pixel at (x, y) as {R, G, B, A}, decoded and converted with the colour
// matrix the picture itself declares (undeclared: BT.709, as players take it); empty on failure.
std::vector<int> rgbaAt(const std::string& path, int x, int y);
// The alpha (0..255) of the first picture at (x, y); -1 on failure.
int alphaAt(const std::string& path, int x, int y);
// The start timecode the file declares ("10:00:00;00", ';' for drop frame); empty when none.
std::string timecodeOf(const std::string& path);

// The first audio track decoded to its end.
struct DecodedAudio {
    int channels = 0;
    int sampleRate = 0;
    int64_t frames = 0;  // samples per channel
    bool whole = false;  // every packet decoded without error
};
DecodedAudio decodeAudio(const std::string& path);

}  // namespace TranscoderTestSupport
