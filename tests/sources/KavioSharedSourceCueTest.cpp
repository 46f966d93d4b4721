// Frame-sharing and NDI cues on real sources: frame-sharing servers on the private PipeWire
// session of tests/support, NDI senders of the loopback backend (TCP on 127.0.0.1). Pictures are
// read back from the cue's GPU texture or frames.
#include "SourcesTestSupport.h"
#include "SourcesPictureSupport.h"

#include "../cue/CueTestSupport.h"
#include "../ndi/NdiTestSupport.h"
#include "../support/TimingChecks.h"
#include "GpuTestDevice.h"
#include "PipeWireTestServer.h"
#include "Rendering/KavioFrameSlots.h"
#include "Rendering/QVTMetalManager.h"
#include "Sources/KavioSyphonSource.h"
#include "GpuCommandBuffer.h"
#include "GpuTexture.h"
#include "NotificationCenter.h"
#include "QVTNDISender.h"
#include "StrevalDirectory.h"
#include "SyphonDirectory.h"
#include "SyphonServer.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <iostream>
#include <vector>

namespace {

constexpr double kTimeout = 30.0;

// The loopback backend, chosen before anything asks for the process's backend.
const bool kLoopbackNDI = [] {
    setenv("KAVIO_NDI_BACKEND", "loopback", 1);
    return true;
}();

// --- Frame sharing --------------------------------------------------------------------------------

// A frame-sharing server of 32 x 16 showing `top` above `bottom`.
struct SharedPicture {
    SharedPicture(const QString& name, QColor top, QColor bottom) : server(name, QSize(32, 16), 30, 1), picture(32, 16, QImage::Format_ARGB32)
    {
        picture.fill(bottom);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 32; ++x)
                picture.setPixelColor(x, y, top);
    }
    void publish() { server.publishFrame(picture.constBits(), std::size_t(picture.bytesPerLine()), picture.size()); }
    SyphonServer server;
    QImage picture;
};

class FrameSharingCue : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& session = PipeWireTestServer::shared();
        if (!session.isRunning())
            GTEST_SKIP() << session.reason().toStdString();
        controller->size = QSizeF(64, 48);
        controller->inspector = &inspector;
    }

    // The directory's "<application> - <server>" of our server `name`, once it is listed.
    static QString listedName(const QString& name)
    {
        QString found;
        DispatchQueue::runMainUntil([&] {
            const QVariantList servers = SyphonDirectory::sharedDirectory().serversMatchingName(name, QString());
            if (!servers.isEmpty())
                found = SyphonDirectory::displayName(servers.first().toMap());
            return !found.isEmpty();
        }, kTimeout);
        return found;
    }

    // The cue's picture, top row first, drawn by its layer renderer as the composition draws it:
    // a packed source's texture sampled as stored (bottom row first, drawn flipped), or a planar
    // source's frame, its planes uploaded into the frame slots and converted.
    static QImage shownPicture(KavioVideoItem& cue)
    {
        auto& metal = QVTMetalManager::sharedManager();
        KavioFrameSlots frameSlots(metal);
        metal.createCurrentCommandBuffer();
        if (const auto texture = cue.syphonSourceTexture()) {
            cue.renderLayerControlsWithMTLTexture(texture);
        } else {
            const QVTPlaneTextures planes = frameSlots.uploadPlanes(cue.pixelBufferCopy(), KavioFrameSlots::A);
            EXPECT_NE(planes.textures[0], nullptr);
            cue.renderLayerControlsWithPlanes(planes);
        }
        metal.currentCommandBuffer()->commit();
        metal.currentCommandBuffer()->waitUntilCompleted();
        const auto layer = cue.displayTexture();
        return layer ? readBack(layer) : QImage();
    }

    std::shared_ptr<FakeKavioVideoItemManager> controller = std::make_shared<FakeKavioVideoItemManager>();
    FakeInspector inspector;
};

