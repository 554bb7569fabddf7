/*
 * Lets a host page drive the converter through plain functions that work on process-wide state:
 * the settings, a video with its conversion, a second video for single moments, and the last
 * error. The host sets settings, opens a video, begins a conversion, and then steps it with
 * convertNext or pictureNext, reading records and pictures through pointers between steps. When
 * the host decodes, the packet functions hand compressed data out and the decoded-picture
 * functions bring frames in. Exceptions in the guarded calls become return codes, with their text
 * in errorMessage.
 */
#include "convertApi.h"

#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <emscripten.h>

#include "browserDecoder.h"
#include "conversion.h"
#include "fidelity.h"
#include "momentRun.h"
#include "reader/recordPlayer.h"
#include "runSummary.h"
#include "settingText.h"

// The host's reader: the page reads its File in pieces with FileReaderSync.
EM_JS(int, hostRead, (double offset, uint8_t* buffer, int count), {
    return Module.readSource(offset, buffer, count);
});

namespace {

class HostBytes : public ByteSource {
public:
    explicit HostBytes(int64_t size) : size_(size) {}
    int64_t size() const override { return size_; }
    int readAt(int64_t offset, uint8_t* buffer, int count) override
    {
        // The offset crosses to JavaScript as a double, which holds whole numbers exactly up to
        // 2^53.
        return hostRead(static_cast<double>(offset), buffer, count);
    }

private:
    int64_t size_;
};

// Keeps each frame's record and what a player shows for it.
class KeepingSink : public FrameSink {
public:
    explicit KeepingSink(int32_t image) : image_(image) {}
    void frameEncoded(const std::vector<uint8_t>& record) override
    {
        // The reader's table is process-wide, and the automatic tone's trials
        // play their own records through it before the first frame.
        if (!player_) {
            player_.emplace(image_);
        }
        // Copied into the member, so record() does not depend on the caller's vector; the next
        // frame overwrites it.
        record_ = record;
        player_->playNext(record_.data());
        frames_++;
    }
    const std::vector<uint8_t>& record() const { return record_; }
    const std::vector<uint8_t>& shown() const
    {
        // A reference has to be returned even before the first frame, when there is no player, so
        // an empty vector that outlives the call stands in.
        static const std::vector<uint8_t> nothingYet;
        return player_ ? player_->picture() : nothingYet;
    }
    uint32_t frames() const { return frames_; }

private:
    int32_t image_;
    std::vector<uint8_t> record_;
    std::optional<RecordPlayer> player_;
    uint32_t frames_ = 0;
};

// One video, opened and then converted.
struct Video {
    // The source keeps the address of bytes, which is part of this same object, so a Video must
    // not be moved or copied after it is built. It is held through a unique_ptr for that reason.
    explicit Video(int64_t size) : bytes(size), source(input(bytes)) {}
    static VideoInput input(HostBytes& bytes)
    {
        VideoInput in;
        in.name = "the video";
        in.openName = "";
        in.bytes = &bytes;
        // beginConversion settles the decoder through useDecoder, once the host has said who
        // decodes.
        in.decoderChosenLater = true;
        return in;
    }

