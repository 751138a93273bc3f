// Block transfers between file handles and memory, in chunks of at most 65520 bytes, and the
// 16 KiB buffer through which all page data is copied.
//
// Memory is flat here, so a "far address" is a plain pointer. Counts stay signed 32-bit; a
// count of 0 or below transfers nothing. Asynchronous signals are held back for the length of
// each write, so that a signal never leaves half a block in a file. A read is not held: a
// signal that comes during one cuts nothing (an interrupted read is continued, and a signal
// that ends the program ends it before the block is written), and a read from a pipe may wait
// for its writer for as long as it likes, during which a signal must still take effect.
#pragma once

#include <cstdint>

namespace farptr {

using FarAddress = std::uint8_t*;

// The largest chunk one handle call moves: 0x0FFF paragraphs of 16 bytes.
inline constexpr std::int32_t chunk_size = 65520;

// The copy buffer: 16384 bytes, zero-filled at start-up, never allocated or freed.
inline constexpr std::int32_t copy_buffer_size = 16384;
extern std::uint8_t CopyBuffer[copy_buffer_size];

}  // namespace farptr

// Reads up to count bytes from the handle's position into memory at address, as calls of at
// most 65520 bytes; stops after the first chunk that comes back short (the data has ended).
// Returns the number of bytes read, or -1 (errno set) when a read fails.
std::int32_t farptr_read(int handle, farptr::FarAddress address, std::int32_t count);

// Writes count bytes from memory at address to the handle's position, as calls of at most
// 65520 bytes. Returns count, or -1 (errno set) as soon as a chunk fails to be written whole;
// nothing is written after a failed chunk.
std::int32_t farptr_write(int handle, farptr::FarAddress address, std::int32_t count);

// One handle read of count bytes: the count read, or -1 on failure.
std::int32_t farptr_read_chunk(int handle, farptr::FarAddress address, std::uint16_t count);

// One handle write of count bytes, unless count is 0 (no call at all). Returns count, or -1.
std::int32_t farptr_write_chunk(int handle, farptr::FarAddress address, std::uint16_t count);

// Paragraphs of 16 bytes that an allocation of count bytes takes: (count + 15) / 16.
std::int64_t farptr_paragraphs(std::int32_t count);

// Allocates whole paragraphs for count bytes; null on failure or for a count of 0 or below.
farptr::FarAddress farptr_alloc(std::int32_t count);

// Releases what farptr_alloc returned; null is ignored.
void farptr_free(farptr::FarAddress address);
