// The conversion library behind a small C interface, for the web page's
// WebAssembly build: the video is read through the host (a browser's File,
// a piece at a time) and decoded by FFmpeg's decoders or by the host's own
// (WebCodecs), with everything else, settings included, as ztmconvert does
// it. One video at a time per module instance. Functions that can fail
// return non-zero and leave the reason in errorMessage().
#pragma once

#include <cstdint>

extern "C" {

// The text of the last failure, in ztmconvert's words, and its kind, for
// a host that words it its own way: "noVideoStream", "noDecoder" or "".
const char* errorKind();
const char* errorMessage();

// The codes the functions below return, by name: "end=0 picture=1 ..." for
// convertNext's and pictureNext's, then decoderRequest's ("putOut", "drop").
const char* codeNames();

// Settings, each as the user typed it, named as ztmconvert's long options
// ("image", "fit", "rate", "from" ...). settingNames lists them, split by
// spaces, in the order ztmconvert checks them: given in that order, the
// first mistake told is ztmconvert's. resetSettings goes back to the
// defaults. setSetting returns 0, 1 for a value it does not take, 2 for an
// unknown name. measureFidelity(1) has the run measure how close the
// player's pictures are to the video (off after resetSettings).
const char* settingNames();
void resetSettings();
int32_t setSetting(const char* name, const char* text);
void measureFidelity(int32_t on);

// Opens a video of `size` bytes, read through the host's readSource(offset,
// buffer, count), which returns the bytes it put at `buffer` (0 at the end,
// negative for a failure). Returns 0 or 1.
int32_t openVideo(double size);
void closeVideo();

// The stream of the video opened last (this or openMomentVideo's): its
// size, and FFmpeg's name of its codec.
int32_t videoWidth();
int32_t videoHeight();
const char* codecName();

// For the host's decoder: the WebCodecs codec string of the stream when the
// browser's decoder can give FFmpeg's pictures for it (8-bit 4:2:0, every
// packet timed), else ""; the configuration's description (avcC, hvcC) or
// none.
const char* browserCodec();
const uint8_t* codecDescription();
uint32_t codecDescriptionSize();

// Starts the conversion with the settings: decoded by the host's decoder
// when `hostDecodes` is 1, else by FFmpeg's. Returns 0 or 1.
int32_t beginConversion(int32_t hostDecodes);

// The run's image mode (1 fs, 2 ws), dither (1 bayer8, 2 bayer4, 3 simple;
// with the automatic tone final only once the first picture is out),
// k-means loops, output rate (and as the summary line writes it, "29.97"),
// and the frames it expects (0 when unknown).
int32_t chosenImage();
const char* chosenImageWord();
int32_t chosenDither();
uint32_t chosenLoops();
int32_t outputRateNum();
int32_t outputRateDen();
const char* outputRateText();
double expectedFrameCount();

// Encodes the next frame: 1 done (its record at convertedRecord()), 0 after
// the last, 2 waiting for the host's decoder, -1 failed, -2 the host's
// decoder cannot go on with this video (convert it again with FFmpeg's).
// While the automatic tone gathers its pictures, each one gives 2 with
// gatheringYielded() 1: call again (the host may read ahead meanwhile).
int32_t convertNext();
int32_t gatheringYielded();
const uint8_t* convertedRecord();
uint32_t convertedRecordSize();
// As convertNext without encoding, for a host that encodes the pictures
// elsewhere in order (with the encoder binding, set to the run's image
// mode, dither and loops): 1 when sourcePicture() holds the next. When
// measuring, the host hands what the player shows for each picture, in
// order, to scoreShown.
int32_t pictureNext();
void scoreShown(const uint8_t* shown);
// With pictureNext and the automatic tone: lendToneTrial(n) before the first
// picture lends n of the trial's candidates to the host's encoder, which
// encodes them while this module encodes the others. When pictureNext
// waits, lentToneTrial() is the number of candidates to take: each one's
// pictures, toned, at lentTrialPictures(k) (lentTrialPicturesSize() bytes,
// good until the next call), to be encoded one after another from a fresh
// run of the encoder binding (the run's image mode and loops, dither
// lentTrialDither()); lentTrialTaken() once taken. Then the host hands back
// what the player shows of each candidate's pictures, one after another,
// as they come (trialShown(k, shown)), and calls pictureNext again, which
// tries one of this module's candidates a call: sharedTrialWaiting() is 2
// while it has some left (hand back those that came, then call again), 1
// when only lent ones are missing (wait for one), 0 when no trial is
// shared.
void lendToneTrial(uint32_t candidates);
uint32_t lentToneTrial();
const uint8_t* lentTrialPictures(uint32_t candidate);
uint32_t lentTrialPicturesSize();
int32_t lentTrialDither();
void lentTrialTaken();
int32_t sharedTrialWaiting();
void trialShown(uint32_t candidate, const uint8_t* shown);
// The frame last given as the encoder gets it, as scaled (before the tone:
// what the fidelity is measured against) and as a player shows it (after
// convertNext), convertedWidth() x convertedHeight() bytes each. Named
// apart from the encoder binding's pictures, so that both can be linked
// into one module.
uint32_t convertedWidth();
uint32_t convertedHeight();
const uint8_t* sourcePicture();
const uint8_t* scaledPicture();
const uint8_t* convertedShownPicture();
// Once the last frame is out: ztmconvert's summary line after "IN -> OUT: "
// ("ws (auto), 100 frames at 25 fps, 77824 bytes in 0.52 s, tone auto (…)",
// the video stream taken, the damaged packets and the fidelity as it says
// them) for `frames` frames of `bytes` bytes in `seconds`.
const char* summaryText(uint32_t frames, double bytes, double seconds);

// One moment as the ZX81 will show it, before converting: the short run of
// ztmconvert --at ending on the frame on screen `seconds` into the video of
// openMomentVideo, with the settings, decoded by the host where
// `hostDecodes` (served as for convertNext, below), else by FFmpeg's
// decoders. beginPictureAt returns 0, or 1 failed; then momentNext, the
// codes of convertNext, until it gives end (the picture is made) or fails
// (also where the video ends before that moment). The frames decoded are
// kept, so that the same moment with other settings is quick. Not during a
// conversion in the same module (the encoder's state is process-wide). Then
// the picture as scaled and as a player shows it, momentWidth() x
// momentHeight() bytes each. The host's decoder works for the video opened
// last, this or openVideo's.
int32_t openMomentVideo(double size);
int32_t beginPictureAt(double seconds, int32_t hostDecodes);
int32_t momentNext();
uint32_t momentWidth();
uint32_t momentHeight();
const uint8_t* momentScaled();
const uint8_t* momentShown();
// 1 when the fit crop and the fit stretch give this picture alike (a crop
// that cut nothing away), else 0.
int32_t momentFitsAlike();
// The automatic tone's latest choice at the moments, with the pictures it
// was made on, momentToneChoiceSize() bytes (none: null and 0); handed to
// takeToneChoice of another instance of this module, a conversion of the
// same video takes it where its trial and pictures are the same, rather
// than trying the candidates again. takeToneChoice: 0, or 1 for bytes that
// are not such a choice.
const uint8_t* momentToneChoice();
uint32_t momentToneChoiceSize();
int32_t takeToneChoice(const uint8_t* bytes, uint32_t size);
// The open video's (else the moment video's) length in seconds, -1 when
// unknown.
double videoDuration();

// The host's decoder. After each convertNext: while packetWaiting(), hand
// the packet (packetData(), packetSize() bytes, at packetTime(), a key frame
// when packetKey()) to the decoder and call packetTaken(). decoderRequest()
// is 1 when the decoder should put out everything it holds (then
// decoderFlushed() when it has), 2 when it should drop everything (after a
// seek). Each picture it puts out, in the format decodedPictureFormat()
// names as WebCodecs does ("I420", "I422", "I444"), goes to the planes of
// decodedPicture(width, height) (plane i at decodedPlaneOffset(i) from it,
// decodedPlaneStride(i) bytes a row, decodedPictureSize() bytes in all),
// then pictureDecoded(its time).
int32_t packetWaiting();
const uint8_t* packetData();
uint32_t packetSize();
double packetTime();
int32_t packetKey();
void packetTaken();
int32_t decoderRequest();
void decoderFlushed();
const char* decodedPictureFormat();
uint8_t* decodedPicture(int32_t width, int32_t height);
uint32_t decodedPlaneOffset(int32_t plane);
uint32_t decodedPlaneStride(int32_t plane);
uint32_t decodedPictureSize();
void pictureDecoded(double time);
}
