// The string list of the argument expansion: normalised heap copies of path texts
// (wargvString), the array that collects them (wargvSArray, grown by 128 slots at a time) and
// its read cursor (wargvSArrayIterator), plus the two in-place case rewrites.
//
// Both rewrites walk the text byte by byte and step over every Shift-JIS double-byte character
// (lead byte 0x81-0x9F or 0xE0-0xFC and the byte after it) untouched, so a second byte of 0x5C
// or in the letter range is never taken for a backslash or a letter. A lead byte right before
// the NUL is left as it is. Every failure prints its message (wargs/messages.h) and ends the
// program with status 1.
#pragma once

#include <cstddef>

// Backslashes become slashes and "A"-"Z" become "a"-"z"; every other byte stays.
void normalizeName(char* text);

// "a"-"z" become "A"-"Z"; every other byte, backslashes included, stays. Returns text.
char* upcaseName(char* text);

// One element: a normalised copy of a text, in a malloc'ed block of exactly its length plus
// one. The block is released with the element unless the element has handed it over.
class wargvString {
  public:
    explicit wargvString(const char* source);
    ~wargvString();
    wargvString(const wargvString&) = delete;
    wargvString& operator=(const wargvString&) = delete;

    // Gives up the text, which the caller then owns (the rewritten argument vector keeps its
    // texts until the process ends); the element is left without one.
    char* release();

    char* text;
};

// A growable array of element pointers. It owns its pointer storage, not the elements.
// Counts are not limited to 16 bits: an argument may expand to any number of texts.
class wargvSArray {
  public:
    static constexpr std::size_t growth = 128;

    wargvSArray();
    ~wargvSArray();
    wargvSArray(const wargvSArray&) = delete;
    wargvSArray& operator=(const wargvSArray&) = delete;

    // Appends an element and returns it.
    wargvString* add(wargvString* element);
    // Orders the elements by strcmp of their texts (bytes as unsigned values); only the
    // pointers move.
    void sort();

    std::size_t capacity;
    std::size_t count;
    wargvString** items;
};

// A read cursor over a complete array: a snapshot of its pointers and count, so nothing may be
// added to the array while the cursor is in use.
class wargvSArrayIterator {
  public:
    explicit wargvSArrayIterator(const wargvSArray& array);

    // The element under the cursor; past the last element the program ends with
    // "wargvSArrayIterator::current() no more element.\n".
    wargvString* current() const;
    // current(), then the cursor moves on by one.
    wargvString* next();

    wargvString** items;
    std::size_t count;
    std::size_t index;
};
