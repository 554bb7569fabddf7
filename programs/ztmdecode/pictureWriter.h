// Decoded pictures out: numbered TGA files laid out like the encoder's seq
// pictures, or raw 8-bit greyscale frames.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// base, the frame counter with at least six digits, ".tga".
std::string tgaPictureName(const std::string& base, uint32_t frame);

// The whole TGA file of a picture (pictureSizeX x pictureSizeY bytes, top row
// first): uncompressed greyscale header, then the rows from the bottom up.
// A picture smaller than that gives the header alone rather than a read past
// its end.
std::vector<uint8_t> tgaPictureBytes(const std::vector<uint8_t>& picture);

// Creates or replaces the file. False when it cannot be created or written;
// a partly written regular file is removed again.
bool writeTgaPicture(const std::string& name, const std::vector<uint8_t>& picture);

// Appends the picture's bytes as they are. False once the stream has failed.
bool writeRawPicture(std::ostream& out, const std::vector<uint8_t>& picture);
