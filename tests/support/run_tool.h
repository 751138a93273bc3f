// Runs a built tool as a child process and captures what it leaves: standard output, standard
// error and the exit status, byte for byte.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct ToolResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal number when killed by a signal
};

struct ToolOptions {
    std::string cwd;  // empty: the test's own directory
    std::string stdin_path = "/dev/null";
    // Runs in the child just before exec (set a resource limit, change a signal's disposition).
    std::function<void()> in_child;
};

// `program` is looked up on PATH when it holds no slash.
ToolResult run_tool(const std::string& program, const std::vector<std::string>& args,
                    const ToolOptions& options = {});

// Whether an executable of that name is on the PATH (an empty entry is the current directory,
// as for the shell).
bool have_program(const std::string& name);

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // The names in the directory, sorted.
    std::vector<std::string> entries() const;

  private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

}  // namespace testing_support