TEST_F(FrameSharingCue, ShowsItsServerAndFollowsIt)
{
    REQUIRE_GPU_DEVICE();
    auto shared = std::make_unique<SharedPicture>("Stage Left", Qt::red, Qt::blue);
    const QString name = listedName("Stage Left");
    ASSERT_TRUE(name.endsWith(" - Stage Left")) << name.toStdString();
    const auto cue = KavioVideoItem::initWithSyphon(name, controller);
    inspector.shown = cue;
    EXPECT_FALSE(cue->isMissing());
    EXPECT_EQ(cue->mediaPath(), name);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] {
        shared->publish();
        return cue->syphonSourceTexture() != nullptr;
    }, kTimeout));
    EXPECT_EQ(cue->sourceSize(), QSizeF(32, 16));
    const QImage picture = readBack(cue->syphonSourceTexture());
    saveForTheDeveloper(picture.mirrored(), "syphon-cue-red-over-blue");
    // Stored bottom row first: the layer renderer draws frame-sharing sources flipped.
    EXPECT_TRUE(isNear(picture.pixelColor(16, 12), Qt::red, 8)) << picture.pixelColor(16, 12).name().toStdString();
    EXPECT_TRUE(isNear(picture.pixelColor(16, 3), Qt::blue, 8)) << picture.pixelColor(16, 3).name().toStdString();

    // The server goes: missing, no picture, the inspector refreshed; back under its name: shown.
    shared.reset();
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isMissing(); }, kTimeout));
    EXPECT_EQ(cue->syphonSourceTexture(), nullptr);
    EXPECT_GE(inspector.pulls, 1);
    shared = std::make_unique<SharedPicture>("Stage Left", Qt::green, Qt::green);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return !cue->isMissing(); }, kTimeout));
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] {
        shared->publish();
        const auto texture = cue->syphonSourceTexture();
        return texture && isNear(readBack(texture).pixelColor(16, 8), Qt::green, 8);
    }, kTimeout));
    EXPECT_TRUE(cue->isReady());
    cue->removeResources();
}

// A server that is there but sends nothing does not leave its cue plain black as if all were well:
// the cue is missing, saying why, until the first picture comes, which it then shows.
TEST_F(FrameSharingCue, AServerThatSendsNothingShowsItsCueMissingAndWhyUntilItsFirstPicture)
{
    REQUIRE_GPU_DEVICE();
    SharedPicture silent("Silent Stage", Qt::green, Qt::green);
    const QString name = listedName("Silent Stage");
    ASSERT_FALSE(name.isEmpty());
    const auto cue = KavioVideoItem::initWithSyphon(name, controller);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] {
        return cue->isMissing() && cue->errorButton().toolTip.get().startsWith("Source sends no picture: ");
    }, kTimeout)) << cue->errorButton().toolTip.get().toStdString();
    EXPECT_FALSE(cue->errorButton().hidden);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] {
        silent.publish();
        return !cue->isMissing() && cue->errorButton().hidden && cue->syphonSourceTexture() != nullptr;
    }, kTimeout));
    EXPECT_TRUE(isNear(readBack(cue->syphonSourceTexture()).pixelColor(16, 8), Qt::green, 8));
    cue->removeResources();
}

