/*
 * Resolves input and output names, with "-" for the standard streams, mostly by asking the system
 * what lies behind a name.
 */
#include "fileIdentity.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char fileProtocol[] = "file:";

bool statOf(const std::string& name, int standardFd, struct stat& info)
{
    return name == "-" ? fstat(standardFd, &info) == 0 : stat(name.c_str(), &info) == 0;
}

}  // namespace

std::string withoutFileProtocol(const std::string& name)
{
    // sizeof counts the terminating zero, hence the - 1: "file:a" becomes "a".
    return name.rfind(fileProtocol, 0) == 0 ? name.substr(sizeof(fileProtocol) - 1) : name;
}

bool outputIsTheInput(const std::string& input, const std::string& output)
{
    struct stat in {};
    struct stat out {};
    // Device and inode together identify a file, whatever its spelling or redirection. Only
    // regular files count, so a terminal shared by both ends is no clash.
    return statOf(withoutFileProtocol(input), STDIN_FILENO, in) && statOf(output, STDOUT_FILENO, out) &&
           S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

std::string inputOpenName(const std::string& input)
{
    if (input != "-") {
        return input;
    }
    struct stat info {};
    return fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) ? "file:/dev/stdin" : "pipe:0";
}

bool inputIsPipe(const std::string& input)
{
    struct stat info {};
    if (input == "-") {
        return fstat(STDIN_FILENO, &info) != 0 || !S_ISREG(info.st_mode);
    }
    return input.rfind("pipe:", 0) == 0 ||
           (stat(withoutFileProtocol(input).c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
}