    // Declaration order matters: members are built from top to bottom and destroyed in reverse, so
    // bytes exists before and after the source that reads through it, and the source outlives the
    // conversion built on it.
    HostBytes bytes;
    VideoSource source;
    std::optional<BrowserDecoder> browser;
    std::optional<Conversion> conversion;
    std::optional<KeepingSink> sink;
    std::string codecString;
    std::string summary;  // summaryText's, kept for the host to read
};

// The last moment's pictures, kept for the host to read.
struct Moment {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> scaled;
    std::vector<uint8_t> shown;
};

// The video of the moments, with bytes of its own: it stays open beside a
// conversion's.
struct MomentVideo {
    // The factory captures this and opens a new VideoSource over the same bytes at each call. The
    // object must therefore stay at one address, and bytes must stay declared before runs.
    explicit MomentVideo(int64_t size)
        : bytes(size), runs([this] { return std::make_unique<VideoSource>(Video::input(bytes)); })
    {
    }
    HostBytes bytes;
    MomentRuns runs;
};

// These settings outlast openVideo and closeVideo; resetSettings is what returns them to their
// defaults.
ConversionSettings settings;
Fault fault = Fault::other;
std::unique_ptr<Video> video;
std::unique_ptr<MomentVideo> momentVideo;
Moment moment;
std::string message;

// The 1 suits functions where 0 means success. It must not be returned from the stepping
// functions, where 1 is stepPicture.
int32_t failed(const std::string& what)
{
    message = what;
    fault = Fault::other;
    return 1;
}

// The codes of convertNext and pictureNext.
enum Step : int32_t { stepEnd = 0, stepPicture = 1, stepWaiting = 2, stepFailed = -1, stepDecoderGaveUp = -2 };

// Runs `step`, turning what it throws into errorMessage().
template <typename Work>
int32_t guarded(Work work)
{
    // Cleared first, so errorKind cannot report the kind of an earlier failure when this one is
    // not a ConvertError.
    fault = Fault::other;
    try {
        return work();
    } catch (const BrowserDecoderFailed&) {
        // This case gets a code of its own, so a stepping host can tell a decoder that gave up
        // (-2) from a conversion that failed (-1).
        message = "the browser's decoder cannot go on with this video";
        return stepDecoderGaveUp;
    } catch (const ConvertError& error) {
        message = error.what();
        fault = error.fault();
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is itself a std::exception, so its clause has to stand before the general
        // one to keep this message.
        message = "not enough memory";
    } catch (const std::exception& error) {
        message = error.what();
    }
    return stepFailed;
}

}  // namespace

const char* errorMessage()
{
    return message.c_str();
}

const char* errorKind()
{
    switch (fault) {
    case Fault::noVideoStream:
        return "noVideoStream";
    case Fault::noDecoder:
        return "noDecoder";
    case Fault::other:
        break;
    }
    return "";
}

// Builds its text once, at the first call: "end=0 picture=1 waiting=2 failed=-1 decoderGaveUp=-2",
// followed by the decoder's putOut and drop values. The host can look the numbers up here and need
// not repeat them. The string is static, so the pointer stays valid.
const char* codeNames()
{
    static const std::string names = [] {
        const std::pair<const char*, int32_t> codes[] = {
            {"end", stepEnd},       {"picture", stepPicture},       {"waiting", stepWaiting},
            {"failed", stepFailed}, {"decoderGaveUp", stepDecoderGaveUp},
            {"putOut", BrowserDecoder::putOut}, {"drop", BrowserDecoder::drop},
        };
        std::string text;
        for (const auto& [name, code] : codes) {
            text += (text.empty() ? "" : " ") + std::string(name) + "=" + std::to_string(code);
        }
        return text;
    }();
    return names.c_str();
}

void resetSettings()
{
    settings = ConversionSettings{};
}

// Returns 0 when the value is set, 1 when the text does not suit the setting, and 2 when no
// setting has that name. errorMessage explains the last two.
int32_t setSetting(const char* name, const char* text)
{
    Setting setting = Setting::image;
    if (!settingNamed(name, setting)) {
        message = std::string("unknown setting '") + name + "'";
        return 2;
    }
    const std::string wrong = setFromText(settings, setting, text, name);
    if (!wrong.empty()) {
        return failed(wrong);
    }
    return 0;
}

void measureFidelity(int32_t on)
{
    settings.score = on != 0;
}

int32_t openVideo(double size)
{
    // The old video goes before the new one is built, so the two are not in memory together.
    // Pointers the host got from the old video end here.
    video.reset();
    const int32_t result = guarded([size] {
        video = std::make_unique<Video>(static_cast<int64_t>(size));
        video->codecString = browserCodecFor(video->source.codecParameters());
        return 0;
    });
    // guarded reports failure as -1 or -2; both become 1 here.
    return result == 0 ? 0 : 1;
}

