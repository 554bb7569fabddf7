// ztmconvert --preview, checked by reading the preview back with the ffmpeg
// command-line tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "converterTestSupport.h"
#include "support/testSupport.h"

namespace {

using converterTest::columns;
using converterTest::decodedStream;
using converterTest::greyFrames;

const std::string sampleVideo = ZTM_SAMPLE_VIDEO;
// The size of a ws frame. The runs below name no image mode, so their size checks rely on the
// automatic choice being ws for the sample video.
constexpr size_t width = 256;
constexpr size_t height = 144;
// Bytes in one grey frame at one byte per pixel: 256 * 144 = 36864.
constexpr size_t picture = width * height;

// For runs that must succeed. It passes the arguments on as they are, without the --tone recipe
// that runConverter adds, so the tone is the program's own default. A failure is recorded but does
// not stop the calling test.
ProgramResult convert(std::vector<std::string> args)
{
    const ProgramResult result = runProgram(ZTMCONVERT_PATH, args);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
}

// Returns the chosen fields of the first video stream as key=value lines. With -count_frames
// ffprobe reads the stream through, so nb_read_frames is a real count and not a figure from the
// container's header.
std::string probe(const std::string& video, const std::string& entries)
{
    const ProgramResult result =
        runProgram(FFPROBE_PATH, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                  "stream=" + entries, "-of", "default=noprint_wrappers=1", video});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

}  // namespace

