// Bit strings in stream order, as fax page data is written: the first bit of each byte is its
// bit 0. Tests spell code words and page data this way ("00110101" is white 0).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The bytes of a bit string ('0' and '1'; any other character is ignored, so spaces may group
// the bits), the first bit in bit 0 of the first byte; the last byte is padded with 0 bits.
inline std::string pack_bits(std::string_view bits) {
    std::string out;
    int n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') {
            continue;
        }
        if (n % 8 == 0) {
            out.push_back('\0');
        }
        if (c == '1') {
            out.back() =
                static_cast<char>(static_cast<unsigned char>(out.back()) | (1u << (n % 8)));
        }
        ++n;
    }
    return out;
}

// The bit strings one after the other, packed as one.
inline std::string pack_bits(const std::vector<std::string>& codes) {
    std::string bits;
    for (const std::string& code : codes) {
        bits += code;
    }
    return pack_bits(bits);
}

// The stream bits of `bytes`, bit 0 of every byte first.
inline std::string unpack_bits(std::string_view bytes) {
    std::string bits;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        for (int i = 0; i < 8; ++i) {
            bits += (b >> i) & 1 ? '1' : '0';
        }
    }
    return bits;
}

}  // namespace testing_support
