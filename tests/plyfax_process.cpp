// The helpers of plyfax_process.h.
#include "plyfax_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace plyfax_test {

ToolRun run(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::string& stdin_path, const std::string& stdout_path) {
    testing_support::ToolOptions options;
    options.cwd = cwd;
    options.stdin_path = stdin_path;
    if (!stdout_path.empty()) {
        options.in_child = [&stdout_path] {
            int fd = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::close(fd);
            }
        };
    }
    return testing_support::run_tool(program, args, options);
}

}  // namespace plyfax_test
