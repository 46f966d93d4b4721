// The frame-sharing menu over a real server list: servers on the private PipeWire session of
// tests/support, one published as the program's own frame-sharing output publishes it, one by
// another program, one by another copy of the program.

#include "InspectorTestSupport.h"

#include "Inspector/KavioInspectorSourceDirectories.h"
#include "PipeWireTestServer.h"
#include "SyphonDirectory.h"
#include "SyphonServer.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// A server made under that application name, as the daemon lists a program's streams.
std::unique_ptr<SyphonServer> serverOf(const char* application, const QString& name)
{
    setenv("PIPEWIRE_PROPS", (std::string("{ application.name = \"") + application + "\" }").c_str(), 1);
    auto server = std::make_unique<SyphonServer>(name, QSize(32, 16), 30, 1);
    unsetenv("PIPEWIRE_PROPS");
    return server;
}

// Another copy of the program: a process of its own whose client the daemon names "kavio",
// publishing a stream under an output's name.
class OtherCopy {
public:
    explicit OtherCopy(const QString& name)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PIPEWIRE_PROPS", "{ application.name = \"kavio\" }");
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStandardPaths::findExecutable("gst-launch-1.0"),
                      {"--no-fault", "-q", "videotestsrc", "is-live=true", "!", "video/x-raw,format=BGRx,width=32,height=16",
                       "!", "pipewiresink", "mode=provide",
                       QStringLiteral("stream-properties=\"props,node.name=\\\"%1\\\"\"").arg(name)});
        process.waitForStarted();
    }
    ~OtherCopy()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    QProcess process;
};

TEST(KavioInspectorFrameSharing, OnlyThisProcesssOwnOutputIsLeftOutOfTheSessionsServers)
{
    auto& session = PipeWireTestServer::shared();
    if (!session.isRunning())
        GTEST_SKIP() << session.reason().toStdString();
    if (QStandardPaths::findExecutable("gst-launch-1.0").isEmpty())
        GTEST_SKIP() << "gst-launch-1.0 is not installed (package gstreamer1.0-tools)";
    // The daemon names a program after its executable, "kavio" here; its output is named as a
    // frame-sharing output names itself. A second copy publishes its own output of that name.
    const auto own = serverOf("kavio", QStringLiteral("Kavio Frame-Sharing #1"));
    const auto other = serverOf("Titler", QStringLiteral("Lower - Third"));
    ASSERT_TRUE(own->isConnected() && other->isConnected());
    OtherCopy secondCopy(QStringLiteral("Kavio Frame-Sharing #1"));
    SyphonDirectory directory;
    QVariantList servers;
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] {
        servers = directory.servers();
        return !directory.serversMatchingName(QStringLiteral("Lower - Third"), QString()).isEmpty() &&
               !directory.serversMatchingName(QStringLiteral("Kavio Frame-Sharing #1"), QString()).isEmpty();
    }, 30.0)) << servers.size() << secondCopy.process.readAll().toStdString();
    EXPECT_EQ(KavioSourceMenus::syphonTitles(servers), (QStringList{"kavio - Kavio Frame-Sharing #1", "Titler - Lower - Third"}))
        << QVariant(servers).toString().toStdString();
    // The one listed is the other copy's: once it quits, none of that name is left, though this
    // process's own still publishes.
    secondCopy.process.terminate();
    ASSERT_TRUE(secondCopy.process.waitForFinished(10000));
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] {
        return directory.serversMatchingName(QStringLiteral("Kavio Frame-Sharing #1"), QString()).isEmpty();
    }, 30.0));
    EXPECT_TRUE(own->isConnected());
}

}  // namespace
