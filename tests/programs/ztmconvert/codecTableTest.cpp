// Every codec decodes to the same pictures on every processor: ztmconvert's
// grey frames and stream against the recipe decoded on FFmpeg's plain C
// code (-cpuflags 0 -flags +bitexact), for the codecs whose inverse
// transform is defined only within a tolerance, and for the exactly defined
// ones as controls (the table: tests/support/codecTable.txt).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "converterTestSupport.h"
#include "support/testSupport.h"

namespace {

using namespace converterTest;

const std::string sampleVideo = ZTM_SAMPLE_VIDEO;
constexpr size_t width = 256;

struct Codec {
    std::string name;
    std::string file;
    bool external;                    // made with an external encoder
    std::vector<std::string> encode;  // ffmpeg's output options, sound included
};

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The table the page's tests read too; where FFmpeg is built without the
// external encoders (Windows), their codecs are left out.
std::vector<Codec> codecsHere()
{
    std::ifstream table(ZTM_CODEC_TABLE);
    EXPECT_TRUE(table) << ZTM_CODEC_TABLE;
    std::vector<Codec> here;
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '|');) {
            fields.push_back(trimmed(field));
        }
        EXPECT_EQ(fields.size(), 4u) << line;
        if (fields.size() != 4) {
            continue;
        }
        Codec codec{fields[0], fields[1], fields[2] == "external", {}};
        std::istringstream options(fields[3]);
        for (std::string option; options >> option;) {
            codec.encode.push_back(option);
        }
#ifdef _WIN32
        if (codec.external) {
            continue;
        }
#endif
        here.push_back(codec);
    }
    EXPECT_FALSE(here.empty());
    return here;
}

TEST(CodecTable, EveryCodecDecodesToTheExactPictures)
{
    const std::string dir = scratchDir();
    const std::vector<Codec> table = codecsHere();
    // Few processes, each doing the whole table: one ffmpeg makes every clip
    // (1 s from 1.5 s in), one decodes every clip on the C path, one reads
    // every preview back.
    std::vector<std::string> make = {"-ss", "1.5", "-i", sampleVideo, "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=2"};
    std::vector<std::string> reference = {"-cpuflags", "0"};
    std::vector<std::string> readBack;
    for (size_t i = 0; i < table.size(); i++) {
        const std::string clip = dir + "/" + table[i].file;
        make.insert(make.end(), {"-map", "0:v", "-map", "1:a", "-r", "30000/1001", "-t", "1", "-g", "300"});
        make.insert(make.end(), table[i].encode.begin(), table[i].encode.end());
        make.push_back(clip);
        reference.insert(reference.end(), recipeDecoder.begin(), recipeDecoder.end());
        reference.insert(reference.end(), {"-i", clip});
        readBack.insert(readBack.end(), {"-i", dir + "/given" + std::to_string(i) + ".mkv"});
    }
    ASSERT_NO_FATAL_FAILURE(ffmpeg(make));
    for (size_t i = 0; i < table.size(); i++) {
        reference.insert(reference.end(), {"-map", std::to_string(i) + ":v:0", "-vf", recipeWs});
        reference.insert(reference.end(), recipeScaler.begin(), recipeScaler.end());
        reference.insert(reference.end(), {"-f", "rawvideo", dir + "/reference" + std::to_string(i) + ".raw"});
    }
    ASSERT_NO_FATAL_FAILURE(ffmpeg(reference));

    // The grey frames the encoder was given, from the preview's left half,
    // tell far more than the stream, where the dither absorbs most
    // one-level differences.
    for (size_t i = 0; i < table.size(); i++) {
        const ProgramResult converted = runConverter(
            {"-q", "-i", "ws", "-l", "1", "--preview", dir + "/given" + std::to_string(i) + ".mkv", "--side-by-side",
             "--preview-scale", "1", dir + "/" + table[i].file, dir + "/clip" + std::to_string(i) + ".ztm"});
        ASSERT_EQ(converted.status, 0) << table[i].name << ": " << converted.err;
    }
    for (size_t i = 0; i < table.size(); i++) {
        readBack.insert(readBack.end(), {"-map", std::to_string(i) + ":v", "-f", "rawvideo", "-pix_fmt", "gray",
                                         dir + "/given" + std::to_string(i) + ".raw"});
    }
    ASSERT_NO_FATAL_FAILURE(ffmpeg(readBack));

    for (size_t i = 0; i < table.size(); i++) {
        SCOPED_TRACE(table[i].name);
        const std::string expected = dir + "/reference" + std::to_string(i) + ".raw";
        const std::vector<uint8_t> expectedFrames = readFile(expected);
        ASSERT_FALSE(expectedFrames.empty());
        EXPECT_TRUE(columns(readFile(dir + "/given" + std::to_string(i) + ".raw"), 2 * width, 0, width) ==
                    expectedFrames)
            << "grey frames differ";
        const std::string twoStep = dir + "/two-step" + std::to_string(i) + ".ztm";
        const ProgramResult encoded = runEncoder({"-l", "1", "-i", "ws", expected, twoStep});
        ASSERT_EQ(encoded.status, 0) << encoded.err;
        EXPECT_TRUE(readFile(dir + "/clip" + std::to_string(i) + ".ztm") == readFile(twoStep)) << "stream differs";
    }
}

}  // namespace
