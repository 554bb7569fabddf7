// A run of the encoder, frame by frame, over the process-wide state: every
// front end (ztmencode's driver, ztmconvert's feed, the C interface) sets the
// settings and then calls these in this order.
#pragma once

#include <cstdint>
#include <vector>

// Sizes the state for the settings and, in ws, lays in the fixed grey
// characters: the state the first frame of a run starts from.
void startEncoderRun();

// The encoder's decisions for the frame in imageIn: its cells, the aged
// character set, the new characters and the cell map imageBlocksBest.
void decideFrame(uint32_t frame);

// Encodes the frame in imageIn and returns its ZTM record.
std::vector<uint8_t> encodeFrameRecord(uint32_t frame);

// Encodes the frame in imageIn to its output: the record appended to
// fileNameOut, or the frame's TGA picture. Returns false when the output
// could not be written.
bool encodeFrame(uint32_t frame);
