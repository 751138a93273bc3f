// wargvStartup and its registration in the start-up table.
#include "wargs/startup.h"

#include <climits>
#include <cstdlib>
#include <new>

#include "dos/startup.h"
#include "wargs/expansion.h"
#include "wargs/messages.h"

namespace {

// Expands the arguments and installs the new vector. The table of expansions has one slot per
// argument, however many there are.
void rewriteArguments() {
    const int oldCount = dos::runtime_argc;
    char** const oldVector = dos::runtime_argv;
    const int start = wargvExpandArgv0 != 0 ? 0 : 1;

    auto** slots = static_cast<wargvExpansion**>(std::calloc(
        oldCount > 0 ? static_cast<std::size_t>(oldCount) : 1, sizeof(wargvExpansion*)));
    if (slots == nullptr) {
        wargvFail(wargvNoMemory);
    }
    std::size_t total = static_cast<std::size_t>(start);
    for (int i = start; i < oldCount; ++i) {
        slots[i] = new (std::nothrow) wargvExpansion(oldVector[i], wargvMatchDirectories);
        if (slots[i] == nullptr) {
            wargvFail(wargvNoMemory);
        }
        total += slots[i]->list.count;
    }
    // The count must fit main's int, and the vector its size.
    if (total >= static_cast<std::size_t>(INT_MAX)) {
        wargvFail(wargvNoMemory);
    }
    auto** newVector = static_cast<char**>(std::malloc((total + 1) * sizeof(char*)));
    if (newVector == nullptr) {
        wargvFail(wargvNoMemory);
    }
    if (start == 1) {
        newVector[0] = oldCount > 0 ? oldVector[0] : nullptr;
    }
    std::size_t position = static_cast<std::size_t>(start);
    for (int i = start; i < oldCount; ++i) {
        for (const char* text = slots[i]->currentText(); text != nullptr;
             text = slots[i]->currentText()) {
            newVector[position++] = const_cast<char*>(text);
            slots[i]->nextText();
        }
    }
    newVector[total] = nullptr;
    for (int i = start; i < oldCount; ++i) {
        delete slots[i];
    }
    std::free(slots);
    dos::runtime_argc = static_cast<int>(total);
    dos::runtime_argv = newVector;
}

const bool registered = dos::register_startup(wargvStartupPriority, wargvStartup);

}  // namespace

void wargvStartup() {
    (void)registered;
    try {
        rewriteArguments();
    } catch (const std::bad_alloc&) {
        // A container inside an expansion could not grow.
        wargvFail(wargvNoMemory);
    }
}
