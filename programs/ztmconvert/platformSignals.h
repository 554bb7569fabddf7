// The signals that stop a run: SIGINT, SIGTERM and SIGHUP on POSIX; on
// Windows, which has no SIGHUP, Ctrl+C (SIGINT), Ctrl+Break (SIGBREAK) and
// SIGTERM.
#pragma once

// Calls `handler` on a stopping signal; a signal ignored when the program
// started stays ignored. Where they exist, SIGXFSZ and SIGPIPE are ignored,
// so that a file-size limit or a closed pipe makes a write fail.
void installStopHandler(void (*handler)(int));

// Holds stopping signals back on this thread until released; on Windows,
// where the handler runs on a thread of its own, the caller's state decides.
void holdStopSignals();
void releaseStopSignals();

// For a thread that lost the race to a stopping signal, whose handler ends
// the process.
[[noreturn]] void waitForTheStop();
