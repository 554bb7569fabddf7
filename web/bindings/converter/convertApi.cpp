/*
 * Gives the host plain C functions over two pieces of file-level state: a video to convert and a
 * video for single moments, each with its own bytes, source and sink. A conversion goes openVideo,
 * beginConversion, then convertNext or pictureNext until the end code; a moment goes
 * openMomentVideo, beginPictureAt, then momentNext likewise. Both start from the same settings, so
 * these are set before either begins. Work that may throw runs through guarded, which turns an
 * exception into a code plus a stored message and kind. Pointers given to the host lead into this
 * state and go stale when it is replaced.
 */
#include "convertApi.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fidelity.h"
#include "hostVideo.h"
#include "momentRun.h"
#include "runSummary.h"
#include "settingText.h"
#include "toneStage.h"
#include "writers/ztmLayout.h"

namespace {

// The last moment's pictures, kept for the host to read.
struct Moment {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> scaled;
    std::vector<uint8_t> shown;
    bool fitsAlike = false;
};

// The video of the moments, with bytes of its own: it stays open beside a
// conversion's.
struct MomentVideo {
    // Members are set up in declaration order, so bytes must stay ahead of runs, and runs ahead of
    // codecString, which asks it for the codec. The lambda keeps this and opens sources on this
    // object's bytes, so a MomentVideo must not be copied or moved; the unique_ptr holding it
    // keeps its address fixed.
    explicit MomentVideo(int64_t size)
        : bytes(size), runs([this] { return std::make_unique<VideoSource>(Video::input(bytes)); }),
          codecString(browserCodecFor(runs.codecParameters()))
    {
    }
    HostBytes bytes;
    MomentRuns runs;
    std::string codecString;
    // Made with the first run the host decodes, and kept: the runs flush it.
    std::optional<BrowserDecoder> browser;
    // The run going on.
    std::optional<KeepingSink> sink;
    // How many frames the run needs to reach the moment; momentNext compares it with the sink's
    // count.
    uint32_t frames = 0;
};

ConversionSettings settings;
Fault fault = Fault::other;
std::unique_ptr<Video> video;
std::unique_ptr<MomentVideo> momentVideo;
Moment moment;
// Which of the two the host's decoder works for: the one opened last.
bool momentDecoded = false;
// errorMessage hands out a pointer into this string, so the text holds until the next failure.
// Success does not clear it.
std::string message;
// The automatic tone's choices for the conversions: their own, and those a
// moment's module handed over.
KeptToneChoice conversionChoices;
// The latest choice of the moments, as handed over.
std::vector<uint8_t> momentChoice;

// A tone choice as it goes from one module to another: this head, then the
// trial pictures one after another. Both modules are the same build, so
// the head is copied as it lies in memory.
struct HandedChoiceHead {
    int32_t image;
    uint32_t loops;
    // A bool sent as a full 0 or 1, which readHandedChoice turns back with != 0.
    int32_t ditherFixed;
    int32_t dither;
    double power;
    double contrast;
    int32_t choiceDither;
    uint32_t pictures;
    uint32_t pictureBytes;
    uint32_t unused;  // no padding: every byte handed over is set
};
// Four 4-byte fields, two doubles and four more 4-byte fields make 16 + 16 + 16 = 48. A new field
// has to keep the doubles on multiples of 8 and the total free of gaps, or this stops the build.
static_assert(sizeof(HandedChoiceHead) == 48, "a head without padding");

std::vector<uint8_t> handedChoice(const KeptToneChoice::Kept& kept)
{
    // The head has room for one size, so the pictures must all be as large as the first. Without
    // pictures it is 0.
    const uint32_t pictureBytes = kept.pictures.empty() ? 0 : static_cast<uint32_t>(kept.pictures.front().size());
    const HandedChoiceHead head{kept.trial.image, kept.trial.loops, kept.trial.ditherFixed ? 1 : 0,
                                kept.trial.dither, kept.choice.power, kept.choice.contrast,
                                kept.choice.dither, static_cast<uint32_t>(kept.pictures.size()), pictureBytes, 0};
    std::vector<uint8_t> bytes(sizeof head);
    std::memcpy(bytes.data(), &head, sizeof head);
    for (const std::vector<uint8_t>& picture : kept.pictures) {
        bytes.insert(bytes.end(), picture.begin(), picture.end());
    }
    return bytes;
}

bool isDither(int32_t dither)
{
    return dither == bayer8 || dither == bayer4 || dither == simple;
}

// False for bytes that are not a handed choice.
bool readHandedChoice(const uint8_t* bytes, uint32_t size, KeptToneChoice::Kept& kept)
{
    HandedChoiceHead head{};
    if (bytes == nullptr || size < sizeof head) {
        return false;
    }
    // Copied out rather than read through a cast pointer, as the host's bytes need not be aligned
    // for the doubles.
    std::memcpy(&head, bytes, sizeof head);
    const bool image = head.image == imageWs || head.image == imageFs;
    // Everything is checked before kept is touched. The total must match exactly: two pictures of
    // 256 x 144 need 48 + 2 x 36864 = 73776 bytes, and no pictures need just the 48 of the head.
    // The product is taken in 64 bits, so a huge count or size cannot wrap round to a matching
    // total.
    if (!image || !isDither(head.dither) || !isDither(head.choiceDither) || head.pictures > toneTrialPictures ||
        !std::isfinite(head.power) || !std::isfinite(head.contrast) ||
        (head.pictures > 0 && head.pictureBytes != pictureSizeX * pictureRowsOf(head.image)) ||
        size != sizeof head + uint64_t{head.pictures} * head.pictureBytes) {
        return false;
    }
    kept.trial = ToneTrial{head.image, head.loops, head.ditherFixed != 0, static_cast<ditherMode_e>(head.dither)};
    kept.choice = ToneChoice{head.power, head.contrast, static_cast<ditherMode_e>(head.choiceDither)};
    kept.pictures.clear();
    for (uint32_t p = 0; p < head.pictures; p++) {
        // With pictures of 36864 bytes, picture 0 starts at byte 48 and picture 1 at 36912.
        const uint8_t* picture = bytes + sizeof head + uint64_t{p} * head.pictureBytes;
        kept.pictures.emplace_back(picture, picture + head.pictureBytes);
    }
    return true;
}

// The returned 1 suits functions that answer 0 or 1. In those that answer with a Step, 1 would
// mean stepPicture, so they call this for the message and return stepFailed themselves.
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
    // Cleared first, so that a kind left by an earlier failure is not told for one that has none.
    fault = Fault::other;
    try {
        return work();
    } catch (const BrowserDecoderFailed&) {
        message = "the browser's decoder cannot go on with this video";
        // A code of its own, so the host can tell this from other failures and convert again with
        // FFmpeg's decoders.
        return stepDecoderGaveUp;
    } catch (const ConvertError& error) {
        message = error.what();
        fault = error.fault();
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is a std::exception too, so this handler has to stand before the general
        // one to give its own wording.
        message = "not enough memory";
    } catch (const std::exception& error) {
        message = error.what();
    }
    return stepFailed;
}

}  // namespace

