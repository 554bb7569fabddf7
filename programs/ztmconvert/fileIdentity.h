// What the file names given to ztmconvert stand for on this system, looked
// up once per run: which file the input is, how FFmpeg opens it, whether it
// can seek, and that no output would overwrite it or another output.
#pragma once

#include <optional>
#include <string>

#include "convertOptions.h"
#include "platformFiles.h"
#include "videoSource.h"

// How messages and the summary name a file: "-" is "standard input" as the
// input and "standard output" as an output.
std::string inputDisplayName(const std::string& input);
std::string outputDisplayName(const std::string& output);

// The files of one run.
struct RunFiles {
    // The input as the conversion opens it.
    VideoInput input;
    // The input's identity when it is an ordinary file, the only kind an
    // output could overwrite (a device or pipe on both sides loses nothing).
    std::optional<FileStatus> inputFile;

    // Whether `output` (`-`: standard output) is the input by any path or
    // link.
    bool isTheInput(const std::string& output) const;
};

// Looks up the input once (`-`: standard input; a "file:" name counts as
// the file) and refuses, before anything is opened, a stream output or a
// preview that is the input, and a preview that is the stream output.
// Throws ConvertError.
RunFiles resolveFiles(const ConvertOptions& options);
