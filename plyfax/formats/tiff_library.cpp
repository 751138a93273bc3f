// Loading libtiff and finding the functions of the table.
#include "plyfax/formats/tiff_library.h"

#include <dlfcn.h>

#include <string>

#include "plyfax/io/failure.h"

#ifndef PLYFAX_LIBTIFF_SONAME
#error "PLYFAX_LIBTIFF_SONAME: the soname of the libtiff plyfax was built with"
#endif

namespace plyfax {

namespace {

// Fills the table of libtiff functions in one pass: libtiff() runs load(), which opens the library
// through library() and has find() look up each entry by name. A failure at either step leaves as
// a ToolError, so no caller gets a partly filled table. The handle itself is not kept.
void* library() {
    // Never closed: the library stays for the rest of the process, as a linked one would.
    void* handle = ::dlopen(PLYFAX_LIBTIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror() clears its message when read, so it is called once and the result kept.
        const char* why = ::dlerror();
        throw ToolError(std::string("cannot load libtiff: ") +
                        (why != nullptr ? why : PLYFAX_LIBTIFF_SONAME ": unknown error"));
    }
    return handle;
}

// The cast takes its type from the table entry, so only the symbol's presence is checked, not its
// signature.
template <typename Function>
void find(void* handle, Function& function, const char* name) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    if (function == nullptr) {
        throw ToolError(std::string("cannot load libtiff: ") + PLYFAX_LIBTIFF_SONAME " has no " +
                        name);
    }
}

TiffLibrary load() {
    void* handle = library();
    TiffLibrary t = {};
// One name gives member and symbol: Close fills t.Close from "TIFFClose". An entry of TiffLibrary
// without a line here would stay null.
#define PLYFAX_FIND(name) find(handle, t.name, "TIFF" #name)
    PLYFAX_FIND(ClientOpenExt);
    PLYFAX_FIND(Close);
    PLYFAX_FIND(CurrentDirOffset);
    PLYFAX_FIND(FdOpen);
    PLYFAX_FIND(Flush);
    PLYFAX_FIND(FlushData);
    PLYFAX_FIND(GetField);
    PLYFAX_FIND(GetFieldDefaulted);
    PLYFAX_FIND(IsTiled);
    PLYFAX_FIND(LastDirectory);
    PLYFAX_FIND(NumberOfStrips);
    PLYFAX_FIND(OpenOptionsAlloc);
    PLYFAX_FIND(OpenOptionsFree);
    PLYFAX_FIND(OpenOptionsSetErrorHandlerExtR);
    PLYFAX_FIND(OpenOptionsSetWarningHandlerExtR);
    PLYFAX_FIND(RawStripSize);
    PLYFAX_FIND(ReadDirectory);
    PLYFAX_FIND(ReadRawStrip);
    PLYFAX_FIND(ReadScanline);
    PLYFAX_FIND(ReadTile);
    PLYFAX_FIND(ReverseBits);
    PLYFAX_FIND(ScanlineSize);
    PLYFAX_FIND(SetErrorHandler);
    PLYFAX_FIND(SetField);
    PLYFAX_FIND(SetSubDirectory);
    PLYFAX_FIND(SetWarningHandler);
    PLYFAX_FIND(TileRowSize);
    PLYFAX_FIND(TileSize);
    PLYFAX_FIND(WriteDirectory);
    PLYFAX_FIND(WriteRawStrip);
    PLYFAX_FIND(WriteScanline);
#undef PLYFAX_FIND
    return t;
}

}  // namespace

const TiffLibrary& libtiff() {
    // Threads arriving during load() wait for it; if it throws, the static stays uninitialised and
    // the next call runs it again.
    static const TiffLibrary table = load();
    return table;
}

}  // namespace plyfax
