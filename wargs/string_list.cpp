// wargvString, wargvSArray and wargvSArrayIterator, and the Shift-JIS aware case rewrites.
#include "wargs/string_list.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dos/names.h"
#include "wargs/messages.h"

namespace {

// qsort passes the addresses of two array slots, so each argument is a pointer to a wargvString
// pointer and needs one dereference before its text can be read.
int compareTexts(const void* a, const void* b) {
    const auto* left = *static_cast<wargvString* const*>(a);
    const auto* right = *static_cast<wargvString* const*>(b);
    return std::strcmp(left->text, right->text);
}

}  // namespace

void normalizeName(char* text) {
    dos::rewrite_single_bytes(text, [](char c) {
        if (c == '\\') {
            return '/';
        }
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    });
}

char* upcaseName(char* text) {
    dos::rewrite_single_bytes(
        text, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; });
    return text;
}

wargvString::wargvString(const char* source) {
    std::size_t length = std::strlen(source);
    text = static_cast<char*>(std::malloc(length + 1));
    if (text == nullptr) {
        wargvFail(wargvNoMemory);
    }
    // The extra byte copies the terminating NUL; normalising can then work in place because it
    // replaces bytes one for one and never changes the length.
    std::memcpy(text, source, length + 1);
    normalizeName(text);
}

wargvString::~wargvString() {
    // After release() the pointer is null and free does nothing, so a handed-over text outlives
    // its element.
    std::free(text);
}

char* wargvString::release() {
    char* handed = text;
    text = nullptr;
    return handed;
}

wargvSArray::wargvSArray() : capacity(growth), count(0) {
    items = static_cast<wargvString**>(std::malloc(capacity * sizeof(wargvString*)));
    if (items == nullptr) {
        wargvFailErrno(wargvArrayPrefix);
    }
}

wargvSArray::~wargvSArray() {
    std::free(items);
}

wargvString* wargvSArray::add(wargvString* element) {
    if (count >= capacity) {
        // Keeps the byte count of the enlarged block from wrapping around; errno is set by hand
        // because no library call has failed here and perror reports errno.
        if (capacity > SIZE_MAX / sizeof(wargvString*) - growth) {
            errno = ENOMEM;
            wargvFailErrno(wargvAddPrefix);
        }
        // With growth at 128, the 129th add finds count equal to capacity and enlarges the array
        // from 128 to 256 slots.
        std::size_t grown = capacity + growth;
        auto* moved = static_cast<wargvString**>(std::realloc(items, grown * sizeof(wargvString*)));
        if (moved == nullptr) {
            wargvFailErrno(wargvAddPrefix);
        }
        // realloc may have moved the block, which leaves any pointer copied from items earlier,
        // such as an iterator's, dangling.
        items = moved;
        capacity = grown;
    }
    items[count++] = element;
    return element;
}

void wargvSArray::sort() {
    if (count > 1) {
        std::qsort(items, count, sizeof(wargvString*), compareTexts);
    }
}

wargvSArrayIterator::wargvSArrayIterator(const wargvSArray& array)
    : items(array.items), count(array.count), index(0) {}

wargvString* wargvSArrayIterator::current() const {
    if (index >= count) {
        wargvFail(wargvNoMoreElement);
    }
    return items[index];
}

wargvString* wargvSArrayIterator::next() {
    // The bounds check in current() comes before the increment, so index never passes count.
    wargvString* element = current();
    ++index;
    return element;
}
