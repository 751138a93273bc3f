// libtiff's fax codec over TIFF files in memory.
#include "t4_libtiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace t4_bench {

namespace {

// Runs libtiff's Group 3 coder and decoder without touching the disk, by giving TIFFClientOpen
// callbacks that work on a byte vector. The decoder wraps ready-made page data in a one-strip TIFF
// once, then reopens it for repeated decoding. The encoder builds a new file in each call.
constexpr int width = 1728;
constexpr int row_bytes = width / 8;

// A growable file in memory for TIFFClientOpen.
struct MemoryFile {
    Bytes data;
    // May lie past the end of data after a seek: a read there gives 0 bytes, a write grows the
    // file.
    toff_t pos = 0;
};

// Reads are cut at the end of the data: with 1000 bytes and pos 990, a request for 16 gives 10.
tsize_t read_proc(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    const toff_t left = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
    const auto count = static_cast<toff_t>(n) < left ? static_cast<toff_t>(n) : left;
    std::memcpy(buf, f->data.data() + f->pos, count);
    f->pos += count;
    return static_cast<tsize_t>(count);
}

tsize_t write_proc(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    const auto count = static_cast<toff_t>(n);
    if (f->pos + count > f->data.size()) {
        f->data.resize(f->pos + count);
    }
    std::memcpy(f->data.data() + f->pos, buf, count);
    f->pos += count;
    return n;
}

toff_t seek_proc(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->data.size();
    f->pos = base + off;
    return f->pos;
}

// The bytes belong to the caller's MemoryFile and must outlive TIFFClose, as they are reopened or
// measured afterwards.
int close_proc(thandle_t) {
    return 0;
}

toff_t size_proc(thandle_t h) {
    return static_cast<MemoryFile*>(h)->data.size();
}

// Returning 0 reports that no mapping is available, so libtiff uses read_proc.
int map_proc(thandle_t, tdata_t*, toff_t*) {
    return 0;
}

void unmap_proc(thandle_t, tdata_t, toff_t) {}

// The TIFF handle keeps the address of file, which must therefore neither move nor die before
// TIFFClose.
TIFF* open_memory(MemoryFile& file, const char* mode) {
    return TIFFClientOpen("memory", mode, &file, read_proc, write_proc, seek_proc, close_proc,
                          size_proc, map_proc, unmap_proc);
}

void set_mh_fields(TIFF* tif, int rows) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    // The compression comes before the Group 3 options, because libtiff knows that tag only once
    // the fax codec is set.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);  // one-dimensional coding
}

// libtiff reports through handlers that print; the benchmarks check results instead.
struct QuietLibtiff {
    QuietLibtiff() {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
    }
};

void quiet() {
    static QuietLibtiff once;
}

}  // namespace

struct LibtiffDecoder::Memory {
    MemoryFile file;
};

LibtiffDecoder::LibtiffDecoder(const Bytes& page_data, int rows)
    : memory_(std::make_unique<Memory>()), rows_(rows) {
    quiet();
    MemoryFile& file = memory_->file;
    TIFF* out = open_memory(file, "w");
    if (out == nullptr) {
        return;
    }
    set_mh_fields(out, rows);
    Bytes raw = page_data;
    const bool written = TIFFWriteRawStrip(out, 0, raw.data(), static_cast<tmsize_t>(raw.size())) ==
                         static_cast<tmsize_t>(raw.size());
    // Closing writes out the TIFF directory, so it has to come before the file is reopened for
    // reading.
    TIFFClose(out);
    if (!written) {
        return;
    }
    file.pos = 0;
    // The m in the mode turns memory mapping off.
    tiff_ = open_memory(file, "rm");
}

// The handle is closed here while memory_ still exists, since members are destroyed after this
// body.
LibtiffDecoder::~LibtiffDecoder() {
    if (tiff_ != nullptr) {
        TIFFClose(static_cast<TIFF*>(tiff_));
    }
}

// Needs an open tiff_. Only a full strip counts as success: 2200 rows must give 2200 * 216 =
// 475,200 bytes.
bool LibtiffDecoder::decode(Bytes& bitmap) {
    const auto size = static_cast<tmsize_t>(rows_) * row_bytes;
    bitmap.resize(static_cast<std::size_t>(size));
    return TIFFReadEncodedStrip(static_cast<TIFF*>(tiff_), 0, bitmap.data(), size) == size;
}

// The result is the size of the whole TIFF, directory included, as it is taken after TIFFClose; 0
// means failure.
std::size_t libtiff_encode(Bytes& bitmap, int rows) {
    quiet();
    MemoryFile file;
    file.data.reserve(bitmap.size());
    TIFF* out = open_memory(file, "w");
    if (out == nullptr) {
        return 0;
    }
    set_mh_fields(out, rows);
    const auto size = static_cast<tmsize_t>(rows) * row_bytes;
    const bool written = TIFFWriteEncodedStrip(out, 0, bitmap.data(), size) == size;
    TIFFClose(out);
    return written ? file.data.size() : 0;
}

}  // namespace t4_bench
