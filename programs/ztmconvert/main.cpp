/*
 * Turns the command line into one conversion and its outcome into an exit status: 0 on success, 1
 * when the conversion throws, or the parser's own status when it does not accept the arguments.
 * Progress, summary and errors go to standard error, which leaves standard output free for the
 * stream.
 */
#include <iostream>
#include <new>
#include <system_error>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "convertError.h"
#include "convertOptions.h"
#include "fileConversion.h"
#include "platformConsole.h"
#include "runGuard.h"

int main(int argc, char** argv)
{
    // UTF-8 names, which FFmpeg expects, whatever the system's code page.
    std::vector<std::string> arguments = utf8Arguments(argc, argv);
    // Points into the strings of `arguments`, which must stay alive and unresized while these
    // pointers are used.
    std::vector<char*> utf8Argv;
    for (std::string& argument : arguments) {
        utf8Argv.push_back(argument.data());
    }
    // Ends the array as C's argv does; the count passed below comes from `arguments` and leaves it
    // out.
    utf8Argv.push_back(nullptr);
    ConvertOptions options;
    const int status =
        parseConvertOptions(static_cast<int>(arguments.size()), utf8Argv.data(), options, std::cout, std::cerr);
    if (status != convertAccepted) {
        return status;
    }
    setBinaryStandardOutput();
    // Damaged packets are counted in the summary; the library's own lines
    // would break the progress display.
    av_log_set_level(AV_LOG_QUIET);
    handleSignals();
    try {
        const RunSummary result = convert(options, std::cerr, standardErrorIsTerminal());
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