void closeVideo()
{
    video.reset();
}

// Asks the conversion's video first and the moments' video only when the other is not open.
// Microseconds become seconds, so 2500000 gives 2.5. The result is -1 when no video is open or its
// duration is negative, meaning unknown.
double videoDuration()
{
    const SourceInfo* info = video ? &video->source.info() : momentVideo ? &momentVideo->runs.info() : nullptr;
    return info && info->durationUs >= 0 ? static_cast<double>(info->durationUs) / 1e6 : -1;
}

int32_t openMomentVideo(double size)
{
    momentVideo.reset();
    const int32_t result = guarded([size] {
        momentVideo = std::make_unique<MomentVideo>(static_cast<int64_t>(size));
        return 0;
    });
    return result == 0 ? 0 : 1;
}

// Runs a conversion of its own on the moments' video and keeps the pictures of its last frame.
// Returns 0 with the moment filled, 1 on an error, and 2 when the video ends too early.
int32_t pictureAt(double seconds)
{
    if (!momentVideo) {
        return failed("no video is open");
    }
    // Both would play records through the reader's process-wide table. The refusal lasts while the
    // conversion object exists, so even after its end was reached, until closeVideo or another
    // openVideo.
    if (video && video->conversion) {
        return failed("not while converting");
    }
    // Written as a negation so that NaN, for which each comparison is false, is refused too.
    if (!(seconds >= 0)) {
        return failed("the moment must be a time from 0");
    }
    // Emptied before the run, so a run that fails leaves a size of 0 and null pointers, not the
    // previous moment's pictures.
    moment = Moment{};
    bool ended = false;
    const int32_t result = guarded([seconds, &ended] {
        MomentRuns& runs = momentVideo->runs;
        // Seconds become whole microseconds, so 1.5 is asked for as 1500000.
        ConversionSettings run = momentRunSettings(runs.info(), settings, std::llround(seconds * 1e6));
        // The sink plays the records back, so this run makes ZTM records whatever output mode is
        // set. Only the local copy of the settings changes.
        run.outputMode = outputZtm;
        run.score = false;
        runs.convert(run, [&run, &ended](Conversion& conversion) {
            KeepingSink sink(conversion.image());
            // The body is empty because the sink does the keeping: each frame replaces the one
            // before, and the last one remains.
            while (conversion.encodeNext(sink) == Next::picture) {
            }
            // Fewer frames than asked for means the source ran out. With run.frames at 6 and only
            // 4 encoded, the moment stays empty and the caller gets 2.
            if (sink.frames() < run.frames) {
                ended = true;
                return;
            }
            // Copied out here, since the sink ends with this callback.
            moment.width = conversion.pictureWidth();
            moment.height = conversion.pictureHeight();
            moment.scaled = conversion.lastScaled();
            moment.shown = sink.shown();
        });
        return 0;
    });
    if (result != 0) {
        return 1;
    }
    if (ended) {
        message = "the video ends before that moment";
        return 2;
    }
    return 0;
}

uint32_t momentWidth()
{
    return moment.width;
}

uint32_t momentHeight()
{
    return moment.height;
}

// Null when no moment is held. The pointer is good until a later pictureAt clears the moment.
const uint8_t* momentScaled()
{
    return moment.scaled.empty() ? nullptr : moment.scaled.data();
}

const uint8_t* momentShown()
{
    return moment.shown.empty() ? nullptr : moment.shown.data();
}

int32_t videoWidth()
{
    return video ? video->source.info().width : 0;
}

int32_t videoHeight()
{
    return video ? video->source.info().height : 0;
}

const char* codecName()
{
    return video ? avcodec_get_name(video->source.codecParameters().codec_id) : "";
}

const char* browserCodec()
{
    return video ? video->codecString.c_str() : "";
}

