#include "atomicOutput.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ffmpegObjects.h"

namespace {

// The signal handler's view of the temporary files: plain pointers it can
// read without locks. A run has at most a stream and a preview.
std::array<std::atomic<const char*>, 4> liveTemporaries{};

// Decides between a signal and the commit, whichever thread each runs on:
// only one of them gets past `running`.
enum RunState : int { running, stopping, committing, completed };
std::atomic<int> runState{running};

std::atomic<bool> progressLine{false};

const int stoppingSignals[] = {SIGINT, SIGTERM, SIGHUP};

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
    int expected = running;
    if (!runState.compare_exchange_strong(expected, stopping)) {
        // The outputs are being put in place, or are: the run completes.
        return;
    }
    for (const auto& path : liveTemporaries) {
        const char* name = path.load();
        if (name != nullptr) {
            unlink(name);
        }
    }
    static const char message[] = "\nztmconvert: interrupted\n";
    const bool lineOpen = progressLine.load();
    const ssize_t ignored = write(STDERR_FILENO, message + (lineOpen ? 0 : 1), sizeof(message) - (lineOpen ? 1 : 2));
    (void)ignored;
    _exit(1);
}

std::string randomSuffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 generator(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<size_t> pick(0, sizeof(letters) - 2);
    std::string suffix(6, ' ');
    for (char& c : suffix) {
        c = letters[pick(generator)];
    }
    return suffix;
}

bool sameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

AtomicOutput::AtomicOutput(std::string target, std::string what)
    : target_(std::move(target)), what_(std::move(what)), displayName_(target_ == "-" ? "standard output" : target_)
{
    if (target_ == "-") {
        fd_ = STDOUT_FILENO;
        ownsFd_ = false;
        writePath_ = "/dev/stdout";
        return;
    }
    if (target_.empty() || target_.back() == '/') {
        throw ConvertError(displayName_, "is a folder, not a file name");
    }
    struct stat info {};
    int error = 0;
    if (stat(target_.c_str(), &info) != 0) {
        error = errno;
        if (error == ENOENT) {
            place_ = target_;
            if (createTemporary(place_, error)) {
                mode_ = Mode::rename;
                return;
            }
        }
        throw ConvertError(displayName_, "cannot create the " + what_ + ": " + std::strerror(error));
    }
    if (S_ISDIR(info.st_mode)) {
        throw ConvertError(displayName_, "is a folder, not a file name");
    }
    if (!S_ISREG(info.st_mode)) {
        // A device or a FIFO, or a link to one: there is nothing to replace.
        fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            throw ConvertError(displayName_, "cannot open the " + what_ + ": " + std::strerror(errno));
        }
        writePath_ = target_;
        return;
    }
    // An ordinary file, perhaps behind a symbolic link: the file is
    // replaced, the link stays.
    char* real = realpath(target_.c_str(), nullptr);
    place_ = real != nullptr ? real : target_;
    std::free(real);
    if (access(place_.c_str(), W_OK) != 0) {
        throw ConvertError(displayName_, std::strerror(errno));
    }
    if (createTemporary(place_, error)) {
        // The owner first: changing it clears set-id bits.
        const int ignored = fchown(fd_, info.st_uid, info.st_gid);
        (void)ignored;
        fchmod(fd_, info.st_mode & 07777);
        mode_ = info.st_nlink > 1 ? Mode::copyBack : Mode::rename;
        return;
    }
    if (error != EACCES && error != EPERM) {
        throw ConvertError(displayName_, "cannot create the " + what_ + ": " + std::strerror(error));
    }
    // A folder where nothing can be created: the file itself is written.
    fd_ = open(place_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throw ConvertError(displayName_, std::strerror(errno));
    }
    // Emptied only when the first bytes come, so a run that fails before
    // its first frame leaves it as it was.
    truncateOnFirstWrite_ = true;
    writePath_ = place_;
}

