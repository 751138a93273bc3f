// Pages coded again at the other resolution: a Normal page at Fine has each line twice; a Fine
// page at Normal has each pair of lines merged into one, a pixel black where either is black
// (an odd last line is merged with white). Lines are 1728 pixels at both resolutions, so the
// paper size needs nothing. Lines that failed to decode go on with what decoded of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "plyfax/pages/pages.h"

namespace plyfax {

// Walks the pages of the fax data on `stream` (standing at its first byte) and hands the page
// data at `resolution` (resolution_normal or resolution_fine of faxdata/fax_header.h), every
// page ended by an RTC, to `write` in pieces; returns the walk's account of the pages (their
// bad lines). Throws ToolError as scan_fax does; whatever `write` throws ends the walk.
FaxScan recode_pages(std::FILE* stream, std::uint8_t resolution,
                     const std::function<void(const std::uint8_t* data, std::size_t size)>& write);

}  // namespace plyfax
