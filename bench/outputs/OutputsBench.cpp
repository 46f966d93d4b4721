// Frames per second of the full pass at 1080p: 8 cue layers and a dissolve composed, then two
// 1080p outputs (one a screen window, one frame sharing with its read-back, on a private PipeWire
// session), the preview, commit, present and the outputs' hand-over, with the time of each phase.
// Beside it, in the same run and timed the same way, two references in plain OpenGL on the same
// context. The first: the same 8 textured draws, each into a 1080p target of its own as the 8
// layers are, the same dissolve of the first two into the composed picture, two copies of it
// into two targets and one read-back. The second, the simplest way to the same picture: the
// same 8 textured draws straight into the one composed target, the same dissolve sampling the
// first two sources, the two copies and the read-back. The third does the pass's own work on
// these frames and nothing more: no layer draws (the program shows opaque frames whole as they
// are), the dissolve sampling the first two sources, the two copies and the read-back. Each
// checks a pixel of its result. Each
// also reports the process's CPU time per frame (cpu_ms); at the end the program's frame rate is
// printed as a ratio of each reference's, with the load average.
//
// The program's 8 frames are opaque, shown as they are and kept unchanged, as a cue without alpha
// hands on the frames it uploads: each layer is its frame, with neither a copy nor a draw, and
// the dissolve samples the frames themselves, as the one-target reference's does (the references
// draw the layers).
//
// Two configurations a show of movies has beside it: 8 movie layers handed on as their decoder's
// planes (H.264's 4:2:0 8-bit, ProRes's 4:2:2 10-bit, BT.709), each converted by a draw into its
// layer every frame, then the same dissolve, copies and read-back. The layers are 8-bit like the
// transition and the outputs, as in a show without high-bit-depth rendering (which makes them
// all half floats). Beside each, bare OpenGL doing the same: 8 draws converting the same planes
// into 8 targets of their own, the dissolve of the first two, the copies and the read-back. The
// planes are made once (their uploads are a decoder's work, on neither side). Checked: the
// read-back's centre is the planes' red.
//
// What those references leave out: the preview's small window (the composed picture, opaque and
// filling it, scaled into it by its present) and the screen output's present (the 1080p picture
// copied into the window and sent to the X server). The program does both in this bench; on Xvfb
// they cost it about 10 ms of CPU a frame together. Beside each same-work reference, another does
// all the program's work: the same draws, sampling texel for texel without filtering where the
// program does (the dissolve's pictures, 8-bit luma), then the composed picture copied into a 1080p
// window and scaled into a 480 x 270 one, each window with a context of its own and swapped, then
// one copy for the frame sharing and its read-back.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" outputs_bench

#include "FakeRenderedCue.h"
#include "IdleVideoManager.h"
#include "Outputs/KavioOutputSetupControls.h"
#include "Views/KavioControllableTextField.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Rendering/KavioMetalTransitionRenderer.h"
#include "Rendering/QVTMTKView.h"
#include "Rendering/QVTMetalLayerRenderer.h"
#include "Rendering/QVTMetalManager.h"

#include "DispatchQueue.h"
#include "GpuCommandBuffer.h"

#include "PipeWireTestServer.h"
#include "../LoadAverage.h"

#include <QApplication>
#include <QLineEdit>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr int kLayers = 8;
std::unique_ptr<QVTMetalManager> gGpu;

// Frames per second and CPU time a frame of each side by its name, for the ratios printed at the
// end.
struct Figures {
    double fps = 0, cpuMs = 0;
};
std::map<std::string, Figures> gFigures;

// What the 8 layers are handed each frame: opaque BGRA frames, or a movie's decoder planes.
enum class Pictures { OpaqueFrames, H264Planes, ProResPlanes };
const char* nameOf(Pictures pictures)
{
    return pictures == Pictures::OpaqueFrames ? "opaque frames" : pictures == Pictures::H264Planes ? "H.264 planes" : "ProRes planes";
}

// Pure red in BT.709 at limited range, as 8-bit and as 10-bit codes: Y, Cb, Cr.
constexpr std::uint16_t kRed8[3] = {63, 102, 240};
constexpr std::uint16_t kRed10[3] = {250, 409, 960};

