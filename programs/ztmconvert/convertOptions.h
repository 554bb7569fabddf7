// ztmconvert's command line: the option table and the checks of its values
// (times, rates, mode words, ranges).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "conversionSettings.h"
#include "previewWriter.h"
#include "settingText.h"

struct ConvertOptions {
    std::string input;
    std::string output;
    ConversionSettings conversion;
    bool quiet = false;
    std::string preview;  // "": none
    const PreviewFormat* previewFormat = nullptr;  // the preview's, by its extension
    uint32_t previewScale = 2;
    bool sideBySide = false;
    // --at: only the picture shown at this time, as a .png preview.
    int64_t atUs = -1;
};

// parseConvertOptions's result when the run goes on.
constexpr int convertAccepted = -1;

// Fills `options` from the command line. Returns convertAccepted, or the exit
// status after the usage screen or version on `out`, or an error on `err`.
int parseConvertOptions(int argc, char** argv, ConvertOptions& options, std::ostream& out, std::ostream& err);

extern const std::string convertUsage;