TEST_F(FrameSharingCue, NamesOfServers)
{
    // One server alone is no choice: an unnamed cue stays empty.
    auto kavio = std::make_unique<SharedPicture>("Kavio", Qt::red, Qt::red);
    ASSERT_FALSE(listedName("Kavio").isEmpty());
    // (A session's camera nodes are listed too: with those there is always a choice.)
    if (QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty()) {
        ASSERT_TRUE(DispatchQueue::runMainUntil([] { return SyphonDirectory::sharedDirectory().servers().size() == 1; },
                                                kTimeout));
        const auto empty = KavioVideoItem::initWithSyphon(QString(), controller);
        EXPECT_EQ(empty->mediaPath(), "Empty Frame-Sharing Cue");
        EXPECT_TRUE(empty->isMissing());
        empty->removeResources();
    }

    // Two: the first that is not named "Kavio". A server name holding the separator keeps it.
    SharedPicture other("Show - Main - Left", Qt::blue, Qt::blue);
    const QString otherName = listedName("Show - Main - Left");
    ASSERT_TRUE(otherName.endsWith(" - Show - Main - Left")) << otherName.toStdString();
    const auto unnamed = KavioVideoItem::initWithSyphon(QString(), controller);
    EXPECT_EQ(unnamed->mediaPath(), otherName);
    EXPECT_FALSE(unnamed->isMissing());
    unnamed->removeResources();

    const auto named = KavioVideoItem::initWithSyphon(otherName, controller);
    EXPECT_FALSE(named->isMissing());
    EXPECT_EQ(named->mediaPath(), otherName);
    // A name no server has: missing, ready, the name kept.
    named->switchSyphonTo("Nobody - Nothing");
    EXPECT_TRUE(named->isMissing());
    EXPECT_TRUE(named->isReady());
    EXPECT_EQ(named->mediaPath(), "Nobody - Nothing");
    EXPECT_EQ(named->syphonSourceTexture(), nullptr);
    named->removeResources();
}

// The stock producers and readers below are GStreamer's command-line pipelines.
#define REQUIRE_GSTREAMER()                                               \
    if (QStandardPaths::findExecutable("gst-launch-1.0").isEmpty())       \
    GTEST_SKIP() << "gst-launch-1.0 is not installed (package gstreamer1.0-tools)"

// A stock GStreamer producer on the test session: a solid colour in `format`, published by
// pipewiresink as a node of that name: a "Video/Source" in its "provide" mode, else (its default)
// a "Stream/Output/Video". `extra` adds stream properties.
class GStreamerProducer {
public:
    GStreamerProducer(const QString& nodeName, const QString& format, const QString& colour, const QString& mode,
                      const QString& extra = {}, int framesPerSecond = 30)
        : GStreamerProducer({"-q", "videotestsrc", "is-live=true", "pattern=solid-color", "foreground-color=" + colour, "!",
                             QStringLiteral("video/x-raw,format=%1,width=64,height=48,framerate=%2/1").arg(format).arg(framesPerSecond),
                             "!", "pipewiresink", "mode=" + mode, "stream-properties=props,node.name=" + nodeName + extra})
    {
    }
    explicit GStreamerProducer(const QStringList& pipeline)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        // A crash ends the producer instead of leaving it waiting for a debugger.
        process.start(QStandardPaths::findExecutable("gst-launch-1.0"), QStringList{"--no-fault"} + pipeline);
        process.waitForStarted();
    }
    // waitForFinished(0) lets the process object notice the end without an event loop.
    bool hasEnded() { return process.waitForFinished(0) || process.state() == QProcess::NotRunning; }
    ~GStreamerProducer()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    QProcess process;
};

