#include <new>
#include <string>
#include <system_error>

#include "main/commandLine.h"
#include "main/driver.h"

int main(int argc, char** argv)
{
    const int status = parseCommandLine(argc, argv);
    if (status != commandLineAccepted) {
        return status;
    }
    // A clean message instead of an abort when the machine runs short.
    try {
        return encodeVideo();
    } catch (const std::bad_alloc&) {
        reportFailure("out of memory");
    } catch (const std::system_error& error) {
        reportFailure(std::string("failed to start a worker thread: ") + error.what());
    }
    return 1;
}
