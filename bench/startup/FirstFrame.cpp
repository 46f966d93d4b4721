// The work a start no longer does and the first movie now does: from exec to a movie's first
// picture decoded, through the media layer (which loads FFmpeg at its first call), beside
// FFmpeg linked and called directly (KAVIO_BARE_FFMPEG): the launch's saving must not come back
// at the first cue. Prints "first frame <width>x<height>" once the picture is there.
//
//   startup_first_frame <movie>        startup_first_frame_bare <movie>

#ifdef KAVIO_BARE_FFMPEG
#include "BareFirstFrame.h"
#else
#include "VideoFrameSource.h"
#endif

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <movie>\n", argv[0]);
        return 2;
    }
#ifdef KAVIO_BARE_FFMPEG
    AVFrame* frame = bareFirstFrame(argv[1]);
    if (!frame)
        return 1;
    std::printf("first frame %dx%d\n", frame->width, frame->height);
#else
    const auto source = VideoFrameSource::open(argv[1]);
    if (!source || !source->waitForItemTime(MediaTime::zero(), 30))
        return 1;
    const VideoFrameRef frame = source->copyFrameForItemTime(MediaTime::zero());
    if (!frame)
        return 1;
    std::printf("first frame %dx%d\n", frame->width(), frame->height());
#endif
    std::fflush(stdout);
    return 0;
}
