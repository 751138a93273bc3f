// libFuzzer target for the T.4 decoder and the searches on arbitrary page data. The first
// byte chooses the order of operations; the rest is the page data. Every call must end, stay
// inside its buffers, and give a result of its contract.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "faxdata/t4.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    std::uint32_t schedule = data[0] * 0x9E3779B1u + 1;
    std::vector<std::uint8_t> page(data + 1, data + size);
    std::FILE* stream = page.empty() ? std::tmpfile() : fmemopen(page.data(), page.size(), "rb");
    require(stream != nullptr);
    require(t4_begin_input(stream) == 0);

    std::vector<std::uint8_t> line(t4_line_buffer_size);
    std::vector<std::uint8_t> code(t4_max_encoded_line);
    const long limit = 32 * static_cast<long>(page.size()) + 64;
    long calls = 0;
    bool ended = false;
    while (!ended) {
        require(++calls <= limit);
        schedule = schedule * 1103515245u + 12345u;
        switch ((schedule >> 16) % 8) {
            case 0: {
                const int r = t4_find_eol();
                require(r == 0 || r == 1);
                ended = r == 1;
                break;
            }
            case 1: {
                const int r = t4_skip_to_page_end();
                require(r == 0 || r == 1);
                ended = r == 1;
                break;
            }
            case 2: {
                // Re-encoding whatever the decoder left in the line; the encoder's state is
                // its own.
                const int n = t4_encode_line(code.data(), line.data(), 0, 0);
                require(n >= 1 && n <= t4_max_encoded_line);
                break;
            }
            default: {
                const int r = t4_decode_line(line.data());
                require(r >= -5 && r <= 1735);
                ended = r == -1;
                break;
            }
        }
        T4Position p;
        t4_get_position(&p);
        require(p.offset >= 0 && p.offset <= static_cast<std::int32_t>(page.size()) + 4);
        require(p.bit <= 7);
    }
    require(t4_decode_line(line.data()) == -1);
    require(t4_find_eol() == 1);
    require(t4_skip_to_page_end() == 1);
    std::fclose(stream);
    return 0;
}
