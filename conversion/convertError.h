// The one error type of a conversion: a failure that names the file it
// concerns, which the command line prints as "ztmconvert: <file>: <cause>".
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// The failures a front end words its own way (the page suggests what to do).
enum class Fault { other, noVideoStream, noDecoder };

class ConvertError : public std::runtime_error {
public:
    ConvertError(std::string file, const std::string& cause, Fault fault = Fault::other)
        : std::runtime_error(cause), file_(std::move(file)), fault_(fault)
    {
    }
    const std::string& file() const { return file_; }
    Fault fault() const { return fault_; }

private:
    std::string file_;
    Fault fault_;
};
