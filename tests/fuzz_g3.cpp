// libFuzzer target for fromg3's reading of raw Group 3 data: whatever the input, the page data
// made of it must read back through the page index as exactly the pages and lines that the
// conversion reports, each page finished, no line bad (1-D pages with bad lines and all 2-D
// pages are coded again; clean 1-D pages are copied).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "faxdata/fax_header.h"
#include "plyfax/formats/g3_to_fax.h"
#include "plyfax/io/failure.h"
#include "plyfax/pages/pages.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    plyfax::G3Conversion g3;
    try {
        g3 = plyfax::convert_g3(std::vector<std::uint8_t>(data, data + size),
                                {G3BitOrder::lsb_first, G3BitOrder::msb_first});
    } catch (const plyfax::ToolError&) {
        require(g3.data.empty());
        return 0;  // no fax line: fromg3 refuses the input
    }
    std::vector<std::uint8_t> file(fax_header_size);
    const FaxHeader header = make_fax_header({1, resolution_fine, paper_a4});
    file.assign(header.bytes, header.bytes + fax_header_size);
    file.insert(file.end(), g3.data.begin(), g3.data.end());
    std::FILE* in = fmemopen(file.data(), file.size(), "rb");
    require(in != nullptr);
    const plyfax::FaxScan scan = plyfax::scan_fax(in, nullptr);
    std::fclose(in);
    std::size_t page = 0;
    for (const plyfax::G3PageReport& report : g3.pages) {
        if (report.left_out) {
            continue;
        }
        require(page < scan.pages.size());
        require(scan.pages[page].finished);
        require(scan.pages[page].lines == report.lines);
        ++page;
    }
    require(page == scan.pages.size());
    require(scan.bad.total == 0);
    return 0;
}
