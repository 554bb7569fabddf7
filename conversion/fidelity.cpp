/*
 * Measures a frame in the frequency domain, and flicker in the pixels themselves. The constructor
 * prepares the transforms and a table of eye weights for one picture size. addFrame then takes
 * frames in display order: frameDb gives a dB value for those that aren't black, and 8x8 cells are
 * compared with the frame before to count flicker. score reduces what has gathered to a mean, a
 * 10th percentile and a percentage, and reset empties it for another run.
 */
#include "fidelity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <new>

extern "C" {
#include <libavutil/tx.h>
}

namespace {

// Also the value for a frame without error, whose ratio would be infinite.
constexpr double maxDb = 100.0;
// Below this mean light a frame is black: no signal to measure against.
constexpr double blackLight = 0.002;
// A cell whose source moved less than this (grey levels on average) stands
// still, so any change the player shows there is flicker.
constexpr uint32_t stillCellSum = 2 * 64;

// Grey level to linear light with a gamma of 2.2: 0 gives 0, 128 about 0.22, 255 gives 1.
const std::array<double, 256> linearLight = [] {
    std::array<double, 256> table{};
    for (size_t i = 0; i < table.size(); i++) {
        table[i] = std::pow(static_cast<double>(i) / 255.0, 2.2);
    }
    return table;
}();

// Mannos and Sakrison's contrast sensitivity, as Mitsa and Varkur modified
// it for halftones: flat below its peak, less sensitive on the diagonals.
double contrastSensitivity(double fx, double fy)
{
    const double f = std::sqrt(fx * fx + fy * fy);
    if (f < 7.89) {
        return 0.981;
    }
    const double theta = std::atan2(fy, fx);
    // On the axes cos(4 theta) is 1 and fs equals f; on the diagonals it is -1 and fs is f / 0.7,
    // so a diagonal pattern counts as a finer one.
    const double fs = f / (0.15 * std::cos(4.0 * theta) + 0.85);
    return 2.6 * (0.0192 + 0.114 * fs) * std::exp(-std::pow(0.114 * fs, 1.1));
}

// The signed frequency index of DFT bin k of n.
double signedIndex(uint32_t k, uint32_t n)
{
    // The upper half of the bins holds the negative frequencies: for n = 8, bins 0 to 3 stay and 4
    // to 7 become -4 to -1.
    return k < (n + 1) / 2 ? static_cast<double>(k) : static_cast<double>(k) - n;
}

}  // namespace

// Transforms and working buffers, kept between frames so that frameDb allocates nothing. Since
// calls share the buffers, one meter can't measure two frames at the same time.
struct FidelityMeter::Transform {
    struct TxDeleter {
        void operator()(AVTXContext* context) const { av_tx_uninit(&context); }
    };
    std::unique_ptr<AVTXContext, TxDeleter> rows;
    std::unique_ptr<AVTXContext, TxDeleter> columns;
    av_tx_fn rowFn = nullptr;
    av_tx_fn columnFn = nullptr;
    std::vector<double> weight;  // CSF squared, by column
    std::vector<AVComplexDouble> plane;  // by column
    std::vector<AVComplexDouble> line;
    std::vector<AVComplexDouble> lineOut;
    std::vector<AVComplexDouble> columnA;
    std::vector<AVComplexDouble> columnB;
};

FidelityMeter::FidelityMeter(uint32_t width, uint32_t height, double pixelsPerDegree)
    : width_(width), height_(height), transform_(std::make_unique<Transform>())
{
    Transform& t = *transform_;
    const double scale = 1.0;
    AVTXContext* context = nullptr;
    // AV_TX_UNALIGNED because the buffers are plain vectors, without the alignment the transform
    // could otherwise demand.
    if (av_tx_init(&context, &t.rowFn, AV_TX_DOUBLE_FFT, 0, static_cast<int>(width), &scale, AV_TX_UNALIGNED) < 0) {
        throw std::bad_alloc();
    }
    t.rows.reset(context);
    context = nullptr;
    if (av_tx_init(&context, &t.columnFn, AV_TX_DOUBLE_FFT, 0, static_cast<int>(height), &scale, AV_TX_UNALIGNED) < 0) {
        throw std::bad_alloc();
    }
    t.columns.reset(context);
    t.weight.resize(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; y++) {
        // From cycles per picture to cycles per degree: at 30 pixels per degree and a height of
        // 144, bin 1 is about 0.21.
        const double fy = signedIndex(y, height) * pixelsPerDegree / height;
        for (uint32_t x = 0; x < width; x++) {
            const double fx = signedIndex(x, width) * pixelsPerDegree / width;
            const double csf = contrastSensitivity(fx, fy);
            // Squared because it multiplies power, not amplitude.
            t.weight[static_cast<size_t>(x) * height + y] = csf * csf;
        }
    }
    t.plane.resize(static_cast<size_t>(width) * height);
    t.line.resize(width);
    t.lineOut.resize(width);
    t.columnA.resize(height);
    t.columnB.resize(height);
}

