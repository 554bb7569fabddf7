/*
 * Copies the figures of a conversion and its video source into a plain record, then words that
 * record as one line of text. The wording needs only the record, not the two objects. Between the
 * two steps the caller fills in the size and the time taken, which otherwise read as 0.
 */
#include "runSummary.h"

#include <cstdio>

#include "conversion.h"
#include "settingText.h"
#include "state/settingWords.h"
#include "videoSource.h"

RunSummary runSummary(const Conversion& conversion, const VideoSource& source, bool chosen)
{
    RunSummary summary;
    summary.image = conversion.image();
    summary.chosen = chosen;
    summary.frames = conversion.framesEncoded();
    summary.rate = conversion.rate();
    summary.damagedPackets = source.damagedPackets();
    summary.readError = source.readError();
    summary.videoStream = source.info().videoStream;
    summary.videoStreams = source.info().videoStreams;
    summary.width = source.info().width;
    summary.height = source.info().height;
    summary.tone = toneText(conversion.tone(), conversion.toneChoice());
    summary.score = conversion.score();
    return summary;
}

std::string rateText(AVRational rate)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", av_q2d(rate));
    std::string shown = text;
    // Two decimals are printed first, so the erasing stops at the point at the latest: "30.00"
    // becomes "30." and then "30", not "3", while "29.97" stays whole.
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.back() == '.') {
        shown.pop_back();
    }
    return shown;
}

std::string summaryText(const RunSummary& summary, const std::string& preview, int64_t atUs)
{
    char time[32];
    std::snprintf(time, sizeof(time), "%.2f s", summary.seconds);
    std::string text = std::string(modeWordOf(summary.image, imageModeWords)) + (summary.chosen ? " (auto)" : "") + ", ";
    // The stream and its size are told only where the file left a choice between several.
    if (summary.videoStreams > 1) {
        text += "video stream " + std::to_string(summary.videoStream) + " of " + std::to_string(summary.videoStreams) +
                " (" + std::to_string(summary.width) + "x" + std::to_string(summary.height) + "), ";
    }
    const std::string frames = std::to_string(summary.frames) + (summary.frames == 1 ? " frame at " : " frames at ") +
                               rateText(summary.rate) + " fps";
    // 0 is a valid time, so only a negative one means a whole run. 1500000 microseconds reads
    // "1.500 s", and the byte count is left out.
    if (atUs >= 0) {
        char at[32];
        std::snprintf(at, sizeof(at), "%.3f s", static_cast<double>(atUs) / 1e6);
        text += std::string("the picture at ") + at + " after " + frames + " in " + time;
    } else {
        text += frames + ", " + std::to_string(summary.bytes) + " bytes in " + time;
    }
    text += ", " + summary.tone;
    // A run for a single picture names no preview, even when one is passed.
    if (atUs < 0 && !preview.empty()) {
        text += ", preview " + preview;
    }
    if (summary.damagedPackets > 0) {
        text += ", " + std::to_string(summary.damagedPackets) +
                (summary.damagedPackets == 1 ? " damaged packet" : " damaged packets");
    }
    if (!summary.readError.empty()) {
        text += ", cut short by a read error (" + summary.readError + ")";
    }
    if (summary.score) {
        text += fidelityText(*summary.score);
    }
    return text;
}
