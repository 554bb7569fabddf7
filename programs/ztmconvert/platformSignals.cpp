/*
 * Installs one handler for the signals that end a run and lets a thread block them for a stretch,
 * with separate code for Windows and POSIX. On POSIX, holdStopSignals saves the thread's signal
 * mask and releaseStopSignals restores it, so the two belong together on one thread, hold first;
 * on Windows both do nothing.
 */
#include "platformSignals.h"

#include <csignal>
#include <initializer_list>

#ifdef _WIN32

#include <windows.h>

void installStopHandler(void (*handler)(int))
{
    for (const int signal : {SIGINT, SIGBREAK, SIGTERM}) {
        if (std::signal(signal, handler) == SIG_IGN) {
            std::signal(signal, SIG_IGN);
        }
    }
}

void holdStopSignals() {}

void releaseStopSignals() {}

void waitForTheStop()
{
    for (;;) {
        Sleep(INFINITE);
    }
}

#else

#include <pthread.h>
#include <unistd.h>

namespace {

const int stoppingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// There is room for one saved mask: a second hold before the release would overwrite it with the
// blocked one.
sigset_t beforeHolding;

}  // namespace

void installStopHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    // If the handler returns, SA_RESTART resumes an interrupted read or write instead of failing
    // it with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : stoppingSignals) {
        // Ignored at the start (nohup, a background job): it stays ignored.
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

void holdStopSignals()
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : stoppingSignals) {
        sigaddset(&held, signal);
    }
    pthread_sigmask(SIG_BLOCK, &held, &beforeHolding);
}

void releaseStopSignals()
{
    pthread_sigmask(SIG_SETMASK, &beforeHolding, nullptr);
}

void waitForTheStop()
{
    // pause returns after a handled signal, hence the loop.
    for (;;) {
        pause();
    }
}

#endif
