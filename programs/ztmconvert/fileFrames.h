// The command line's side of every frame a conversion makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "atomicOutput.h"
#include "conversion.h"
#include "fileIdentity.h"
#include "progress.h"

// The command line's part in every frame: a TGA picture's name checked
// against the input, a stream's record appended to the output, the progress
// line redrawn.
class FileFrames : public FrameSink {
public:
    // `output`: the stream's file, null for TGA pictures and for none;
    // `pictureNames`: the TGA pictures' names begin with it, null for none.
    FileFrames(const RunFiles& files, AtomicOutput* output, const std::string* pictureNames, Progress& progress);

    void beforeFrame(uint32_t frame) override;
    void frameEncoded(const std::vector<uint8_t>& record) override;
    void frameDone(uint32_t framesDone) override;

private:
    const RunFiles& files_;
    AtomicOutput* output_;
    const std::string* pictureNames_;
    Progress& progress_;
};
