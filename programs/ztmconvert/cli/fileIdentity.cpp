/*
 * Decides what command-line names stand for by looking up their file status, through the standard
 * descriptor for "-" and by path otherwise. videoInputFor combines inputOpenName with inputIsPipe,
 * which for "-" reads the name the first one chose, so the two agree. The preview format depends
 * on the text of the name alone.
 */
#include "fileIdentity.h"

#include <unistd.h>

#include "platformFiles.h"
#include "previewWriter.h"
#include "videoSource.h"

namespace {

const char fileProtocol[] = "file:";

bool statusOf(const std::string& name, int standardFd, FileStatus& status)
{
    return name == "-" ? statusOfFd(standardFd, status) : statusOfPath(name, status);
}

}  // namespace

std::string withoutFileProtocol(const std::string& name)
{
    // sizeof counts the terminating null, so 5 characters are cut: "file:a.mp4" becomes "a.mp4".
    return name.rfind(fileProtocol, 0) == 0 ? name.substr(sizeof(fileProtocol) - 1) : name;
}

bool outputIsTheInput(const std::string& input, const std::string& output)
{
    FileStatus in;
    FileStatus out;
    // A failed lookup on either side gives false. Checking the kind of the input is enough, since
    // both must be the same file.
    return statusOf(withoutFileProtocol(input), STDIN_FILENO, in) && statusOf(output, STDOUT_FILENO, out) &&
           in.kind == FileKind::ordinary && sameFileStatus(in, out);
}

std::string inputOpenName(const std::string& input)
{
    if (input != "-") {
        return input;
    }
    FileStatus status;
    return statusOfFd(STDIN_FILENO, status) && status.kind == FileKind::ordinary ? standardInputAsFile : "pipe:0";
}

bool inputIsPipe(const std::string& input)
{
    FileStatus status;
    if (input == "-") {
        // Where standard input has no name as a file, it is read as a pipe.
        return inputOpenName(input).rfind("pipe:", 0) == 0;
    }
    return input.rfind("pipe:", 0) == 0 ||
           (statusOfPath(withoutFileProtocol(input), status) && status.kind == FileKind::fifo);
}

VideoInput videoInputFor(const std::string& input)
{
    VideoInput opened;
    opened.name = input == "-" ? "standard input" : input;
    opened.openName = inputOpenName(input);
    opened.pipe = inputIsPipe(input);
    return opened;
}

const PreviewFormat& previewFormatFor(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of(folderSeparators);
    const size_t dot = fileName.find_last_of('.');
    const PreviewFormat* format = nullptr;
    // A dot before the last separator belongs to a folder name, not to an extension.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        format = previewFormatForExtension(fileName.substr(dot));
    }
    if (format == nullptr) {
        throw ConvertError(fileName, "a preview must end in " + acceptedPreviewExtensions());
    }
    return *format;
}
