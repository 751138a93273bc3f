// libtiff's fax codec in-process, as the peer of ours in the benchmarks: a page coded as MH
// (one-dimensional T.4 with EOLs, the same page data ours reads and writes) in a TIFF held in
// memory, decoded and encoded through libtiff's strip interface.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace t4_bench {

using Bytes = std::vector<std::uint8_t>;

// A TIFF in memory whose one strip holds `page_data` (T.4 one-dimensional, first bit in bit 0 of
// each byte) for `rows` rows of 1728 pixels, opened for reading; decode() decodes the strip.
class LibtiffDecoder {
  public:
    LibtiffDecoder(const Bytes& page_data, int rows);
    ~LibtiffDecoder();
    LibtiffDecoder(const LibtiffDecoder&) = delete;
    LibtiffDecoder& operator=(const LibtiffDecoder&) = delete;
    bool ok() const { return tiff_ != nullptr; }
    // Decodes all rows into `bitmap` (216 bytes a row, 1 black); false on a decode error.
    bool decode(Bytes& bitmap);

  private:
    struct Memory;
    std::unique_ptr<Memory> memory_;
    void* tiff_ = nullptr;
    int rows_;
};

// Codes a bitmap of 216-byte rows as one MH strip of a TIFF written to memory (the whole file:
// header, strip with its RTC, directory). Returns the file's size, 0 on failure. The bitmap is
// not changed (libtiff takes it as writable).
std::size_t libtiff_encode(Bytes& bitmap, int rows);

}  // namespace t4_bench