// The stock producers are listed and read in the formats they offer: the usual screen cast's
// BGRx, RGBx, BGRA, RGBA, and I420, NV12 and YUY2 (converted with their BT.601 matrix). Packed pictures are uploaded
// as they come, into a texture of their own byte order, and shown opaque whatever the padding of
// BGRx and RGBx holds (the producer puts its colour's alpha, 0x20, there). A producer's plain
// stream, which the session manager links to no reader, is linked by hand. (A plain stream left
// to the session manager is ended by it at once, "no node available", as no video sink exists:
// such a producer waits for its reader with node.autoconnect=false.)
TEST_F(FrameSharingCue, StockGStreamerProducersAreListedAndShownInTheirFormats)
{
    REQUIRE_GPU_DEVICE();
    REQUIRE_GSTREAMER();
    const struct {
        const char* format;
        const char* mode;
        const char* extra;
        QColor colour;
        int alpha;  // of the producer's colour: the padding of BGRx and RGBx
        GpuPixelFormat texture;  // Invalid: planes, no texture
    } cases[] = {
        {"BGRx", "provide", "", QColor(255, 0, 0), 0xff, GpuPixelFormat::BGRX8Unorm},
        {"BGRx", "provide", "", QColor(255, 128, 0), 0x20, GpuPixelFormat::BGRX8Unorm},
        {"RGBx", "provide", "", QColor(255, 128, 0), 0x20, GpuPixelFormat::RGBX8Unorm},
        {"BGRA", "provide", "", QColor(0, 128, 255), 0xff, GpuPixelFormat::BGRA8Unorm},
        {"RGBA", "provide", "", QColor(0, 128, 255), 0xff, GpuPixelFormat::RGBA8Unorm},
        {"I420", "provide", "", QColor(255, 0, 0), 0xff, GpuPixelFormat::Invalid},
        {"NV12", "provide", "", QColor(0, 255, 0), 0xff, GpuPixelFormat::Invalid},
        {"YUY2", "provide", "", QColor(255, 0, 255), 0xff, GpuPixelFormat::Invalid},
        {"NV12", "default", ",node.autoconnect=false", QColor(255, 255, 0), 0xff, GpuPixelFormat::Invalid},
        {"BGRx", "default", ",node.autoconnect=false", QColor(0, 0, 255), 0xff, GpuPixelFormat::BGRX8Unorm},
        {"I420", "default", ",node.autoconnect=false", QColor(0, 255, 0), 0xff, GpuPixelFormat::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.mode + " " + c.colour.name().toStdString());
        // The stock producer now and then crashes in its own frame copy (videotestsrc into
        // pipewiresink's buffers) on a loaded machine, before any frame, and once in a full run
        // sent nothing for 30 s while running: one that is gone, or has shown nothing in 10 s, is
        // started again, under a new name, at most twice. The last must show its picture.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const bool lastAttempt = attempt == 2;
            const QString node
                = QStringLiteral("producer-%1-%2-%3-%4").arg(c.format, c.mode, c.colour.name().mid(1)).arg(attempt);
            GStreamerProducer producer(node, c.format,
                                       QStringLiteral("0x%1%2").arg(c.alpha, 2, 16, QChar('0')).arg(c.colour.name().mid(1)),
                                       c.mode, c.extra);
            const QString name = listedName(node);
            ASSERT_TRUE(name.endsWith(" - " + node)) << name.toStdString() << producer.process.readAll().toStdString();
            // Two cues on one producer (a cue and the next on the same source): both show it.
            const std::shared_ptr<KavioVideoItem> cues[] = {KavioVideoItem::initWithSyphon(name, controller),
                                                            KavioVideoItem::initWithSyphon(name, controller)};
            bool producerFailed = false;
            for (const auto& cue : cues) {
                EXPECT_EQ(cue->mediaPath(), name);
                const auto shown = [&] { return cue->syphonSourceTexture() || cue->pixelBufferCopy(); };
                DispatchQueue::runMainUntil([&] { return shown() || producer.hasEnded(); }, lastAttempt ? kTimeout : 10.0);
                if (!shown() && (producer.hasEnded() || !lastAttempt)) {
                    producerFailed = true;
                    break;
                }
                ASSERT_TRUE(shown()) << "missing: " << cue->isMissing() << " " << producer.process.readAll().toStdString();
                EXPECT_FALSE(cue->isMissing());
                const auto texture = cue->syphonSourceTexture();
                EXPECT_EQ(texture ? texture->pixelFormat() : GpuPixelFormat::Invalid, c.texture);
                const QImage picture = shownPicture(*cue);
                EXPECT_EQ(cue->sourceSize(), QSizeF(64, 48));
                saveForTheDeveloper(picture, "syphon-cue-gstreamer-" + node);
                EXPECT_TRUE(isNear(picture.pixelColor(32, 24), c.colour, 8)) << picture.pixelColor(32, 24).name().toStdString();
                EXPECT_EQ(picture.pixelColor(32, 24).alpha(), 255);
            }
            for (const auto& cue : cues)
                cue->removeResources();
            if (!producerFailed)
                break;
            const bool crashed = producer.hasEnded() && producer.process.exitStatus() == QProcess::CrashExit;
            std::cerr << "attempt " << attempt + 1 << " of " << node.toStdString() << " showed nothing (ended: "
                      << producer.hasEnded() << ", crashed: " << crashed << ", missing: " << cues[0]->isMissing() << ")\n"
                      << producer.process.readAll().toStdString() << std::endl;
            EXPECT_FALSE(lastAttempt) << "the producer failed three times: " << producer.process.readAll().toStdString();
        }
    }
}

