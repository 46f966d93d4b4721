#include <gtest/gtest.h>

#include "Log.h"
#include "RealTimeThread.h"

#include <QApplication>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>

namespace {

// A run that keeps only the head and the tail of a failing test's output (CI) asks for fewer of
// the program's entries on the terminal, so the failure's own lines are not buried under start-up
// ones. Sinks that tests add keep every entry; programs the tests start keep their own output.
void limitTerminalLog()
{
    const char* level = std::getenv("KAVIO_TEST_STDERR_LOG_LEVEL");
    if (!level || !*level)
        return;
    for (const spdlog::sink_ptr& sink : KavioLog::logger().sinks())
        if (const auto distributing = std::dynamic_pointer_cast<spdlog::sinks::dist_sink_mt>(sink))
            for (const spdlog::sink_ptr& inner : distributing->sinks())
                if (std::dynamic_pointer_cast<spdlog::sinks::stderr_sink_mt>(inner))
                    inner->set_level(spdlog::level::from_str(level));
}

}  // namespace

// main() for suites that need a widget application. Without a display (test discovery at build
// time) Qt's X platform would abort, so listing and such runs use the offscreen platform; the
// suites themselves run under Xvfb. A real-time thread that waits for the main thread or for
// another queue fails the running test.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    limitTerminalLog();
    RealTimeThread::setMainWaitHandler([](const char* role) {
        ADD_FAILURE() << "the " << role << " thread waited for the main thread (DispatchQueue::main().sync)";
    });
    RealTimeThread::setQueueWaitHandler([](const char* role, const char* queue) {
        ADD_FAILURE() << "the " << role << " thread waited for the queue " << queue << " (DispatchQueue::sync)";
    });
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // As the program: Qt's OpenGL contexts share objects with the GPU device's.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
