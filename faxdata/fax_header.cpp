// Reading and writing the fax data header through streams.
#include "faxdata/fax_header.h"

#include <cstring>

void parse_fax_header(FaxInfo& info, const std::uint8_t* bytes, std::size_t length) {
    // Bytes 0-2 and a zero byte 3: the comparison is of a NUL-terminated "SF\x01".
    if (length < fax_header_size || std::memcmp(bytes, fax_header_template.bytes, 4) != 0) {
        // The length test comes first, so a short buffer is never compared.
        info.is_fax = 0;
        return;
    }
    info.is_fax = 1;
    info.resolution = (bytes[9] & 0x40) ? resolution_fine : resolution_normal;
    info.paper = (bytes[10] & 0x01) ? paper_b4 : paper_a4;
}

FaxFit fax_fit(std::uint8_t src_paper, std::uint8_t src_resolution, std::uint8_t dest_paper,
               std::uint8_t dest_resolution) {
    if (src_paper != dest_paper) {
        return FaxFit::paper_differs;
    }
    if (src_resolution != dest_resolution) {
        return FaxFit::resolution_differs;
    }
    return FaxFit::fits;
}

void read_fax_header(FaxInfo& info, std::FILE* stream) {
    std::uint8_t buffer[fax_header_size] = {};
    // Items of one byte make the result a byte count, which the parser needs as its length. A read
    // error gives a short count as well and so ends as not fax data.
    std::size_t got = std::fread(buffer, 1, fax_header_size, stream);
    parse_fax_header(info, buffer, got);
}

// Copying the template supplies the signature and the zero bytes. Fine and B4 give 0x40 in byte 9
// and 0x01 in byte 10, the same bits parse_fax_header tests.
FaxHeader make_fax_header(const FaxInfo& info) {
    FaxHeader header = fax_header_template;
    header.bytes[9] = info.resolution == resolution_fine ? 0x40 : 0x00;
    header.bytes[10] = info.paper == paper_b4 ? 0x01 : 0x00;
    return header;
}

std::size_t write_fax_header(const FaxInfo& info, std::FILE* stream) {
    FaxHeader header = make_fax_header(info);
    // One item of 16 bytes, so a partial write returns 0, not a byte count.
    return std::fwrite(header.bytes, fax_header_size, 1, stream);
}
