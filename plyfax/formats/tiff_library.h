// libtiff, bound the first time a command needs it. The program is not linked with libtiff:
// it and the libraries it loads (the codecs of every compression it knows, and the C++
// runtime for one of them) would be loaded at every start, also by the commands that never
// read or write a TIFF file. The functions plyfax uses are called through the table that
// libtiff() gives; tiffio.h is still the place of their types and of the tags' names.
#pragma once

#include <tiffio.h>

namespace plyfax {

struct TiffLibrary {
    decltype(&::TIFFClientOpenExt) ClientOpenExt;
    decltype(&::TIFFClose) Close;
    decltype(&::TIFFCurrentDirOffset) CurrentDirOffset;
    decltype(&::TIFFFdOpen) FdOpen;
    decltype(&::TIFFFlush) Flush;
    decltype(&::TIFFFlushData) FlushData;
    decltype(&::TIFFGetField) GetField;
    decltype(&::TIFFGetFieldDefaulted) GetFieldDefaulted;
    decltype(&::TIFFIsTiled) IsTiled;
    decltype(&::TIFFLastDirectory) LastDirectory;
    decltype(&::TIFFNumberOfStrips) NumberOfStrips;
    decltype(&::TIFFOpenOptionsAlloc) OpenOptionsAlloc;
    decltype(&::TIFFOpenOptionsFree) OpenOptionsFree;
    decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR;
    decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR;
    decltype(&::TIFFRawStripSize) RawStripSize;
    decltype(&::TIFFReadDirectory) ReadDirectory;
    decltype(&::TIFFReadRawStrip) ReadRawStrip;
    decltype(&::TIFFReadScanline) ReadScanline;
    decltype(&::TIFFReadTile) ReadTile;
    decltype(&::TIFFReverseBits) ReverseBits;
    decltype(&::TIFFScanlineSize) ScanlineSize;
    decltype(&::TIFFSetErrorHandler) SetErrorHandler;
    decltype(&::TIFFSetField) SetField;
    decltype(&::TIFFSetSubDirectory) SetSubDirectory;
    decltype(&::TIFFSetWarningHandler) SetWarningHandler;
    decltype(&::TIFFTileRowSize) TileRowSize;
    decltype(&::TIFFTileSize) TileSize;
    decltype(&::TIFFWriteDirectory) WriteDirectory;
    decltype(&::TIFFWriteRawStrip) WriteRawStrip;
    decltype(&::TIFFWriteScanline) WriteScanline;
};

// libtiff's functions, the library loaded on the first call (by the soname of the libtiff the
// program was built with; on any thread, once). Throws ToolError "cannot load libtiff: ..."
// when it cannot be loaded or lacks one of them; a later call tries again.
const TiffLibrary& libtiff();

}  // namespace plyfax
