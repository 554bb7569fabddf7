// The progress line on a terminal and the closing summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

class Progress {
public:
    // `show`: redraw a line on `out` (a terminal); `expected`: frames the run
    // should make, 0 when unknown.
    Progress(std::ostream& out, bool show, uint64_t expected);

    // Called after every frame; redraws at most ten times a second.
    void update(uint64_t framesDone);
    // Clears the line, so that messages start on a line of their own.
    void eraseLine();

    double secondsSpent() const;

    // "[#####.....]  42/100 frames  120.3 fps  0:01 spent  0:02 left"
    static std::string line(uint64_t done, uint64_t expected, double seconds);

private:
    std::ostream& out_;
    bool show_;
    uint64_t expected_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDrawn_;
    bool drawn_ = false;
    size_t drawnLength_ = 0;  // for a console that cannot erase a line
};

// Whether a progress line is on the screen, so that a message starts on a
// line of its own; safe in a signal handler.
bool progressLineShown();

// m:ss, or h:mm:ss from an hour on.
std::string clockTime(double seconds);
