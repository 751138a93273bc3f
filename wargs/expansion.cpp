// wargvExpansion: tilde expansion, the last-component and directory searches, the closing step
// and the order of the results.
#include "wargs/expansion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dos/dospath.h"
#include "dos/find.h"
#include "match/match.h"
#include "wargs/messages.h"

namespace {

// The tilde-expanded copy of the argument being expanded; sized to whatever it holds.
std::string tildeBuffer;

// Plain byte searches: the second byte of a Shift-JIS pair counts too.
constexpr const char* wildcardBytes = "*?[]{}";
constexpr const char* separatorBytes = "/\\";

bool isDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The compiled form of the last component of an upper-cased path; a component that does not
// compile ends the program with the path in the message.
std::vector<std::uint8_t> compileComponent(const std::string& upper) {
    const char* component = wargvExpansion::lastComponent(upper.c_str());
    std::size_t size = 3 * std::strlen(component) + 2;
    std::vector<std::uint8_t> code(size);
    if (compile_pattern(component, code.data(), size) == 0) {
        std::fprintf(stderr, wargvIllegalPattern, upper.c_str());
        std::exit(wargvExitError);
    }
    return code;
}

// One directory component with a wildcard being searched. Levels live on the heap, one per
// wildcard directory component descended, so the depth of a path never strains the stack; each
// keeps its own find record, so it carries on correctly after the levels below it have run.
struct DirectoryLevel {
    std::string path;    // the path this level expands, for its closing step
    std::string prefix;  // drive and directory of the component, merged
    std::string rest;    // the path from the separator after the component on
    std::vector<std::uint8_t> pattern;
    dos::FindRecord record;
    bool found = false;
    int depth = 0;
};

}  // namespace

wargvExpansion::wargvExpansion(const char* argument, int directories)
    : matchDirectories(directories),
      searchAttributes(directories != 0 ? wargvEntriesMask : wargvFilesMask),
      iterator(nullptr) {
    if (argument[0] == '"' || argument[0] == '\'') {
        addText(argument);
        return;
    }
    const char* path = expandTilde(argument);
    expand(path, 0, argument[0] == '~' ? std::strlen(homeDirectory()) : 0);
    sortIfPending();
}

wargvExpansion::~wargvExpansion() {
    delete iterator;
    for (std::size_t i = 0; i < list.count; ++i) {
        list.items[i]->release();
        delete list.items[i];
    }
}

const char* wargvExpansion::currentText() {
    if (iterator == nullptr) {
        iterator = new (std::nothrow) wargvSArrayIterator(list);
        if (iterator == nullptr) {
            wargvFail(wargvNoMemory);
        }
    }
    return iterator->index < iterator->count ? iterator->current()->text : nullptr;
}

const char* wargvExpansion::nextText() {
    if (currentText() == nullptr) {
        return nullptr;
    }
    return iterator->next()->text;
}

const char* wargvExpansion::expandTilde(const char* argument) {
    tildeBuffer.clear();
    if (argument[0] == '~') {
        tildeBuffer = homeDirectory();
        ++argument;
    }
    tildeBuffer += argument;
    return tildeBuffer.c_str();
}

const char* wargvExpansion::homeDirectory() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

const char* wargvExpansion::lastComponent(const char* text) {
    const char* component = text;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ':' || *p == '/' || *p == '\\') {
            component = p + 1;
        }
    }
    return component;
}

// The recursion over wildcard directory components, with the levels kept in `levels`. A
// directory found by a level's pattern is merged into the path; wildcards are then looked for
// only in the rest of the path, so a found name that holds "*?[]{}" is taken as the name it is,
// never as a pattern; so is the value of HOME.
void wargvExpansion::expand(const char* path, int depth, std::size_t literal) {
    std::vector<std::unique_ptr<DirectoryLevel>> levels;

    auto step = [&](std::string current, std::size_t scanFrom, int currentDepth) {
        std::size_t wildcard = current.find_first_of(wildcardBytes, scanFrom);
        if (wildcard == std::string::npos) {
            closingStep(current.c_str(), false, currentDepth);
            return;
        }
        std::size_t separator = current.find_first_of(separatorBytes, wildcard);
        if (separator == std::string::npos) {
            expandLastComponent(current.c_str());
            closingStep(current.c_str(), true, currentDepth);
            return;
        }
        auto level = std::make_unique<DirectoryLevel>();
        std::string cut = current.substr(0, separator);
        dos::PathSplit parts = dos::split_path(cut.c_str());
        upcaseName(cut.data());
        level->pattern = compileComponent(cut);
        level->prefix = dos::merge_path(parts.drive, parts.directory, "", "");
        level->found = dos::find_first(dos::merge_path(parts.drive, parts.directory, "*", ".*"),
                                       wargvEntriesMask, level->record);
        level->rest = current.substr(separator);
        level->path = std::move(current);
        level->depth = currentDepth;
        levels.push_back(std::move(level));
    };

    step(path, literal, depth);
    while (!levels.empty()) {
        DirectoryLevel& level = *levels.back();
        if (!level.found) {
            closingStep(level.path.c_str(), true, level.depth);
            levels.pop_back();
            continue;
        }
        const char* name = level.record.name();
        bool take = (level.record.kind() & dos::attr_directory) != 0 && !isDotEntry(name) &&
                    match(level.pattern.data(), name) != 0;
        std::string child;
        if (take) {
            // The name as stored on disk: the path then opens as it is, and its normalised
            // text is the same as that of the upper-cased name.
            child = level.prefix + level.record.disk_name() + level.rest;
        }
        level.found = dos::find_next(level.record);
        if (take) {
            std::size_t scanFrom = child.size() - level.rest.size();
            step(std::move(child), scanFrom, level.depth + 1);
        }
    }
}

void wargvExpansion::expandLastComponent(const char* path) {
    dos::PathSplit parts = dos::split_path(path);
    std::string upper = path;
    upcaseName(upper.data());
    std::vector<std::uint8_t> pattern = compileComponent(upper);
    std::string prefix = dos::merge_path(parts.drive, parts.directory, "", "");
    dos::FindRecord record;
    std::string text;
    for (bool found = dos::find_first(dos::merge_path(parts.drive, parts.directory, "*", ".*"),
                                      searchAttributes, record);
         found; found = dos::find_next(record)) {
        const char* name = record.name();
        if (isDotEntry(name) || match(pattern.data(), name) == 0) {
            continue;
        }
        text.assign(prefix).append(name);
        wargvString* element = new (std::nothrow) wargvString(text.c_str());
        if (element == nullptr) {
            wargvFail(wargvNoMemory);
        }
        list.add(element);
    }
    sortPending = true;
}

void wargvExpansion::closingStep(const char* path, bool heldWildcard, int depth) {
    if (depth > 0 || list.count > 0) {
        if (heldWildcard) {
            return;
        }
        // A plain path reached through a directory wildcard counts when it exists at all.
        dos::FindRecord record;
        if (!dos::find_first(path, wargvAnyEntryMask, record)) {
            return;
        }
    }
    addText(path);
}

void wargvExpansion::addText(const char* text) {
    sortIfPending();
    wargvString* element = new (std::nothrow) wargvString(text);
    if (element == nullptr) {
        wargvFail(wargvNoMemory);
    }
    list.add(element);
}

void wargvExpansion::sortIfPending() {
    if (sortPending) {
        list.sort();
        sortPending = false;
    }
}
