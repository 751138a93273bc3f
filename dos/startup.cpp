// The program's real main: keeps the runtime's copy of the arguments, runs the start-up
// table, then hands over to the tool's main function.
#include "dos/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace dos {

int runtime_argc = 0;
char** runtime_argv = nullptr;

namespace {

struct StartupEntry {
    int priority;
    StartupRoutine routine;
};

// A function-local table, so that registrations from static initialisers of any translation
// unit find it constructed whatever the order of initialisation.
std::vector<StartupEntry>& startup_table() {
    static std::vector<StartupEntry> table;
    return table;
}

// A standard descriptor that the caller closed would be handed to the first file the tool
// opens, and progress text would then land in the destination. It is held by /dev/null opened
// for reading instead: reads see the end at once, and writes fail as on a closed descriptor.
void hold_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            int held = ::open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd) {
                ::dup2(held, fd);
                ::close(held);
            }
        }
    }
}

}  // namespace

bool register_startup(int priority, StartupRoutine routine) {
    startup_table().push_back({priority, routine});
    return true;
}

void run_startup_routines() {
    auto& table = startup_table();
    std::stable_sort(table.begin(), table.end(), [](const StartupEntry& a, const StartupEntry& b) {
        return a.priority < b.priority;
    });
    for (const StartupEntry& entry : table) {
        entry.routine();
    }
}

}  // namespace dos

int main(int argc, char** argv) {
    dos::hold_closed_standard_descriptors();
    dos::runtime_argc = argc;
    dos::runtime_argv = argv;
    dos::run_startup_routines();
    std::exit(tool_main(dos::runtime_argc, dos::runtime_argv));
}
