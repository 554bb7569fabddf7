#include "hostVideo.h"

#include <emscripten.h>

// The host's reader: the page reads its File in pieces with FileReaderSync.
EM_JS(int, hostRead, (double offset, uint8_t* buffer, int count), {
    return Module.readSource(offset, buffer, count);
});

int HostBytes::readAt(int64_t offset, uint8_t* buffer, int count)
{
    return hostRead(static_cast<double>(offset), buffer, count);
}
