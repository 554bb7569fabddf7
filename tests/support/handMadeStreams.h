// Hand-made ZTM streams and small helpers for the stream reader's and
// ztmdecode's tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using Rows = std::array<uint8_t, 8>;

constexpr uint32_t wsCells = 576;
constexpr uint32_t fsCells = 768;
constexpr uint32_t wsNewCharacters = 24;
constexpr uint32_t fsNewCharacters = 32;
constexpr uint32_t wsPixels = 256 * 144;
constexpr uint32_t fsPixels = 256 * 192;

// Table slot t is named by code t up to 63 and by t + 64 above.
inline uint8_t codeNamingSlot(uint32_t slot)
{
    return static_cast<uint8_t>(slot <= 63 ? slot : slot + 64);
}

inline Rows invertedRows(const Rows& rows)
{
    Rows inverted{};
    for (uint32_t y = 0; y < 8; y++) {
        inverted[y] = static_cast<uint8_t>(rows[y] ^ 0xFF);
    }
    return inverted;
}

// One record: `codes` as the screen map (padded with `fill`), then the new
// characters as given (padded with blank bitmaps).
inline void appendRecord(std::vector<uint8_t>& stream, uint32_t nrOfCells, uint32_t nrOfNew,
                         const std::vector<uint8_t>& codes, const std::vector<Rows>& characters, uint8_t fill = 0)
{
    for (uint32_t n = 0; n < nrOfCells; n++) {
        stream.push_back(n < codes.size() ? codes[n] : fill);
    }
    for (uint32_t k = 0; k < nrOfNew; k++) {
        const Rows rows = k < characters.size() ? characters[k] : Rows{};
        stream.insert(stream.end(), rows.begin(), rows.end());
    }
}

// A well-formed stream of `nrOfFrames` records whose codes all name slot 0.
inline std::vector<uint8_t> plainStream(bool ws, uint32_t nrOfFrames)
{
    std::vector<uint8_t> stream(ws ? 1024 : 0, 0x00);
    for (uint32_t f = 0; f < nrOfFrames; f++) {
        appendRecord(stream, ws ? wsCells : fsCells, ws ? wsNewCharacters : fsNewCharacters, {}, {});
    }
    return stream;
}

// The 64 pixels a cell must show for a bitmap seen plain: bit 1 black.
inline std::vector<uint8_t> shownPixels(const Rows& rows)
{
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 8; x++) {
            pixels.push_back((rows[y] & (0x80 >> x)) != 0 ? 0x00 : 0xFF);
        }
    }
    return pixels;
}

// The 64 pixels of cell `cell` of a picture 256 pixels wide, top row first.
inline std::vector<uint8_t> cellPixels(const std::vector<uint8_t>& picture, uint32_t cell)
{
    std::vector<uint8_t> pixels;
    const uint32_t left = 8 * (cell % 32);
    const uint32_t top = 8 * (cell / 32);
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 8; x++) {
            pixels.push_back(picture[(top + y) * 256 + left + x]);
        }
    }
    return pixels;
}