// An I420 producer's planes are converted on the GPU, as movie planes are, with the colours the
// producer meant (each within 3 of 255) and upright: the producer's colour above its blue.
TEST_F(FrameSharingCue, AnI420ProducersPlanesAreConvertedOnTheGPUInTheirColours)
{
    REQUIRE_GPU_DEVICE();
    REQUIRE_GSTREAMER();
    for (const QColor colour : {QColor(255, 0, 0), QColor(0, 255, 0), QColor(128, 64, 192), QColor(128, 128, 128),
                                QColor(255, 255, 255)}) {
        SCOPED_TRACE(colour.name().toStdString());
        const QString node = "producer-planes-" + colour.name().mid(1);
        // The colour over the top half, blue over the bottom half.
        const QString half = "video/x-raw,format=I420,width=64,height=24,framerate=30/1";
        GStreamerProducer producer({"-q", "compositor", "name=mix", "sink_1::ypos=24", "!",
                                    "video/x-raw,format=I420,width=64,height=48", "!", "pipewiresink", "mode=provide",
                                    "stream-properties=props,node.name=" + node, "videotestsrc", "is-live=true",
                                    "pattern=solid-color", QStringLiteral("foreground-color=0xff%1").arg(colour.name().mid(1)),
                                    "!", half, "!", "mix.", "videotestsrc", "is-live=true", "pattern=solid-color",
                                    "foreground-color=0xff0000ff", "!", half, "!", "mix."});
        const QString name = listedName(node);
        ASSERT_FALSE(name.isEmpty()) << producer.process.readAll().toStdString();
        const auto cue = KavioVideoItem::initWithSyphon(name, controller);
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->pixelBufferCopy() != nullptr; }, kTimeout))
            << producer.process.readAll().toStdString();
        EXPECT_EQ(cue->syphonSourceTexture(), nullptr) << "no picture made on the CPU";
        const auto frame = cue->pixelBufferCopy();
        EXPECT_EQ(frame->pixelFormat(), MediaPixelFormat::Native);
        EXPECT_EQ(frame->planes().count, 3);
        // The mixer's first frames may come before either input's (its checker background there):
        // on a loaded machine the upper input's first frame comes after the lower's.
        QImage picture;
        DispatchQueue::runMainUntil([&] {
            picture = shownPicture(*cue);
            return picture.size() == QSize(64, 48) && isNear(picture.pixelColor(32, 6), colour, 3) &&
                   isNear(picture.pixelColor(32, 42), QColor(0, 0, 255), 12);
        }, kTimeout);
        ASSERT_EQ(picture.size(), QSize(64, 48));
        saveForTheDeveloper(picture, "syphon-cue-planes-" + colour.name().mid(1));
        EXPECT_TRUE(isNear(picture.pixelColor(32, 6), colour, 3)) << picture.pixelColor(32, 6).name().toStdString();
        EXPECT_TRUE(isNear(picture.pixelColor(32, 42), QColor(0, 0, 255), 12)) << picture.pixelColor(32, 42).name().toStdString();
        cue->removeResources();
    }
}

