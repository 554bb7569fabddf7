// Helpers shared by the tests: running the built program, scratch folders,
// files, and the encoder state set up for a mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/state.h"

struct ProgramResult {
    int status = -1;
    std::string out;       // as text: Windows' "\r\n" line ends read as "\n"
    std::string err;       // as text, too
    std::string outBytes;  // standard output byte for byte
};

// Runs `program` with `args` (no shell), standard input empty; captures both
// output streams and the exit status.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args);

// Runs the built ztmencode.
ProgramResult runEncoder(const std::vector<std::string>& args);

// A fresh empty folder under the system's temporary folder, removed at exit.
std::string scratchDir();

std::vector<uint8_t> readFile(const std::string& path);
// Names of the entries of a folder, sorted.
std::vector<std::string> fileNamesIn(const std::string& dir);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Path of an unpacked demo clip: "city_ws_100" or "city_fs_60".
std::string clipPath(const std::string& name);

// Settings for the mode, containers sized, fixed greys in place for ws.
void setUpState(int32_t image, ditherMode_e dither = bayer8, uint32_t threads = 1, uint32_t loops = 5);

// Loads frame `index` of a raw clip into imageIn.
void loadFrame(const std::string& clip, uint32_t index);