// To be read together with codecDescriptionSize: this pointer can be set while the size is 0, and
// then there is no description to pass on.
const uint8_t* codecDescription()
{
    return video && !video->codecString.empty() ? video->source.codecParameters().extradata : nullptr;
}

uint32_t codecDescriptionSize()
{
    if (!video || video->codecString.empty()) {
        return 0;
    }
    // avcC and hvcC start with version 1; Annex B streams need none.
    const AVCodecParameters& codec = video->source.codecParameters();
    // The size is tested before the first byte is read. An H.264 description of 39 bytes starting
    // with 1 gives 39; one starting with the Annex B start code 0 0 0 1 gives 0, as does any other
    // codec.
    const bool boxed = (codec.codec_id == AV_CODEC_ID_H264 || codec.codec_id == AV_CODEC_ID_HEVC) &&
                       codec.extradata_size > 0 && codec.extradata[0] == 1;
    return boxed ? static_cast<uint32_t>(codec.extradata_size) : 0;
}

// The order is fixed: the decoder is settled before the Conversion is built on the source, and the
// sink comes last because it needs the image mode the conversion settled on. With an automatic
// image the settings alone do not tell it.
int32_t beginConversion(int32_t hostDecodes)
{
    if (!video) {
        return failed("no video is open");
    }
    const int32_t result = guarded([hostDecodes] {
        if (hostDecodes != 0) {
            video->browser.emplace(video->source.codecParameters());
            video->source.useDecoder(&*video->browser);
        } else {
            video->source.useDecoder(nullptr);
        }
        video->conversion.emplace(video->source, settings, ConversionFiles{});
        video->sink.emplace(video->conversion->image());
        return 0;
    });
    return result == 0 ? 0 : 1;
}

int32_t chosenImage()
{
    return video && video->conversion ? video->conversion->image() : 0;
}

const char* chosenImageWord()
{
    return modeWordOf(chosenImage(), imageModeWords);
}

int32_t chosenDither()
{
    // The automatic tone settles the dither with the first picture.
    return video && video->conversion ? video->conversion->toneChoice().dither : settings.dither;
}

uint32_t chosenLoops()
{
    return settings.loops;
}

int32_t outputRateNum()
{
    return video && video->conversion ? video->conversion->rate().num : 0;
}

int32_t outputRateDen()
{
    return video && video->conversion ? video->conversion->rate().den : 0;
}

// Needs only an open video, so the host can ask before beginConversion; the answer follows the
// settings at the time of the call.
double expectedFrameCount()
{
    return video ? static_cast<double>(expectedFrames(video->source.info(), settings)) : 0;
}

namespace {

// Must run inside guarded: finish is called at the end, and what it throws then becomes a failed
// step and not an end.
int32_t nextStep(Next got)
{
    switch (got) {
    case Next::picture:
        return stepPicture;
    case Next::waiting:
        return stepWaiting;
    case Next::end:
        video->conversion->finish();
        return stepEnd;
    }
    return stepEnd;
}

} // namespace

int32_t convertNext()
{
    if (!video || !video->conversion) {
        // The 1 that failed returns is dropped, since the host would read it as a picture.
        failed("no conversion was begun");
        return stepFailed;
    }
    return guarded([] { return nextStep(video->conversion->encodeNext(*video->sink)); });
}

// Advances without the sink, so convertedRecord and shownPicture keep what the last convertNext
// left.
int32_t pictureNext()
{
    if (!video || !video->conversion) {
        failed("no conversion was begun");
        return stepFailed;
    }
    return guarded([] { return nextStep(video->conversion->nextPicture()); });
}

// The pointer holds until the next convertNext, which overwrites the record.
const uint8_t* convertedRecord()
{
    return video && video->sink ? video->sink->record().data() : nullptr;
}

uint32_t convertedRecordSize()
{
    return video && video->sink ? static_cast<uint32_t>(video->sink->record().size()) : 0;
}

uint32_t pictureWidth()
{
    return video && video->conversion ? video->conversion->pictureWidth() : 0;
}

