/*
 * Builds lookup tables that map grey levels before encoding, and picks the curve and dither that
 * score best on sample pictures. Each candidate is put through a real encode and playback and
 * measured in decibels against the untoned input, so the score includes what the encoder does to
 * the picture. The encoder's state is process-wide, so these trials must not overlap a conversion.
 */
#include "toneStage.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <string>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include "encoderFeed.h"
#include "ffmpegObjects.h"
#include "fidelity.h"
#include "playerView.h"

namespace {

uint8_t roundedLevel(double fraction)
{
    // Written as a negated test so that NaN also gives 0 and never reaches lround.
    if (!(fraction > 0.0)) {
        return 0;
    }
    if (fraction >= 1.0) {
        return 255;
    }
    // Rounds to the nearest level, halves upwards: 0.5 gives 127.5 and so 128.
    return static_cast<uint8_t>(std::lround(255.0 * fraction));
}

std::string number(double value)
{
    std::ostringstream text;
    // A new stream takes the global locale, whose decimal comma the filter's option parser would
    // not read as a number.
    text.imbue(std::locale::classic());
    text.precision(9);
    text << value;
    return text.str();
}

// Mean score of one candidate. Feed, player and meter are made anew for every call, so each
// candidate is judged over the same pictures from its own start.
double trialDb(const std::vector<const std::vector<uint8_t>*>& pictures, const ToneTrial& trial,
               const ToneCurve& tone, ditherMode_e dither)
{
    EncoderFeed feed({outputZtm, trial.image, dither, 1, trial.loops, ""});
    PlayerView player(trial.image, true);
    FidelityMeter meter(feed.pictureWidth(), feed.pictureHeight());
    // The tone curve comes first and the caller's adjustment works on its result; swapping them
    // would give another table.
    const ToneCurve curve = composed(tone, trial.adjustment);
    std::vector<uint8_t> toned(static_cast<size_t>(feed.pictureWidth()) * feed.pictureHeight());
    for (const std::vector<uint8_t>* picture : pictures) {
        applyCurve(curve, picture->data(), toned.data(), toned.size());
        feed.encode(toned.data());
        // Measured against the picture before toning, so a curve that strays too far from the
        // source costs score. The player counts frames from 0, hence one less than the number
        // encoded.
        meter.addFrame(picture->data(), player.pictureOf(feed.framesEncoded() - 1, feed).data());
    }
    return meter.score().meanDb;
}

}  // namespace

ToneCurve identityCurve()
{
    ToneCurve curve{};
    for (size_t v = 0; v < curve.size(); v++) {
        curve[v] = static_cast<uint8_t>(v);
    }
    return curve;
}

ToneCurve linearLightCurve()
{
    return powerCurve(2.2, 1.0);
}

ToneCurve powerCurve(double power, double contrast)
{
    ToneCurve curve{};
    for (size_t v = 0; v < curve.size(); v++) {
        // Contrast stretches around mid grey: at 1.5, level 204 (0.8) becomes 0.95, and with power
        // 2.2 ends at 228. A contrast of exactly 1 skips the arithmetic and its rounding.
        const double stretched = contrast == 1.0 ? v / 255.0 : contrast * (v / 255.0 - 0.5) + 0.5;
        // Clamped to 0..1 before the power, since a negative base with a fractional exponent gives
        // NaN.
        curve[v] = roundedLevel(stretched > 0.0 ? std::pow(std::min(stretched, 1.0), power) : 0.0);
    }
    return curve;
}

