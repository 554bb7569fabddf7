#include "atomicOutput.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "ffmpegObjects.h"

namespace {

// The signal handler's view of the temporary files: plain pointers it can
// read without locks. A run has at most a stream and a preview.
std::array<std::atomic<const char*>, 4> liveTemporaries{};

int registerTemporary(const char* path)
{
    for (size_t i = 0; i < liveTemporaries.size(); i++) {
        const char* empty = nullptr;
        if (liveTemporaries[i].compare_exchange_strong(empty, path)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void unregisterTemporary(int slot)
{
    if (slot >= 0) {
        liveTemporaries[static_cast<size_t>(slot)].store(nullptr);
    }
}

extern "C" void removeAndExit(int)
{
    for (const auto& path : liveTemporaries) {
        const char* name = path.load();
        if (name != nullptr) {
            unlink(name);
        }
    }
    static const char message[] = "\nztmconvert: interrupted\n";
    const ssize_t ignored = write(STDERR_FILENO, message, sizeof(message) - 1);
    (void)ignored;
    _exit(1);
}

std::string temporaryName(const std::filesystem::path& target, unsigned attempt)
{
    std::filesystem::path name = target.parent_path();
    name /= "." + target.filename().string() + ".part-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    return name.string();
}

}  // namespace

AtomicOutput::AtomicOutput(std::string target) : target_(std::move(target))
{
    const std::filesystem::path path(target_);
    std::error_code error;
    if (target_.empty() || !path.has_filename() || std::filesystem::is_directory(path, error)) {
        throw ConvertError(target_, "is a folder, not a file name");
    }
    for (unsigned attempt = 0;; attempt++) {
        std::string candidate = temporaryName(path, attempt);
        // Permissions as for any new file: 0666 less the umask.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            temporary_ = std::move(candidate);
            break;
        }
        if (errno != EEXIST || attempt > 100) {
            throw ConvertError(target_, std::string("cannot create the output: ") + std::strerror(errno));
        }
    }
    slot_ = registerTemporary(temporary_.c_str());
}

AtomicOutput::~AtomicOutput()
{
    if (!committed_) {
        unlink(temporary_.c_str());
    }
    unregisterTemporary(slot_);
}

void AtomicOutput::commit()
{
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw ConvertError(target_, std::string("cannot put the output in place: ") + std::strerror(errno));
    }
    committed_ = true;
    unregisterTemporary(slot_);
    slot_ = -1;
}

void removeTemporaryFilesOnSignals()
{
    struct sigaction action {};
    action.sa_handler = removeAndExit;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}