uint32_t pictureHeight()
{
    return video && video->conversion ? video->conversion->pictureHeight() : 0;
}

const uint8_t* sourcePicture()
{
    return video && video->conversion ? video->conversion->lastFrame().data() : nullptr;
}

const uint8_t* scaledPicture()
{
    return video && video->conversion ? video->conversion->lastScaled().data() : nullptr;
}

void scoreShown(const uint8_t* shown)
{
    if (video && video->conversion && shown != nullptr) {
        video->conversion->scoreShown(shown);
    }
}

// Frames, bytes and seconds come from the host and replace whatever runSummary put there. The text
// is kept in the video, so the pointer lasts until the next call or until the video closes.
const char* summaryText(uint32_t frames, double bytes, double seconds)
{
    if (!video || !video->conversion) {
        return "";
    }
    RunSummary summary =
        runSummary(*video->conversion, video->source, settings.image == ImageChoice::automatic);
    summary.frames = frames;
    summary.bytes = static_cast<uint64_t>(bytes);
    summary.seconds = seconds;
    // The RunSummary argument selects the other summaryText, so this is no recursion.
    video->summary = summaryText(summary);
    return video->summary.c_str();
}

const uint8_t* shownPicture()
{
    return video && video->sink ? video->sink->shown().data() : nullptr;
}

// While this gives 1, the host reads the packet's data, size, time and key, and calls packetTaken
// after that.
int32_t packetWaiting()
{
    return video && video->browser && video->browser->packetWaiting() ? 1 : 0;
}

const uint8_t* packetData()
{
    return video && video->browser ? video->browser->packetData().data() : nullptr;
}

uint32_t packetSize()
{
    return video && video->browser ? static_cast<uint32_t>(video->browser->packetData().size()) : 0;
}

double packetTime()
{
    return video && video->browser ? static_cast<double>(video->browser->packetTime()) : 0;
}

int32_t packetKey()
{
    return video && video->browser && video->browser->packetKey() ? 1 : 0;
}

void packetTaken()
{
    if (video && video->browser) {
        video->browser->packetTaken();
    }
}

// The host compares the answer with the putOut and drop values from codeNames. It is 0 when no
// browser decoder is set.
int32_t decoderRequest()
{
    return video && video->browser ? video->browser->takeRequest() : 0;
}

void decoderFlushed()
{
    if (video && video->browser) {
        video->browser->flushed();
    }
}

namespace {
// The frame the host fills between decodedPicture and pictureDecoded. It is borrowed from the
// BrowserDecoder and not freed here.
AVFrame* incoming = nullptr;
}

// First of three steps: the host gets the frame's memory here, writes the planes at the offsets
// and strides given below, then calls pictureDecoded. An exception must not reach the host, so a
// failure gives null.
uint8_t* decodedPicture(int32_t width, int32_t height)
{
    if (!video || !video->browser) {
        return nullptr;
    }
    try {
        incoming = &video->browser->pictureFrame(width, height);
    } catch (...) {
        incoming = nullptr;
        return nullptr;
    }
    return incoming->data[0];
}

uint32_t decodedPlaneOffset(int32_t plane)
{
    // Offsets count from the pointer decodedPicture returned. If a first plane of 1080 rows with
    // stride 1920 were followed directly by the second, plane 1 would give 2073600.
    return incoming != nullptr && plane >= 0 && plane < 3
               ? static_cast<uint32_t>(incoming->data[plane] - incoming->data[0])
               : 0;
}

uint32_t decodedPlaneStride(int32_t plane)
{
    return incoming != nullptr && plane >= 0 && plane < 3 ? static_cast<uint32_t>(incoming->linesize[plane]) : 0;
}

void pictureDecoded(double time)
{
    if (!video || !video->browser || incoming == nullptr) {
        return;
    }
    video->browser->pictureDecoded(static_cast<int64_t>(time));
    // Forgotten once handed over, so a second call without a new decodedPicture does nothing.
    incoming = nullptr;
}