bool AtomicOutput::createTemporary(const std::string& place, int& error)
{
    const size_t slash = place.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : place.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? place : place.substr(slash + 1);
    // "." + name + "." + 6 characters must stay a valid file name.
    name = name.substr(0, NAME_MAX - 8);
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string candidate = folder + "." + name + "." + randomSuffix();
        // Permissions as for any new file: 0666 less the umask. Appending, so
        // that bytes cut off or added by another show in the size.
        const int fd = open(candidate.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temporary_ = std::move(candidate);
            writePath_ = temporary_;
            slot_ = registerTemporary(temporary_.c_str());
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    error = errno;
    return false;
}

AtomicOutput::~AtomicOutput()
{
    if (!committed_ && !temporary_.empty()) {
        // Only the file this run created: another put in its place stays.
        struct stat open {};
        struct stat named {};
        if (fstat(fd_, &open) == 0 && stat(temporary_.c_str(), &named) == 0 && sameInode(open, named)) {
            unlink(temporary_.c_str());
        }
    }
    unregisterTemporary(slot_);
    if (fd_ >= 0 && ownsFd_) {
        close(fd_);
    }
}

bool AtomicOutput::write(const uint8_t* data, size_t size)
{
    if (truncateOnFirstWrite_) {
        truncateOnFirstWrite_ = false;
        if (ftruncate(fd_, 0) != 0) {
            return false;
        }
    }
    writtenHere_ = true;
    while (size > 0) {
        const ssize_t done = ::write(fd_, data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
        written_ += static_cast<uint64_t>(done);
    }
    return true;
}

void AtomicOutput::verify() const
{
    if (mode_ == Mode::direct) {
        return;
    }
    struct stat open {};
    struct stat named {};
    if (fstat(fd_, &open) != 0 || stat(temporary_.c_str(), &named) != 0 || !sameInode(open, named)) {
        throw ConvertError(displayName_, "the temporary file " + temporary_ +
                                             " was removed or replaced during the run; the " + what_ +
                                             " is left as it was");
    }
    if (writtenHere_ && static_cast<uint64_t>(open.st_size) != written_) {
        throw ConvertError(displayName_, "the temporary file " + temporary_ + " holds " +
                                             std::to_string(open.st_size) + " bytes instead of the " +
                                             std::to_string(written_) + " written; the " + what_ +
                                             " is left as it was");
    }
}

void AtomicOutput::commit()
{
    if (committed_) {
        return;
    }
    verify();
    if (mode_ == Mode::rename && std::rename(temporary_.c_str(), place_.c_str()) != 0) {
        throw ConvertError(displayName_, "cannot put the " + what_ + " in place: " + std::strerror(errno));
    }
    if (mode_ == Mode::copyBack) {
        copyBack();
    }
    committed_ = true;
    unregisterTemporary(slot_);
    slot_ = -1;
}

void AtomicOutput::copyBack()
{
    int out = -1;
    do {
        out = open(place_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    } while (out < 0 && errno == EINTR);
    bool copied = out >= 0 && lseek(fd_, 0, SEEK_SET) == 0;
    char buffer[65536];
    while (copied) {
        const ssize_t got = read(fd_, buffer, sizeof(buffer));
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        for (ssize_t done = 0; copied && done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            copied = put > 0;
            done += put;
        }
    }
    const int error = errno;
    if (out >= 0 && close(out) != 0) {
        copied = false;
    }
    if (!copied) {
        throw ConvertError(displayName_, "cannot put the " + what_ + " in place: " + std::strerror(error));
    }
    unlink(temporary_.c_str());
}

void commitTogether(std::initializer_list<AtomicOutput*> outputs)
{
    sigset_t held;
    sigset_t previous;
    sigemptyset(&held);
    for (const int signal : stoppingSignals) {
        sigaddset(&held, signal);
    }
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    int expected = running;
    if (!runState.compare_exchange_strong(expected, committing) && expected == stopping) {
        // A signal on another thread is ending the run; it exits.
        for (;;) {
            pause();
        }
    }
    try {
        // Every check before the first output moves.
        for (AtomicOutput* output : outputs) {
            if (output != nullptr) {
                output->verify();
            }
        }
        for (AtomicOutput* output : outputs) {
            if (output != nullptr) {
                output->commit();
            }
        }
    } catch (...) {
        runState = running;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    runState = completed;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void handleSignals()
{
    struct sigaction action {};
    action.sa_handler = removeAndExit;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : stoppingSignals) {
        // Ignored at the start (nohup, a background job): it stays ignored.
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

void setProgressLineShown(bool shown)
{
    progressLine = shown;
}
