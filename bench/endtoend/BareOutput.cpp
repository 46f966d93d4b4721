/*
 * Plays a movie in a loop for a set time and counts the pictures drawn and those whose bar code
 * survives the trip through GL. presentBare() runs present() on a thread of its own and waits for
 * it; present() sets up a Decoder and then a Screen, gives up with a reason in `failure` if either
 * is not ok(), and paces its steps on absolute monotonic times. A step carries one picture from
 * the decoder's BGRA buffer through a texture into the back buffer, reads a row back and swaps.
 * barCode() reads both the decoded row and the drawn one, so the two numbers can be compared.
 */
#include "BareOutput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// The program's render thread asks for this priority.
constexpr int kRenderPriority = 40;
// The end-to-end movies' bar code: 8 bits across the top rows of a 320 x 240 picture.
constexpr int kBits = 8, kWidth = 320, kHeight = 240, kBarRow = 8;

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The number the bar code shows in a row of BGRA pixels `width` wide, the picture spanning
// [left, left + pictureWidth); -1 when a bit lies between dark and bright.
int barCode(const std::uint8_t* row, int left, double pictureWidth)
{
    int number = 0;
    for (int b = 0; b < kBits; ++b) {
        // Samples the middle of a bit, each being 40 of the 320 columns wide. With left 240 and
        // pictureWidth 1440, bit 0 is read at 240 + 90 = 330 and bit 7 at 240 + 1350 = 1590. The
        // leftmost bit is the lowest.
        const std::uint8_t* p = row + 4 * (left + int(pictureWidth * (40.0 * b + 20.0) / kWidth));
        const float brightness = (p[0] + p[1] + p[2]) / (3.0f * 255.0f);
        if (brightness > 0.8f)
            number |= 1 << b;
        else if (brightness > 0.2f)
            return -1;
    }
    return number;
}

// The movie's pictures in order, over and over, as BGRA.
class Decoder {
public:
    explicit Decoder(const std::string& path)
    {
        const AVCodec* codec = nullptr;
        // A failure at any step returns with ok_ still false; the destructor then frees whatever
        // was made, as the libav and libswscale free functions accept null.
        if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format_, nullptr) < 0 ||
            (stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)) < 0 ||
            !(context_ = avcodec_alloc_context3(codec)) ||
            avcodec_parameters_to_context(context_, format_->streams[stream_]->codecpar) < 0 ||
            avcodec_open2(context_, codec, nullptr) < 0)
            return;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        bgra_.resize(std::size_t(kWidth) * kHeight * 4);
        ok_ = packet_ && frame_;
    }
    ~Decoder()
    {
        sws_freeContext(scaler_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
        avformat_close_input(&format_);
    }
    bool ok() const { return ok_; }
    // Points into the one buffer that next() overwrites, so a picture must be used before the next
    // call.
    const std::uint8_t* picture() const { return bgra_.data(); }

    // Decodes the next picture into picture(); from the start again after the last.
    bool next()
    {
        // One restart is the normal wrap to the start. A second end of stream within the same call
        // means a whole pass gave no picture, and the call fails instead of looping for ever.
        for (int restarts = 0; restarts < 2;) {
            // Finished frames are taken out before another packet goes in, since one packet may
            // yield none or several.
            const int received = avcodec_receive_frame(context_, frame_);
            if (received == 0)
                return convert();
            if (received == AVERROR_EOF) {
                av_seek_frame(format_, stream_, 0, AVSEEK_FLAG_BACKWARD);
                // A drained decoder takes no more packets until it is flushed, so seeking alone
                // would not restart it.
                avcodec_flush_buffers(context_);
                ++restarts;
                continue;
            }
            if (av_read_frame(format_, packet_) < 0) {
                // The null packet starts draining: the frames the decoder still holds come out
                // first, then AVERROR_EOF leads to the restart above.
                avcodec_send_packet(context_, nullptr);
                continue;
            }
            if (packet_->stream_index == stream_)
                avcodec_send_packet(context_, packet_);
            av_packet_unref(packet_);
        }
        return false;
    }

private:
    bool convert()
    {
        // Keeps the scaler while size and format stay the same and replaces it when they change,
        // so the result must be stored back. Scaling to 320 x 240 makes the bar code's fixed
        // positions hold for any source size.
        scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, AVPixelFormat(frame_->format), kWidth,
                                       kHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        std::uint8_t* planes[1] = {bgra_.data()};
        const int strides[1] = {kWidth * 4};
        return scaler_ && sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides) > 0;
    }

    AVFormatContext* format_ = nullptr;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int stream_ = -1;
    bool ok_ = false;
    std::vector<std::uint8_t> bgra_;
};