FidelityMeter::~FidelityMeter() = default;

double lightOf(const uint8_t* source, size_t pixels)
{
    double light = 0.0;
    for (size_t i = 0; i < pixels; i++) {
        light += linearLight[source[i]];
    }
    return light;
}

bool isBlackPicture(const uint8_t* source, size_t pixels)
{
    return lightOf(source, pixels) / static_cast<double>(pixels) < blackLight;
}

// Leaves db untouched when it returns false.
bool FidelityMeter::frameDb(const uint8_t* source, const uint8_t* shown, double& db)
{
    Transform& t = *transform_;
    const size_t pixels = static_cast<size_t>(width_) * height_;
    if (isBlackPicture(source, pixels)) {
        return false;
    }
    // Both real signals in one complex transform: the source in linear
    // light as the real part, the error as the imaginary part. The rows'
    // transforms are stored by column, so that each column is one run.
    const ptrdiff_t step = sizeof(AVComplexDouble);
    for (uint32_t y = 0; y < height_; y++) {
        const size_t row = static_cast<size_t>(y) * width_;
        for (uint32_t x = 0; x < width_; x++) {
            const double s = linearLight[source[row + x]];
            // The error keeps its sign: grey 128 shown white gives about 0.22 - 1 = -0.78.
            // Neighbouring errors of opposite sign then cancel at low frequencies, which is how a
            // halftone passes for grey.
            t.line[x] = {s, s - (shown[row + x] != 0 ? 1.0 : 0.0)};
        }
        t.rowFn(t.rows.get(), t.lineOut.data(), t.line.data(), step);
        for (uint32_t x = 0; x < width_; x++) {
            t.plane[static_cast<size_t>(x) * height_ + y] = t.lineOut[x];
        }
    }
    // Z = X + iY with X, Y the transforms of real signals:
    // X[k] = (Z[k] + conj(Z[-k])) / 2, Y[k] = (Z[k] - conj(Z[-k])) / 2i,
    // so each column is taken with its mirror.
    double signal = 0.0;
    double error = 0.0;
    const auto add = [&](const AVComplexDouble* column, const AVComplexDouble* mirror, uint32_t x) {
        const double* weights = &t.weight[static_cast<size_t>(x) * height_];
        for (uint32_t y = 0; y < height_; y++) {
            const AVComplexDouble z = column[y];
            // The bin at -y, modulo the height; bin 0 is its own mirror.
            const AVComplexDouble m = mirror[y == 0 ? 0 : height_ - y];
            const double xr = (z.re + m.re) / 2.0;
            const double xi = (z.im - m.im) / 2.0;
            const double yr = (z.im + m.im) / 2.0;
            const double yi = (m.re - z.re) / 2.0;
            const double w = weights[y];
            signal += w * (xr * xr + xi * xi);
            error += w * (yr * yr + yi * yi);
        }
    };
    // Half the columns are enough, as each brings its mirror along. Column 0, and width / 2 when
    // the width is even, mirror themselves and must be added once, not twice.
    for (uint32_t x = 0; x <= width_ / 2; x++) {
        const uint32_t mirrored = x == 0 ? 0 : width_ - x;
        t.columnFn(t.columns.get(), t.columnA.data(), &t.plane[static_cast<size_t>(x) * height_], step);
        if (mirrored == x) {
            add(t.columnA.data(), t.columnA.data(), x);
            continue;
        }
        t.columnFn(t.columns.get(), t.columnB.data(), &t.plane[static_cast<size_t>(mirrored) * height_], step);
        add(t.columnA.data(), t.columnB.data(), x);
        add(t.columnB.data(), t.columnA.data(), mirrored);
    }
    // The transforms are unscaled, but the factor is the same in both sums and cancels. A signal
    // 100 times the error gives 20 dB.
    db = error > 0.0 ? std::min(maxDb, 10.0 * std::log10(signal / error)) : maxDb;
    return true;
}

