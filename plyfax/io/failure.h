// The one way plyfax's units report bad input or a failed operation: a ToolError whose text
// says what went wrong. A unit that knows which file the failure is about names it (a split
// names the page file it could not make); one that does not leaves the name empty, and the
// command that catches the error tells it under its input's name, or under its output's for an
// OutputError. Either way the message is told in one place, report_failure (messages.h).
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace plyfax {

class ToolError : public std::runtime_error {
  public:
    explicit ToolError(const std::string& what) : std::runtime_error(what) {}
    ToolError(std::string file, const std::string& what)
        : std::runtime_error(what), file_(std::move(file)) {}
    // The file the failure is about as a message names it; empty when the thrower did not know.
    const std::string& file() const { return file_; }

  private:
    std::string file_;
};

// A failure to write an output, told under the output's name rather than the input's.
class OutputError : public ToolError {
  public:
    using ToolError::ToolError;
};

// The names a message gives "-": "standard input" or "standard output".
inline std::string input_name(const std::string& name) {
    return name == "-" ? "standard input" : name;
}
inline std::string output_name(const std::string& name) {
    return name == "-" ? "standard output" : name;
}

// The text of errno `error` ("No such file or directory").
inline std::string system_message(int error) {
    return std::strerror(error);
}

}  // namespace plyfax
