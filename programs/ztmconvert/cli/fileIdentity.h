// What a file name given to ztmconvert stands for on this system: which
// file it is, whether an input can seek, and the preview format it asks for.
#pragma once

#include <string>

struct PreviewFormat;
struct VideoInput;

// The file name FFmpeg opens for `name` without its "file:" prefix; other
// names as they are.
std::string withoutFileProtocol(const std::string& name);

// Whether the output (`-`: standard output) is the input (`-`: standard
// input; a "file:" name counts as the file) by any path or link. Only
// ordinary files count: a device or pipe on both sides loses nothing.
bool outputIsTheInput(const std::string& input, const std::string& output);

// The name FFmpeg is to open for the input: standard input that is an
// ordinary file is opened as a file, so that it can seek.
std::string inputOpenName(const std::string& input);

// Whether the input can only be read once, from start to end: standard
// input on a pipe, a named FIFO.
bool inputIsPipe(const std::string& input);

// The input as the conversion opens it: named "standard input" for "-".
VideoInput videoInputFor(const std::string& input);

// The preview format for the file name's extension (case-insensitive);
// throws ConvertError naming the accepted extensions for any other.
const PreviewFormat& previewFormatFor(const std::string& fileName);