// The planes' layout of a 1080p movie: H.264 4:2:0 8-bit, or ProRes 4:2:2 10-bit in 16-bit samples.
VideoFramePlanes planeLayout(Pictures pictures)
{
    VideoFramePlanes layout;
    layout.count = 3;
    const bool tenBit = pictures == Pictures::ProResPlanes;
    layout.bytesPerSample = tenBit ? 2 : 1;
    layout.bitDepth = tenBit ? 10 : 8;
    layout.chromaShiftX = 1;
    layout.chromaShiftY = tenBit ? 0 : 1;
    layout.matrix = MediaColorMatrix::ITU_R_709;
    return layout;
}

// The three planes of a red 1080p picture as the layer takes them.
QVTPlaneTextures redPlanes(Pictures pictures)
{
    QVTPlaneTextures planes;
    planes.layout = planeLayout(pictures);
    const bool tenBit = pictures == Pictures::ProResPlanes;
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t width = i == 0 ? kWidth : std::uint32_t(planes.layout.chromaWidth(int(kWidth)));
        const std::uint32_t height = i == 0 ? kHeight : std::uint32_t(planes.layout.chromaHeight(int(kHeight)));
        planes.textures[i] = gGpu->device()->newTexture({tenBit ? GpuPixelFormat::R16Unorm : GpuPixelFormat::R8Unorm, width, height});
        if (tenBit) {
            const std::vector<std::uint16_t> samples(std::size_t(width) * height, kRed10[i]);
            planes.textures[i]->replaceRegion({0, 0, width, height}, samples.data(), width * 2);
        } else {
            const std::vector<std::uint8_t> samples(std::size_t(width) * height, std::uint8_t(kRed8[i]));
            planes.textures[i]->replaceRegion({0, 0, width, height}, samples.data(), width);
        }
    }
    return planes;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds of the whole process, every thread (the software rasteriser's among them): steadier
// than frame rates on a loaded machine, and the cost a frame really has.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

std::shared_ptr<GpuTexture> filledTexture(std::array<std::uint8_t, 4> bgra)
{
    auto texture = gGpu->device()->newTexture({GpuPixelFormat::BGRA8Unorm, kWidth, kHeight});
    std::vector<std::uint8_t> bytes(std::size_t(kWidth) * kHeight * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = bgra[i % 4];
    texture->replaceRegion({0, 0, kWidth, kHeight}, bytes.data(), kWidth * 4);
    return texture;
}

int redAt(const GpuTexture& texture, std::uint32_t x, std::uint32_t y)
{
    std::uint8_t bgra[4] = {};
    texture.getBytes(bgra, 4, {x, y, 1, 1});
    return bgra[2];
}

// Composes 8 layers and a dissolve between the first two, as the cue list does each frame.
class Controller : public IdleVideoManager {
public:
    explicit Controller(Pictures pictures)
        : pictures_(pictures)
    {
        const bool movie = pictures != Pictures::OpaqueFrames;
        for (int i = 0; i < kLayers; ++i) {
            if (movie)
                planes.push_back(redPlanes(pictures));
            else
                frames.push_back(filledTexture({0, 0, std::uint8_t(i % 2 ? 0 : 255), 255}));
            layers.push_back(
                std::make_unique<QVTMetalLayerRenderer>(QSizeF(kWidth, kHeight), movie, false, false, false, *gGpu));
        }
        transition = std::make_unique<KavioMetalTransitionRenderer>(QSizeF(kWidth, kHeight), false,
                                                                    KavioTransitionTypeDissolve, *gGpu);
        transition->setProgress(0.0f);
        // Opaque frames, made once and never written, as a cue without alpha hands on its uploads.
        settings.sourceHasAlpha = false;
        settings.sourceStaysUnchanged = true;
    }
    void createCurrentTextureAtTime(double) override
    {
        for (std::size_t i = 0; i < std::size_t(kLayers); ++i)
            if (pictures_ == Pictures::OpaqueFrames)
                layers[i]->renderWithTexture(frames[i], settings);
            else
                layers[i]->renderWithPlanes(planes[i], settings);
        if (!from) {
            from = std::make_shared<FakeRenderedCue>(layers[0]->texture());
            to = std::make_shared<FakeRenderedCue>(layers[1]->texture());
            transition->setSourceItem(from);
            transition->setDestinationItem(to);
        }
        transition->render();
    }
    std::shared_ptr<GpuTexture> textureName() const override { return transition->texture(); }
    QSizeF renderSize() const override { return {double(kWidth), double(kHeight)}; }
    std::shared_ptr<KavioVideoOutputManagerInterface> videoOutputManager() const override { return outputs; }
    std::int32_t renderingFPS() const override { return 60; }

    const Pictures pictures_;
    std::vector<std::shared_ptr<GpuTexture>> frames;
    std::vector<QVTPlaneTextures> planes;
    std::vector<std::unique_ptr<QVTMetalLayerRenderer>> layers;
    std::unique_ptr<KavioMetalTransitionRenderer> transition;
    std::shared_ptr<FakeRenderedCue> from, to;
    QVTLayerSettings settings;
    std::shared_ptr<KavioVideoOutputManager> outputs;
};

void BM_FullPassTwoOutputs1080p(benchmark::State& state, Pictures pictures)
{
    auto controller = std::make_shared<Controller>(pictures);
    controller->outputs = std::make_shared<KavioVideoOutputManager>(*gGpu, nullptr);
    auto& outputs = *controller->outputs;
    outputs.setVideoManager(controller);
    outputs.initManager();
    outputs.controls().screenRowsField->setText("1");
    outputs.controls().screenColsField->setText("2");
    outputs.changeNumberOfScreensManually();
    outputs.undoChangeScreen(outputs.screenNamesAndInfo().front(), 1);
    outputs.undoChangeScreen({kFrameSharingScreenName, {}}, 2);
    outputs.outputObjects()[0]->changeFrameIfNeeded(QRectF(0, 0, kWidth, kHeight));
    outputs.toggleFullscreen();
    QVTMTKView view(controller, *gGpu);
    view.resize(480, 270);
    view.show();
    for (int i = 0; i < 200 && !view.isExposed(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    auto sharing = outputs.outputObjects()[1];

    QVTMTKView::PhaseDurations sum;
    double completion = 0, handOver = 0, cpu = 0;
    std::thread([&] {
        // Untimed: shader compilation and the first uses of every target (the view draws only
        // off the main thread).
        for (int i = 0; i < 5; ++i) {
            view.renderIfCanAtTime(0);
            gGpu->currentCommandBuffer()->waitUntilCompleted();
        }
        cpu = cpuSeconds();
        const double start = now();
        for (auto _ : state) {
            view.renderIfCanAtTime(0);
            const auto p = view.lastPhaseDurations();
            sum.compose += p.compose, sum.outputs += p.outputs, sum.commit += p.commit, sum.present += p.present;
            double t = now();
            gGpu->currentCommandBuffer()->waitUntilCompleted();
            completion += now() - t;
            t = now();
            // The copy for the sink is in the frame, and its read-back among the frame's
            // completion handlers: a reader now sees the copy.
            if (auto copy = sharing->outputTexture())
                redAt(*copy, 0, 0);
            handOver += now() - t;
        }
        Figures& figures = gFigures[std::string("program, ") + nameOf(pictures)];
        figures.fps = double(state.iterations()) / (now() - start);
        cpu = cpuSeconds() - cpu;
        figures.cpuMs = cpu * 1e3 / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    }).join();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations())) / 1e3;
    state.counters["compose_ms"] = sum.compose / n;
    state.counters["outputs_ms"] = sum.outputs / n;
    state.counters["commit_ms"] = sum.commit / n;
    state.counters["gpu_ms"] = completion / n;
    state.counters["present_ms"] = sum.present / n;
    state.counters["handover_ms"] = handOver / n;
    state.counters["cpu_ms"] = cpu / n;
    auto copy = sharing->outputTexture();
    std::uint8_t bgra[4] = {};
    if (copy)
        copy->getBytes(bgra, 4, {960, 540, 1, 1});
    if (!copy || bgra[2] < 250 || bgra[1] > 10)
        state.SkipWithError("the frame-sharing output holds no red picture");
    outputs.toggleFullscreen();
}

// Plain OpenGL 3.3 on the device's own context (its render thread): the same 8 textured draws,
// either each into a 1080p target of its own (cleared first), then a dissolve of the first two
// targets into the composed target; or all 8 straight into the composed target, then the dissolve
// of the first two sources into it; or no layer draws, only the dissolve of the first two
// sources into the composed target; or, for movie layers, 8 draws converting each layer's three
// planes (BT.709, limited range) into a target of its own, then the dissolve of the first two
// targets. Either way the program's dissolve at its start, sampling
// both; the composed target copied into two more with glBlitFramebuffer, and one of them read
// back with glReadPixels, waiting for glFinish. With the windows, the composed target is
// copied into the two windows instead of the first of those targets (the screen's upside down,
// the preview's scaled), each through a context of its own sharing the device's, behind a fence.
class BareGL {
public:
    enum class Targets { PerLayer, One, None };
    explicit BareGL(Targets targets, Pictures pictures = Pictures::OpaqueFrames, bool windows = false)
        : targets_(targets), pictures_(pictures)
    {
        if (windows) {
            for (auto& [window, size] : {std::pair{&screen_, QSize(int(kWidth), int(kHeight))}, {&preview_, QSize(480, 270)}}) {
                window->window = std::make_unique<QWindow>();
                QSurfaceFormat format;
                format.setVersion(3, 3);
                format.setProfile(QSurfaceFormat::CoreProfile);
                format.setSwapInterval(0);
                window->window->setSurfaceType(QSurface::OpenGLSurface);
                window->window->setFormat(format);
                window->window->resize(size);
                window->window->show();
            }
            for (int i = 0; i < 200 && !(screen_.window->isExposed() && preview_.window->isExposed()); ++i)
                QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        gGpu->device()->runOnRenderThread([this] {
            QOpenGLExtraFunctions& gl = *QOpenGLContext::currentContext()->extraFunctions();
            const char* vertex = "#version 330 core\n"
                                 "layout(location = 0) in vec2 position;\n"
                                 "out vec2 uv;\n"
                                 "void main() { uv = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }\n";
            const char* copy = "#version 330 core\n"
                               "in vec2 uv; out vec4 colour; uniform sampler2D picture;\n"
                               "void main() { colour = texture(picture, uv); }\n";
            const char* dissolve = "#version 330 core\n"
                                   "in vec2 uv; out vec4 colour; uniform sampler2D from; uniform sampler2D to;\n"
                                   "uniform float progress;\n"
                                   "void main() { colour = mix(texture(from, uv), texture(to, uv), progress); }\n";
            const auto link = [&gl, vertex](const char* fragment) {
                const GLuint program = gl.glCreateProgram();
                for (const auto& [type, source] : {std::pair{GLenum(GL_VERTEX_SHADER), vertex}, {GL_FRAGMENT_SHADER, fragment}}) {
                    const GLuint shader = gl.glCreateShader(type);
                    const char* text = source;
                    gl.glShaderSource(shader, 1, &text, nullptr);
                    gl.glCompileShader(shader);
                    gl.glAttachShader(program, shader);
                    gl.glDeleteShader(shader);
                }
                gl.glLinkProgram(program);
                return program;
            };
            // Planes to RGB: samples normalised over their 8 or 16 bits, scaled to their depth.
            const char* convert = "#version 330 core\n"
                                  "in vec2 uv; out vec4 colour; uniform sampler2D y; uniform sampler2D cb;\n"
                                  "uniform sampler2D cr; uniform float scale;\n"
                                  "void main() {\n"
                                  "  vec3 ycc = vec3(texture(y, uv).r, texture(cb, uv).r, texture(cr, uv).r) * scale;\n"
                                  "  float l = (ycc.x - 16.0 / 255.0) * (255.0 / 219.0);\n"
                                  "  float u = (ycc.y - 128.0 / 255.0) * (255.0 / 224.0);\n"
                                  "  float v = (ycc.z - 128.0 / 255.0) * (255.0 / 224.0);\n"
                                  "  colour = vec4(l + 1.5748 * v, l - 0.1873 * u - 0.4681 * v, l + 1.8556 * u, 1.0);\n"
                                  "}\n";
            program_ = link(copy);
            dissolveProgram_ = link(dissolve);
            convertProgram_ = link(convert);
            gl.glUseProgram(convertProgram_);
            gl.glUniform1i(gl.glGetUniformLocation(convertProgram_, "y"), 0);
            gl.glUniform1i(gl.glGetUniformLocation(convertProgram_, "cb"), 1);
            gl.glUniform1i(gl.glGetUniformLocation(convertProgram_, "cr"), 2);
            gl.glUniform1f(gl.glGetUniformLocation(convertProgram_, "scale"),
                           pictures_ == Pictures::ProResPlanes ? 65535.0f / 1023.0f : 1.0f);
            gl.glUseProgram(dissolveProgram_);
            gl.glUniform1i(gl.glGetUniformLocation(dissolveProgram_, "from"), 0);
            gl.glUniform1i(gl.glGetUniformLocation(dissolveProgram_, "to"), 1);
            gl.glUniform1f(gl.glGetUniformLocation(dissolveProgram_, "progress"), 0.0f);
            gl.glUseProgram(0);
            const float quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
            gl.glGenVertexArrays(1, &vertexArray_);
            gl.glBindVertexArray(vertexArray_);
            gl.glGenBuffers(1, &vertexBuffer_);
            gl.glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
            gl.glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
            gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
            gl.glEnableVertexAttribArray(0);
            gl.glBindVertexArray(0);
            std::vector<std::uint8_t> red(std::size_t(kWidth) * kHeight * 4);
            for (std::size_t i = 0; i < red.size(); i += 4)
                red[i + 2] = red[i + 3] = 255;
            gl.glGenTextures(GLsizei(std::size(textures_)), textures_);
            gl.glGenFramebuffers(GLsizei(std::size(framebuffers_)), framebuffers_);
            for (std::size_t i = 0; i < std::size(textures_); ++i) {
                gl.glBindTexture(GL_TEXTURE_2D, textures_[i]);
                gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                                i < kLayers ? red.data() : nullptr);
            }
            if (pictures_ != Pictures::OpaqueFrames) {
                const VideoFramePlanes layout = planeLayout(pictures_);
                const bool tenBit = pictures_ == Pictures::ProResPlanes;
                gl.glGenTextures(GLsizei(std::size(planeTextures_)), planeTextures_);
                for (std::size_t i = 0; i < std::size(planeTextures_); ++i) {
                    const int plane = int(i % 3);
                    const int width = plane == 0 ? int(kWidth) : layout.chromaWidth(int(kWidth));
                    const int height = plane == 0 ? int(kHeight) : layout.chromaHeight(int(kHeight));
                    const std::vector<std::uint16_t> wide(std::size_t(width) * height, kRed10[plane]);
                    const std::vector<std::uint8_t> narrow(std::size_t(width) * height, std::uint8_t(kRed8[plane]));
                    gl.glBindTexture(GL_TEXTURE_2D, planeTextures_[i]);
                    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
                    gl.glTexImage2D(GL_TEXTURE_2D, 0, tenBit ? GL_R16 : GL_R8, width, height, 0, GL_RED,
                                    tenBit ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE,
                                    tenBit ? static_cast<const void*>(wide.data()) : narrow.data());
                }
                gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            }
            for (std::size_t i = 0; i < std::size(framebuffers_); ++i) {
                gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[i]);
                gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures_[kLayers + i], 0);
            }
            gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
            if (!screen_.window)
                return;
            gl.glGenSamplers(1, &nearest_);
            gl.glSamplerParameteri(nearest_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            gl.glSamplerParameteri(nearest_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            // Each window's context, with a framebuffer of its own reading the composed picture.
            QOpenGLContext* device = QOpenGLContext::currentContext();
            QSurface* surface = device->surface();
            for (Window* window : {&screen_, &preview_}) {
                window->context = std::make_unique<QOpenGLContext>();
                window->context->setFormat(window->window->format());
                window->context->setShareContext(device);
                if (!window->context->create() || !window->context->makeCurrent(window->window.get()))
                    std::fprintf(stderr, "no OpenGL context for a window\n");
                QOpenGLExtraFunctions& own = *window->context->extraFunctions();
                own.glGenFramebuffers(1, &window->framebuffer);
                own.glBindFramebuffer(GL_READ_FRAMEBUFFER, window->framebuffer);
                own.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures_[kLayers + kComposed], 0);
            }
            device->makeCurrent(surface);
        });
    }
    ~BareGL()
    {
        gGpu->device()->runOnRenderThread([this] {
            QOpenGLExtraFunctions& gl = *QOpenGLContext::currentContext()->extraFunctions();
            gl.glDeleteFramebuffers(GLsizei(std::size(framebuffers_)), framebuffers_);
            gl.glDeleteTextures(GLsizei(std::size(textures_)), textures_);
            if (pictures_ != Pictures::OpaqueFrames)
                gl.glDeleteTextures(GLsizei(std::size(planeTextures_)), planeTextures_);
            gl.glDeleteBuffers(1, &vertexBuffer_);
            gl.glDeleteVertexArrays(1, &vertexArray_);
            gl.glDeleteProgram(program_);
            gl.glDeleteProgram(dissolveProgram_);
            gl.glDeleteProgram(convertProgram_);
            gl.glDeleteSamplers(1, &nearest_);
            // Deleting a window's context frees its framebuffer.
            screen_.context.reset();
            preview_.context.reset();
        });
    }
    // One frame; answers the read-back's centre pixel (blue, green, red, alpha).
    std::array<std::uint8_t, 4> frame()
    {
        gGpu->device()->runOnRenderThread([this] {
            QOpenGLExtraFunctions& gl = *QOpenGLContext::currentContext()->extraFunctions();
            GLint previous = 0;
            gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
            gl.glViewport(0, 0, kWidth, kHeight);
            gl.glUseProgram(program_);
            gl.glBindVertexArray(vertexArray_);
            gl.glActiveTexture(GL_TEXTURE0);
            const bool perLayer = targets_ == Targets::PerLayer;
            const bool planes = pictures_ != Pictures::OpaqueFrames;
            if (!perLayer)
                gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[kComposed]);
            if (planes)
                gl.glUseProgram(convertProgram_);
            for (int i = 0; targets_ != Targets::None && i < kLayers; ++i) {
                if (perLayer) {
                    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[i]);
                    // A converted picture covers the whole target: nothing to clear.
                    if (!planes)
                        gl.glClear(GL_COLOR_BUFFER_BIT);
                }
                if (planes) {
                    for (int plane = 2; plane >= 0; --plane) {
                        gl.glActiveTexture(GLenum(GL_TEXTURE0 + plane));
                        gl.glBindTexture(GL_TEXTURE_2D, planeTextures_[i * 3 + plane]);
                    }
                    if (pictures_ == Pictures::H264Planes)
                        gl.glBindSampler(0, nearest_);
                } else {
                    gl.glBindTexture(GL_TEXTURE_2D, textures_[i]);
                }
                gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            }
            // The dissolve's two pictures: the first two layers' targets, or their sources.
            const int from = perLayer ? kLayers : 0;
            gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[kComposed]);
            gl.glUseProgram(dissolveProgram_);
            gl.glBindTexture(GL_TEXTURE_2D, textures_[from]);
            gl.glActiveTexture(GL_TEXTURE1);
            gl.glBindTexture(GL_TEXTURE_2D, textures_[from + 1]);
            gl.glBindSampler(0, nearest_);
            gl.glBindSampler(1, nearest_);
            gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            gl.glBindSampler(0, 0);
            gl.glBindSampler(1, 0);
            gl.glActiveTexture(GL_TEXTURE0);
            if (screen_.window) {
                const GLsync drawn = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
                gl.glFlush();
                QOpenGLContext* device = QOpenGLContext::currentContext();
                QSurface* surface = device->surface();
                for (Window* window : {&screen_, &preview_}) {
                    window->context->makeCurrent(window->window.get());
                    QOpenGLExtraFunctions& own = *window->context->extraFunctions();
                    own.glWaitSync(drawn, 0, GL_TIMEOUT_IGNORED);
                    own.glBindFramebuffer(GL_READ_FRAMEBUFFER, window->framebuffer);
                    own.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, window->context->defaultFramebufferObject());
                    const QSize size = window->window->size();
                    const bool scaled = size != QSize(int(kWidth), int(kHeight));
                    own.glBlitFramebuffer(0, 0, kWidth, kHeight, 0, size.height(), size.width(), 0, GL_COLOR_BUFFER_BIT,
                                          scaled ? GL_LINEAR : GL_NEAREST);
                    window->context->swapBuffers(window->window.get());
                }
                device->makeCurrent(surface);
                gl.glDeleteSync(drawn);
            }
            gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers_[kComposed]);
            for (int target = screen_.window ? kComposed + 2 : kComposed + 1; target <= kComposed + 2; ++target) {
                gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers_[target]);
                gl.glBlitFramebuffer(0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            }
            gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers_[kComposed + 2]);
            gl.glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, readBack_.data());
            gl.glFinish();
            gl.glBindSampler(0, 0);
            gl.glBindVertexArray(0);
            gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
        });
        const std::size_t centre = (std::size_t(kHeight / 2) * kWidth + kWidth / 2) * 4;
        return {readBack_[centre], readBack_[centre + 1], readBack_[centre + 2], readBack_[centre + 3]};
    }

