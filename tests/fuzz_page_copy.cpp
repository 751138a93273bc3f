// libFuzzer target for the page copies behind pick, split and repair. The input is page data
// behind a fax header. Every page of its index, copied alone (or refused with a ToolError),
// must read as it did in the file: one page, as many lines, as many bad lines, finished or not
// alike. Repaired, both ways, the file must end in a finished page, keep every whole page as it
// read, and end the unfinished one with as many lines as the plan says it kept.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "faxdata/fax_header.h"
#include "plyfax/io/failure.h"
#include "plyfax/pages/page_copy.h"
#include "plyfax/pages/pages.h"
#include "plyfax/pages/repair.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// A regular file in memory holding `bytes`, open for reading and writing at offset 0.
std::FILE* memory_file(const std::vector<std::uint8_t>& bytes) {
    const int fd = memfd_create("fuzz_page_copy", 0);
    require(fd >= 0);
    require(bytes.empty() ||
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    require(::lseek(fd, 0, SEEK_SET) == 0);
    std::FILE* f = fdopen(fd, "w+b");
    require(f != nullptr);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(fax_header_template.bytes,
                                   fax_header_template.bytes + fax_header_size);
    file.insert(file.end(), data, data + size);
    std::FILE* in = memory_file(file);
    plyfax::FaxScan scan;
    try {
        scan = plyfax::scan_fax(in, nullptr);
    } catch (const plyfax::ToolError&) {
        std::fclose(in);
        return 0;
    }
    for (std::size_t i = 0; i < scan.pages.size(); ++i) {
        std::FILE* out = memory_file({});
        try {
            plyfax::write_pages(::fileno(in), scan, {static_cast<long>(i + 1)}, out);
        } catch (const plyfax::ToolError&) {
            std::fclose(out);  // refused: a page that cannot stand alone
            continue;
        }
        require(std::fflush(out) == 0);
        std::rewind(out);
        const plyfax::FaxScan copy = plyfax::scan_fax(out, nullptr);
        std::fclose(out);
        const plyfax::PageSummary& page = scan.pages[i];
        require(copy.pages.size() == 1);
        require(copy.pages[0].lines == page.lines);
        require(copy.pages[0].bad.total == page.bad.total);
        require(copy.pages[0].finished == page.finished);
    }
    for (bool drop : {false, true}) {
        std::rewind(in);
        const plyfax::RepairPlan plan = plyfax::plan_repair(in, ::fileno(in), drop);
        std::FILE* out = memory_file({});
        plyfax::write_repair(::fileno(in), plan, out);
        require(std::fflush(out) == 0);
        std::rewind(out);
        const plyfax::FaxScan repaired = plyfax::scan_fax(out, nullptr);
        std::fclose(out);
        require(!repaired.unfinished());
        const std::size_t whole = scan.pages.size() - (scan.unfinished() ? 1 : 0);
        const bool ended = plan.change == plyfax::RepairPlan::Change::ended;
        require(repaired.pages.size() == whole + (ended ? 1 : 0));
        for (std::size_t i = 0; i < whole; ++i) {
            require(repaired.pages[i].lines == scan.pages[i].lines);
            require(repaired.pages[i].bad.total == scan.pages[i].bad.total);
        }
        if (ended) {
            require(repaired.pages.back().lines == plan.lines_kept);
            require(plan.lines_kept + plan.lines_dropped == scan.pages.back().lines);
        }
    }
    std::fclose(in);
    return 0;
}
