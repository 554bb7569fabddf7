/*
 * Checks a whole stream file and then plays it, in separate passes that each rewind the input and
 * read it one record at a time. openStream() gives a rewindable stream and its size, checkStream()
 * turns the size into nrOfStreamFrames and scans the screen codes, and decodeStream() plays that
 * many records. The passes share streamMode and nrOfStreamFrames, so setStreamMode() has to come
 * before checkStream(), and the mode must stay the same until decodeStream() is done.
 */
#include "reader/streamCheck.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "reader/recordPlayer.h"

uint32_t nrOfStreamFrames = 0;

namespace {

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
    // In ws the first record is 1024 + 768 = 1792 bytes, so 2000 bytes leave 976 after the set:
    // frame 1 has 208 of 768 bytes. A size below the first record's stays frame 0, with all its
    // bytes present.
    if (size >= recordSize(streamMode, 0)) {
        const uint64_t afterSet = size - initialSetSizeOf(streamMode);
        frame = afterSet / plainRecordSize(streamMode);
        present = afterSet % plainRecordSize(streamMode);
    }
    // Records after the first share one size, so frame 1 stands for them all, and the cast cannot
    // wrap a huge frame number.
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

bool rewind(std::istream& in)
{
    // A pass that ran into the end leaves the fail bit set, and seekg() does nothing until it is
    // cleared.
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
    // The helpers take the mode from streamMode, so the trial switches it and must switch it back
    // before returning. Eight ws frames, for instance, take 1024 + 8 x 768 = 7168 bytes, which is
    // also seven fs records.
    setStreamMode(other);
    std::string problem = checkStreamSize(size);
    const bool readsAsOther = problem.empty() && checkRecords(in, problem) == streamWellFormed;
    const uint32_t frames = nrOfStreamFrames;
    setStreamMode(mode);
    return readsAsOther ? "; the stream reads as " + modeSuggestion(other, frames) : "";
}

}  // namespace

std::string openStream(const std::string& path, std::unique_ptr<std::istream>& in, uint64_t& size)
{
    std::error_code error;
    // With an error code this does not throw: a missing file counts as not regular, and the open
    // below reports it.
    const bool rewindable = std::filesystem::is_regular_file(path, error);
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!file->is_open()) {
        return "failed to open " + path;
    }
    if (rewindable) {
        // This leaves the position at the end, which is harmless because each pass rewinds first.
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
    // The last chunk is usually short: read() then fails, but gcount() still has its bytes to
    // store. The next read() gets nothing and ends the loop.
    while (file->read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file->gcount() > 0) {
        memory->write(chunk.data(), file->gcount());
        size += static_cast<uint64_t>(file->gcount());
    }
    // The end of the file sets the fail bit in any case, so only bad() tells a read error here.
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
    // An unreadable stream gets no text in `problem`, so callers must go by the result.
    if (result == streamMalformed) {
        problem += otherModeReading(in, size);
    }
    // The trial in the other mode may have left its own count here, so the reset has to follow it.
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
    RecordPlayer player(streamMode);
    std::vector<uint8_t> record;
    for (uint32_t frame = 0; frame < nrOfStreamFrames; frame++) {
        if (!readRecord(in, frame, record)) {
            return false;
        }
        // The player draws the next frame into the same vector, so `show` must copy a picture it
        // wants to keep.
        if (!show(frame, player.playNext(record.data()))) {
            return false;
        }
    }
    return true;
}
