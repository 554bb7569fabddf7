#include "reader/streamReader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

int32_t streamMode = imageWs;
uint32_t nrOfScreenCells = 0;
uint32_t nrOfNewCharacters = 0;
uint32_t pictureSizeY = 0;
uint32_t pictureSizePixels = 0;

uint32_t nrOfStreamFrames = 0;
std::array<CharacterRows, nrOfTableSlots> characterTable{};

namespace {

uint64_t initialSetSizeOf(int32_t mode)
{
    return mode == imageWs ? initialSetSize : 0;
}

// Size of every record apart from the initial set.
uint64_t plainRecordSize(int32_t mode)
{
    return screenCellsOf(mode) + 8 * newCharactersOf(mode);
}

// Where the screen map starts inside record `frame`.
uint64_t screenOffset(uint32_t frame)
{
    return frame == 0 ? initialSetSizeOf(streamMode) : 0;
}

int32_t otherMode(int32_t mode)
{
    return mode == imageWs ? imageFs : imageWs;
}

// "fs (3 frames): try -i fs"
std::string modeSuggestion(int32_t mode, uint64_t frames)
{
    return std::string(streamModeName(mode)) + " (" + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
           "): try -i " + streamModeName(mode);
}

std::string sizeRule(int32_t mode)
{
    return mode == imageWs ? "1024 + 768 x N bytes" : "1024 x N bytes";
}

std::string otherModeFit(uint64_t size)
{
    const int32_t other = otherMode(streamMode);
    const uint64_t frames = framesThatFit(other, size);
    return frames == 0 ? "the size fits neither mode" : "the size fits " + modeSuggestion(other, frames);
}

// The size does not fit the mode, so the last record is cut short; name it.
std::string sizeMismatch(uint64_t size)
{
    uint64_t frame = 0;
    uint64_t present = size;
    if (size >= recordSize(streamMode, 0)) {
        const uint64_t afterSet = size - initialSetSizeOf(streamMode);
        frame = afterSet / plainRecordSize(streamMode);
        present = afterSet % plainRecordSize(streamMode);
    }
    const uint64_t wanted = recordSize(streamMode, static_cast<uint32_t>(std::min<uint64_t>(frame, 1)));
    return "truncated last record: frame " + std::to_string(frame) + " has " + std::to_string(present) + " of " +
           std::to_string(wanted) + " bytes (" + streamModeName(streamMode) + " streams have " +
           sizeRule(streamMode) + "); " + otherModeFit(size);
}

// Sets nrOfStreamFrames when the size fits the mode.
std::string checkStreamSize(uint64_t size)
{
    if (size == 0) {
        return "empty file, no frames";
    }
    const uint64_t frames = framesThatFit(streamMode, size);
    if (frames == 0) {
        return sizeMismatch(size);
    }
    if (frames > UINT32_MAX) {
        return "more frames than a 32-bit frame counter holds";
    }
    nrOfStreamFrames = static_cast<uint32_t>(frames);
    return "";
}

std::string illegalCode(uint8_t code, uint32_t frame, uint32_t cell)
{
    return "illegal code " + std::to_string(code) + " in frame " + std::to_string(frame) + ", cell " +
           std::to_string(cell) + " (row " + std::to_string(cell / nrOfCellsPerRow) + ", column " +
           std::to_string(cell % nrOfCellsPerRow) + ")";
}

bool rewind(std::istream& in)
{
    in.clear();
    return static_cast<bool>(in.seekg(0));
}

// Reads the next record into `record`, resized to its size: the buffer never
// holds more than one record.
bool readRecord(std::istream& in, uint32_t frame, std::vector<uint8_t>& record)
{
    const uint64_t size = recordSize(streamMode, frame);
    record.resize(size);
    in.read(reinterpret_cast<char*>(record.data()), static_cast<std::streamsize>(size));
    return static_cast<uint64_t>(in.gcount()) == size;
}

// Every record's codes, read from the start of `in`.
streamCheck_e checkRecords(std::istream& in, std::string& problem)
{
    if (!rewind(in)) {
        return streamUnreadable;
    }
    std::vector<uint8_t> record;
    for (uint32_t frame = 0; frame < nrOfStreamFrames; frame++) {
        if (!readRecord(in, frame, record)) {
            return streamUnreadable;
        }
        problem = checkRecord(frame, record.data());
        if (!problem.empty()) {
            return streamMalformed;
        }
    }
    return streamWellFormed;
}

// A stream of the other mode can have a size that fits this one too (ws
// streams of 4, 8, 12 ... frames); then its codes give it away. Another pass.
std::string otherModeReading(std::istream& in, uint64_t size)
{
    const int32_t mode = streamMode;
    const int32_t other = otherMode(mode);
    setStreamMode(other);
    std::string problem = checkStreamSize(size);
    const bool readsAsOther = problem.empty() && checkRecords(in, problem) == streamWellFormed;
    const uint32_t frames = nrOfStreamFrames;
    setStreamMode(mode);
    return readsAsOther ? "; the stream reads as " + modeSuggestion(other, frames) : "";
}

void loadInitialSet(const uint8_t* set)
{
    for (uint32_t t = 0; t < nrOfTableSlots; t++) {
        std::copy_n(set + 8 * t, 8, characterTable[t].begin());
    }
}

void storeNewCharacters(uint32_t frame, const uint8_t* bitmaps)
{
    const uint32_t firstSlot = firstSlotOfBank(frame);
    for (uint32_t k = 0; k < nrOfNewCharacters; k++) {
        std::copy_n(bitmaps + 8 * k, 8, characterTable[firstSlot + k].begin());
    }
}

void drawCell(uint32_t cell, uint8_t code, std::vector<uint8_t>& picture)
{
    const CharacterRows& rows = characterTable[tableSlotOf(code)];
    const uint8_t inverse = isInverse(code) ? 0xFF : 0x00;
    const uint32_t left = 8 * (cell % nrOfCellsPerRow);
    const uint32_t top = 8 * (cell / nrOfCellsPerRow);
    for (uint32_t y = 0; y < 8; y++) {
        const uint8_t shown = rows[y] ^ inverse;
        uint8_t* row = &picture[(top + y) * pictureSizeX + left];
        for (uint32_t x = 0; x < 8; x++) {
            row[x] = (shown >> (7 - x)) & 1 ? 0x00 : 0xFF;
        }
    }
}

}  // namespace

