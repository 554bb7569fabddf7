#include "filterChain.h"

#include <vector>

namespace {

std::string size(const PictureSettings& s)
{
    return std::to_string(s.width) + ":" + std::to_string(s.height);
}

}  // namespace

std::string filterChain(const PictureSettings& s)
{
    std::vector<std::string> filters;
    if (s.trimStart >= 0 || s.trimDuration >= 0) {
        std::string trim = "trim=";
        if (s.trimStart >= 0) {
            trim += "start=" + std::to_string(s.trimStart) + "us";
        }
        if (s.trimDuration >= 0) {
            trim += std::string(s.trimStart >= 0 ? ":" : "") + "duration=" + std::to_string(s.trimDuration) + "us";
        }
        filters.push_back(trim);
    }
    // The same turns a player makes from the rotation in the metadata.
    switch (s.rotation) {
    case 90:
        filters.emplace_back("transpose=clock");
        break;
    case 180:
        filters.emplace_back("hflip");
        filters.emplace_back("vflip");
        break;
    case 270:
        filters.emplace_back("transpose=cclock");
        break;
    default:
        break;
    }
    // Non-square pixels: widen to the displayed proportions first, so the fit
    // below works on what a player shows.
    if (!s.squarePixels) {
        filters.emplace_back("scale=trunc(iw*sar/2)*2:ih");
        filters.emplace_back("setsar=1");
    }
    switch (s.fit) {
    case Fit::crop:
        filters.push_back("scale=" + size(s) + ":force_original_aspect_ratio=increase");
        filters.push_back("crop=" + size(s));
        filters.emplace_back("format=gray");
        break;
    case Fit::pad:
        // Padded in video levels, so the bars come out as black as the
        // picture's blacks: pad on grey pictures would fill with 16.
        filters.push_back("scale=" + size(s) + ":force_original_aspect_ratio=decrease");
        filters.emplace_back("format=yuv420p");
        filters.push_back("pad=" + size(s) + ":(ow-iw)/2:(oh-ih)/2:color=black");
        filters.emplace_back("format=gray");
        break;
    case Fit::stretch:
        filters.push_back("scale=" + size(s));
        filters.emplace_back("format=gray");
        break;
    }
    std::string chain;
    for (const std::string& filter : filters) {
        chain += (chain.empty() ? "" : ",") + filter;
    }
    return chain;
}