TEST(Preview, GifHoldsThePlayersPictures)
{
    const std::string dir = scratchDir();
    convert({"--preview", dir + "/one.gif", "--preview-scale", "1", "-f", "30", sampleVideo, dir + "/clip.ztm"});
    const std::vector<uint8_t> player = decodedStream(dir + "/clip.ztm");
    ASSERT_EQ(player.size(), 30 * picture);
    // A GIF palette has room for 256 colours, enough for every grey level, so the pictures can be
    // compared byte for byte without a tolerance.
    EXPECT_TRUE(greyFrames(dir + "/one.gif") == player) << "scale 1 differs from ztmdecode's pictures";

    // The default scale is 2: every pixel a 2x2 block.
    convert({"--preview", dir + "/two.gif", "-f", "30", sampleVideo, dir + "/again.ztm"});
    const std::vector<uint8_t> doubled = greyFrames(dir + "/two.gif");
    // Must hold before the loop, which uses indexes of the doubled frames to reach into player.
    ASSERT_EQ(doubled.size(), 4 * player.size());
    size_t wrong = 0;
    // Maps each doubled pixel back to its origin. A doubled frame has 147456 bytes in rows of 512,
    // so i = 147971 is frame 1, y = 1, x = 3, and is compared with player byte 36864 + 0 * 256 + 1
    // = 36865.
    for (size_t i = 0; i < doubled.size(); i++) {
        const size_t frame = i / (4 * picture);
        const size_t y = i % (4 * picture) / (2 * width);
        const size_t x = i % (2 * width);
        // Mismatches are counted, so a bad picture gives one failure and not thousands.
        wrong += doubled[i] != player[frame * picture + (y / 2) * width + x / 2];
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(Preview, SideBySideShowsWhatTheEncoderWasGiven)
{
    const std::string dir = scratchDir();
    // The upper-case ending also checks that the format is chosen without regard to case.
    convert({"--preview", dir + "/both.GIF", "--side-by-side", "--preview-scale", "1", "-f", "20", sampleVideo,
             dir + "/clip.ztm"});
    const std::vector<uint8_t> both = greyFrames(dir + "/both.GIF");
    ASSERT_EQ(both.size(), 20 * 2 * picture);

    const std::string raw = dir + "/given.raw";
    std::vector<std::string> recipe = converterTest::recipeDecoder;
    // The frame limit has to match the -f 20 above, or the sizes of the two halves would differ.
    recipe.insert(recipe.end(), {"-i", sampleVideo, "-frames:v", "20", "-vf", converterTest::recipeWs});
    recipe.insert(recipe.end(), converterTest::recipeScaler.begin(), converterTest::recipeScaler.end());
    recipe.insert(recipe.end(), {"-f", "rawvideo", raw});
    // The ASSERT inside the helper leaves only the helper; this wrapper ends the test too, before
    // a missing raw file is read.
    ASSERT_NO_FATAL_FAILURE(converterTest::ffmpeg(recipe));
    // Rows of the double picture are 512 bytes: 0 to 255 hold the scaled source, 256 to 511 the
    // player's picture.
    EXPECT_TRUE(columns(both, 2 * width, 0, width) == readFile(raw)) << "left half";
    EXPECT_TRUE(columns(both, 2 * width, width, width) == decodedStream(dir + "/clip.ztm")) << "right half";
}

TEST(Preview, PicturesOfASequence)
{
    const std::string dir = scratchDir();
    // With seq the output name is a prefix, to which a six-digit frame number and .tga are added,
    // as in p000002.tga.
    convert({"-o", "seq", "-d", "simple", "--preview", dir + "/seq.gif", "--preview-scale", "1", "-f", "3",
             sampleVideo, dir + "/p"});
    const std::vector<uint8_t> shown = greyFrames(dir + "/seq.gif");
    ASSERT_EQ(shown.size(), 3 * picture);
    for (size_t frame = 0; frame < 3; frame++) {
        const std::vector<uint8_t> tga = readFile(dir + "/p00000" + std::to_string(frame) + ".tga");
        // An 18-byte TGA header, then one byte per pixel.
        ASSERT_EQ(tga.size(), 18 + picture);
        size_t wrong = 0;
        for (size_t y = 0; y < height; y++) {  // TGA rows bottom first
            for (size_t x = 0; x < width; x++) {
                // The top row of the preview, y = 0, is row 143 of the file and starts at byte 18
                // + 143 * 256 = 36626.
                wrong += shown[frame * picture + y * width + x] != tga[18 + (height - 1 - y) * width + x];
            }
        }
        EXPECT_EQ(wrong, 0u) << "frame " << frame;
    }
}

TEST(Preview, VideoFormatsHaveTheFramesSizeAndRate)
{
    struct Case {
        const char* file;
        const char* codec;
    };
#ifdef _WIN32
    // Debian has no libx264 or libvpx for MinGW: the Windows build's previews
    // are GIF and Matroska only.
    const std::vector<Case> cases = {{"p.mkv", "ffv1"}};
#else
    const std::vector<Case> cases = {{"p.mp4", "h264"}, {"p.webm", "vp9"}, {"p.mkv", "ffv1"}};
#endif
    for (const Case& c : cases) {
        const std::string dir = scratchDir();
        convert({"--preview", dir + "/" + c.file, "-r", "12.5", "--preview-scale", "3", "--side-by-side", "-f", "12",
                 sampleVideo, dir + "/clip.ztm"});
        // Two pictures side by side at scale 3 give 2 * 256 * 3 = 1536 by 144 * 3 = 432, and 12.5
        // frames per second reads back as 25/2.
        EXPECT_EQ(probe(dir + "/" + c.file, "codec_name,width,height,r_frame_rate,nb_read_frames"),
                  std::string("codec_name=") + c.codec + "\nwidth=1536\nheight=432\nr_frame_rate=25/2\nnb_read_frames=12\n")
            << c.file;
    }
}

TEST(Preview, RefusedBeforeTheStreamIsTouched)
{
    struct Case {
        std::string preview;  // relative to the run's folder
        std::string message;
    };
    for (const Case& c : {Case{"p.avi", "the file name must end in .gif, .mp4, .webm or .mkv"},
                          Case{"p", "the file name must end in"},
                          Case{"missing/p.gif", "missing/p.gif: cannot create the preview: No such file or directory"}}) {
        const std::string dir = scratchDir();
        // An earlier stream of three known bytes, so that any write to it shows.
        writeFile(dir + "/clip.ztm", {4, 5, 6});
        // Calls runProgram directly because convert would record the expected refusal as a
        // failure.
        const ProgramResult result =
            runProgram(ZTMCONVERT_PATH, {"--preview", dir + "/" + c.preview, sampleVideo, dir + "/clip.ztm"});
        EXPECT_EQ(result.status, 1) << c.preview;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_TRUE(readFile(dir + "/clip.ztm") == std::vector<uint8_t>({4, 5, 6})) << c.preview;
        // The folder must hold nothing new either, such as a half-made preview.
        EXPECT_EQ(fileNamesIn(dir), std::vector<std::string>{"clip.ztm"}) << c.preview;
    }
}

// --at shows one moment from a short run of the frames before it: from the
// video's start, exactly that frame of the whole conversion, the source as
// scaled on the left; a time after the end is refused.
TEST(Preview, PictureAtAMoment)
{
    const std::string dir = scratchDir();
    // Ten frames are enough to include frame 6, the one compared below.
    ASSERT_EQ(runProgram(ZTMCONVERT_PATH, {"-q", "-f", "10", sampleVideo, dir + "/whole.ztm"}).status, 0);
    const std::vector<uint8_t> whole = decodedStream(dir + "/whole.ztm");
    const std::string source = dir + "/source.raw";
    std::vector<std::string> recipe = converterTest::recipeDecoder;
    recipe.insert(recipe.end(), {"-i", sampleVideo, "-frames:v", "10", converterTest::recipeScaler[0],
                                  converterTest::recipeScaler[1], "-vf", converterTest::recipeWs, "-f", "rawvideo",
                                  source});
    converterTest::ffmpeg(recipe);
    const std::vector<uint8_t> sourceFrames = readFile(source);

    // 0.25 s at 25 fps: frame 6, within the warm-up, so the run starts at 0.
    const ProgramResult moment = convert(
        {"--at", "0.25", "--preview", dir + "/at.png", "--side-by-side", "--preview-scale", "1", sampleVideo});
    // Time 0.25 * 25 gives 6.25, which falls in frame 6; counting from frame 0, that makes 7
    // frames converted.
    EXPECT_NE(moment.err.find("the picture at 0.250 s after 7 frames at 25 fps"), std::string::npos) << moment.err;
    const std::vector<uint8_t> pair = greyFrames(dir + "/at.png");
    ASSERT_EQ(pair.size(), 2 * picture);
    for (size_t row = 0; row < height; row++) {
        // Start of this row within frame 6 of both ten-frame files, from byte 6 * 36864 = 221184
        // on. The rows of the pair are twice as long, hence the different step there.
        const size_t at = 6 * picture + row * width;
        EXPECT_TRUE(std::equal(sourceFrames.begin() + at, sourceFrames.begin() + at + width,
                               pair.begin() + row * 2 * width))
            << "source row " << row;
        EXPECT_TRUE(std::equal(whole.begin() + at, whole.begin() + at + width, pair.begin() + row * 2 * width + width))
            << "player row " << row;
    }

    const ProgramResult late = runProgram(ZTMCONVERT_PATH, {"--at", "99", "--preview", dir + "/late.png", sampleVideo});
    EXPECT_EQ(late.status, 1);
    EXPECT_NE(late.err.find("the video ends before the time of --at"), std::string::npos) << late.err;
    // The refused run must not leave a picture file behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/late.png"));
}
