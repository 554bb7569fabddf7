// Block distances and the three builders of blockDistance, each fanned out
// over nrOfThreads worker threads on contiguous row ranges (in a build
// without threads, the same ranges in turn on the calling thread).
#pragma once

#include <cstdint>

#include "state/state.h"

// Mean absolute difference of the 64 pixels: an exact multiple of 1/64.
// The reference definition; the builders use the kernels of sad.h, which
// give the same values.
double distanceCalc(const Block& a, const Block& b);

// Cell to cell, both halves of the symmetric matrix.
void createDistanceMatrixImage();
// Cell to the old characters, columns N + B .. N + T - 1.
void createDistanceMatrixOld();
// Cell to the new characters, columns N .. N + B - 1.
void createDistanceMatrixNew();

// Byte sums of blockData[first .. last) into blockSums, which the kernels
// take beside the blocks.
void sumBlocks(uint32_t first, uint32_t last);

// Workers: rows first .. last - 1. They read blockSums as it stands; the
// builders above bring it up to date before they start them.
void createDistanceMatrixImageThread(uint32_t first, uint32_t last);
void createDistanceMatrixOldThread(uint32_t first, uint32_t last);
void createDistanceMatrixNewThread(uint32_t first, uint32_t last);

// First row of worker t out of nrOfThreads; worker t owns rows
// workerFirstRow(t) .. workerFirstRow(t + 1) - 1.
uint32_t workerFirstRow(uint32_t t);
