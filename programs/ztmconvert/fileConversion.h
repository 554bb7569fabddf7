// One conversion from the command line: the source and outputs opened by
// name, the progress line, and the outputs put in place at the end.
#pragma once

#include <ostream>
#include <string>

#include "convertOptions.h"
#include "runSummary.h"

// Runs the conversion; progress goes to `progressOut` when `terminal`.
// Throws ConvertError (also for a write failure), std::bad_alloc and
// std::system_error.
RunSummary convert(const ConvertOptions& options, std::ostream& progressOut, bool terminal);

// "clip.mp4 -> clip.ztm: ws (auto), 100 frames at 25 fps, 77824 bytes in 0.52 s"
std::string summaryLine(const ConvertOptions& options, const RunSummary& result);
