// Prepares the shared GPU device on a new application, as the program does when it starts with a
// project, and answers 0 when the windowing platform made its OpenGL state on the GUI thread:
// the offscreen platform's native interface and the OpenGL integration xcb chooses. The GUI
// thread reads both without a lock, so made on the preparing thread they raced it. 1 when one
// was made elsewhere (said on standard error), 2 when no device was made.

#include "Rendering/QVTMetalManager.h"

#include "DispatchQueue.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex integrationLock;
int integrationMessages = 0;
int integrationMessagesOffTheGuiThread = 0;
QThread* guiThread = nullptr;

// Qt says each step of choosing the xcb OpenGL integration in its "qt.qpa.gl" category.
void countIntegrationMessages(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (!context.category || std::strcmp(context.category, "qt.qpa.gl") != 0
        || !message.contains(QLatin1String("gl-integration")))
        return;
    std::lock_guard lock(integrationLock);
    ++integrationMessages;
    integrationMessagesOffTheGuiThread += QThread::currentThread() != guiThread;
}

}  // namespace

int main(int argc, char** argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.gl.debug=true"));
    qInstallMessageHandler(countIntegrationMessages);
    QGuiApplication app(argc, argv);
    guiThread = app.thread();
    DispatchQueue::main();
    QVTMetalManager& gpu = QVTMetalManager::sharedManager();
    if (!gpu.prepareDevice())
        return 2;
    QElapsedTimer waited;
    waited.start();
    while (!gpu.isDeviceMade() && waited.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!gpu.device())
        return 2;

    int failures = 0;
    auto* x11 = dynamic_cast<QObject*>(qGuiApp->nativeInterface<QNativeInterface::QX11Application>());
    if (x11 && x11->thread() != guiThread) {
        std::fprintf(stderr, "the %s platform's native interface was made off the GUI thread\n",
                     qPrintable(QGuiApplication::platformName()));
        ++failures;
    }
    std::lock_guard lock(integrationLock);
    if (integrationMessagesOffTheGuiThread > 0) {
        std::fprintf(stderr, "the %s platform chose its OpenGL integration off the GUI thread\n",
                     qPrintable(QGuiApplication::platformName()));
        ++failures;
    }
    if (QGuiApplication::platformName() == QLatin1String("xcb") && integrationMessages == 0) {
        std::fprintf(stderr, "xcb said nothing of choosing its OpenGL integration\n");
        ++failures;
    }
    return failures ? 1 : 0;
}
