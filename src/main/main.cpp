#include <iostream>
#include <new>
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
        std::cout << "\nout of memory" << std::endl;
    } catch (const std::system_error& error) {
        std::cout << "\nfailed to start a worker thread: " << error.what() << std::endl;
    }
    return 1;
}