// A double-buffered GLX window over the whole screen, current on the calling thread.
class Screen {
public:
    Screen()
    {
        if (!(display_ = XOpenDisplay(nullptr)))
            return;
        const int screen = DefaultScreen(display_);
        width = DisplayWidth(display_, screen), height = DisplayHeight(display_, screen);
        const int attributes[] = {GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_DOUBLEBUFFER, True,
                                  GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display_, screen, attributes, &count);
        if (!configs || count == 0)
            return;
        XVisualInfo* visual = glXGetVisualFromFBConfig(display_, configs[0]);
        if (visual) {
            XSetWindowAttributes set{};
            // A window with a visual other than its parent's needs a colormap made for that
            // visual.
            set.colormap = colormap_ = XCreateColormap(display_, RootWindow(display_, screen), visual->visual, AllocNone);
            // Keeps the window manager from placing, resizing or decorating the window, so it
            // covers the screen from 0, 0.
            set.override_redirect = True;
            set.event_mask = StructureNotifyMask;
            window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, unsigned(width), unsigned(height), 0,
                                    visual->depth, InputOutput, visual->visual,
                                    CWColormap | CWOverrideRedirect | CWEventMask, &set);
            context_ = glXCreateNewContext(display_, configs[0], GLX_RGBA_TYPE, nullptr, True);
            XFree(visual);
        }
        XFree(configs);
        if (!window_ || !context_)
            return;
        XMapRaised(display_, window_);
        // Waits until the window is mapped: pixels read back from an unmapped window are
        // undefined. The event arrives because StructureNotifyMask was selected at creation.
        for (XEvent event{}; event.type != MapNotify;)
            XWindowEvent(display_, window_, StructureNotifyMask, &event);
        ok_ = glXMakeCurrent(display_, window_, context_);
    }
    ~Screen()
    {
        if (!display_)
            return;
        // The context is released before it is destroyed, as GLX puts off destroying a current
        // one. The display closes last because the calls before it need it.
        glXMakeCurrent(display_, None, nullptr);
        if (context_)
            glXDestroyContext(display_, context_);
        if (window_)
            XDestroyWindow(display_, window_);
        if (colormap_)
            XFreeColormap(display_, colormap_);
        XCloseDisplay(display_);
    }
    bool ok() const { return ok_; }
    void swap() { glXSwapBuffers(display_, window_); }

    int width = 0, height = 0;

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    Colormap colormap_ = 0;
    GLXContext context_ = nullptr;
    bool ok_ = false;
};

