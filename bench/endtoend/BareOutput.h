#pragma once
// The bare reference for the output's frames: the same movie decoded with libav, converted with
// libswscale and drawn full screen on a window of the X server the program's output used, through
// GLX on the same Mesa, at steps of the output's period for as long as the program's show ran.
// One thread does it all, at the program's render thread's real-time priority when granted. A
// step that starts late by a period or more is left out, as the program's render clock leaves
// its late passes out. A frame counts once it is drawn, its bar-code row read back and its
// buffers swapped; the bar code read back is checked against the picture decoded.

#include <cstddef>
#include <string>

struct BareOutput {
    std::size_t frames = 0;  // frames presented
    std::size_t rightCodes = 0;  // of them, those whose bar code read back as decoded
    bool realTime = false;  // whether the thread ran at real-time priority
    std::string failure;  // why nothing could be presented, when so
};

// Presents `movie` (a bar-coded movie of the end-to-end media) for `seconds` at steps of `period`
// seconds, the movie played over and over.
BareOutput presentBare(const std::string& movie, double period, double seconds);
