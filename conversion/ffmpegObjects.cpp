/*
 * Turns the null and negative results of FFmpeg calls into C++ exceptions, so callers go on with
 * an owned object or a result of zero or more.
 */
#include "ffmpegObjects.h"

#include <new>

FramePtr makeFrame()
{
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        throw std::bad_alloc();
    }
    return frame;
}

PacketPtr makePacket()
{
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        throw std::bad_alloc();
    }
    return packet;
}

std::string avErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // av_strerror is negative for a code it doesn't know.
    if (av_strerror(error, text, sizeof(text)) < 0) {
        return "error " + std::to_string(error);
    }
    return text;
}

int checkAv(int error, const std::string& file, const std::string& what)
{
    if (error < 0) {
        throw ConvertError(file, what + ": " + avErrorText(error));
    }
    return error;
}