void present(const std::string& movie, double period, double seconds, BareOutput& result)
{
    const sched_param priority{kRenderPriority};
    // A refusal is not an error: the loop then runs at the thread's normal priority and the result
    // says so.
    result.realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
    Decoder decoder(movie);
    if (!decoder.ok()) {
        result.failure = "libav cannot decode " + movie;
        return;
    }
    Screen screen;
    if (!screen.ok()) {
        result.failure = "no GLX window on the display";
        return;
    }
    // The movie fitted into the screen with its aspect ratio, as the output shows it.
    const double scale = std::min(double(screen.width) / kWidth, double(screen.height) / kHeight);
    // On a 1920 x 1080 screen the scale is min(6, 4.5) = 4.5, so the picture is 1440 x 1080, left
    // is 240, barRow is 36, fx is 0.75 and fy is 1.
    const double pictureWidth = kWidth * scale, pictureHeight = kHeight * scale;
    const int left = int((screen.width - pictureWidth) / 2);
    const int barRow = int((screen.height - pictureHeight) / 2 + scale * kBarRow);
    const float fx = float(pictureWidth / screen.width), fy = float(pictureHeight / screen.height);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete and not be drawn.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glEnable(GL_TEXTURE_2D);
    glViewport(0, 0, screen.width, screen.height);
    glClearColor(0, 0, 0, 1);
    std::vector<std::uint8_t> row(std::size_t(screen.width) * 4);

    const auto periodNs = std::int64_t(period * 1e9);
    const std::int64_t start = monotonicNs(), end = start + std::int64_t(seconds * 1e9);
    for (std::int64_t step = 0;;) {
        const std::int64_t due = start + step * periodNs;
        const std::int64_t now = monotonicNs();
        // Checked before the sleep, so a last step whose wait begins before `end` is still drawn,
        // even if it falls due after it.
        if (now >= end)
            break;
        // With a 20 ms period, step 3 is due at 60 ms. At 75 ms it is still drawn, at once, and
        // step 4 stays due at 80 ms, so lateness does not add up. At 85 ms the step becomes 85 /
        // 20 = 4, and step 3 is never drawn.
        if (now >= due + periodNs) {
            step = (now - start) / periodNs;  // late by a period or more: the passes missed are left out
            continue;
        }
        const timespec at{time_t(due / 1000000000), long(due % 1000000000)};
        // An absolute wake time on the clock monotonicNs() reads; one already past returns at
        // once.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        ++step;
        if (!decoder.next()) {
            // Frames counted before the failure stay in the result.
            result.failure = "libav stopped decoding " + movie;
            break;
        }
        const int decoded = barCode(decoder.picture() + 4 * kWidth * kBarRow, 0, kWidth);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, decoder.picture());
        glClear(GL_COLOR_BUFFER_BIT);
        glBegin(GL_QUADS);
        // The first row uploaded is the picture's top and lies at t = 0, so t = 1 goes to the
        // bottom edge to stand the picture upright.
        glTexCoord2f(0, 1), glVertex2f(-fx, -fy);
        glTexCoord2f(1, 1), glVertex2f(fx, -fy);
        glTexCoord2f(1, 0), glVertex2f(fx, fy);
        glTexCoord2f(0, 0), glVertex2f(-fx, fy);
        glEnd();
        // Read before the swap, which leaves the back buffer undefined. GL counts rows from the
        // bottom, so row 36 from the top of 1080 is 1043. The call also waits for the drawing to
        // finish, which is part of a step's time.
        glReadPixels(0, screen.height - 1 - barRow, screen.width, 1, GL_BGRA, GL_UNSIGNED_BYTE, row.data());
        screen.swap();
        ++result.frames;
        // Without the test for decoded >= 0, two unreadable codes, -1 and -1, would count as a
        // match.
        result.rightCodes += decoded >= 0 && barCode(row.data(), left, pictureWidth) == decoded;
    }
    glDeleteTextures(1, &texture);
}

}  // namespace

BareOutput presentBare(const std::string& movie, double period, double seconds)
{
    BareOutput result;
    // A calm run that never started has period and length 0 and ends here, before any division by
    // the period.
    if (period <= 0 || seconds <= 0) {
        result.failure = "no period or length to present at";
        return result;
    }
    // The real-time priority ends with this thread and the caller's scheduling is untouched.
    // Joining at once keeps the captured references valid and completes `result` before it is
    // returned.
    std::thread([&] { present(movie, period, seconds, result); }).join();
    return result;
}
