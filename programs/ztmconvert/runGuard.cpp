#include "runGuard.h"

#include <array>
#include <atomic>

#include <unistd.h>

#include "platformFiles.h"
#include "platformSignals.h"
#include "progress.h"

namespace {

// The signal handler's view of the temporary files: plain pointers it can
// read without locks. A run has at most a stream and a preview.
std::array<std::atomic<const char*>, 4> liveTemporaries{};

// Decides between a signal and the commit, whichever thread each runs on:
// only one of them gets past `running`.
enum RunState : int { running, stopping, committing, completed };
std::atomic<int> runState{running};

extern "C" void removeAndExit(int)
{
    int expected = running;
    if (!runState.compare_exchange_strong(expected, stopping)) {
        // The outputs are being put in place, or are: the run completes.
        return;
    }
    for (const auto& path : liveTemporaries) {
        const char* name = path.load();
        if (name != nullptr) {
            removeFile(name);
        }
    }
    static const char message[] = "\nztmconvert: interrupted\n";
    const bool lineOpen = progressLineShown();
    const auto ignored = write(STDERR_FILENO, message + (lineOpen ? 0 : 1), sizeof(message) - (lineOpen ? 1 : 2));
    (void)ignored;
    _exit(1);
}

}  // namespace

void handleSignals()
{
    installStopHandler(removeAndExit);
}

int registerTemporary(const char* path)
{
    for (size_t i = 0; i < liveTemporaries.size(); i++) {
        const char* empty = nullptr;
        if (liveTemporaries[i].compare_exchange_strong(empty, path)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void unregisterTemporary(int slot)
{
    if (slot >= 0) {
        liveTemporaries[static_cast<size_t>(slot)].store(nullptr);
    }
}

void completeRun(const std::function<void()>& putInPlace)
{
    holdStopSignals();
    int expected = running;
    if (!runState.compare_exchange_strong(expected, committing) && expected == stopping) {
        // A signal on another thread is ending the run; it exits.
        waitForTheStop();
    }
    try {
        putInPlace();
    } catch (...) {
        runState = running;
        releaseStopSignals();
        throw;
    }
    runState = completed;
    releaseStopSignals();
}
