#include "fileIdentity.h"

#include <filesystem>

#include <unistd.h>

#include "convertError.h"

namespace {

const char fileProtocol[] = "file:";
const char pipeProtocol[] = "pipe:";

bool startsWith(const std::string& name, const char* prefix)
{
    return name.rfind(prefix, 0) == 0;
}

// The file FFmpeg opens for `name` without its "file:" prefix; other names
// as they are.
std::string withoutFileProtocol(const std::string& name)
{
    return startsWith(name, fileProtocol) ? name.substr(sizeof(fileProtocol) - 1) : name;
}

bool statusOf(const std::string& name, int standardFd, FileStatus& status)
{
    return name == "-" ? statusOfFd(standardFd, status) : statusOfPath(name, status);
}

bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(pathOf(a), pathOf(b), error) && !error;
}

}  // namespace

std::string inputDisplayName(const std::string& input)
{
    return input == "-" ? "standard input" : input;
}

std::string outputDisplayName(const std::string& output)
{
    return output == "-" ? "standard output" : output;
}

bool RunFiles::isTheInput(const std::string& output) const
{
    FileStatus status;
    return inputFile && statusOf(output, STDOUT_FILENO, status) && sameFileStatus(*inputFile, status);
}

RunFiles resolveFiles(const ConvertOptions& options)
{
    RunFiles files;
    FileStatus status;
    const bool known = statusOf(withoutFileProtocol(options.input), STDIN_FILENO, status);
    if (known && status.kind == FileKind::ordinary) {
        files.inputFile = status;
    }
    files.input.name = inputDisplayName(options.input);
    if (options.input == "-") {
        // Standard input that is an ordinary file is opened as a file, so
        // that it can seek; where it has no name as a file, it is a pipe.
        files.input.openName = files.inputFile ? standardInputAsFile : "pipe:0";
        files.input.pipe = startsWith(files.input.openName, pipeProtocol);
    } else {
        files.input.openName = options.input;
        files.input.pipe = startsWith(options.input, pipeProtocol) || (known && status.kind == FileKind::fifo);
    }

    // --at: a short run whose records go nowhere; its preview is the result.
    const bool moment = options.atUs >= 0;
    const bool stream = !moment && options.conversion.outputMode == outputZtm;
    if (stream && files.isTheInput(options.output)) {
        throw ConvertError(outputDisplayName(options.output), "is the input file itself; give another output name");
    }
    if (!options.preview.empty() &&
        (files.isTheInput(options.preview) ||
         (!moment && (options.preview == options.output || sameFile(options.output, options.preview))))) {
        throw ConvertError(options.preview, "the preview needs a file name of its own");
    }
    return files;
}
