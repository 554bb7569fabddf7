// Scheduling priority of the calling thread.
#pragma once

// Lowers the calling thread's priority a step below normal: on Linux by 10
// nice levels (up to 19) for it and the threads it starts later; on Windows,
// where priorities are per thread and not inherited, for the calling thread.
void lowerThisThreadsPriority();

// For a thread started by one that lowered its priority, the same priority:
// on Linux it has it already, on Windows it takes it here.
void keepLoweredPriority();
