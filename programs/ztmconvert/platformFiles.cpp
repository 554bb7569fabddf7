/*
 * Offers one set of file calls with a Windows and a POSIX version, chosen at compile time. On
 * Windows, lookups and file creation go through system handles, and their errors are translated to
 * errno so that callers can report them as on POSIX. Both versions fill FileStatus with a device
 * and file number, which is how two names for one file are recognised.
 */
#include "platformFiles.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32

#include <io.h>
#include <windows.h>

namespace {

// The first call measures and the second fills. The length is passed explicitly, so no ending null
// is counted, and an empty name gives an empty string.
std::wstring wide(const std::string& name)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), text.data(), length);
    return text;
}

// Several Windows errors share one errno value, and those not listed become EIO.
void setErrno(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        errno = ENOENT;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    default:
        errno = EIO;
        break;
    }
}

bool statusOfHandle(HANDLE handle, FileStatus& status)
{
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD type = GetFileType(handle);
    // Pipes and devices have no file numbers, so they succeed with `device` and `file` at 0. Two
    // of them would compare equal in sameFileStatus, which is why the kind has to be looked at
    // first, as resolveFiles does for the input.
    if (type != FILE_TYPE_DISK) {
        status = FileStatus{};
        status.kind = type == FILE_TYPE_PIPE ? FileKind::fifo : FileKind::other;
        return true;
    }
    if (!GetFileInformationByHandle(handle, &info)) {
        setErrno(GetLastError());
        return false;
    }
    status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::folder : FileKind::ordinary;
    status.device = info.dwVolumeSerialNumber;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
    // give 4294967301.
    status.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    status.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.nrOfLinks = info.nNumberOfLinks;
    return true;
}

}  // namespace

// No name for standard input as a file: read as a pipe.
const char* const standardInputAsFile = "pipe:0";
const char* const standardOutputName = "pipe:1";
const char* const folderSeparators = "/\\";

// Asks for no access rights, which is enough to read a file's information, and shares everything
// so that other users of the file are not disturbed. Links are followed, so the status is the
// target's.
bool statusOfPath(const std::string& path, FileStatus& status)
{
    // Backup semantics: folders open too.
    const HANDLE handle = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrno(GetLastError());
        return false;
    }
    const bool known = statusOfHandle(handle, status);
    // A failed lookup has already put its error in errno, so closing the handle here does not lose
    // it.
    CloseHandle(handle);
    return known;
}

bool statusOfFd(int fd, FileStatus& status)
{
    // The handle still belongs to `fd` and must not be closed here.
    const intptr_t handle = _get_osfhandle(fd);
    if (handle == -1) {
        errno = EBADF;
        return false;
    }
    return statusOfHandle(reinterpret_cast<HANDLE>(handle), status);
}

// A missing file is an error, as nothing here creates one. Without `truncate` the old content
// stays and writing begins over its start.
int openToWrite(const std::string& path, bool truncate)
{
    return _wopen(wide(path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT | (truncate ? _O_TRUNC : 0));
}

int createNewFile(const std::string& path)
{
    const HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrno(GetLastError());
        return -1;
    }
    // On success the descriptor owns the handle, and closing the descriptor closes both. Only on
    // failure is the handle still this function's to close.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
    }
    return fd;
}

std::string resolvedPath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(pathOf(path), error);
    return error ? path : real.u8string();
}

// Judges by the read-only attribute alone; the folder's and file's access rules count only when
// the file is opened.
bool mayWrite(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        setErrno(GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

void copyOwnerAndMode(int, const FileStatus&)
{
    // New files take the folder's access rules, as Windows programs' do.
}

bool removeFile(const char* path)
{
    // A fixed buffer instead of wide(), because a signal handler must not allocate memory. A name
    // that does not fit makes the length 0, and the result is false.
    wchar_t name[4096];
    const int length = MultiByteToWideChar(CP_UTF8, 0, path, -1, name, 4096);
    return length > 0 && DeleteFileW(name) != 0;
}

#else

namespace {

// Shared by the lookups by path and by descriptor, so one file gets the same numbers either way.
void fill(const struct stat& info, FileStatus& status)
{
    status.kind = S_ISDIR(info.st_mode)    ? FileKind::folder
                  : S_ISREG(info.st_mode)  ? FileKind::ordinary
                  : S_ISFIFO(info.st_mode) ? FileKind::fifo
                                           : FileKind::other;
    status.device = static_cast<uint64_t>(info.st_dev);
    status.file = static_cast<uint64_t>(info.st_ino);
    status.size = static_cast<uint64_t>(info.st_size);
    status.nrOfLinks = static_cast<uint32_t>(info.st_nlink);
    status.owner = info.st_uid;
    status.group = info.st_gid;
    status.mode = info.st_mode;
}

}  // namespace

const char* const standardInputAsFile = "file:/dev/stdin";
const char* const standardOutputName = "/dev/stdout";
const char* const folderSeparators = "/";

// stat follows symbolic links, so a link to the input counts as the input. On failure `status` is
// left as it was.
bool statusOfPath(const std::string& path, FileStatus& status)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    fill(info, status);
    return true;
}

bool statusOfFd(int fd, FileStatus& status)
{
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return false;
    }
    fill(info, status);
    return true;
}

int openToWrite(const std::string& path, bool truncate)
{
    return open(path.c_str(), O_WRONLY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
}

// O_EXCL makes an existing name fail, even a dangling symbolic link. O_APPEND sends every write to
// the end, wherever reading back has left the position.
int createNewFile(const std::string& path)
{
    // Permissions as for any new file: 0666 less the umask.
    return open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

std::string resolvedPath(const std::string& path)
{
    // Given a null buffer, realpath allocates the result, which is freed here once copied; free
    // accepts the null of a failure.
    char* real = realpath(path.c_str(), nullptr);
    std::string resolved = real != nullptr ? real : path;
    std::free(real);
    return resolved;
}

// access goes by the real user and group, not the effective ones.
bool mayWrite(const std::string& path)
{
    return access(path.c_str(), W_OK) == 0;
}

// A process without the privilege usually cannot give a file away; that failure is passed over and
// the permissions are still copied.
void copyOwnerAndMode(int fd, const FileStatus& from)
{
    // The owner first: changing it clears set-id bits.
    const int ignored = fchown(fd, from.owner, from.group);
    (void)ignored;
    // The mask drops the file type bits: 0100644 becomes 0644.
    fchmod(fd, from.mode & 07777);
}

bool removeFile(const char* path)
{
    // unlink is among the calls POSIX allows in a signal handler. It removes a symbolic link
    // itself, not its target.
    return unlink(path) == 0;
}

#endif
