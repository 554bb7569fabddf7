#include "fileConversion.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "atomicOutput.h"
#include "conversion.h"
#include "fileIdentity.h"
#include "momentRun.h"
#include "platformFiles.h"
#include "progress.h"
#include "writers/tgaPicture.h"

namespace {

// The command line's part in every frame: a TGA picture's name checked
// against the input, a stream's record appended to the output, the progress
// line redrawn.
class FileFrames : public FrameSink {
public:
    // `output`: the stream's file, null for TGA pictures and for none;
    // `pictureNames`: the TGA pictures' names begin with it, null for none.
    FileFrames(const RunFiles& files, AtomicOutput* output, const std::string* pictureNames, Progress& progress)
        : files_(files), output_(output), pictureNames_(pictureNames), progress_(progress)
    {
    }

    void beforeFrame(uint32_t frame) override
    {
        // A picture name can be the input too (a TGA picture read back):
        // refused before it is overwritten.
        if (pictureNames_ != nullptr) {
            const std::string name = tgaNumberedName(*pictureNames_, frame);
            if (files_.isTheInput(name)) {
                throw ConvertError(name, "is the input file itself; give another output name");
            }
        }
    }

    void frameEncoded(const std::vector<uint8_t>& record) override
    {
        if (output_ != nullptr && !output_->append(record.data(), record.size())) {
            throw ConvertError(output_->displayName(), std::string("failed to write: ") + std::strerror(errno));
        }
    }

    void frameDone(uint32_t framesDone) override { progress_.update(framesDone); }

private:
    const RunFiles& files_;
    AtomicOutput* output_;
    const std::string* pictureNames_;
    Progress& progress_;
};

// One pass over the video; with `stopAtDamage`, throws DamageFound where
// the outputs can be written again.
RunSummary convertOnce(const ConvertOptions& options, const RunFiles& runFiles, bool stopAtDamage,
                       std::ostream& progressOut, bool terminal)
{
    VideoSource source(runFiles.input);

    // --at: a short run whose records go nowhere; its preview is the result.
    const bool moment = options.atUs >= 0;
    const bool stream = !moment && options.conversion.outputMode == outputZtm;
    // The preview's file first: a preview that cannot be written stops the
    // run before the stream is begun.
    std::unique_ptr<AtomicOutput> previewOutput;
    if (!options.preview.empty()) {
        previewOutput = std::make_unique<AtomicOutput>(options.preview, "preview");
    }
    std::unique_ptr<AtomicOutput> output;
    if (stream) {
        output = std::make_unique<AtomicOutput>(options.output, "output");
    }
    ConversionFiles files;
    files.pictureNames = options.output;
    if (previewOutput) {
        files.preview = PreviewRequest{previewOutput->writePath(), options.preview, *options.previewFormat,
                                       options.previewScale, options.sideBySide};
    }
    ConversionSettings settings = options.conversion;
    if (moment) {
        settings = momentRunSettings(source.info(), options.conversion, options.atUs);
        settings.outputMode = outputZtm;
    }
    Conversion conversion(source, settings, files);
    if (stopAtDamage && (!output || !output->direct()) && (!previewOutput || !previewOutput->direct())) {
        source.stopAtDamage();
    }

    Progress progress(progressOut, terminal && !options.quiet, expectedFrames(source.info(), settings));
    FileFrames frames(runFiles, output.get(), !moment && !stream ? &options.output : nullptr, progress);
    try {
        conversion.encodeAll(frames);
    } catch (...) {
        progress.eraseLine();
        throw;
    }
    progress.eraseLine();
    if (moment && conversion.framesEncoded() < settings.frames) {
        throw ConvertError(options.input, "the video ends before the time of --at");
    }
    conversion.finish();
    commitTogether({previewOutput.get(), output.get()});

    RunSummary result = runSummary(conversion, source, options.conversion.image == ImageChoice::automatic);
    if (stream) {
        result.bytes = output->bytesWritten();
    } else if (!moment) {
        result.bytes = static_cast<uint64_t>(result.frames) *
                       (tgaHeaderSize + conversion.pictureWidth() * conversion.pictureHeight());
    }
    result.seconds = progress.secondsSpent();
    return result;
}

}  // namespace

RunSummary convert(const ConvertOptions& options, std::ostream& progressOut, bool terminal)
{
    RunFiles files = resolveFiles(options);
    const auto started = std::chrono::steady_clock::now();
    try {
        return convertOnce(options, files, !files.input.pipe, progressOut, terminal);
    } catch (const DamageFound&) {
    }
    // Decoded again on one thread, so that the damage is concealed as on
    // every other machine.
    files.input.oneDecoderThread = true;
    RunSummary result = convertOnce(options, files, false, progressOut, terminal);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

std::string summaryLine(const ConvertOptions& options, const RunSummary& result)
{
    const bool moment = options.atUs >= 0;
    const std::string output = moment ? options.preview : outputDisplayName(options.output);
    return inputDisplayName(options.input) + " -> " + output + ": " +
           summaryText(result, options.preview, options.atUs);
}
