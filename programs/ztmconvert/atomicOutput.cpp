/*
 * Writes an output in one of three ways, chosen when it is opened: a temporary file renamed over
 * the target, a temporary file copied back into it, or the target written directly. The
 * constructor settles the mode and the open descriptor, append writes and counts bytes, and commit
 * verifies the temporary file before putting it in place. Until then the destructor takes the
 * temporary file away again. commitTogether verifies several outputs before it moves the first.
 */
#include "atomicOutput.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "convertError.h"
#include "fileIdentity.h"
#include "platformFiles.h"
#include "runGuard.h"

namespace {

std::string randomSuffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Seeded once per process; the process id is mixed in to help runs started together pick
    // different names.
    static std::mt19937 generator(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    // Both bounds are inclusive. The array holds 62 characters and a closing zero, so sizeof is 63
    // and the last index is 61.
    std::uniform_int_distribution<size_t> pick(0, sizeof(letters) - 2);
    std::string suffix(6, ' ');
    for (char& c : suffix) {
        c = letters[pick(generator)];
    }
    return suffix;
}

}  // namespace

AtomicOutput::AtomicOutput(std::string target, std::string what)
    : target_(std::move(target)), what_(std::move(what)), displayName_(outputDisplayName(target_))
{
    // Standard output belongs to the process, so ownsFd_ is cleared and neither commit nor the
    // destructor closes it. The mode stays direct.
    if (target_ == "-") {
        fd_ = STDOUT_FILENO;
        ownsFd_ = false;
        writePath_ = standardOutputName;
        return;
    }
    if (target_.empty() || std::strchr(folderSeparators, target_.back()) != nullptr) {
        throw ConvertError(displayName_, "is a folder, not a file name");
    }
    FileStatus info;
    int error = 0;
    if (!statusOfPath(target_, info)) {
        error = errno;
        // The target does not exist yet. If its folder is missing too, createTemporary fails and
        // its error reaches the message below.
        if (error == ENOENT) {
            place_ = target_;
            if (createTemporary(place_, error)) {
                mode_ = Mode::rename;
                return;
            }
        }
        throw ConvertError(displayName_, "cannot create the " + what_ + ": " + std::strerror(error));
    }
    if (info.kind == FileKind::folder) {
        throw ConvertError(displayName_, "is a folder, not a file name");
    }
    if (info.kind != FileKind::ordinary) {
        // A device or a FIFO, or a link to one: there is nothing to replace.
        fd_ = openToWrite(target_, false);
        if (fd_ < 0) {
            throw ConvertError(displayName_, "cannot open the " + what_ + ": " + std::strerror(errno));
        }
        writePath_ = target_;
        return;
    }
    // An ordinary file, perhaps behind a symbolic link: the file is
    // replaced, the link stays.
    place_ = resolvedPath(target_);
    // Renaming needs permission on the folder, not on the file, so without this check a
    // write-protected file would be replaced.
    if (!mayWrite(place_)) {
        throw ConvertError(displayName_, std::strerror(errno));
    }
    if (createTemporary(place_, error)) {
        // The temporary file is to become the target, so it takes over the old file's owner and
        // mode.
        copyOwnerAndMode(fd_, info);
        // A rename would give this name a new file and leave the other hard links on the old one.
        // With a link count of 2 the contents are copied back; with 1 a rename will do.
        mode_ = info.nrOfLinks > 1 ? Mode::copyBack : Mode::rename;
        return;
    }
    // Only missing permission leads to direct writing. Other errors, a full disk for one, end here
    // with the target untouched.
    if (error != EACCES && error != EPERM) {
        throw ConvertError(displayName_, "cannot create the " + what_ + ": " + std::strerror(error));
    }
    // A folder where nothing can be created: the file itself is written.
    fd_ = openToWrite(place_, false);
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
    const size_t slash = place.find_last_of(folderSeparators);
    const std::string folder = slash == std::string::npos ? "" : place.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? place : place.substr(slash + 1);
    // "." + name + "." + 6 characters must stay a valid file name.
    name = name.substr(0, maxFileNameBytes - 8);
    // Only a name already taken is worth another random suffix; any other error would come back,
    // so it ends the loop.
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string candidate = folder + "." + name + "." + randomSuffix();
        // Appending, so that bytes cut off or added by another show in the
        // size.
        const int fd = createNewFile(candidate);
        if (fd >= 0) {
            fd_ = fd;
            temporary_ = std::move(candidate);
            writePath_ = temporary_;
            // Registered only after this run has created the file, so another's file is never
            // listed.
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
        FileStatus open;
        FileStatus named;
        if (statusOfFd(fd_, open) && statusOfPath(temporary_, named) && sameFileStatus(open, named)) {
            removeFile(temporary_.c_str());
        }
    }
    // Comes after the removal, so the file stays registered for as long as it may exist.
    unregisterTemporary(slot_);
    if (fd_ >= 0 && ownsFd_) {
        close(fd_);
    }
}