// Black frames get no dB value but still take part in the flicker count. The first frame after
// construction or reset has nothing to be compared with.
void FidelityMeter::addFrame(const uint8_t* source, const uint8_t* shown)
{
    double db = 0.0;
    if (frameDb(source, shown, db)) {
        frameDbs_.push_back(db);
    }
    const size_t pixels = static_cast<size_t>(width_) * height_;
    if (!lastSource_.empty()) {
        // Whole cells only: with a height of 150 the last 6 rows are left out.
        for (uint32_t cy = 0; cy + 8 <= height_; cy += 8) {
            for (uint32_t cx = 0; cx + 8 <= width_; cx += 8) {
                uint32_t moved = 0;
                uint32_t changed = 0;
                for (uint32_t y = cy; y < cy + 8; y++) {
                    for (uint32_t x = cx; x < cx + 8; x++) {
                        const size_t i = static_cast<size_t>(y) * width_ + x;
                        moved += static_cast<uint32_t>(std::abs(source[i] - lastSource_[i]));
                        changed += (shown[i] != 0) != (lastShown_[i] != 0) ? 1 : 0;
                    }
                }
                // A sum of 127 over the 64 pixels still counts as still, 128 as moved.
                if (moved < stillCellSum) {
                    stillPixels_ += 64;
                    flickered_ += changed;
                }
            }
        }
    }
    // Copied, so the caller may reuse its buffers for the next frame.
    lastSource_.assign(source, source + pixels);
    lastShown_.assign(shown, shown + pixels);
}

// The transforms and weights stay, as they depend on the size and viewing distance alone.
void FidelityMeter::reset()
{
    frameDbs_.clear();
    lastSource_.clear();
    lastShown_.clear();
    stillPixels_ = 0;
    flickered_ = 0;
}

// Without counted frames both dB values stay 0, and framesCounted tells that they mean nothing.
FidelityScore FidelityMeter::score() const
{
    FidelityScore score;
    score.framesCounted = static_cast<uint32_t>(frameDbs_.size());
    if (!frameDbs_.empty()) {
        double sum = 0.0;
        for (const double db : frameDbs_) {
            sum += db;
        }
        score.meanDb = sum / static_cast<double>(frameDbs_.size());
        // The 10th percentile, interpolated between ranks.
        std::vector<double> sorted = frameDbs_;
        std::sort(sorted.begin(), sorted.end());
        // With 6 frames the rank is 0.5, halfway between the two lowest values; with one frame it
        // is 0, and above is held at that same entry.
        const double rank = 0.1 * static_cast<double>(sorted.size() - 1);
        const size_t below = static_cast<size_t>(rank);
        const size_t above = std::min(below + 1, sorted.size() - 1);
        score.p10Db = sorted[below] + (sorted[above] - sorted[below]) * (rank - static_cast<double>(below));
    }
    // 0 when no cell stood still, which also avoids dividing by zero.
    score.flickerPercent = stillPixels_ > 0 ? 100.0 * static_cast<double>(flickered_) / stillPixels_ : 0.0;
    return score;
}

std::string fidelityText(const FidelityScore& score)
{
    char text[96];
    // Dashes stand for the missing dB values; flicker is printed either way, since black frames
    // count towards it.
    if (score.framesCounted == 0) {
        std::snprintf(text, sizeof(text), ", fidelity - dB (P10 - dB), flicker %.2f %%", score.flickerPercent);
    } else {
        std::snprintf(text, sizeof(text), ", fidelity %.2f dB (P10 %.2f dB), flicker %.2f %%", score.meanDb,
                      score.p10Db, score.flickerPercent);
    }
    return text;
}
