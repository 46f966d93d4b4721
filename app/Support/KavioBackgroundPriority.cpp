#include "Support/KavioBackgroundPriority.h"

#include "Log.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

void KavioRunAtBackgroundPriority()
{
    thread_local bool lowered = false;
    if (std::exchange(lowered, true))
        return;
    // On Linux a thread's nice value is its own: the thread id names it.
    if (setpriority(PRIO_PROCESS, id_t(gettid()), 10) != 0)
        KLOG_WARN("background work keeps its priority: {}", std::strerror(errno));
}
