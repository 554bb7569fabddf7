// An output file written under a temporary name beside its target and
// renamed into place only when the run has completed, so a failed or
// interrupted run leaves an existing target as it was.
#pragma once

#include <string>

class AtomicOutput {
public:
    // Creates the empty temporary file; throws ConvertError naming `target`
    // when it cannot (a missing folder, a target that is a folder).
    explicit AtomicOutput(std::string target);
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    // Removes the temporary file unless committed.
    ~AtomicOutput();

    const std::string& target() const { return target_; }
    const std::string& temporaryPath() const { return temporary_; }

    // Renames the temporary file to the target; throws ConvertError.
    void commit();

private:
    std::string target_;
    std::string temporary_;
    int slot_ = -1;
    bool committed_ = false;
};

// On SIGINT, SIGTERM and SIGHUP: remove every uncommitted temporary file,
// say so and exit with status 1.
void removeTemporaryFilesOnSignals();
