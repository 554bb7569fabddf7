/*
 * Ties each frame of a conversion to the command line's files and progress display, where a null
 * `output_` or `pictureNames_` switches that part off.
 */
#include "fileFrames.h"

#include <cerrno>
#include <cstring>

#include "convertError.h"
#include "writers/tgaPicture.h"

// Keeps references and pointers only, so everything passed in must outlive this object.
FileFrames::FileFrames(const RunFiles& files, AtomicOutput* output, const std::string* pictureNames, Progress& progress)
    : files_(files), output_(output), pictureNames_(pictureNames), progress_(progress)
{
}

void FileFrames::beforeFrame(uint32_t frame)
{
    // A picture name can be the input too (a TGA picture read back):
    // refused before it is overwritten.
    if (pictureNames_ != nullptr) {
        // Looked up for every frame, because the input may be any one picture of the numbered
        // series.
        const std::string name = tgaNumberedName(*pictureNames_, frame);
        if (files_.isTheInput(name)) {
            throw ConvertError(name, "is the input file itself; give another output name");
        }
    }
}

void FileFrames::frameEncoded(const std::vector<uint8_t>& record)
{
    // A failed append ends the run at once, so no later record can follow a gap.
    if (output_ != nullptr && !output_->append(record.data(), record.size())) {
        throw ConvertError(output_->displayName(), std::string("failed to write: ") + std::strerror(errno));
    }
}

void FileFrames::frameDone(uint32_t framesDone)
{
    progress_.update(framesDone);
}