// A producer another program has read and left (a GStreamer reader taking a few frames and
// ending), or is still reading, is shown all the same: its picture, not black, packed or planar,
// a source or a plain stream. The stock producer loses one of its 16 buffers with each frame it
// makes while no reader is linked (handed back to its pool, which never returns it to the
// stream), and once all are gone it serves no reader at all, stock or ours: at 30 frames a second
// a cue linked 0.6 s after the reader left got nothing. It makes 2 frames a second here, so the
// cue, made the moment the reader ends, links well before the buffers run out on a loaded machine.
TEST_F(FrameSharingCue, AProducerAnotherReaderHadIsShownInItsColour)
{
    REQUIRE_GPU_DEVICE();
    REQUIRE_GSTREAMER();
    const struct {
        const char* format;
        bool plainStream;  // else a source
        bool readerStays;  // the other reader still reads while the cue shows
        QColor colour;
    } cases[] = {{"BGRA", false, false, QColor(0, 128, 255)},
                 {"I420", false, false, QColor(255, 0, 0)},
                 {"BGRx", true, false, QColor(255, 0, 255)},
                 {"BGRA", false, true, QColor(0, 255, 0)}};
    for (const auto& c : cases) {
        const QString mode = c.plainStream ? "default" : "provide";
        SCOPED_TRACE(std::string(c.format) + " " + mode.toStdString() + (c.readerStays ? " read meanwhile" : " read before"));
        if (!c.readerStays && !timingChecked("a cue linked before the left producer idles: the sanitizer's connect is slower"))
            continue;
        const QString node = QStringLiteral("producer-read-%1-%2-%3").arg(c.format, mode, c.colour.name().mid(1));
        GStreamerProducer producer(node, c.format, "0xff" + c.colour.name().mid(1), mode,
                                   c.plainStream ? ",node.autoconnect=false" : "", 2);
        const QString name = listedName(node);
        ASSERT_FALSE(name.isEmpty()) << producer.process.readAll().toStdString();
        // The session manager links no stream to a stream (and ends one it cannot link): the reader
        // waits for its link, made by hand.
        const QString readerNode = "reader-" + node;
        GStreamerProducer reader({"-q", "pipewiresrc", "stream-properties=props,node.autoconnect=false,node.name=" + readerNode,
                                  "num-buffers=" + QString(c.readerStays ? "100000" : "5"), "!", "fakesink"});
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] {
            return QProcess::execute("pw-link", {node + ":out_0", readerNode + ":in_0"}) == 0;
        }, kTimeout)) << reader.process.readAll().toStdString();
        if (!c.readerStays) {
            ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return reader.hasEnded(); }, kTimeout)) << reader.process.readAll().toStdString();
            ASSERT_EQ(reader.process.exitCode(), 0) << reader.process.readAll().toStdString();
        }
        const auto cue = KavioVideoItem::initWithSyphon(name, controller);
        QImage picture;
        DispatchQueue::runMainUntil([&] {
            if (!cue->syphonSourceTexture() && !cue->pixelBufferCopy())
                return false;
            picture = shownPicture(*cue);
            return !picture.isNull() && isNear(picture.pixelColor(32, 24), c.colour, 8);
        }, kTimeout);
        ASSERT_FALSE(picture.isNull()) << "missing: " << cue->isMissing() << " " << producer.process.readAll().toStdString();
        EXPECT_TRUE(isNear(picture.pixelColor(32, 24), c.colour, 8)) << picture.pixelColor(32, 24).name().toStdString();
        EXPECT_FALSE(producer.hasEnded());
        cue->removeResources();
    }
}

