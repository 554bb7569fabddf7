// Every codec decodes to the same pictures on every processor: ztmconvert's
// grey frames and stream against the recipe decoded on FFmpeg's plain C
// code (-cpuflags 0 -flags +bitexact), for the codecs whose inverse
// transform is defined only within a tolerance, and for the exactly defined
// ones as controls. Each clip is a second of the demo video (real footage:
// synthetic pictures rarely show a rounding difference) at 29.97 fps with
// a sound track, in the container the codec usually comes in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converterTestSupport.h"
#include "support/testSupport.h"

namespace {

using namespace converterTest;

const std::string sampleVideo = ZTM_SAMPLE_VIDEO;
constexpr size_t width = 256;

struct Codec {
    const char* name;
    const char* file;
    std::vector<std::string> encode;  // ffmpeg's output options, sound included
    bool external;                    // made with a library encoder, which FFmpeg for Windows is built without
};

// The coarsest quantiser and one picture group: the larger the
// coefficients and the longer a transform's rounding carries from picture
// to picture, the sooner two transforms part.
const std::vector<Codec> codecs = {
    {"MPEG-4 ASP (Xvid) with B-frames and quarter-pel", "xvid.avi",
     {"-c:v", "mpeg4", "-vtag", "XVID", "-bf", "2", "-flags", "+qpel", "-q:v", "31", "-c:a", "mp2"}, false},
    {"MS-MPEG4 v2", "mp42.avi", {"-c:v", "msmpeg4v2", "-q:v", "31", "-c:a", "mp2"}, false},
    {"MS-MPEG4 v3 (DivX 3)", "divx3.avi", {"-c:v", "msmpeg4", "-q:v", "31", "-c:a", "mp2"}, false},
    {"H.263", "h263.avi", {"-vf", "scale=352:288,setsar=1", "-c:v", "h263", "-q:v", "31", "-c:a", "mp2"}, false},
    {"MPEG-1", "vcd.mpg", {"-c:v", "mpeg1video", "-q:v", "31", "-c:a", "mp2"}, false},
    {"MPEG-2 4:2:0", "dvd.vob", {"-c:v", "mpeg2video", "-q:v", "31", "-c:a", "mp2", "-f", "vob"}, false},
    {"MPEG-2 4:2:2", "studio.mkv", {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-q:v", "31", "-c:a", "mp2"}, false},
    {"MJPEG", "camera.avi", {"-c:v", "mjpeg", "-q:v", "31", "-c:a", "pcm_s16le"}, false},
    {"WMV1", "wmv1.wmv", {"-c:v", "wmv1", "-q:v", "31", "-c:a", "wmav2"}, false},
    {"WMV2", "wmv2.wmv", {"-c:v", "wmv2", "-q:v", "31", "-c:a", "wmav2"}, false},
    {"FLV1 (Sorenson H.263)", "flash.flv", {"-c:v", "flv", "-q:v", "31", "-c:a", "adpcm_swf"}, false},
    {"Cinepak", "cinepak.avi", {"-s", "320x180", "-c:v", "cinepak", "-c:a", "pcm_s16le"}, false},
    {"H.264", "phone.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac"}, true},
    {"HEVC", "phone.mkv",
     {"-s", "320x180", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-c:a", "aac"},
     true},
    {"VP8", "web.webm", {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libvorbis"}, true},
    {"VP9", "web9.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}, true},
    {"AV1", "av1.mkv", {"-s", "320x180", "-c:v", "libaom-av1", "-cpu-used", "8", "-c:a", "libopus"}, true},
};

std::vector<Codec> codecsHere()
{
    std::vector<Codec> here;
    for (const Codec& codec : codecs) {
#ifdef _WIN32
        if (codec.external) {
            continue;
        }
#endif
        here.push_back(codec);
    }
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
