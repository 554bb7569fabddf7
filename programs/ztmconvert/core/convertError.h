// The one error type of a conversion: a failure that names the file it
// concerns, which the command line prints as "ztmconvert: <file>: <cause>".
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

class ConvertError : public std::runtime_error {
public:
    ConvertError(std::string file, const std::string& cause) : std::runtime_error(cause), file_(std::move(file)) {}
    const std::string& file() const { return file_; }

private:
    std::string file_;
};
