// The Group 4 coder: a TIFF written by libtiff to a buffer, one strip per page, whose strip is
// then taken out. libtiff's encoder is the well-kept one of the system; only its container is
// thrown away.
#include "plyfax/formats/g4_coder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "faxdata/t4.h"
#include "plyfax/formats/tiff_library.h"
#include "plyfax/io/failure.h"

namespace plyfax {

namespace {

// One string per thread, so coders on different threads keep their messages apart; coders on one
// thread share it. begin() empties it and fail() reads it.
thread_local std::string last_error;

// Only the latest message is kept, cut to 511 characters by the size given to vsnprintf.
void keep_error(thandle_t, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    last_error = module != nullptr ? std::string(module) + ": " + text : text;
}

using Memory = G4PageCoder::Memory;

tmsize_t memory_read(thandle_t handle, void* data, tmsize_t size) {
    auto* m = static_cast<Memory*>(handle);
    // The position is compared before the subtraction because both values are unsigned: with `at`
    // past the end the difference would wrap to a huge count. Near the end the read comes back
    // short: with 10 bytes and `at` 8, a request for 4 gives 2.
    const std::uint64_t left = m->at < m->bytes.size() ? m->bytes.size() - m->at : 0;
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size)));
    std::memcpy(data, m->bytes.data() + m->at, n);
    m->at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t memory_write(thandle_t handle, void* data, tmsize_t size) {
    auto* m = static_cast<Memory*>(handle);
    const auto n = static_cast<std::size_t>(size);
    // The buffer grows only when the write passes its end; a write after a seek back replaces
    // bytes in place and leaves those behind it. With 100 bytes and `at` 96, a write of 8 makes it
    // 104 bytes long.
    if (m->at + n > m->bytes.size()) {
        m->bytes.resize(static_cast<std::size_t>(m->at + n));
    }
    std::memcpy(m->bytes.data() + m->at, data, n);
    m->at += n;
    return size;
}

toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
    auto* m = static_cast<Memory*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = m->at;
    } else if (whence == SEEK_END) {
        base = m->bytes.size();
    }
    // The offset is unsigned, so a backward seek arrives as a wrapped value and the sum wraps
    // back: base 10 with an offset of -4 gives 6. SEEK_SET keeps base 0. A seek past the end does
    // not grow the buffer; the next write does.
    m->at = base + offset;
    return m->at;
}

// Nothing to release: the bytes belong to the coder's memory_, which outlives the handle.
int memory_close(thandle_t) {
    return 0;
}

toff_t memory_size(thandle_t handle) {
    return static_cast<Memory*>(handle)->bytes.size();
}

// 0 tells libtiff that the data cannot be mapped, so it goes through the read procedure.
int no_map(thandle_t, void**, toff_t*) {
    return 0;
}

void no_unmap(thandle_t, void*, toff_t) {}

}  // namespace

G4PageCoder::G4PageCoder(bool msb_first) : msb_first_(msb_first), line_(t4_line_buffer_size) {}

// A handle is still open here when a page was begun but not finished, as after a throw from row().
// Closing it may write to memory_, which still exists while the destructor's body runs.
G4PageCoder::~G4PageCoder() {
    if (tif_ != nullptr) {
        libtiff().Close(tif_);
    }
}

// Leaves tif_ as it is: a handle open at the failure is closed by the next begin() or by the
// destructor.
void G4PageCoder::fail(const char* what) {
    throw ToolError(std::string(what) + (last_error.empty() ? "" : ": " + last_error));
}