// A producer offering only a format the cue cannot take (GRAY8) fails to link, whether the session
// manager links it (a source) or the cue does (a plain stream): the cue switched to it from a
// working producer shows missing with the reason in its error button's tool tip, and no picture.
TEST_F(FrameSharingCue, AProducerOfAFormatNotTakenShowsItsCueMissingAndWhy)
{
    REQUIRE_GPU_DEVICE();
    REQUIRE_GSTREAMER();
    const struct {
        const char* mode;
        const char* extra;
    } cases[] = {{"provide", ""}, {"default", ",node.autoconnect=false"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A working producer of each case's own: the stock producer serves no reader once it has
        // idled after its reader left (the previous case's cue).
        const QString workingNode = QStringLiteral("producer-working-%1").arg(c.mode);
        GStreamerProducer working(workingNode, "BGRx", "0xffff0000", "provide");
        const QString workingName = listedName(workingNode);
        ASSERT_FALSE(workingName.isEmpty()) << working.process.readAll().toStdString();
        const auto cue = KavioVideoItem::initWithSyphon(workingName, controller);
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->syphonSourceTexture() != nullptr; }, kTimeout));
        const QString node = QStringLiteral("producer-GRAY8-%1").arg(c.mode);
        GStreamerProducer producer(node, "GRAY8", "0xffffffff", c.mode, c.extra);
        const QString name = listedName(node);
        ASSERT_FALSE(name.isEmpty()) << producer.process.readAll().toStdString();
        cue->switchSyphonTo(name);
        EXPECT_EQ(cue->syphonSourceTexture(), nullptr);  // the previous source's picture is gone at once
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] {
            return cue->isMissing() && cue->errorButton().toolTip.get().startsWith("Source cannot be read: ");
        }, kTimeout)) << cue->errorButton().toolTip.get().toStdString();
        EXPECT_FALSE(cue->errorButton().hidden);
        EXPECT_EQ(cue->syphonSourceTexture(), nullptr);
        EXPECT_EQ(cue->mediaPath(), name);
        cue->removeResources();
    }
}

// The program's own outputs ("Kavio Frame-Sharing #n") are never offered to its cues: a new cue takes
// another server, and a cue naming an own output finds none.
TEST_F(FrameSharingCue, TheProgramsOwnOutputsAreNeverASource)
{
    SharedPicture output("Kavio Frame-Sharing #7", Qt::red, Qt::red);
    SharedPicture other("Camera Feed", Qt::blue, Qt::blue);
    const QString otherName = listedName("Camera Feed");
    ASSERT_FALSE(otherName.isEmpty());
    EXPECT_TRUE(SyphonDirectory::sharedDirectory().serversMatchingName("Kavio Frame-Sharing #7", QString()).isEmpty());
    for (const QVariant& server : SyphonDirectory::sharedDirectory().servers())
        EXPECT_FALSE(server.toMap().value(SyphonDirectory::kNameKey).toString().startsWith("Kavio Frame-Sharing #"));
    const auto unnamed = KavioVideoItem::initWithSyphon(QString(), controller);
    EXPECT_NE(unnamed->mediaPath(), otherName.left(otherName.indexOf(" - ")) + " - Kavio Frame-Sharing #7");
    unnamed->removeResources();
    const auto named = KavioVideoItem::initWithSyphon(otherName.left(otherName.indexOf(" - ")) + " - Kavio Frame-Sharing #7", controller);
    EXPECT_TRUE(named->isMissing());
    EXPECT_EQ(named->syphonSourceTexture(), nullptr);
    named->removeResources();
}

// --- NDI ------------------------------------------------------------------------------------------

class NDICue : public ::testing::Test {
protected:
    void SetUp() override
    {
        usePrivateRuntimeDirectory();
        controller->inspector = &inspector;
    }
    // Sends a green 32 x 16 picture until `done`.
    bool sendUntil(QVTNDISender& sender, const std::function<bool()>& done)
    {
        const std::vector<uint8_t> green = solidBGRA(32, 16, 32 * 4, 0, 255, 0);
        return DispatchQueue::runMainUntil([&] {
            sender.sendMetalTexture(green.data(), 32 * 4, QSizeF(32, 16), false, {});
            return done();
        }, kTimeout);
    }
    // The directory looks now instead of at its next timer tick.
    static void discover() { StrevalDirectory::sharedDirectory().discoverNodeChanges(); }

