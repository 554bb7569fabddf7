// What the console does differently: UTF-8 arguments, binary standard output,
// and whether a progress line can erase itself.
#pragma once

#include <string>
#include <vector>

// The command line's arguments in UTF-8: on Windows from the wide command
// line, since argv comes in the ANSI code page; elsewhere argv as it is.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Standard output without newline translation.
void setBinaryStandardOutput();

// Whether standard error is a terminal that shows a progress line.
bool standardErrorIsTerminal();

// The sequence that erases to the end of the line; empty on a classic
// Windows console that would print it, which gets the line padded instead.
const char* eraseToEndOfLine();
