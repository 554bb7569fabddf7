// The ztmdecode tests' way to run the program, beside the hand-made streams.
#pragma once

#include <string>
#include <vector>

#include "support/handMadeStreams.h"
#include "support/testSupport.h"

inline ProgramResult runDecoder(const std::vector<std::string>& args)
{
    return runProgram(ZTMDECODE_PATH, args);
}
