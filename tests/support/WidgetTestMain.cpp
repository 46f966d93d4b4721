#include <gtest/gtest.h>

#include "RealTimeThread.h"

#include <QApplication>

#include <cstdlib>

// main() for suites that need a widget application. Without a display (test discovery at build
// time) Qt's X platform would abort, so listing and such runs use the offscreen platform; the
// suites themselves run under Xvfb. A real-time thread that waits for the main thread or for
// another queue fails the running test.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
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
