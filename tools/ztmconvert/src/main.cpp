/*
 * Turns one conversion into an exit status: 0 after the summary line, 1 after a caught exception,
 * or the parser's own status when it did not accept the options. Messages about the conversion go
 * to standard error.
 */
#include <iostream>
#include <new>
#include <system_error>

#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include "atomicOutput.h"
#include "conversion.h"
#include "convertOptions.h"
#include "ffmpegObjects.h"

int main(int argc, char** argv)
{
    ConvertOptions options;
    const int status = parseConvertOptions(argc, argv, options, std::cout, std::cerr);
    if (status != convertAccepted) {
        return status;
    }
    // Damaged packets are counted in the summary; the library's own lines
    // would break the progress display.
    av_log_set_level(AV_LOG_QUIET);
    // Comes before convert, which creates the output files.
    handleSignals();
    try {
        // Whether standard error is a terminal is passed on, since progress is written there.
        const ConversionResult result = convert(options, std::cerr, isatty(STDERR_FILENO) != 0);
        std::cerr << "ztmconvert: " << summaryLine(options, result) << std::endl;
        return 0;
    } catch (const ConvertError& error) {
        std::cerr << "ztmconvert: " << error.file() << ": " << error.what() << std::endl;
    } catch (const std::bad_alloc&) {
        std::cerr << "ztmconvert: out of memory" << std::endl;
    } catch (const std::system_error& error) {
        std::cerr << "ztmconvert: failed to start a thread: " << error.what() << std::endl;
    }
    return 1;
}
