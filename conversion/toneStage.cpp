#include "toneStage.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <locale>
#include <sstream>
#include <string>
#include <thread>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include "encoderFeed.h"
#include "ffmpegObjects.h"
#include "fidelity.h"
#include "frameQueue.h"
#include "optimiser/platform.h"
#include "reader/recordPlayer.h"
#include "writers/ztmLayout.h"

namespace {

uint8_t roundedLevel(double fraction)
{
    if (!(fraction > 0.0)) {
        return 0;
    }
    if (fraction >= 1.0) {
        return 255;
    }
    return static_cast<uint8_t>(std::lround(255.0 * fraction));
}

std::string number(double value)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(9);
    text << value;
    return text.str();
}

// A candidate's picture must keep this share of the video's light: the
// measure would rather show a dark, grainy scene as black than dither it.
constexpr double keptLight = 0.5;
// And flicker no more than the recipe's grey gives, give or take this many
// points of a per cent: on a dozen pictures flicker is a rough count, and
// an unseen difference is no reason to keep the recipe's too light grey.
constexpr double flickerSlack = 0.05;

bool samePictures(const std::vector<const std::vector<uint8_t>*>& pictures,
                  const std::vector<std::vector<uint8_t>>& kept)
{
    return pictures.size() == kept.size() &&
           std::equal(pictures.begin(), pictures.end(), kept.begin(),
                      [](const std::vector<uint8_t>* picture, const std::vector<uint8_t>& its) { return *picture == its; });
}

// The decisions of a fresh encoder on the trial pictures toned by the
// candidate's curve: made here, or those kept from a trial with another
// dither.
const std::vector<FrameDecisions>& trialDecisions(const std::vector<const std::vector<uint8_t>*>& pictures,
                                                  const ToneChoice& candidate, EncoderFeed& feed,
                                                  TrialDecisions& kept)
{
    const uint32_t fixedBlocks = feed.fixedBlocks();
    for (const TrialDecisions::Curve& curve : kept.curves) {
        if (curve.power == candidate.power && curve.contrast == candidate.contrast &&
            curve.fixedBlocks == fixedBlocks) {
            return curve.frames;
        }
    }
    TrialDecisions::Curve made{candidate.power, candidate.contrast, fixedBlocks, {}};
    const ToneCurve curve = powerCurve(candidate.power, candidate.contrast);
    std::vector<uint8_t> toned(static_cast<size_t>(feed.pictureWidth()) * feed.pictureHeight());
    for (const std::vector<uint8_t>* picture : pictures) {
        applyCurve(curve, picture->data(), toned.data(), toned.size());
        made.frames.push_back(feed.decide(toned.data()));
    }
    kept.framesDecided += static_cast<uint32_t>(pictures.size());
    kept.curves.push_back(std::move(made));
    return kept.curves.back().frames;
}

// What a player shows of the trial pictures encoded with a candidate, from a
// fresh encoder: the pictures one after another. The encoder decides on all
// of them before the first record is made.
std::vector<uint8_t> trialShown(const std::vector<const std::vector<uint8_t>*>& pictures, const ToneTrial& trial,
                                const ToneChoice& candidate, TrialDecisions& kept)
{
    EncoderFeed feed({outputZtm, trial.image, candidate.dither, 1, trial.loops, ""});
    const std::vector<FrameDecisions>& decisions = trialDecisions(pictures, candidate, feed, kept);
    RecordPlayer player(trial.image);
    std::vector<uint8_t> shown;
    for (const FrameDecisions& frame : decisions) {
        const std::vector<uint8_t> record = recordOf(frame, candidate.dither);
        const std::vector<uint8_t>& picture = player.playNext(record.data());
        shown.insert(shown.end(), picture.begin(), picture.end());
    }
    return shown;
}

// Scores the candidates' pictures in the order they come. One meter for
// every candidate: its tables are the same.
class TrialScorer {
public:
    TrialScorer(const std::vector<const std::vector<uint8_t>*>& pictures, int32_t image)
        : pictures_(pictures), meter_(pictureSizeX, pictureRowsOf(image))
    {
        for (const std::vector<uint8_t>* picture : pictures_) {
            sourceLight_ += lightOf(picture->data(), picture->size());
        }
    }

