#include "Shell/KavioApplicationMain.h"

#include <csignal>

int main(int argc, char* argv[])
{
    // A peer that closes its end (a controller, a browser, a logging pipe) makes a write fail
    // with EPIPE instead of ending the show; every socket and pipe write handles that error.
    std::signal(SIGPIPE, SIG_IGN);
    return KavioApplicationMain(argc, argv);
}
