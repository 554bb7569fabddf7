// An output file written under a temporary name beside its target and put
// in place only when the run has completed, so a failed or interrupted run
// leaves an existing target as it was. Outputs that cannot be replaced that
// way (standard output, a device, a FIFO, an ordinary file in a folder where
// nothing can be created) are written directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

class AtomicOutput {
public:
    // `target` "-" is standard output; `what` ("output", "preview") names it
    // in messages. Opens the file to write; throws ConvertError naming the
    // target when it cannot (a missing folder, a folder, no permission).
    AtomicOutput(std::string target, std::string what);
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    // Removes the temporary file unless committed.
    ~AtomicOutput();

    // The target as messages name it: "standard output" for "-".
    const std::string& displayName() const { return displayName_; }
    // The file to write by name (FFmpeg's muxer opens it itself): the
    // temporary file, or the target when it is written directly.
    const std::string& writePath() const { return writePath_; }
    bool direct() const { return mode_ == Mode::direct; }

    // Appends to the open file. False on failure, with errno set.
    bool append(const uint8_t* data, size_t size);

    // Bytes written through append().
    uint64_t bytesWritten() const { return written_; }

    // Checks that the temporary file is still the one created and holds
    // exactly the bytes written through append(), if any; throws
    // ConvertError otherwise.
    void verify() const;

    // Checks and puts the temporary file in place; throws ConvertError.
    void commit();

private:
    enum class Mode {
        direct,    // written where it is
        rename,    // a temporary renamed over the target
        copyBack,  // a temporary copied into the target, which keeps its other hard links
    };
    bool createTemporary(const std::string& place, int& error);
    void copyBack();

    std::string target_;
    std::string what_;
    std::string displayName_;
    std::string place_;  // the file to replace, symbolic links followed
    std::string writePath_;
    std::string temporary_;
    Mode mode_ = Mode::direct;
    int fd_ = -1;
    bool ownsFd_ = true;
    bool truncateOnFirstWrite_ = false;
    bool writtenHere_ = false;
    uint64_t written_ = 0;
    int slot_ = -1;
    bool committed_ = false;
};

// Puts every output in place as one step that a signal cannot split (see
// completeRun); the run then counts as completed. Null entries are skipped.
// Throws ConvertError.
void commitTogether(std::initializer_list<AtomicOutput*> outputs);