    void score(const std::vector<uint8_t>& shown) { scores_.push_back(scoreOf(shown.data())); }

    // The pictures' player pictures, one after another.
    TrialScore scoreOf(const uint8_t* shown)
    {
        meter_.reset();
        uint64_t white = 0;
        const size_t pixels = pictures_.empty() ? 0 : pictures_.front()->size();
        for (size_t i = 0; i < pictures_.size(); i++) {
            const uint8_t* frame = shown + i * pixels;
            meter_.addFrame(pictures_[i]->data(), frame);
            for (size_t p = 0; p < pixels; p++) {
                white += frame[p] != 0 ? 1 : 0;
            }
        }
        const FidelityScore score = meter_.score();
        const double light = sourceLight_ > 0.0 ? static_cast<double>(white) / sourceLight_ : 1.0;
        return {score.meanDb, score.flickerPercent, light};
    }

    const std::vector<TrialScore>& scores() const { return scores_; }

private:
    const std::vector<const std::vector<uint8_t>*>& pictures_;
    FidelityMeter meter_;
    double sourceLight_ = 0.0;
    std::vector<TrialScore> scores_;
};

// Every candidate's trial, scored in order. Where there are threads, a
// candidate is scored on a thread of its own while the next is encoded (the
// encoder's state is the process's, so encoding stays on this one): the
// same sums in the same order, so the same scores, in about three quarters
// of the time.
std::vector<TrialScore> trialScores(const std::vector<const std::vector<uint8_t>*>& pictures, const ToneTrial& trial,
                                    const std::vector<ToneChoice>& candidates, TrialDecisions& kept)
{
    TrialScorer scorer(pictures, trial.image);
#ifdef ZTM_NO_THREADS
    for (const ToneChoice& candidate : candidates) {
        scorer.score(trialShown(pictures, trial, candidate, kept));
    }
#else
    // Two candidates' pictures waiting at the most.
    FrameQueue<std::vector<uint8_t>> encoded(2);
    std::exception_ptr scoringFailed;
    std::thread scoring([&] {
        try {
            for (std::vector<uint8_t> shown; encoded.pop(shown);) {
                scorer.score(shown);
            }
        } catch (...) {
            scoringFailed = std::current_exception();
            encoded.close();
        }
    });
    try {
        for (const ToneChoice& candidate : candidates) {
            if (!encoded.push(trialShown(pictures, trial, candidate, kept))) {
                break;
            }
        }
        encoded.finish();
    } catch (...) {
        encoded.fail(std::current_exception());
        scoring.join();
        throw;
    }
    scoring.join();
    if (scoringFailed) {
        std::rethrow_exception(scoringFailed);
    }
#endif
    return scorer.scores();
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
        const double stretched = contrast == 1.0 ? v / 255.0 : contrast * (v / 255.0 - 0.5) + 0.5;
        curve[v] = roundedLevel(stretched > 0.0 ? std::pow(std::min(stretched, 1.0), power) : 0.0);
    }
    return curve;
}

ToneCurve adjustmentCurve(double brightness, double contrast, double gamma)
{
    if (brightness == 0.0 && contrast == 1.0 && gamma == 1.0) {
        return identityCurve();
    }
    // The filter itself on a ramp of every level: its table, exactly.
    const std::string what = "cannot set up the picture adjustments";
    FilterGraphPtr graph(avfilter_graph_alloc());
    if (!graph) {
        throw std::bad_alloc();
    }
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
    checkAv(av_frame_get_buffer(ramp.get(), 0), "eq", what);
    for (int v = 0; v < 256; v++) {
        ramp->data[0][v] = static_cast<uint8_t>(v);
    }
    checkAv(av_buffersrc_add_frame(source, ramp.get()), "eq", what);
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
        curve[v] = second[first[v]];
    }
    return curve;
}

