// The run against stopping signals (SIGINT, SIGTERM, SIGHUP): a signal
// removes the temporary files of the outputs not yet in place, says so and
// ends the program with status 1, unless the outputs are being put in place,
// which then completes.
#pragma once

#include <functional>

// Installs the handler; a signal ignored when the program started stays
// ignored. SIGXFSZ and SIGPIPE are ignored, so that a file-size limit or a
// closed pipe makes a write fail and the run ends as for a full disk.
void handleSignals();

// A temporary file for a signal to remove; `path` must stay valid until it
// is unregistered. Returns the slot to unregister, -1 when none is free.
int registerTemporary(const char* path);
void unregisterTemporary(int slot);

// Runs `putInPlace` as one step that a signal cannot split: a signal that
// comes meanwhile is held back, and once it returns the run counts as
// completed. When it throws, the run goes on as before and the exception
// passes.
void completeRun(const std::function<void()>& putInPlace);