private:
    // Framebuffers: the 8 layers, the composed picture, the two targets.
    static constexpr int kComposed = kLayers;
    const Targets targets_;
    const Pictures pictures_;
    GLuint program_ = 0, dissolveProgram_ = 0, convertProgram_ = 0, vertexArray_ = 0, vertexBuffer_ = 0;
    GLuint planeTextures_[kLayers * 3] = {};  // each movie layer's Y, Cb and Cr
    GLuint textures_[kLayers + kLayers + 3] = {};  // the sources, then the framebuffers' pictures
    GLuint framebuffers_[kLayers + 3] = {};
    // With the windows: the samplers for texel-for-texel reads, and the screen's and preview's
    // windows.
    GLuint nearest_ = 0;
    struct Window {
        std::unique_ptr<QWindow> window;
        std::unique_ptr<QOpenGLContext> context;
        GLuint framebuffer = 0;
    } screen_, preview_;
    std::vector<std::uint8_t> readBack_ = std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4);
};

std::string nameOf(BareGL::Targets targets, bool windows)
{
    const char* name = targets == BareGL::Targets::PerLayer ? "per-layer-target reference"
                       : targets == BareGL::Targets::One    ? "one-target reference"
                                                            : "same-work reference";
    return windows ? std::string(name) + " with the windows" : name;
}