void applyCurve(const ToneCurve& curve, const uint8_t* in, uint8_t* out, size_t pixels)
{
    for (size_t i = 0; i < pixels; i++) {
        out[i] = curve[in[i]];
    }
}

std::vector<const std::vector<uint8_t>*> trialPictures(const std::deque<std::vector<uint8_t>>& gathered)
{
    std::vector<const std::vector<uint8_t>*> lit;
    for (const std::vector<uint8_t>& picture : gathered) {
        if (!isBlackPicture(picture.data(), picture.size())) {
            lit.push_back(&picture);
        }
    }
    if (lit.size() <= toneTrialPictures) {
        return lit;
    }
    // In pairs, so that flicker is measured from one frame to the next.
    std::vector<const std::vector<uint8_t>*> spread;
    const size_t pairs = toneTrialPictures / 2;
    for (size_t i = 0; i < pairs; i++) {
        const size_t first = i * (lit.size() - 1) / pairs;
        spread.push_back(lit[first]);
        spread.push_back(lit[first + 1]);
    }
    return spread;
}

ditherMode_e triedDither(const ToneTrial& trial)
{
    return trial.ditherFixed ? trial.dither : bayer8;
}

bool decidedOn(const TrialDecisions& decisions, const std::vector<const std::vector<uint8_t>*>& pictures,
               const ToneTrial& trial)
{
    return decisions.image == trial.image && decisions.loops == trial.loops && samePictures(pictures, decisions.pictures);
}

std::vector<ToneChoice> toneCandidates(const ToneTrial& trial)
{
    // The recipe's grey first: it bounds the flicker, and is the choice when
    // nothing in linear light is as steady. Then every curve with bayer8,
    // unless the user chose the dither: searched jointly with its curves,
    // another dither came first on one clip of our 18, by 0.3 dB, and each
    // would double the trials' cost.
    const ditherMode_e dither = triedDither(trial);
    std::vector<ToneChoice> candidates{{1.0, 1.0, dither}};
    for (const double power : {2.2, 2.8, 3.4, 4.0}) {
        for (const double contrast : {1.0, 1.25, 1.5}) {
            candidates.push_back({power, contrast, dither});
        }
    }
    return candidates;
}

std::vector<TrialScore> toneTrialScores(const std::vector<const std::vector<uint8_t>*>& pictures,
                                        const ToneTrial& trial)
{
    TrialDecisions unkept;
    return trialScores(pictures, trial, toneCandidates(trial), unkept);
}

ToneChoice bestTone(const std::vector<ToneChoice>& candidates, const std::vector<TrialScore>& scores)
{
    const TrialScore& bound = scores.front();
    ToneChoice best = candidates.front();
    double bestDb = bound.db;
    // Ties keep the earlier candidate, so every platform settles on the
    // same one.
    for (size_t i = 1; i < candidates.size(); i++) {
        const TrialScore& score = scores[i];
        if (score.flicker <= bound.flicker + flickerSlack && score.light >= keptLight && score.db > bestDb) {
            bestDb = score.db;
            best = candidates[i];
        }
    }
    return best;
}

ToneChoice chooseTone(const std::vector<const std::vector<uint8_t>*>& pictures, const ToneTrial& trial,
                      TrialDecisions* kept)
{
    if (pictures.empty()) {
        return {2.2, 1.0, triedDither(trial)};
    }
    const std::vector<ToneChoice> candidates = toneCandidates(trial);
    TrialDecisions unkept;
    TrialDecisions& decisions = kept ? *kept : unkept;
    if (!decidedOn(decisions, pictures, trial)) {
        decisions.curves.clear();
        decisions.pictures.clear();
        for (size_t i = 0; kept && i < pictures.size(); i++) {
            decisions.pictures.push_back(*pictures[i]);
        }
        decisions.image = trial.image;
        decisions.loops = trial.loops;
    }
    return bestTone(candidates, trialScores(pictures, trial, candidates, decisions));
}

class SharedToneTrial::Scorer : public TrialScorer {
public:
    using TrialScorer::TrialScorer;
};

