// How close what a ZX81 shows is to the video, as a viewer sees it: the
// weighted signal-to-noise ratio of halftoning (the error between the frame
// in linear light and the player's black and white pixels, weighted by the
// eye's contrast sensitivity), and how much of a still picture flickers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct FidelityScore {
    // Frames in the mean and the 10th percentile: all but the black ones.
    uint32_t framesCounted = 0;
    double meanDb = 0.0;
    double p10Db = 0.0;
    // Player pixels that changed where the source stood still, in %.
    double flickerPercent = 0.0;
};

// Pixels per degree of the viewer's sight: a PAL TV seen from about six
// picture heights.
constexpr double defaultPixelsPerDegree = 30.0;

// Scores frames in order.
class FidelityMeter {
public:
    FidelityMeter(uint32_t width, uint32_t height, double pixelsPerDegree = defaultPixelsPerDegree);
    ~FidelityMeter();
    FidelityMeter(const FidelityMeter&) = delete;
    FidelityMeter& operator=(const FidelityMeter&) = delete;

    // `source`: the frame as scaled, before any tone or adjustment; `shown`:
    // what the player shows, 0 black and anything else white.
    void addFrame(const uint8_t* source, const uint8_t* shown);

    // The weighted signal-to-noise ratio of one frame in dB (at most
    // 100), without adding it; false for a black frame, which has none.
    bool frameDb(const uint8_t* source, const uint8_t* shown, double& db);

    FidelityScore score() const;

    // Forgets the frames added, to score another run of the same size.
    void reset();

private:
    struct Transform;
    uint32_t width_;
    uint32_t height_;
    std::unique_ptr<Transform> transform_;
    std::vector<double> frameDbs_;
    std::vector<uint8_t> lastSource_;
    std::vector<uint8_t> lastShown_;
    uint64_t stillPixels_ = 0;
    uint64_t flickered_ = 0;
};

// The picture's light: the sum of its pixels in linear light, 0 to 1 each.
double lightOf(const uint8_t* source, size_t pixels);

// Too dark to measure: a frame the scores leave out.
bool isBlackPicture(const uint8_t* source, size_t pixels);

// ", fidelity M dB (P10 Q dB), flicker F %", as the summary lines end.
std::string fidelityText(const FidelityScore& score);