void BM_ReferenceDrawsCopiesReadBack1080p(benchmark::State& state, BareGL::Targets targets, Pictures pictures,
                                          bool windows)
{
    BareGL bare(targets, pictures, windows);
    auto pixel = bare.frame();  // untimed: the driver's first-use work
    double cpu = cpuSeconds();
    const double start = now();
    for (auto _ : state)
        pixel = bare.frame();
    Figures& figures = gFigures[nameOf(targets, windows) + ", " + nameOf(pictures)];
    figures.fps = double(state.iterations()) / (now() - start);
    cpu = cpuSeconds() - cpu;
    figures.cpuMs = cpu * 1e3 / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_ms"] = figures.cpuMs;
    if (pixel[2] < 250 || pixel[1] > 10)
        state.SkipWithError("the reference drew no red picture");
}

BENCHMARK_CAPTURE(BM_ReferenceDrawsCopiesReadBack1080p, per_layer_targets, BareGL::Targets::PerLayer,
                  Pictures::OpaqueFrames, false)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ReferenceDrawsCopiesReadBack1080p, one_target, BareGL::Targets::One, Pictures::OpaqueFrames,
                  false)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ReferenceDrawsCopiesReadBack1080p, same_work_no_layer_draws, BareGL::Targets::None,
                  Pictures::OpaqueFrames, false)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ReferenceDrawsCopiesReadBack1080p, same_work_with_the_windows, BareGL::Targets::None,
                  Pictures::OpaqueFrames, true)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_FullPassTwoOutputs1080p, opaque_frames, Pictures::OpaqueFrames)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK_CAPTURE(BM_ReferenceDrawsCopiesReadBack1080p, h264_planes_converted, BareGL::Targets::PerLayer,
                  Pictures::H264Planes, false)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ReferenceDrawsCopiesReadBack1080p, h264_planes_converted_with_the_windows,
                  BareGL::Targets::PerLayer, Pictures::H264Planes, true)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_FullPassTwoOutputs1080p, h264_planes, Pictures::H264Planes)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK_CAPTURE(BM_ReferenceDrawsCopiesReadBack1080p, prores_planes_converted, BareGL::Targets::PerLayer,
                  Pictures::ProResPlanes, false)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ReferenceDrawsCopiesReadBack1080p, prores_planes_converted_with_the_windows,
                  BareGL::Targets::PerLayer, Pictures::ProResPlanes, true)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_FullPassTwoOutputs1080p, prores_planes, Pictures::ProResPlanes)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // A private PipeWire session, so the frame-sharing output has its sink and read-back.
    if (!PipeWireTestServer::shared().isRunning())
        std::fprintf(stderr, "no PipeWire session (%s): frame sharing without its sink\n",
                     qPrintable(PipeWireTestServer::shared().reason()));
    auto device = GpuDevice::createSystemDefaultDevice();
    if (!device)
        return 1;
    gGpu = std::make_unique<QVTMetalManager>(device);
    benchmark::Initialize(&argc, argv);
    const std::string loadBefore = loadAverage();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::string loadAfter = loadAverage();
    // Each program configuration beside its references; the target is CPU a frame within 1.1x
    // the reference doing the same work (the same draws and copies; with the windows, all of it).
    const struct {
        Pictures pictures;
        std::vector<BareGL::Targets> references;
        BareGL::Targets sameWork;
    } comparisons[] = {
        {Pictures::OpaqueFrames, {BareGL::Targets::PerLayer, BareGL::Targets::One, BareGL::Targets::None},
         BareGL::Targets::None},
        {Pictures::H264Planes, {BareGL::Targets::PerLayer}, BareGL::Targets::PerLayer},
        {Pictures::ProResPlanes, {BareGL::Targets::PerLayer}, BareGL::Targets::PerLayer},
    };
    for (const auto& comparison : comparisons) {
        const Figures program = gFigures[std::string("program, ") + nameOf(comparison.pictures)];
        if (program.fps <= 0)
            continue;
        for (const BareGL::Targets targets : comparison.references)
            for (const bool windows : {false, true}) {
                const bool sameWork = targets == comparison.sameWork;
                if (windows && !sameWork)
                    continue;
                const std::string name = nameOf(targets, windows) + ", " + nameOf(comparison.pictures);
                const Figures reference = gFigures[name];
                if (reference.fps <= 0)
                    continue;
                std::printf("program, %s: %.1f fps / the %s %.1f fps = %.2fx; CPU a frame %.2f ms / %.2f ms = %.2fx%s\n",
                            nameOf(comparison.pictures), program.fps, name.c_str(), reference.fps,
                            program.fps / reference.fps, program.cpuMs, reference.cpuMs,
                            program.cpuMs / reference.cpuMs,
                            !sameWork                                ? ""
                            : program.cpuMs <= 1.1 * reference.cpuMs ? " (same work: target <= 1.10x met)"
                                                                     : " (same work: target <= 1.10x NOT met)");
            }
    }
    std::printf("load average %s before, %s after\n", loadBefore.c_str(), loadAfter.c_str());
    gGpu.reset();
    return 0;
}