SharedToneTrial::SharedToneTrial(const std::vector<const std::vector<uint8_t>*>& pictures, const ToneTrial& trial,
                                 uint32_t lent)
    : pictures_(pictures),
      trial_(trial),
      candidates_(toneCandidates(trial)),
      lentFrom_(candidates_.size() - std::min<size_t>(lent, candidates_.size())),
      scorer_(std::make_unique<Scorer>(pictures_, trial.image)),
      scores_(candidates_.size()),
      scored_(candidates_.size(), false)
{
}

SharedToneTrial::~SharedToneTrial() = default;

const std::vector<uint8_t>& SharedToneTrial::lentPictures(uint32_t lent)
{
    const ToneChoice& candidate = candidates_.at(lentFrom_ + lent);
    const ToneCurve curve = powerCurve(candidate.power, candidate.contrast);
    const size_t pixels = pictures_.empty() ? 0 : pictures_.front()->size();
    toned_.resize(pixels * pictures_.size());
    for (size_t i = 0; i < pictures_.size(); i++) {
        applyCurve(curve, pictures_[i]->data(), toned_.data() + i * pixels, pixels);
    }
    return toned_;
}

bool SharedToneTrial::tryOwnNext()
{
    if (ownNext_ == lentFrom_) {
        return false;
    }
    TrialDecisions unkept;
    scores_[ownNext_] = scorer_->scoreOf(trialShown(pictures_, trial_, candidates_[ownNext_], unkept).data());
    scored_[ownNext_++] = true;
    return true;
}

void SharedToneTrial::takeShown(uint32_t lent, const uint8_t* shown)
{
    const size_t i = lentFrom_ + lent;
    scores_.at(i) = scorer_->scoreOf(shown);
    scored_[i] = true;
}

bool SharedToneTrial::complete() const
{
    return std::all_of(scored_.begin(), scored_.end(), [](bool scored) { return scored; });
}

ToneChoice SharedToneTrial::choice() const
{
    return bestTone(candidates_, scores_);
}

bool sameTrial(const ToneTrial& a, const ToneTrial& b)
{
    return a.image == b.image && a.loops == b.loops && triedDither(a) == triedDither(b);
}

std::optional<ToneChoice> KeptToneChoice::knownChoice(const std::vector<const std::vector<uint8_t>*>& pictures,
                                                      const ToneTrial& trial)
{
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
        if (samePictures(pictures, kept->pictures) && sameTrial(trial, kept->trial)) {
            kept_.splice(kept_.begin(), kept_, kept);
            return kept_.front().choice;
        }
    }
    return std::nullopt;
}

ToneChoice KeptToneChoice::choiceFor(const std::vector<const std::vector<uint8_t>*>& pictures, const ToneTrial& trial)
{
    if (const std::optional<ToneChoice> known = knownChoice(pictures, trial)) {
        return *known;
    }
    // Enough for the pictures of a few fits and image modes.
    constexpr size_t mostDecisions = 4;
    auto decided = std::find_if(decisions_.begin(), decisions_.end(),
                                [&](const TrialDecisions& kept) { return decidedOn(kept, pictures, trial); });
    if (decided != decisions_.end()) {
        decisions_.splice(decisions_.begin(), decisions_, decided);
    } else {
        decisions_.emplace_front();
        if (decisions_.size() > mostDecisions) {
            decisions_.pop_back();
        }
    }
    TrialDecisions& decisions = decisions_.front();
    const uint32_t decidedBefore = decisions.framesDecided;
    Kept made{{}, trial, chooseTone(pictures, trial, &decisions)};
    framesDecided_ += decisions.framesDecided - decidedBefore;
    for (const std::vector<uint8_t>* picture : pictures) {
        made.pictures.push_back(*picture);
    }
    remember(std::move(made));
    return kept_.front().choice;
}

void KeptToneChoice::remember(Kept made)
{
    // Enough for a user who goes back and forth between a few settings.
    constexpr size_t most = 4;
    kept_.push_front(std::move(made));
    if (kept_.size() > most) {
        kept_.pop_back();
    }
}
