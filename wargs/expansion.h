// The expansion of one command-line argument (wargvExpansion) into the ordered texts that
// replace it in the argument vector.
//
// An argument that begins with a double or single quote is one text, quotes included. Any
// other has a leading "~" replaced by the value of HOME; when it then holds one of the wildcard
// bytes "*?[]{}", it is searched for on disk: a wildcard in the last component matches files
// (and directories when matchDirectories is set), a wildcard in a directory component matches
// directories, which are searched in turn. Components are upper-cased, compiled by the pattern
// module and matched against names as the directory search returns them (upper-cased, so
// without regard to case). Every kept text is normalised (wargs/string_list.h).
//
// Order: when the last component holds a wildcard, all texts of the argument ascend by strcmp,
// across every directory visited; when only directory components do, the texts come in the
// order of the nested directory searches. A wildcard argument that yields nothing is kept as
// its own text; a plain argument is its own text and is never looked up.
//
// Failures end the program with status 1: "Illegal regular expression in %s\n" with the
// upper-cased path up to the component that does not compile, or the memory message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wargs/string_list.h"

// Module settings, fixed for this program.
inline constexpr int wargvMatchDirectories = 1;  // last-component searches yield directories
inline constexpr int wargvExpandArgv0 = 1;       // argv[0] is normalised like every argument

// DOS search masks: an entry is found when its hidden (0x02), system (0x04) and directory
// (0x10) bits are all in the mask; volume labels (0x08) never are.
inline constexpr std::uint16_t wargvFilesMask = 0xFFE1;     // files neither hidden nor system
inline constexpr std::uint16_t wargvEntriesMask = 0xFFF1;   // the same, plus such directories
inline constexpr std::uint16_t wargvAnyEntryMask = 0xFFFF;  // every entry of the name

class wargvExpansion {
  public:
    // Does all the work: when it returns, list is final and holds at least one text.
    wargvExpansion(const char* argument, int directories);
    // Releases the iterator, the elements and the pointer array, but not the texts: whoever
    // read them through currentText and nextText owns them (the new argument vector keeps
    // them; they are malloc'ed).
    ~wargvExpansion();
    wargvExpansion(const wargvExpansion&) = delete;
    wargvExpansion& operator=(const wargvExpansion&) = delete;

    // The text under the read cursor, or null at the end.
    const char* currentText();
    // The text under the read cursor, which then moves on; null at the end.
    const char* nextText();

    // The argument with a leading "~" replaced by homeDirectory(); the module's tilde buffer,
    // overwritten by the next call.
    static const char* expandTilde(const char* argument);
    // The value of HOME, or an empty text when it is not set.
    static const char* homeDirectory();
    // The part of text after its last ":", "/" or backslash (a plain byte scan), or all of it.
    static const char* lastComponent(const char* text);

    int matchDirectories;
    std::uint16_t searchAttributes;
    wargvSArray list;
    wargvSArrayIterator* iterator;

  private:
    // literal: the length of a leading part of path that is a name, never a pattern (the value
    // of HOME that replaced a "~").
    void expand(const char* path, int depth, std::size_t literal = 0);
    void expandLastComponent(const char* path);
    void closingStep(const char* path, bool heldWildcard, int depth);
    void addText(const char* text);
    void sortIfPending();

    // Set by a last-component search: the list is to be in strcmp order before anything else
    // is added and when the expansion ends. Sorting once where the repeated sorts would give
    // the same order keeps large trees from costing a sort per directory.
    bool sortPending = false;
};