void setStreamMode(int32_t mode)
{
    streamMode = mode == imageFs ? imageFs : imageWs;
    nrOfScreenCells = screenCellsOf(streamMode);
    nrOfNewCharacters = newCharactersOf(streamMode);
    pictureSizeY = pictureRowsOf(streamMode);
    pictureSizePixels = pictureSizeX * pictureSizeY;
}

const char* streamModeName(int32_t mode)
{
    return modeWordOf(mode == imageFs ? imageFs : imageWs, imageModeWords);
}

uint64_t recordSize(int32_t mode, uint32_t frame)
{
    return plainRecordSize(mode) + (frame == 0 ? initialSetSizeOf(mode) : 0);
}

uint64_t framesThatFit(int32_t mode, uint64_t size)
{
    const uint64_t initial = initialSetSizeOf(mode);
    if (size <= initial || (size - initial) % plainRecordSize(mode) != 0) {
        return 0;
    }
    return (size - initial) / plainRecordSize(mode);
}

std::string openStream(const std::string& path, std::unique_ptr<std::istream>& in, uint64_t& size)
{
    std::error_code error;
    const bool rewindable = std::filesystem::is_regular_file(path, error);
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!file->is_open()) {
        return "failed to open " + path;
    }
    if (rewindable) {
        const std::streamoff end = file->seekg(0, std::ios::end) ? static_cast<std::streamoff>(file->tellg()) : -1;
        if (end < 0) {
            return "failed to read " + path;
        }
        size = static_cast<uint64_t>(end);
        in = std::move(file);
        return "";
    }
    auto memory = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> chunk(1 << 16);
    size = 0;
    while (file->read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file->gcount() > 0) {
        memory->write(chunk.data(), file->gcount());
        size += static_cast<uint64_t>(file->gcount());
    }
    if (file->bad() || !*memory) {
        return "failed to read " + path;
    }
    in = std::move(memory);
    return "";
}

streamCheck_e checkStream(std::istream& in, uint64_t size, std::string& problem)
{
    nrOfStreamFrames = 0;
    problem = checkStreamSize(size);
    if (!problem.empty()) {
        nrOfStreamFrames = 0;
        return streamMalformed;
    }
    const streamCheck_e result = checkRecords(in, problem);
    if (result == streamMalformed) {
        problem += otherModeReading(in, size);
    }
    if (result != streamWellFormed) {
        nrOfStreamFrames = 0;
    }
    return result;
}

bool decodeStream(std::istream& in,
                  const std::function<bool(uint32_t frame, const std::vector<uint8_t>& picture)>& show)
{
    if (!rewind(in)) {
        return false;
    }
    startCharacterTable();
    std::vector<uint8_t> record;
    std::vector<uint8_t> picture;
    for (uint32_t frame = 0; frame < nrOfStreamFrames; frame++) {
        if (!readRecord(in, frame, record)) {
            return false;
        }
        decodeRecord(frame, record.data(), picture);
        if (!show(frame, picture)) {
            return false;
        }
    }
    return true;
}

void startCharacterTable()
{
    // Slots 64..127 are only ever shown inverse, so 0x00 shows black there.
    for (uint32_t t = 0; t < nrOfTableSlots; t++) {
        characterTable[t].fill(t < 64 ? 0xFF : 0x00);
    }
}

std::string checkRecord(uint32_t frame, const uint8_t* record)
{
    const uint8_t* screen = record + screenOffset(frame);
    for (uint32_t cell = 0; cell < nrOfScreenCells; cell++) {
        if (!isLegalCode(screen[cell])) {
            return illegalCode(screen[cell], frame, cell);
        }
    }
    return "";
}

void decodeRecord(uint32_t frame, const uint8_t* record, std::vector<uint8_t>& picture)
{
    if (frame == 0 && streamMode == imageWs) {
        loadInitialSet(record);
    }
    const uint8_t* screen = record + screenOffset(frame);
    storeNewCharacters(frame, screen + nrOfScreenCells);
    picture.assign(pictureSizePixels, 0x00);
    for (uint32_t cell = 0; cell < nrOfScreenCells; cell++) {
        drawCell(cell, screen[cell], picture);
    }
}

