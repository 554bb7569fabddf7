// A small C interface to the encoder for hosts that hand over pictures one at
// a time and want each frame's ZTM record back in memory (the WebAssembly
// build for the web page). The encoder keeps its state process-wide, so one
// run at a time per process or module instance.
#pragma once

#include <cstdint>

extern "C" {

// Begins a run with ztmencode's settings: image 1 fs or 2 ws, dither 1 bayer8,
// 2 bayer4 or 3 simple, loops 1 to 30. Sizes the state as the first frame of
// a ztmencode run finds it. Returns 0, or 1 for a setting out of range.
int32_t beginRun(int32_t image, int32_t dither, uint32_t loops);

// The next run's settings as a user types them, read as every front end
// reads them: "image" (ws or fs), "dither", "loops" or "frames", ztmencode's
// settings, which runSettingNames() lists split by spaces. Returns 0 when
// taken, else 1, and settingProblem() says what is wrong.
// resetRunSettings() goes back to ws, bayer8, the default loops and every
// frame; beginSetRun() begins a run with them, as beginRun does.
const char* runSettingNames();
void resetRunSettings();
int32_t setRunSetting(const char* name, const char* text);
const char* settingProblem();
int32_t beginSetRun();
// The set frame count (0: every frame) and the image mode's word.
uint32_t runFrameLimit();
const char* runImageWord();

// The range of loops beginRun takes and ztmencode's default, for a host that
// asks for the setting.
uint32_t minLoops();
uint32_t maxLoops();
uint32_t defaultLoops();

// The picture size of the run: 256 x 144 (ws) or 256 x 192 (fs).
uint32_t pictureWidth();
uint32_t pictureHeight();

// Where the host puts the next picture: pictureWidth() x pictureHeight()
// grey bytes, top row first, as in a raw file for ztmencode.
uint8_t* pictureBuffer();

// Encodes the picture in pictureBuffer() as the next frame of the run and
// returns the size of its record (the bytes ztmencode appends for it).
uint32_t encodePicture();

// The record of the frame last encoded, frameRecordSize() bytes.
const uint8_t* frameRecord();
uint32_t frameRecordSize();

// What a ZX81 player shows for the frame last encoded, read back from its
// record as ztmdecode reads it: pictureWidth() x pictureHeight() bytes, 0x00
// black and 0xFF white, top row first.
const uint8_t* shownPicture();

uint32_t nrOfFramesEncoded();

// Playing a stream back, apart from any run: beginPlayback for the stream's
// image mode, then for each record in order from frame 0, the record put at
// recordBuffer(its size) and playRecord(frame), after which shownPicture()
// is what a player shows for it. Returns 0, or 1 for a wrong mode.
// imageModeNamed gives the mode of an image word ("ws", "fs"), 0 for none.
int32_t beginPlayback(int32_t image);
int32_t imageModeNamed(const char* word);
uint8_t* recordBuffer(uint32_t size);
void playRecord(uint32_t frame);

// The player's state between two records (its character table), in
// playerStateSize() bytes: saved after record k-1, then restored at any time
// of the same playback, record k and the ones after it play as they did, so
// a player can go back from checkpoints instead of from frame 0.
uint32_t playerStateSize();
void savePlayerState(uint8_t* state);
void restorePlayerState(const uint8_t* state);
}
