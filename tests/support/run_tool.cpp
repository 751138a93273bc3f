// Child-process runner and temporary directories for the black-box tests.
#include "tests/support/run_tool.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in PATH stands for the current directory.
        if (::access(((dir.empty() ? "." : dir) + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

ToolResult run_tool(const std::string& program, const std::vector<std::string>& args,
                    const ToolOptions& options) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // argv points into these strings, so the vector must be complete before the first pointer is
    // taken; a later push_back could move them.
    std::vector<std::string> storage;
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child gives up its spare pipe ends, and the parent closes its write ends further down.
    // If the parent kept one open, read would never report the end and the loop would not finish.
    if (pid == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        ::close(err_pipe[0]);
        ::close(err_pipe[1]);
        // Standard input is opened before the change of directory, so a relative stdin_path is
        // resolved from the caller's directory.
        if (!options.stdin_path.empty()) {
            std::FILE* in = std::freopen(options.stdin_path.c_str(), "rb", stdin);
            (void)in;
        }
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
            ::_exit(126);
        }
        // The hook comes last, so dropping privileges in it does not affect the steps above. A
        // failed chdir is seen as status 126 and a failed exec as 127.
        if (options.in_child) {
            options.in_child();
        }
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ToolResult result;
    // Both pipes are watched together. Reading one to its end first could hang, with the tool
    // blocked on the other once that was full.
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up can be reported while data is still waiting, so the pipe is closed only
            // when read returns no more bytes.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    // poll skips negative descriptors, so the finished slot can stay in the array.
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // Death by a signal is given as 128 plus its number, as shells do: SIGKILL (9) becomes 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so the path is stored only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "plyjoin-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code these calls report failures without throwing file system errors, which
    // must not leave a destructor.
    std::error_code ignored;
    // Tests may leave read-only entries behind; make them removable first.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
        names.push_back(e.path().filename().string());
    }
    // The order in which a directory lists its entries is unspecified; sorting makes the result
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

bool file_exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// A file that cannot be opened gives an empty string, the same as an empty file; file_exists tells
// the two apart.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// An existing file is emptied and rewritten in place, so hard links to it see the new bytes.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testing_support
