// The run: state sizing, input, frame range and the per-frame pipeline.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// Encodes the frames chosen by the settings; returns the exit status.
int encodeVideo();

// Opens fileNameIn and counts its whole frames. Returns false when it is not
// a readable file of frames (missing, unreadable, a directory, not seekable).
bool openInput(std::ifstream& input, uint32_t& framesInFile);

// Everything before the first frame, on sized state: opens the input, refuses
// an output that is the input file, settles the frame range, empties the
// ZTM stream and seeks to the start frame.
// Prints the reason and returns false when the run cannot go on.
bool prepareRun(std::ifstream& input);

// Reads the next whole frame into imageIn; false on a short read.
bool readFrame(std::ifstream& input);

// The frame loop with its progress lines; returns the exit status.
int encodeFrames(std::ifstream& input);

// A one-line failure message on std::cout, on a line of its own even when a
// progress line is open.
void reportFailure(const std::string& message);
