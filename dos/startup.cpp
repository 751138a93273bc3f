// The program's real main: keeps the runtime's copy of the arguments, runs the start-up
// table, then hands over to the tool's main function.
#include "dos/startup.h"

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
    dos::runtime_argc = argc;
    dos::runtime_argv = argv;
    dos::run_startup_routines();
    std::exit(tool_main(dos::runtime_argc, dos::runtime_argv));
}
