// Command line: the option table and the settings (the two argument checks
// are in optionArguments.h, which ztmdecode shares).
#pragma once

#include <cstdint>

#include "main/optionArguments.h"

enum optionIndex_e { UNKNOWN, HELP, VERSION, OUTPUT, IMAGE, DITHER, THREADS, START, FRAMES, LOOPS };

extern const option::Descriptor usage[];

// parseCommandLine's result when the run goes on.
constexpr int commandLineAccepted = -1;

// Parses and validates the command line into the settings. Returns
// commandLineAccepted, or the exit status after the usage screen, the version
// text or an error message.
int parseCommandLine(int argc, char** argv);

// Whole-number option argument as a 32-bit setting; values beyond the signed
// 32-bit range saturate so that the range checks still reject them.
uint32_t toSetting(const char* text);
