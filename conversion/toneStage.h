// The tone stage: how the scaled grey picture becomes the grey the encoder
// dithers. A ZX81's black and white pixels are averaged by the eye as light,
// not as the video's gamma-encoded grey, so the picture is turned into
// linear light first; the automatic tone also measures a few curves and
// dithers on the run's first pictures and keeps the one that looks closest.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "run/encoderRun.h"
#include "state/state.h"

enum class Tone { recipe, linear, automatic };

// A grey level to grey level table.
using ToneCurve = std::array<uint8_t, 256>;

ToneCurve identityCurve();

// round(255 * (v / 255)^2.2): the grey in linear light, as the ffmpeg tool's
// lut=c0='round(255*pow(val/255\,2.2))' gives it.
ToneCurve linearLightCurve();

// Contrast around the middle grey, then a power:
// round(255 * clip(contrast * (v / 255 - 0.5) + 0.5)^power).
ToneCurve powerCurve(double power, double contrast);

// libavfilter's eq filter with these settings, which on a grey picture maps
// every pixel by its level alone; the identity for 0, 1, 1. Throws
// ConvertError when the filter cannot be set up.
ToneCurve adjustmentCurve(double brightness, double contrast, double gamma);

// `second` after `first`.
ToneCurve composed(const ToneCurve& first, const ToneCurve& second);

void applyCurve(const ToneCurve& curve, const uint8_t* in, uint8_t* out, size_t pixels);

// What the automatic tone settled on. Power 1 and contrast 1 is the
// recipe's grey.
struct ToneChoice {
    double power = 2.2;
    double contrast = 1.0;
    ditherMode_e dither = bayer8;
};

// The automatic tone gathers this many pictures (or the whole part, when
// shorter) before it settles ...
constexpr uint32_t toneTrialWindow = 72;
// ... and measures its candidates on this many of them that are not black,
// spread evenly over the window.
constexpr uint32_t toneTrialPictures = 12;

// What the encoder needs to try a candidate. Brightness, contrast and gamma
// are not tried: they move the picture from the choice as they say, rather
// than being undone by a choice made to suit them.
struct ToneTrial {
    int32_t image = imageWs;
    uint32_t loops = 5;
    bool ditherFixed = false;  // the user chose the dither: only curves are tried
    ditherMode_e dither = bayer8;
};

// The dither the candidates are tried with: the user's, or bayer8.
ditherMode_e triedDither(const ToneTrial& trial);

// Whether two trials try the same candidates.
bool sameTrial(const ToneTrial& a, const ToneTrial& b);

// The pictures the candidates are measured on, from those gathered (as
// scaled, width x height of the image mode).
std::vector<const std::vector<uint8_t>*> trialPictures(const std::deque<std::vector<uint8_t>>& gathered);

// The encoder's decisions on a trial's pictures for each curve tried, kept
// for the next trial on the same pictures with another dither, which acts
// only after them: that trial then only dithers, plays and scores.
struct TrialDecisions {
    struct Curve {
        double power = 1.0;
        double contrast = 1.0;
        uint32_t fixedBlocks = 0;  // the run's nrOfFixedBlocks, which the dither sets in fs
        std::vector<FrameDecisions> frames;
    };
    // What they were made on.
    std::vector<std::vector<uint8_t>> pictures;
    int32_t image = imageWs;
    uint32_t loops = 0;
    std::vector<Curve> curves;
    // Pictures the encoder decided on for them, all told.
    uint32_t framesDecided = 0;
};

bool decidedOn(const TrialDecisions& decisions, const std::vector<const std::vector<uint8_t>*>& pictures,
               const ToneTrial& trial);

// A candidate's measure on the trial pictures.
struct TrialScore {
    double db = 0.0;
    double flicker = 0.0;
    double light = 0.0;  // the player's light over the video's
};

// The candidates the automatic tone tries, in the order it tries them.
std::vector<ToneChoice> toneCandidates(const ToneTrial& trial);

// Every candidate's score on the trial pictures, as chooseTone measures them.
std::vector<TrialScore> toneTrialScores(const std::vector<const std::vector<uint8_t>*>& pictures,
                                        const ToneTrial& trial);

