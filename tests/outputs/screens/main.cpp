#include "OutputsTestMain.h"
#include "XvfbServer.h"

#include <QString>

#include <cstdlib>

// Why the two-screen server is missing; empty when it runs.
QString& twoScreenSkipReason()
{
    static QString reason;
    return reason;
}

int main(int argc, char** argv)
{
    // Screen 0 at 1920 x 1080, screen 1 at 1280 x 720.
    XvfbServer server;
    return runOutputSuites(argc, argv, [&](bool listing) {
        const QString display = listing ? QString() : server.start({"1920x1080x24", "1280x720x24"});
        if (display.isEmpty()) {
            twoScreenSkipReason() = listing ? "listing" : server.reason();
            return false;
        }
        setenv("DISPLAY", display.toUtf8().constData(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return true;
    });
}