void G4PageCoder::begin() {
    const TiffLibrary& tiff = libtiff();
    // An abandoned page is closed before memory_ is emptied, since closing can still write through
    // memory_write, and before last_error is cleared, so that its messages do not show up under
    // the new page.
    if (tif_ != nullptr) {
        tiff.Close(tif_);
        tif_ = nullptr;
    }
    memory_.bytes.clear();
    memory_.at = 0;
    rows_ = 0;
    last_error.clear();
    TIFFOpenOptions* options = tiff.OpenOptionsAlloc();
    tiff.OpenOptionsSetErrorHandlerExtR(
        options,
        [](TIFF*, void*, const char* module, const char* format, va_list args) {
            keep_error(nullptr, module, format, args);
            // 1 marks the message as handled, so libtiff does not pass it on to the process-wide
            // handler as well.
            return 1;
        },
        nullptr);
    tiff.OpenOptionsSetWarningHandlerExtR(
        options, [](TIFF*, void*, const char*, const char*, va_list) { return 1; }, nullptr);
    tif_ = tiff.ClientOpenExt("G4 page", "w", &memory_, memory_read, memory_write, memory_seek,
                              memory_close, memory_size, no_map, no_unmap, options);
    // Freed before the handle is tested, so that a failed open does not leak the options.
    tiff.OpenOptionsFree(options);
    if (tif_ == nullptr) {
        fail("cannot start the Group 4 coder");
    }
    // The first field that fails ends the chain. SetField takes variable arguments, so the casts
    // matter: libtiff reads these two values back as 32-bit unsigned.
    const bool ok =
        tiff.SetField(tif_, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(t4_line_width)) &&
        tiff.SetField(tif_, TIFFTAG_BITSPERSAMPLE, 1) &&
        tiff.SetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 1) &&
        tiff.SetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
        tiff.SetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
        tiff.SetField(tif_, TIFFTAG_FILLORDER,
                      msb_first_ ? FILLORDER_MSB2LSB : FILLORDER_LSB2MSB) &&
        tiff.SetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        // One strip, however long the page: the rows are coded as one T.6 stream.
        tiff.SetField(tif_, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(0xFFFFFFFF));
    if (!ok) {
        fail("cannot set up the Group 4 coder");
    }
}

void G4PageCoder::row(const std::uint8_t* line) {
    // libtiff takes a row it may scribble on.
    std::memcpy(line_.data(), line, t4_line_bytes);
    // rows_ is the number of the row being written, from 0, and goes up only once libtiff has
    // taken the row.
    if (libtiff().WriteScanline(tif_, line_.data(), static_cast<std::uint32_t>(rows_), 0) != 1) {
        fail("cannot code a row as Group 4");
    }
    ++rows_;
}

// Needs a begin() before it. A page without rows gives empty data. The reference is to coded_,
// which the next finish() overwrites.
const std::vector<std::uint8_t>& G4PageCoder::finish() {
    coded_.clear();
    if (rows_ > 0) {
        // Pushes out the bits the encoder still holds and the end code, so that the strip's byte
        // count is final before it is read below.
        if (libtiff().FlushData(tif_) != 1) {
            fail("cannot finish the Group 4 data");
        }
        std::uint64_t* offsets = nullptr;
        std::uint64_t* counts = nullptr;
        // Both pointers lead into arrays that the handle owns, so they are used before Close.
        // Entry 0 is the whole page, as there is one strip.
        if (libtiff().GetField(tif_, TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
            libtiff().GetField(tif_, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || offsets == nullptr ||
            counts == nullptr || offsets[0] + counts[0] > memory_.bytes.size()) {
            fail("cannot find the Group 4 data");
        }
        // With an offset of 8 and a count of 500, bytes 8 to 507 are copied.
        const auto from = static_cast<std::ptrdiff_t>(offsets[0]);
        coded_.assign(memory_.bytes.begin() + from,
                      memory_.bytes.begin() + from + static_cast<std::ptrdiff_t>(counts[0]));
    }
    // Closed only after the copy, because closing may write more of the container to memory_. The
    // null pointer keeps begin() and the destructor from closing it twice.
    libtiff().Close(tif_);
    tif_ = nullptr;
    return coded_;
}

}  // namespace plyfax
