// The one way plyfax's units report bad input or a failed operation: a ToolError whose text
// says what went wrong, without the file name; the command that catches it adds the name.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace plyfax {

class ToolError : public std::runtime_error {
  public:
    explicit ToolError(const std::string& what) : std::runtime_error(what) {}
};

// A failure to write the output, told under the output's name rather than the input's.
class OutputError : public ToolError {
  public:
    explicit OutputError(const std::string& what) : ToolError(what) {}
};

// The text of errno `error` ("No such file or directory").
inline std::string system_message(int error) {
    return std::strerror(error);
}

}  // namespace plyfax