ToneCurve adjustmentCurve(double brightness, double contrast, double gamma)
{
    // Neutral values need no filter graph.
    if (brightness == 0.0 && contrast == 1.0 && gamma == 1.0) {
        return identityCurve();
    }
    // The filter itself on a ramp of every level: its table, exactly.
    const std::string what = "cannot set up the picture adjustments";
    FilterGraphPtr graph(avfilter_graph_alloc());
    if (!graph) {
        throw std::bad_alloc();
    }
    // The graph owns these three filters; they are released with it, not one by one.
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    AVFilterContext* eq = nullptr;
    checkAv(avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in",
                                         "video_size=256x1:pix_fmt=gray:time_base=1/25", nullptr, graph.get()),
            "eq", what);
    // As the ffmpeg tool's eq=brightness=B:contrast=C:gamma=G reads them.
    const std::string settings =
        "brightness=" + number(brightness) + ":contrast=" + number(contrast) + ":gamma=" + number(gamma);
    checkAv(avfilter_graph_create_filter(&eq, avfilter_get_by_name("eq"), "eq", settings.c_str(), nullptr,
                                         graph.get()),
            "eq", what);
    checkAv(avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                         graph.get()),
            "eq", what);
    checkAv(avfilter_link(source, 0, eq, 0), "eq", what);
    checkAv(avfilter_link(eq, 0, sink, 0), "eq", what);
    checkAv(avfilter_graph_config(graph.get(), nullptr), "eq", what);

    FramePtr ramp(av_frame_alloc());
    FramePtr out(av_frame_alloc());
    if (!ramp || !out) {
        throw std::bad_alloc();
    }
    ramp->width = 256;
    ramp->height = 1;
    ramp->format = AV_PIX_FMT_GRAY8;
    ramp->pts = 0;
    // Allocates by the width, height and format set above, so it has to follow them.
    checkAv(av_frame_get_buffer(ramp.get(), 0), "eq", what);
    for (int v = 0; v < 256; v++) {
        ramp->data[0][v] = static_cast<uint8_t>(v);
    }
    // The filter source takes over the ramp's buffer here; the frame must not be read afterwards.
    checkAv(av_buffersrc_add_frame(source, ramp.get()), "eq", what);
    // A null frame marks the end of the input: the ramp is all there is.
    checkAv(av_buffersrc_add_frame(source, nullptr), "eq", what);
    checkAv(av_buffersink_get_frame(sink, out.get()), "eq", what);
    ToneCurve curve{};
    for (size_t v = 0; v < curve.size(); v++) {
        curve[v] = out->data[0][v];
    }
    return curve;
}

ToneCurve composed(const ToneCurve& first, const ToneCurve& second)
{
    ToneCurve curve{};
    for (size_t v = 0; v < curve.size(); v++) {
        // The order matters: if first turns 128 into 56, the result for 128 is second's entry 56.
        curve[v] = second[first[v]];
    }
    return curve;
}

void applyCurve(const ToneCurve& curve, const uint8_t* in, uint8_t* out, size_t pixels)
{
    // Each byte is read before it is written, so in and out may be the same buffer.
    for (size_t i = 0; i < pixels; i++) {
        out[i] = curve[in[i]];
    }
}

ToneChoice chooseTone(const std::vector<std::vector<uint8_t>>& pictures, const ToneTrial& trial)
{
    // Points into the caller's pictures, which saves copying them; black ones are left out and the
    // number is capped to bound the cost of a trial.
    std::vector<const std::vector<uint8_t>*> lit;
    for (const std::vector<uint8_t>& picture : pictures) {
        if (!isBlackPicture(picture.data(), picture.size()) && lit.size() < toneTrialPictures) {
            lit.push_back(&picture);
        }
    }
    ToneChoice best;
    if (trial.ditherFixed) {
        best.dither = trial.dither;
    }
    // With nothing to measure, the default curve stands, together with the fixed dither if there
    // is one.
    if (lit.empty()) {
        return best;
    }
    // The score to beat. With a fixed dither the whole search takes six trials: this one, three
    // powers and two contrasts.
    double bestDb = trialDb(lit, trial, powerCurve(best.power, best.contrast), best.dither);
    // One setting at a time from linear light: the dither, the power, the
    // contrast, then the dither again for the curve found. Ties keep the
    // earlier candidate, so every platform settles on the same one.
    const auto tryCandidate = [&](const ToneChoice& candidate) {
        const double db = trialDb(lit, trial, powerCurve(candidate.power, candidate.contrast), candidate.dither);
        if (db > bestDb) {
            bestDb = db;
            best = candidate;
        }
    };
    const ditherMode_e dithers[] = {bayer8, bayer4, simple};
    const auto tryDithers = [&] {
        if (trial.ditherFixed) {
            return;
        }
        // A copy, because tryCandidate may replace best during the loop; every dither is then
        // compared on the same curve.
        const ToneChoice from = best;
        for (const ditherMode_e dither : dithers) {
            if (dither != from.dither) {
                ToneChoice candidate = from;
                candidate.dither = dither;
                tryCandidate(candidate);
            }
        }
    };
    tryDithers();
    // Kept both as the base for the powers, which then differ in nothing else, and to tell later
    // whether the curve moved.
    const ToneChoice afterDither = best;
    for (const double power : {2.8, 3.4, 4.0}) {
        ToneChoice candidate = afterDither;
        candidate.power = power;
        tryCandidate(candidate);
    }
    const ToneChoice afterPower = best;
    for (const double contrast : {1.25, 1.5}) {
        ToneChoice candidate = afterPower;
        candidate.contrast = contrast;
        tryCandidate(candidate);
    }
    // If the curve stayed as it was, the dithers have already been compared on it and another
    // round would only repeat those trials.
    if (best.power != afterDither.power || best.contrast != afterDither.contrast) {
        tryDithers();
    }
    return best;
}
