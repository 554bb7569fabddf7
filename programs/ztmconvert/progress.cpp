/*
 * Draws a single self-overwriting progress line and formats the times in it. An update that is due
 * builds the text with line, starts it with a carriage return and covers what is left of the
 * previous text. The flag lineShown is shared by the whole process and follows the drawing, so
 * that a signal handler can ask whether the cursor stands on an open line.
 */
#include "progress.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "platformConsole.h"

namespace {

// The terminal's state rather than one Progress's: the signal handler reads it.
std::atomic<bool> lineShown{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

}  // namespace

bool progressLineShown()
{
    return lineShown.load();
}

Progress::Progress(std::ostream& out, bool show, uint64_t expected)
    : out_(out), show_(show), expected_(expected), start_(std::chrono::steady_clock::now())
{
}

double Progress::secondsSpent() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::update(uint64_t framesDone)
{
    if (!show_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The first update, and the first after eraseLine, draws at once because drawn_ is false.
    if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(100)) {
        return;
    }
    lastDrawn_ = now;
    drawn_ = true;
    lineShown = true;
    const std::string text = line(framesDone, expected_, secondsSpent());
    const std::string erase = eraseToEndOfLine();
    // Without an erase sequence, spaces cover the old text: 60 characters drawn before and 55 now
    // give 5 spaces. The min keeps the unsigned subtraction from wrapping when the new text is
    // longer.
    out_ << "\r" << text << (erase.empty() ? std::string(drawnLength_ - std::min(drawnLength_, text.size()), ' ') : erase)
         << std::flush;
    drawnLength_ = std::max(drawnLength_, text.size());
}

void Progress::eraseLine()
{
    if (drawn_) {
        const std::string erase = eraseToEndOfLine();
        out_ << "\r" << (erase.empty() ? std::string(drawnLength_, ' ') + "\r" : erase) << std::flush;
        drawnLength_ = 0;
        drawn_ = false;
        lineShown = false;
    }
}

std::string clockTime(double seconds)
{
    // Rounding comes before the split into fields, so 59.6 seconds becomes 60 and reads 1:00, not
    // 0:60.
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof(text), "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

std::string Progress::line(uint64_t done, uint64_t expected, double seconds)
{
    const double rate = seconds > 0 ? done / seconds : 0.0;
    char fps[32];
    std::snprintf(fps, sizeof(fps), "%.1f fps", rate);
    std::string text;
    if (expected > 0) {
        // The estimate can be short of the real length; the bar stays full.
        const uint64_t shown = std::min(done, expected);
        constexpr uint64_t width = 30;
        // Integer division rounds down: 42 of 100 frames gives 42 * 30 / 100 = 12 marks and 18
        // dots. Since shown is at most expected, the dots cannot go below zero.
        const uint64_t filled = shown * width / expected;
        text = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
        text += std::to_string(done) + "/" + std::to_string(expected) + " frames  " + fps + "  " +
                clockTime(seconds) + " spent";
        if (rate > 0 && done < expected) {
            text += "  " + clockTime((expected - done) / rate) + " left";
        }
    } else {
        text = std::to_string(done) + " frames  " + fps + "  " + clockTime(seconds) + " spent";
    }
    return text;
}
