#include "frameStream.h"

#include <cmath>
#include <utility>

FrameStream::FrameStream(VideoSource& source, const SyncSettings& sync, uint32_t limit)
    : source_(source), sync_(sync), limit_(limit)
{
}

uint64_t FrameStream::lengthInFrames() const
{
    const int64_t us = source_.length();
    return us < 0 ? 0 : static_cast<uint64_t>(std::llround(us / 1e6 * av_q2d(sync_.outputRate())));
}

Next FrameStream::next(std::vector<uint8_t>& frame)
{
    while (true) {
        if (limit_ != 0 && sent_ >= limit_) {
            return Next::end;
        }
        // A length gives its frames, however the pictures' times fall.
        if (sent_ > 0 && source_.length() >= 0 && sent_ >= lengthInFrames()) {
            return Next::end;
        }
        if (previousCopies_ > 0) {
            // Before any picture was shown, repeats of "the one before" are
            // repeats of this one.
            frame = previous_.empty() ? current_ : previous_;
            previousCopies_--;
            sent_++;
            return Next::picture;
        }
        if (currentCopies_ > 0) {
            frame = current_;
            currentCopies_--;
            sent_++;
            return Next::picture;
        }
        if (sourceEnded_) {
            if (endPlaced_ || previous_.empty()) {
                return Next::end;
            }
            endPlaced_ = true;
            // The last picture stays for the rest of its time: to the end
            // of the length when the video goes on past it.
            std::swap(current_, previous_);
            previous_.clear();
            currentCopies_ = sync_.copiesAtEnd();
            if (source_.cutAtTheEnd() && lengthInFrames() > sent_) {
                currentCopies_ = static_cast<uint32_t>(lengthInFrames() - sent_);
            }
            continue;
        }
        if (haveCurrent_) {
            std::swap(previous_, current_);
            haveCurrent_ = false;
        }
        int64_t pts = 0;
        const Next got = source_.nextPicture(current_, pts);
        if (got == Next::waiting) {
            return got;
        }
        if (got == Next::end) {
            sourceEnded_ = true;
            continue;
        }
        haveCurrent_ = true;
        sync_.setPictureRate(source_.pictureRate());
        const PictureCopies copies = sync_.place(pts, source_.pictureTimeBase());
        previousCopies_ = copies.previous;
        currentCopies_ = copies.current;
    }
}
