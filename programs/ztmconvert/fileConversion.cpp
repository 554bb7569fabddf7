/*
 * Converts one video as the command line asks and words the line that reports it. `convert`
 * settles which files the names stand for, then has `convertOnce` open the source and outputs,
 * drive the conversion through a `FileFrames`, and put the outputs in place together at the end.
 * Damage met in the first pass can abandon it; a second pass then starts from the beginning with
 * one decoding thread.
 */
#include "fileConversion.h"

#include <chrono>
#include <memory>

#include "atomicOutput.h"
#include "conversion.h"
#include "fileFrames.h"
#include "fileIdentity.h"
#include "momentRun.h"
#include "platformFiles.h"
#include "progress.h"
#include "writers/tgaPicture.h"

namespace {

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
        // `stream` was worked out from the mode asked for and stays false, so `frames` below gets
        // null for both the file and the picture names.
        settings.outputMode = outputZtm;
    }
    const uint64_t expected = expectedFrames(source.info(), settings);
    Conversion conversion(source, settings, files);
    // A null output does not hinder a second pass, but a direct one does: the run then carries on
    // through the damage.
    if (stopAtDamage && (!output || !output->direct()) && (!previewOutput || !previewOutput->direct())) {
        source.stopAtDamage();
    }

    Progress progress(progressOut, terminal && !options.quiet, expected);
    FileFrames frames(runFiles, output.get(), !moment && !stream ? &options.output : nullptr, progress);
    try {
        conversion.encodeAll(frames);
    } catch (...) {
        progress.eraseLine();
        throw;
    }
    progress.eraseLine();
    // Tested before the commit, so a run that falls short does not put its preview in place.
    if (moment && conversion.framesEncoded() < settings.frames) {
        throw ConvertError(options.input, "the video ends before the time of --at");
    }
    conversion.finish();
    commitTogether({previewOutput.get(), output.get()});

    RunSummary result = runSummary(conversion, source, options.conversion.image == ImageChoice::automatic);
    if (stream) {
        result.bytes = output->bytesWritten();
    } else if (!moment) {
        // Reckoned, not measured, at one byte a pixel: 10 pictures of 4 by 3 count as 10 *
        // (tgaHeaderSize + 12).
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
        // A pipe cannot be read from its start again, so its only pass is not told to stop at
        // damage.
        return convertOnce(options, files, !files.input.pipe, progressOut, terminal);
    } catch (const DamageFound&) {
    }
    // Decoded again on one thread, so that the damage is concealed as on
    // every other machine.
    files.input.decoderThreads = 1;
    RunSummary result = convertOnce(options, files, false, progressOut, terminal);
    // The second pass timed itself alone; after 2 s lost in the first and 5 s in the second, this
    // reports about 7.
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