Video* openedVideo()
{
    return video.get();
}

// The pointers lead into the open video and are good until it is closed or replaced. If the video
// the flag points at is not open, the members are null, even when the other one is open.
HostDecoded hostDecoded()
{
    if (momentDecoded && momentVideo) {
        MomentVideo& v = *momentVideo;
        return {&v.runs.codecParameters(), &v.runs.info(), &v.codecString, v.browser ? &*v.browser : nullptr};
    }
    if (!momentDecoded && video) {
        return {&video->source.codecParameters(), &video->source.info(), &video->codecString,
                video->browser ? &*video->browser : nullptr};
    }
    return {};
}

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

const char* codeNames()
{
    // Built at the first call and kept, so the pointer stays good. Since the host looks the codes
    // up by name, their numbers can change here without a change there.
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

const char* settingNames()
{
    static const std::string names = [] {
        std::string text;
        for (const Setting setting : settingsInCheckOrder()) {
            text += (text.empty() ? "" : " ") + std::string(settingName(setting));
        }
        return text;
    }();
    return names.c_str();
}

void resetSettings()
{
    settings = ConversionSettings{};
}

int32_t setSetting(const char* name, const char* text)
{
    Setting setting = Setting::image;
    if (!settingNamed(name, setting)) {
        message = std::string("unknown setting '") + name + "'";
        return 2;
    }
    // An empty string means the value was taken; otherwise it is the reason, which goes to
    // errorMessage.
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
    // The old video goes before the new one is made, so the two are not held in memory together,
    // and nothing stays open if the new one's constructor throws.
    video.reset();
    const int32_t result = guarded([size] {
        // The host's number comes as a double, which is exact for whole numbers up to 2^53, so the
        // cast keeps a file's size as it is.
        video = std::make_unique<Video>(static_cast<int64_t>(size));
        video->codecString = browserCodecFor(video->source.codecParameters());
        // Set last, so a failed opening leaves the flag as it was.
        momentDecoded = false;
        return 0;
    });
    // Both negative codes of guarded become the 1 that the host expects here.
    return result == 0 ? 0 : 1;
}

void closeVideo()
{
    video.reset();
}

double videoDuration()
{
    // The video to convert goes before the moment video. A length of 12500000 microseconds gives
    // 12.5, and a negative one, meaning unknown, gives -1.
    const SourceInfo* info = video ? &video->source.info() : momentVideo ? &momentVideo->runs.info() : nullptr;
    return info && info->durationUs >= 0 ? static_cast<double>(info->durationUs) / 1e6 : -1;
}

int32_t openMomentVideo(double size)
{
    momentVideo.reset();
    const int32_t result = guarded([size] {
        momentVideo = std::make_unique<MomentVideo>(static_cast<int64_t>(size));
        momentDecoded = true;
        return 0;
    });
    return result == 0 ? 0 : 1;
}

int32_t beginPictureAt(double seconds, int32_t hostDecodes)
{
    if (!momentVideo) {
        return failed("no video is open");
    }
    // The encoder's state is process-wide, so a moment's run would upset the conversion's. The
    // conversion stays with its video after the last frame, so this holds until the video is
    // closed or opened anew.
    if (video && video->conversion) {
        return failed("not while converting");
    }
    // Written as a negation so that NaN, which fails every comparison, is refused along with
    // negative times.
    if (!(seconds >= 0)) {
        return failed("the moment must be a time from 0");
    }
    // Emptied at once, so until momentNext reaches the end the host reads sizes of 0 and null
    // pictures, not those of the moment before.
    moment = Moment{};
    momentDecoded = true;
    const int32_t result = guarded([seconds, hostDecodes] {
        MomentVideo& v = *momentVideo;
        // Made once for the moment video and used again by later runs, unlike a conversion's,
        // which is made anew each time.
        if (hostDecodes != 0 && !v.browser) {
            v.browser.emplace(v.runs.codecParameters());
        }
        v.runs.useDecoder(hostDecodes != 0 ? &*v.browser : nullptr);
        // 1.5 seconds becomes 1500000 microseconds. Rounding keeps a product that lands just below
        // a whole number from losing a microsecond. The result is a separate set of settings, so
        // the changes below do not reach the conversion's.
        ConversionSettings run = momentRunSettings(v.runs.info(), settings, std::llround(seconds * 1e6));
        run.outputMode = outputZtm;
        run.score = false;
        v.frames = run.frames;
        v.sink.reset();
        // The sink's player needs a definite image mode, so the choice is settled from the video's
        // info here.
        KeepingSink& sink = v.sink.emplace(imageModeFor(run.image, v.runs.info()));
        try {
            v.runs.begin(run, sink);
        } catch (...) {
            // No run to go on with.
            v.sink.reset();
            throw;
        }
        return 0;
    });
    return result == 0 ? 0 : 1;
}

int32_t momentNext()
{
    if (!momentVideo || !momentVideo->sink) {
        failed("no moment was begun");
        return stepFailed;
    }
    return guarded([] {
        MomentVideo& v = *momentVideo;
        const Next got = v.runs.encodeNext();
        if (got != Next::end) {
            return got == Next::picture ? stepPicture : stepWaiting;
        }
        // The run can end because the video did. If it needed 5 frames and the sink counted 3, the
        // last picture is not the moment asked for, so it is not handed over.
        if (v.sink->frames() < v.frames) {
            throw ConvertError("", "the video ends before that moment");
        }
        Conversion& conversion = v.runs.conversion();
        moment.width = conversion.pictureWidth();
        moment.height = conversion.pictureHeight();
        // Copied, so the host can still read the pictures once the run has moved on or gone.
        moment.scaled = conversion.lastScaled();
        moment.shown = v.sink->shown();
        moment.fitsAlike = v.runs.cropIsStretch();
        const KeptToneChoice::Kept* latest = v.runs.toneChoices().latest();
        // Without a choice the bytes are emptied, which the host sees as null and size 0.
        momentChoice = latest ? handedChoice(*latest) : std::vector<uint8_t>{};
        return stepEnd;
    });
}

uint32_t momentWidth()
{
    return moment.width;
}

uint32_t momentHeight()
{
    return moment.height;
}

const uint8_t* momentScaled()
{
    // An empty vector's data() may be null or not, so null is given explicitly.
    return moment.scaled.empty() ? nullptr : moment.scaled.data();
}

int32_t momentFitsAlike()
{
    return moment.fitsAlike ? 1 : 0;
}

const uint8_t* momentShown()
{
    return moment.shown.empty() ? nullptr : moment.shown.data();
}

const uint8_t* momentToneChoice()
{
    return momentChoice.empty() ? nullptr : momentChoice.data();
}

uint32_t momentToneChoiceSize()
{
    return static_cast<uint32_t>(momentChoice.size());
}

int32_t takeToneChoice(const uint8_t* bytes, uint32_t size)
{
    // Read into a local first, so bytes that are refused leave the kept choices unchanged.
    KeptToneChoice::Kept kept;
    if (!readHandedChoice(bytes, size, kept)) {
        return failed("not a tone choice of this build");
    }
    conversionChoices.remember(std::move(kept));
    return 0;
}

int32_t beginConversion(int32_t hostDecodes)
{
    if (!video) {
        return failed("no video is open");
    }
    const int32_t result = guarded([hostDecodes] {
        if (hostDecodes != 0) {
            video->browser.emplace(video->source.codecParameters());
            // The source was opened with its decoder to be chosen later, so one of these two calls
            // has to come before the conversion is made on it. Null stands for FFmpeg's decoders.
            video->source.useDecoder(&*video->browser);
        } else {
            video->source.useDecoder(nullptr);
        }
        video->conversion.emplace(video->source, settings, ConversionFiles{});
        // These choices belong to the module, not to the video, so they outlast this conversion
        // and can serve the next.
        video->conversion->keepToneChoice(conversionChoices);
        video->conversion->yieldWhileGathering();
        // The mode is asked of the conversion, because the setting may be automatic. The new sink
        // also drops the record and picture of an earlier conversion.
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

const char* outputRateText()
{
    // Kept between calls so the pointer outlives the function; the next call overwrites the text.
    static std::string text;
    text = video && video->conversion ? rateText(video->conversion->rate()) : "";
    return text.c_str();
}

double expectedFrameCount()
{
    // Needs an open video but no conversion, so the host can ask before it begins one.
    return video ? static_cast<double>(expectedFrames(video->source.info(), settings)) : 0;
}

namespace {

int32_t nextStep(Next got)
{
    switch (got) {
    case Next::picture:
        return stepPicture;
    case Next::waiting:
        return stepWaiting;
    case Next::end:
        // Done inside guarded, as both callers pass through it, so a failure while finishing
        // reaches the host as a code instead of the end.
        video->conversion->finish();
        return stepEnd;
    }
    return stepEnd;
}

} // namespace

int32_t convertNext()
{
    if (!video || !video->conversion) {
        failed("no conversion was begun");
        return stepFailed;
    }
    return guarded([] { return nextStep(video->conversion->encodeNext(*video->sink)); });
}

int32_t gatheringYielded()
{
    return video && video->conversion && video->conversion->gatheringYielded() ? 1 : 0;
}

int32_t pictureNext()
{
    if (!video || !video->conversion) {
        failed("no conversion was begun");
        return stepFailed;
    }
    // The sink gets nothing on this path, so convertedRecordSize stays 0 and the host reads
    // sourcePicture instead.
    return guarded([] { return nextStep(video->conversion->nextPicture()); });
}

const uint8_t* convertedRecord()
{
    return video && video->sink ? video->sink->record().data() : nullptr;
}

uint32_t convertedRecordSize()
{
    return video && video->sink ? static_cast<uint32_t>(video->sink->record().size()) : 0;
}

uint32_t convertedWidth()
{
    return video && video->conversion ? video->conversion->pictureWidth() : 0;
}

uint32_t convertedHeight()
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

namespace {

// A non-null result also proves that the video and its conversion exist, which is why the
// functions below use video->conversion without checking again.
SharedToneTrial* sharedTrial()
{
    return video && video->conversion ? video->conversion->sharedToneTrial() : nullptr;
}

// The size that goes with the last lentTrialPictures call, 0 if that call gave null.
uint32_t lentSize = 0;

}  // namespace

void lendToneTrial(uint32_t candidates)
{
    if (video && video->conversion) {
        video->conversion->lendToneTrial(candidates);
    }
}

uint32_t lentToneTrial()
{
    SharedToneTrial* trial = sharedTrial();
    // Falls to 0 once the host has called lentTrialTaken, so the same candidates are not offered
    // twice.
    return trial && !video->conversion->lentToneTrialTaken() ? trial->nrOfLent() : 0;
}

const uint8_t* lentTrialPictures(uint32_t candidate)
{
    SharedToneTrial* trial = sharedTrial();
    // With 2 candidates lent, 0 and 1 are valid, and 2 gives null and a size of 0.
    if (!trial || candidate >= trial->nrOfLent()) {
        lentSize = 0;
        return nullptr;
    }
    const std::vector<uint8_t>& pictures = trial->lentPictures(candidate);
    lentSize = static_cast<uint32_t>(pictures.size());
    return pictures.data();
}

uint32_t lentTrialPicturesSize()
{
    return lentSize;
}

int32_t lentTrialDither()
{
    SharedToneTrial* trial = sharedTrial();
    return trial ? trial->lentDither() : 0;
}

void lentTrialTaken()
{
    if (sharedTrial()) {
        video->conversion->takeLentToneTrial();
    }
}

int32_t sharedTrialWaiting()
{
    SharedToneTrial* trial = sharedTrial();
    if (!trial || !video->conversion->lentToneTrialTaken()) {
        return 0;
    }
    // 1 needs both: this module's own candidates are tried and lent ones are still missing. A
    // complete trial gives 2 as well, so the host calls pictureNext again and the run goes on.
    return trial->ownTried() && !trial->complete() ? 1 : 2;
}

void trialShown(uint32_t candidate, const uint8_t* shown)
{
    SharedToneTrial* trial = sharedTrial();
    if (trial && shown != nullptr && candidate < trial->nrOfLent()) {
        trial->takeShown(candidate, shown);
    }
}

void scoreShown(const uint8_t* shown)
{
    if (video && video->conversion && shown != nullptr) {
        video->conversion->scoreShown(shown);
    }
}

const char* summaryText(uint32_t frames, double bytes, double seconds)
{
    if (!video || !video->conversion) {
        return "";
    }
    RunSummary summary =
        runSummary(*video->conversion, video->source, settings.image == ImageChoice::automatic);
    // The host supplies these three because with pictureNext the encoding happens on its side,
    // where this module cannot count the bytes.
    summary.frames = frames;
    summary.bytes = static_cast<uint64_t>(bytes);
    summary.seconds = seconds;
    // This is the overload that takes a RunSummary. The text is kept with the video, so the
    // pointer is good until the next call or until the video is closed.
    video->summary = summaryText(summary);
    return video->summary.c_str();
}

const uint8_t* convertedShownPicture()
{
    // Comes from the sink playing each record back, so it follows convertNext and not pictureNext.
    return video && video->sink ? video->sink->shown().data() : nullptr;
}
