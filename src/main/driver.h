// The run: state sizing, input, frame range and the per-frame pipeline.
#pragma once

#include <cstdint>
#include <fstream>

// Encodes the frames chosen by the settings; returns the exit status.
int encodeVideo();

// Opens fileNameIn and counts its whole frames. Returns false when it is not
// a readable file of frames (missing, unreadable, a directory, not seekable).
bool openInput(std::ifstream& input, uint32_t& framesInFile);

// Runs the stages of one frame, from imageIn to its output. Returns false
// when the output could not be written.
bool encodeFrame(uint32_t frame);
