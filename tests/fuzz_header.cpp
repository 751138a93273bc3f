// libFuzzer target for the fax data header. The input is the start of a file: parsing it from
// memory and reading it from a stream must agree with each other and with the layout (signature,
// bit 6 of byte 9, bit 0 of byte 10, nothing else), leave the stream at the page data, and keep
// the caller's fields when it is no fax data; the header made from the result, and the one
// written, must read back as the same properties with every other byte zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "faxdata/fax_header.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool same(const FaxInfo& a, const FaxInfo& b) {
    return a.is_fax == b.is_fax && a.resolution == b.resolution && a.paper == b.paper;
}

// Checks a header that make_fax_header or write_fax_header produced for `from`.
void check_made(const std::uint8_t* bytes, const FaxInfo& from) {
    const bool fine = from.resolution == resolution_fine;
    const bool b4 = from.paper == paper_b4;
    for (int i = 0; i < fax_header_size; ++i) {
        std::uint8_t want = i < 4 ? fax_header_template.bytes[i] : 0;
        if (i == 9) {
            want = fine ? 0x40 : 0x00;
        } else if (i == 10) {
            want = b4 ? 0x01 : 0x00;
        }
        require(bytes[i] == want);
    }
    FaxInfo back = {0, 7, 7};
    parse_fax_header(back, bytes, fax_header_size);
    require(back.is_fax == 1 && back.resolution == (fine ? 1 : 0) && back.paper == (b4 ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The caller's record before the parse: values no header gives, so a field that is set
    // when it must not be shows.
    const FaxInfo before = {size > 0 ? data[0] : std::uint8_t{9}, 5, 6};
    const auto bytes = std::make_unique<std::uint8_t[]>(size + 1);  // exact, for ASan
    std::memcpy(bytes.get(), data, size);

    FaxInfo parsed = before;
    parse_fax_header(parsed, bytes.get(), size);
    const bool signature = size >= fax_header_size && data[0] == 'S' && data[1] == 'F' &&
                           data[2] == 0x01 && data[3] == 0x00;
    require(parsed.is_fax == (signature ? 1 : 0));
    if (signature) {
        require(parsed.resolution == ((data[9] & 0x40) ? resolution_fine : resolution_normal));
        require(parsed.paper == ((data[10] & 0x01) ? paper_b4 : paper_a4));
    } else {
        require(parsed.resolution == before.resolution && parsed.paper == before.paper);
    }

    // The same bytes as a stream (fmemopen refuses an empty buffer; tmpfile stands in).
    std::FILE* stream = size > 0 ? fmemopen(bytes.get(), size, "rb") : std::tmpfile();
    require(stream != nullptr);
    FaxInfo read = before;
    read_fax_header(read, stream);
    require(same(read, parsed));
    const long expected = static_cast<long>(size < fax_header_size ? size : fax_header_size);
    require(std::ftell(stream) == expected);
    std::fclose(stream);

    // Property values as the input gives them, 0 and 1 or anything else.
    FaxInfo wanted = parsed;
    if (size >= 2) {
        wanted.resolution = data[size - 1];
        wanted.paper = data[size - 2];
    }
    for (const FaxInfo& info : {parsed, wanted}) {
        const FaxHeader made = make_fax_header(info);
        check_made(made.bytes, info);

        char* text = nullptr;
        std::size_t length = 0;
        std::FILE* out = open_memstream(&text, &length);
        require(out != nullptr);
        require(write_fax_header(info, out) == 1);
        std::fclose(out);
        require(length == fax_header_size);
        require(std::memcmp(text, made.bytes, fax_header_size) == 0);
        std::free(text);
    }
    return 0;
}
