/*
 * Gives Windows and POSIX their own version of the same four functions, one set chosen at compile
 * time, so callers need no platform tests.
 */
#include "platformConsole.h"

#include <cstdio>

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

std::vector<std::string> utf8Arguments(int, char**)
{
    int count = 0;
    // On failure this returns null, the loop is skipped and the result is an empty list; LocalFree
    // accepts the null.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide != nullptr && i < count; i++) {
        // With length -1 the ending null is counted: "clip" gives 5, the string is made 4 long,
        // and the second call's null lands on the string's own terminator.
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(static_cast<size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), bytes, nullptr, nullptr);
        arguments.push_back(std::move(argument));
    }
    LocalFree(wide);
    return arguments;
}

void setBinaryStandardOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
}

bool standardErrorIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

const char* eraseToEndOfLine()
{
    // Windows 10's console understands the sequence once asked to.
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // Asked once, at the first call, and remembered. The console's other mode bits are kept.
    static const bool understood = GetConsoleMode(console, &mode) &&
                                   SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return understood ? "\033[K" : "";
}

#else

#include <unistd.h>

std::vector<std::string> utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void setBinaryStandardOutput() {}

bool standardErrorIsTerminal()
{
    return isatty(STDERR_FILENO) != 0;
}

const char* eraseToEndOfLine()
{
    return "\033[K";
}

#endif
