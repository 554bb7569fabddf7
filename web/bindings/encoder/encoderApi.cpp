/*
 * Runs the encoder one picture at a time on process-wide state and keeps the latest record in
 * memory. Beginning a run checks the settings, resets the encoder and makes a fresh player; each
 * encoded picture then fills the record, which is played at once so the host can read back what it
 * shows. Playback uses the same record and player without the encoder, so starting it replaces the
 * run's player, and a host should not mix the two. Typed settings are collected separately and
 * take effect only when a run is begun with them.
 */
#include "encoder/encoderApi.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reader/recordPlayer.h"
#include "reader/streamReader.h"
#include "run/encoderRun.h"
#include "state/settingReading.h"
#include "state/settingWords.h"
#include "state/state.h"
#include "writers/ztmWriter.h"

namespace {

uint32_t nrOfFramesDone = 0;
std::vector<uint8_t> record;
std::optional<RecordPlayer> player;

// The settings of the next run, as set by setRunSetting.
struct RunSettings {
    int32_t image = imageWs;
    int32_t dither = bayer8;
    uint32_t loops = defaultKMeanLoops;
    uint32_t frames = 0;
};
RunSettings runSettings;
std::string problem;

// What setRunSetting takes, each read by the rule every front end uses.
const std::pair<const char*, std::string (*)(const std::string&)> runSettingReaders[] = {
    {"image", [](const std::string& text) { return imageFromText(text, runSettings.image); }},
    {"dither", [](const std::string& text) { return ditherFromText(text, runSettings.dither); }},
    {"loops", [](const std::string& text) { return loopsFromText(text, runSettings.loops); }},
    {"frames", [](const std::string& text) { return framesFromText(text, runSettings.frames); }},
};

}  // namespace

int32_t beginRun(int32_t image, int32_t dither, uint32_t loops)
{
    EncoderSettings settings;
    settings.image = image;
    settings.dither = static_cast<ditherMode_e>(dither);
    settings.loops = loops;
    // Checked before any state changes, so a refused setting leaves the previous run, its record
    // and its player as they were.
    if (!settingsInRange(settings)) {
        return 1;
    }
    startEncoderRun(settings);
    nrOfFramesDone = 0;
    record.clear();
    player.emplace(image);
    return 0;
}

void resetRunSettings()
{
    runSettings = RunSettings{};
}

const char* runSettingNames()
{
    // Built once on the first call, giving "image dither loops frames"; being static, the returned
    // pointer stays valid.
    static const std::string names = [] {
        std::string text;
        for (const auto& [name, read] : runSettingReaders) {
            text += (text.empty() ? "" : " ") + std::string(name);
        }
        return text;
    }();
    return names.c_str();
}

int32_t setRunSetting(const char* name, const char* text)
{
    const std::string setting = name;
    // Assume the name is unknown; a matching reader overwrites this with its own message, and an
    // empty one means the value was taken.
    problem = "unknown setting '" + setting + "'";
    for (const auto& [known, read] : runSettingReaders) {
        if (setting == known) {
            problem = read(text);
        }
    }
    return problem.empty() ? 0 : 1;
}

const char* settingProblem()
{
    return problem.c_str();
}

int32_t beginSetRun()
{
    return beginRun(runSettings.image, runSettings.dither, runSettings.loops);
}

uint32_t runFrameLimit()
{
    // Beginning a run does not pass this on and encoding does not check it, so the host has to
    // stop by itself.
    return runSettings.frames;
}

const char* runImageWord()
{
    return modeWordOf(runSettings.image, imageModeWords);
}

int32_t imageModeNamed(const char* word)
{
    for (const ModeWord& mode : imageModeWords) {
        if (std::strcmp(word, mode.word) == 0) {
            return mode.value;
        }
    }
    return 0;
}

uint32_t minLoops()
{
    return minKMeanLoops;
}

uint32_t maxLoops()
{
    return maxKMeanLoops;
}

uint32_t defaultLoops()
{
    return defaultKMeanLoops;
}

uint32_t pictureWidth()
{
    return imageSizeX;
}

uint32_t pictureHeight()
{
    return imageSizeY;
}

uint8_t* pictureBuffer()
{
    return imageIn.data();
}

// The record is kept in memory instead of appended to a file.
uint32_t encodePicture()
{
    // Encoding and playing must use the same number, so it goes up only after both: the first
    // picture after beginRun is frame 0. A run must have begun, since the player is used
    // unchecked.
    record = encodeFrameRecord(nrOfFramesDone);
    player->playAt(nrOfFramesDone, record.data());
    nrOfFramesDone++;
    return static_cast<uint32_t>(record.size());
}

const uint8_t* frameRecord()
{
    return record.data();
}

uint32_t frameRecordSize()
{
    return static_cast<uint32_t>(record.size());
}

const uint8_t* shownPicture()
{
    return player ? player->picture().data() : nullptr;
}

uint32_t nrOfFramesEncoded()
{
    return nrOfFramesDone;
}

int32_t beginPlayback(int32_t image)
{
    if (image != imageFs && image != imageWs) {
        return 1;
    }
    player.emplace(image);
    return 0;
}

uint8_t* recordBuffer(uint32_t size)
{
    // Resizing may move the storage, so pointers handed out earlier for the record should be
    // fetched again.
    record.resize(size);
    return record.data();
}

void playRecord(uint32_t frame)
{
    if (player) {
        player->playAt(frame, record.data());
    }
}

// The table's rows lie one after another, with nothing in between.
static_assert(sizeof(characterTable) == nrOfTableSlots * sizeof(CharacterRows), "character table not packed");

uint32_t playerStateSize()
{
    return static_cast<uint32_t>(sizeof(characterTable));
}

void savePlayerState(uint8_t* state)
{
    std::memcpy(state, characterTable.data(), sizeof(characterTable));
}

void restorePlayerState(const uint8_t* state)
{
    // Only the table is copied back; the player object and the record stay as they are until the
    // next playRecord.
    std::memcpy(characterTable.data(), state, sizeof(characterTable));
}