// The candidate the automatic tone keeps, by the scores of all of them.
ToneChoice bestTone(const std::vector<ToneChoice>& candidates, const std::vector<TrialScore>& scores);

// The automatic tone's trial with some of its candidates encoded by another
// encoder (the page's encoder on a thread of its own, whose state is its
// own), so that the two encode at once: each lent candidate's pictures,
// toned, are encoded there from a fresh run, one after another, and what a
// player shows of them comes back. The same scores, so the same choice as
// chooseTone's. `pictures` must outlive it.
class SharedToneTrial {
public:
    SharedToneTrial(const std::vector<const std::vector<uint8_t>*>& pictures, const ToneTrial& trial, uint32_t lent);
    ~SharedToneTrial();
    SharedToneTrial(const SharedToneTrial&) = delete;
    SharedToneTrial& operator=(const SharedToneTrial&) = delete;

    // The candidates lent out.
    uint32_t nrOfLent() const { return static_cast<uint32_t>(candidates_.size() - lentFrom_); }
    // The dither they are tried with.
    ditherMode_e lentDither() const { return triedDither(trial_); }
    // Lent candidate `lent`'s pictures toned, one after another.
    const std::vector<uint8_t>& lentPictures(uint32_t lent);
    // Encodes and scores the next candidate not lent, here: false when
    // none is left. Uses the process-wide encoder: no run may be going on.
    bool tryOwnNext();
    void tryOwn() { while (tryOwnNext()) {} }
    bool ownTried() const { return ownNext_ == lentFrom_; }
    // What a player showed of lent candidate `lent`'s pictures, one after another.
    void takeShown(uint32_t lent, const uint8_t* shown);
    // Every candidate scored.
    bool complete() const;
    const std::vector<TrialScore>& scores() const { return scores_; }
    ToneChoice choice() const;

private:
    class Scorer;
    const std::vector<const std::vector<uint8_t>*>& pictures_;
    ToneTrial trial_;
    std::vector<ToneChoice> candidates_;
    size_t lentFrom_;
    size_t ownNext_ = 0;
    std::unique_ptr<Scorer> scorer_;
    std::vector<TrialScore> scores_;
    std::vector<bool> scored_;
    std::vector<uint8_t> toned_;
};

// Encodes the trial pictures with each candidate from a fresh encoder,
// scores what a player shows and keeps the closest whose flicker is no
// higher than the recipe's grey gives; that one too is a candidate. Uses
// the process-wide encoder: no run may be going on. With `kept`, takes the
// decisions kept there where they fit and keeps those it makes.
ToneChoice chooseTone(const std::vector<const std::vector<uint8_t>*>& pictures, const ToneTrial& trial,
                      TrialDecisions* kept = nullptr);

// The last few choices made, kept by a front end that converts the same
// part again and again with other settings: the same trial on the same
// pictures gives its choice without trying the candidates again.
class KeptToneChoice {
public:
    struct Kept {
        std::vector<std::vector<uint8_t>> pictures;
        ToneTrial trial;
        ToneChoice choice;
    };

    ToneChoice choiceFor(const std::vector<const std::vector<uint8_t>*>& pictures, const ToneTrial& trial);
    // The choice kept for this trial on these pictures, if any.
    std::optional<ToneChoice> knownChoice(const std::vector<const std::vector<uint8_t>*>& pictures,
                                          const ToneTrial& trial);
    // A choice that chooseTone made elsewhere on these pictures (another
    // instance of the library, on the same video), taken as if made here.
    void remember(Kept made);
    // The latest choice made or taken; null when there is none.
    const Kept* latest() const { return kept_.empty() ? nullptr : &kept_.front(); }
    // Pictures the encoder decided on in the trials, all told.
    uint32_t framesDecided() const { return framesDecided_; }

private:
    std::list<Kept> kept_;  // the latest first
    // The decisions of the last few trials' pictures, the latest first.
    std::list<TrialDecisions> decisions_;
    uint32_t framesDecided_ = 0;
};
