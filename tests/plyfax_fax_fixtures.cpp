// Building blocks of the page commands' test files.
#include "plyfax_fax_fixtures.h"

#include <stdexcept>

#include "faxdata/t4.h"
#include "tests/support/bits.h"

namespace plyfax_fixtures {

// The length 9 is needed because the first byte is zero, which would end a plain C string. Read
// from bit 0 up, 00 08 80 is two 12-bit EOLs, so the nine bytes hold six.
const std::string rtc("\x00\x08\x80\x00\x08\x80\x00\x08\x80", 9);

std::string header(bool fine) {
    std::string h("SF\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
    if (fine) {
        h[9] = 0x40;
    }
    return h;
}

std::string pack(const std::vector<std::string>& codes) {
    return testing_support::pack_bits(codes);
}

std::string bits_of(const std::string& bytes) {
    return testing_support::unpack_bits(bytes);
}

std::vector<std::string> encode_rows(const plyfax_test::Bitmap& page) {
    std::vector<std::string> rows;
    // Zeroed once and reused: each copy overwrites only the first row_bytes() bytes, so the rest
    // stays zero. A row must fit in t4_line_buffer_size.
    std::vector<std::uint8_t> row(t4_line_buffer_size, 0);
    for (int y = 0; y < page.height; ++y) {
        std::copy_n(page.bits.begin() + static_cast<long>(y * page.row_bytes()), page.row_bytes(),
                    row.begin());
        std::uint8_t out[t4_max_encoded_line];
        const int n = t4_encode_line(out, row.data(), 0, 0);
        rows.emplace_back(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    }
    return rows;
}

std::string join(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) {
        s += p;
    }
    return s;
}

std::string encode_page(const plyfax_test::Bitmap& page) {
    return join(encode_rows(page));
}

// Drawn once, on the first call, so the returned references stay valid; i must be 0 to 2.
const plyfax_test::Bitmap& page(int i) {
    static const plyfax_test::Bitmap pages[] = {
        plyfax_test::draw_page(1728, 40, 1),
        plyfax_test::draw_page(1728, 25, 2),
        plyfax_test::draw_page(1728, 31, 3),
    };
    return pages[i];
}

std::vector<std::string> sample_pages() {
    std::vector<std::string> rows = encode_rows(page(1));
    // 12 + 8 + 8 = 28 bits, which pack() fills to 4 bytes, so the next row still starts on a byte
    // boundary.
    rows[3] = pack({eol, white_mu_640, white_0});
    // Nine zeros before the 1, where an EOL has eleven.
    rows[11] = pack({eol, white_2, "0000000001"});
    return {encode_page(page(0)) + rtc, join(rows) + rtc, encode_page(page(2)) + rtc};
}

MemoryFile::MemoryFile(const std::string& bytes) : f_(std::tmpfile()) {
    // The flush puts the bytes in the file itself, where a reader of fd() finds them.
    if (f_ == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size() ||
        std::fflush(f_) != 0) {
        throw std::runtime_error("cannot make a temporary file");
    }
    std::rewind(f_);
}

MemoryFile::~MemoryFile() {
    std::fclose(f_);
}

// The stream keeps ownership, so callers must not close the descriptor.
int MemoryFile::fd() const {
    return ::fileno(f_);
}

}  // namespace plyfax_fixtures