    std::shared_ptr<FakeKavioVideoItemManager> controller = std::make_shared<FakeKavioVideoItemManager>();
    FakeInspector inspector;
};

TEST_F(NDICue, ShowsItsSourceAndFollowsIt)
{
    auto sender = QVTNDISender::initWithName("Cue Camera", false);
    const QString name = QString::fromStdString(NdiLoopbackBackend::fullSourceName("Cue Camera"));
    discover();
    const auto cue = KavioVideoItem::initWithNDI(name, controller);
    inspector.shown = cue;
    EXPECT_FALSE(cue->isMissing());
    EXPECT_EQ(cue->mediaPath(), name);
    std::shared_ptr<const VideoFrame> frame;
    ASSERT_TRUE(sendUntil(*sender, [&] { return (frame = cue->pixelBufferCopy()) != nullptr; }));
    EXPECT_EQ(cue->sourceSize(), QSizeF(32, 16));
    EXPECT_FALSE(cue->isYUV());
    const std::uint8_t* p = frame->data();
    EXPECT_TRUE(isNear(QColor(p[2], p[1], p[0]), Qt::green, 8));

    // The source goes: missing, no frame; back under its name: frames again.
    sender->removeResources();
    sender.reset();
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { discover(); return cue->isMissing(); }, kTimeout));
    EXPECT_EQ(cue->pixelBufferCopy(), nullptr);
    EXPECT_GE(inspector.pulls, 1);
    EXPECT_TRUE(cue->isReady());
    sender = QVTNDISender::initWithName("Cue Camera", false);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { discover(); return !cue->isMissing(); }, kTimeout));
    EXPECT_TRUE(sendUntil(*sender, [&] { return cue->pixelBufferCopy() != nullptr; }));
    cue->removeResources();
    sender->removeResources();
}

TEST_F(NDICue, NamesOfSources)
{
    discover();
    if (StrevalDirectory::sharedDirectory().listOfSources().isEmpty()) {
        // None there: empty, and a source that comes later does not connect it.
        const auto empty = KavioVideoItem::initWithNDI(QString(), controller);
        EXPECT_EQ(empty->mediaPath(), "Empty NDI Cue");
        EXPECT_TRUE(empty->isMissing());
        auto later = QVTNDISender::initWithName("Later", false);
        const QString laterName = QString::fromStdString(NdiLoopbackBackend::fullSourceName("Later"));
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] {
            discover();
            return !StrevalDirectory::sharedDirectory().serversMatchingName(laterName).isEmpty();
        }, kTimeout));
        EXPECT_TRUE(empty->isMissing());
        EXPECT_EQ(empty->mediaPath(), "Empty NDI Cue");

        // Unnamed with a source there: the first, by its name.
        const auto unnamed = KavioVideoItem::initWithNDI(QString(), controller);
        EXPECT_EQ(unnamed->mediaPath(), laterName);
        EXPECT_FALSE(unnamed->isMissing());
        unnamed->removeResources();
        empty->removeResources();
        later->removeResources();
    }

    // A name no source has: missing and ready, the name kept.
    const auto cue = KavioVideoItem::initWithNDI(QStringLiteral("NOWHERE (Nothing)"), controller);
    EXPECT_TRUE(cue->isMissing());
    EXPECT_EQ(cue->mediaPath(), "NOWHERE (Nothing)");
    cue->switchNDITo(QStringLiteral("NOWHERE (Still nothing)"));
    EXPECT_TRUE(cue->isMissing());
    EXPECT_TRUE(cue->isReady());
    EXPECT_EQ(cue->mediaPath(), "NOWHERE (Still nothing)");
    EXPECT_EQ(cue->pixelBufferCopy(), nullptr);
    cue->removeResources();
}

}  // namespace
