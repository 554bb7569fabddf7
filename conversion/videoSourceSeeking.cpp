// The source's seeking: where a run that starts later begins, and the
// packets skipped up to that time.
#include "videoSource.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ffmpegCompat.h"

void VideoSource::startAt(int64_t us)
{
    if (us <= 0 || replay_ != nullptr) {
        return;
    }
    startedLater_ = true;
    originUs_ = info_.timeZeroUs + us;
    if (!info_.startKnown) {
        // No timestamps to seek by (bare H.264 or HEVC): decoded from the
        // start and timed from the stream's own rate, then moved.
        pictureShiftUs_ = -us;
        return;
    }
    timeline_->moveTimeZero(-originUs_);
    // MPEG-TS and MPEG-PS seek by byte position and cannot see jumps or
    // wraps in the timestamps before it; a concat list's seek lands past
    // the key frame it aims at. Read from the start instead, not decoding.
    if ((format_->iformat->flags & AVFMT_TS_DISCONT) != 0 || std::strcmp(format_->iformat->name, "concat") == 0) {
        skipping_ = true;
        return;
    }
    // Formats that seek by decoding time land after the picture asked for
    // when pictures are reordered: aim a little earlier, as ffmpeg does.
    bool reordered = false;
    for (unsigned i = 0; i < format_->nb_streams; i++) {
        reordered = reordered || format_->streams[i]->codecpar->video_delay > 0;
    }
    const bool seeksByPts = (format_->iformat->flags & AVFMT_SEEK_TO_PTS) != 0;
    seekTo(originUs_ - (reordered && !seeksByPts ? 3 * AV_TIME_BASE / 23 : 0));
    seekBackUs_ = AV_TIME_BASE;
}

void VideoSource::seekTo(int64_t targetUs)
{
    // A source that cannot seek is read from its start; trim drops the rest.
    if (avformat_seek_file(format_.get(), -1, INT64_MIN, targetUs, targetUs, 0) >= 0) {
        if (external_ != nullptr) {
            external_->flush();
        } else {
            avcodec_flush_buffers(decoder_.get());
        }
        timeline_->restart();
        seekTargetUs_ = targetUs;
        inputEnded_ = false;
        readError_.clear();
        draining_ = false;
    }
}

// Goes back further than the last seek, down to the start of the file.
bool VideoSource::seekFurtherBack()
{
    const int64_t target = seekTargetUs_;
    seekTargetUs_ = -1;
    if (target < 0 || target <= info_.fileStartUs) {
        return false;
    }
    const int64_t earlier = std::max(originUs_ - seekBackUs_, info_.fileStartUs);
    seekBackUs_ *= 2;
    seekTo(earlier);
    return seekTargetUs_ >= 0;
}

// Some containers seek to a key frame after the time asked for, or to where
// nothing can be decoded: check the first picture after a seek.
bool VideoSource::seekedTooLate(const AVFrame& frame)
{
    if (seekTargetUs_ < 0 || frame.pts == AV_NOPTS_VALUE) {
        return false;
    }
    if (frame.pts <= 0) {
        seekTargetUs_ = -1;
        return false;
    }
    return seekFurtherBack();
}

// While skipping: keeps the packets from the last key frame at or before
// time 0, and once the packets pass time 0, queues them for decoding.
// True when this packet is to be decoded now.
bool VideoSource::skipTo(AVPacket& packet)
{
    const bool key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    const int64_t shown = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    const bool past = (packet.dts != AV_NOPTS_VALUE && packet.dts > 0) || (key && shown != AV_NOPTS_VALUE && shown > 0);
    if (!past) {
        if (key && shown != AV_NOPTS_VALUE) {
            keptPackets_.clear();
        }
        if (key || !keptPackets_.empty()) {
            keptPackets_.push_back(makePacket());
            av_packet_move_ref(keptPackets_.back().get(), &packet);
        } else {
            av_packet_unref(&packet);
        }
        return false;
    }
    skipping_ = false;
    timeline_->restart();
    if (keptPackets_.empty()) {
        return true;
    }
    std::swap(pendingPackets_, keptPackets_);
    pendingPackets_.push_back(makePacket());
    av_packet_move_ref(pendingPackets_.back().get(), &packet);
    av_packet_move_ref(&packet, pendingPackets_.front().get());
    pendingPackets_.pop_front();
    return true;
}
