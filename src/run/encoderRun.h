// A run of the encoder, frame by frame, over the process-wide state: every
// front end (ztmencode's driver, ztmconvert's feed, the C interface) sets the
// settings and then calls these in this order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/settingWords.h"
#include "state/state.h"

// A run's settings, for a front end that hands over its pictures one at a
// time (ztmencode's command line sets the state itself, as it reads it).
struct EncoderSettings {
    int32_t output = outputZtm;
    int32_t image = imageWs;
    ditherMode_e dither = bayer8;
    uint32_t threads = minThreads;
    uint32_t loops = defaultKMeanLoops;
    // The beginning of the picture names; unused for a ZTM stream, whose
    // records the caller writes.
    std::string target;
    // The distance builders' work on the calling thread rather than on a
    // worker each, for a caller that has threads of its own.
    bool workersOnCallingThread = false;
};

// Whether every setting is one the encoder takes.
bool settingsInRange(const EncoderSettings& settings);

// Sizes the state for the settings and, in ws, lays in the fixed grey
// characters: the state the first frame of a run starts from.
void startEncoderRun();
// The same after setting the state from `settings` (in range), for pictures
// handed over from the first.
void startEncoderRun(const EncoderSettings& settings);

// The encoder's decisions for the frame in imageIn: its cells, the aged
// character set, the new characters and the cell map imageBlocksBest.
void decideFrame(uint32_t frame);

// Encodes the frame in imageIn and returns its ZTM record.
std::vector<uint8_t> encodeFrameRecord(uint32_t frame);

// What decideFrame left that a frame's ZTM record is made of: the cell map
// and the grey characters the record sends (the new ones; in ws frame 0
// the whole set). No step of decideFrame reads the dither, though in fs the
// run's dither sets how many fixed greys it has (nrOfFixedBlocks): the same
// decisions give the record for every dither of a run with as many.
struct FrameDecisions {
    uint32_t frame = 0;
    std::vector<uint32_t> cellMap;
    std::vector<Block> characters;  // set positions 0 on
};

FrameDecisions frameDecisions(uint32_t frame);

// The record encodeFrameRecord gave for `decisions` in a run of the same
// image mode, dithered with `dither`. It writes the decisions back into the
// state: the run that made them cannot go on after it.
std::vector<uint8_t> recordOf(const FrameDecisions& decisions, ditherMode_e dither);

// Encodes the frame in imageIn to its output: the record appended to
// fileNameOut, or the frame's TGA picture. Returns false when the output
// could not be written.
bool encodeFrame(uint32_t frame);
