// The file system calls of ztmconvert that POSIX and Windows spell
// differently. File names are UTF-8 on both: Windows gets them as wide
// names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

enum class FileKind { missing, folder, ordinary, fifo, other };  // fifo: also a pipe; other: a device

struct FileStatus {
    FileKind kind = FileKind::missing;
    uint64_t device = 0;  // with `file`, tells one file from another by any name
    uint64_t file = 0;
    uint64_t size = 0;
    uint32_t nrOfLinks = 1;
    uint32_t owner = 0;  // POSIX only
    uint32_t group = 0;
    uint32_t mode = 0;
};

inline bool sameFileStatus(const FileStatus& a, const FileStatus& b)
{
    return a.device == b.device && a.file == b.file;
}

// False with errno set when there is no such file (or it cannot be looked at).
bool statusOfPath(const std::string& path, FileStatus& status);
bool statusOfFd(int fd, FileStatus& status);

// Opens an existing file to write, not inherited by child processes; -1 with
// errno set.
int openToWrite(const std::string& path, bool truncate);
// Creates a new file (none of that name may exist) to append to and read
// back. On Windows it can be renamed and removed while open, as on POSIX.
int createNewFile(const std::string& path);

// The file a name stands for, symbolic links followed; the name itself where
// that cannot be found out.
std::string resolvedPath(const std::string& path);
// Whether this process may write the file; errno set when not.
bool mayWrite(const std::string& path);
// Gives a new file the owner and permissions of the one it replaces, where
// the system has them.
void copyOwnerAndMode(int fd, const FileStatus& from);
// Removes a file by name; safe in a signal handler.
bool removeFile(const char* path);

// How FFmpeg opens standard input that is an ordinary file (as a file, so
// that it can seek, where the system names it) and standard output.
extern const char* const standardInputAsFile;
extern const char* const standardOutputName;

// What separates folders in a file name.
extern const char* const folderSeparators;

// The longest file name a folder takes.
constexpr size_t maxFileNameBytes = 255;

// A UTF-8 name as a path of the standard library.
inline std::filesystem::path pathOf(const std::string& name)
{
    return std::filesystem::u8path(name);
}