bool AtomicOutput::append(const uint8_t* data, size_t size)
{
    if (truncateOnFirstWrite_) {
        truncateOnFirstWrite_ = false;
        if (ftruncate(fd_, 0) != 0) {
            return false;
        }
    }
    writtenHere_ = true;
    // write may take fewer bytes than asked: of 10000 with 4096 taken, 5904 are left for the next
    // turn. A call interrupted by a signal is repeated.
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
    FileStatus open;
    FileStatus named;
    if (!statusOfFd(fd_, open) || !statusOfPath(temporary_, named) || !sameFileStatus(open, named)) {
        throw ConvertError(displayName_, "the temporary file " + temporary_ +
                                             " was removed or replaced during the run; the " + what_ +
                                             " is left as it was");
    }
    // Bytes that another writer, such as a muxer, puts in by name are not counted in written_, so
    // the sizes are compared only after append was used.
    if (writtenHere_ && open.size != written_) {
        throw ConvertError(displayName_, "the temporary file " + temporary_ + " holds " +
                                             std::to_string(open.size) + " bytes instead of the " +
                                             std::to_string(written_) + " written; the " + what_ +
                                             " is left as it was");
    }
}

void AtomicOutput::commit()
{
    if (committed_) {
        return;
    }
    // Needs the descriptor still open, so it comes before the close below.
    verify();
    if (mode_ == Mode::rename) {
        // Closed first: Windows renames no file that is open.
        if (ownsFd_ && fd_ >= 0) {
            close(fd_);
            // Tells the destructor that there is nothing left to close.
            fd_ = -1;
        }
        // Over an existing file on Windows too.
        std::error_code error;
        std::filesystem::rename(pathOf(temporary_), pathOf(place_), error);
        if (error) {
            throw ConvertError(displayName_, "cannot put the " + what_ + " in place: " + error.message());
        }
    }
    if (mode_ == Mode::copyBack) {
        copyBack();
    }
    committed_ = true;
    unregisterTemporary(slot_);
    slot_ = -1;
}

// Writes into the existing file, so its other hard links see the new contents.
void AtomicOutput::copyBack()
{
    int out = -1;
    do {
        out = openToWrite(place_, true);
    } while (out < 0 && errno == EINTR);
    // The appends left the position at the end of the temporary file, and reading must start at
    // its first byte.
    bool copied = out >= 0 && lseek(fd_, 0, SEEK_SET) == 0;
    char buffer[65536];
    while (copied) {
        const auto got = read(fd_, buffer, sizeof(buffer));
        if (got <= 0) {
            // Zero is the end of the file and means success; a negative count is a read error.
            copied = got == 0;
            break;
        }
        for (decltype(read(fd_, buffer, 0)) done = 0; copied && done < got;) {
            const auto put = ::write(out, buffer + done, static_cast<size_t>(got - done));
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
    // Reached only when the copy is complete; after a failure the temporary file is left to the
    // destructor.
    removeFile(temporary_.c_str());
}

void commitTogether(std::initializer_list<AtomicOutput*> outputs)
{
    completeRun([outputs] {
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
    });
}
