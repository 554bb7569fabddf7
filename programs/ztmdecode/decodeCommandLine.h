// Command line of ztmdecode: the option table and the settings, in the same
// style as the encoder's, whose argument checks it shares.
#pragma once

#include <cstdint>
#include <string>

#include "main/optionArguments.h"

// Apart from the encoder's settings of the same names.
namespace ztmdecode {

enum optionIndex_e { UNKNOWN, HELP, VERSION, OUTPUT, IMAGE, CHECK };

extern const option::Descriptor usage[];

enum pictureOutput_e : int32_t { outputTga = 1, outputRaw = 2 };

// Settings, written by the command line.
extern int32_t pictureOutput;
extern int32_t imageMode;  // imageMode_e
extern bool checkOnly;
extern std::string fileNameIn;
extern std::string fileNameOut;

// parseCommandLine's result when the run goes on.
constexpr int commandLineAccepted = -1;

// Parses and validates the command line into the settings. Returns
// commandLineAccepted, or the exit status after the usage screen, the version
// text or an error message. Only --help and --version print to standard
// output; errors, and the usage screen after one, go to standard error.
int parseCommandLine(int argc, char** argv);

// The raw frames go to standard output ("-" as outFile).
bool picturesToStandardOutput();

}  // namespace ztmdecode
