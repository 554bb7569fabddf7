/*
 * Lowers the calling thread's priority through the system's own call; a failure goes unreported.
 */
#include "platformPriority.h"

#ifdef _WIN32

#include <windows.h>

void lowerThisThreadsPriority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

void keepLoweredPriority()
{
    lowerThisThreadsPriority();
}

#else

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>

void lowerThisThreadsPriority()
{
    // -1 is also a valid nice level, so only errno tells a failure.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) {
        setpriority(PRIO_PROCESS, 0, std::min(current + 10, 19));
    }
}

void keepLoweredPriority()
{
}

#endif
