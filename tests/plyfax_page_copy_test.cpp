// Pages copied byte for byte: any choice and order of the pages of a joined file, pages with bad
// lines among them, and the two arrangements that would change what the pages read as (an
// unfinished page before another, a page that starts inside the byte of the RTC before it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/pages/page_copy.h"
#include "plyfax/pages/pages.h"
#include "plyfax_fax_fixtures.h"

namespace {

using namespace plyfax_fixtures;

plyfax::FaxScan scan_of(const MemoryFile& f) {
    std::rewind(f.stream());
    return plyfax::scan_fax(f.stream(), nullptr);
}

plyfax::FaxScan scan_bytes(const std::string& bytes) {
    MemoryFile f(bytes);
    return scan_of(f);
}

// How the copy is written: through a stream, or to a descriptor of a file (copied by the
// kernel) or of a pipe (through a buffer of the copy's own).
enum class Way { stream, file, pipe };
constexpr Way every_way[] = {Way::stream, Way::file, Way::pipe};

std::string written_by(Way way, const MemoryFile& in, const plyfax::FaxScan& scan,
                       const std::vector<long>& pages) {
    if (way == Way::pipe) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        try {
            plyfax::write_pages(in.fd(), scan, pages, ends[1]);  // small: the pipe holds it
        } catch (...) {
            ::close(ends[0]);
            ::close(ends[1]);
            throw;
        }
        ::close(ends[1]);
        std::string bytes;
        char buffer[4096];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(ends[0]);
        return bytes;
    }
    MemoryFile out("");
    if (way == Way::stream) {
        plyfax::write_pages(in.fd(), scan, pages, out.stream());
        std::fflush(out.stream());
    } else {
        plyfax::write_pages(in.fd(), scan, pages, out.fd());
        std::fseek(out.stream(), 0, SEEK_END);  // the descriptor's writes moved the file's end
    }
    std::string bytes(static_cast<std::size_t>(std::ftell(out.stream())), '\0');
    std::rewind(out.stream());
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), out.stream()), bytes.size());
    return bytes;
}

// The copy through a stream, and the same bytes every other way.
std::string written(const MemoryFile& in, const plyfax::FaxScan& scan,
                    const std::vector<long>& pages) {
    const std::string bytes = written_by(Way::stream, in, scan, pages);
    EXPECT_EQ(written_by(Way::file, in, scan, pages), bytes);
    EXPECT_EQ(written_by(Way::pipe, in, scan, pages), bytes);
    return bytes;
}

// Page 2 has a line of 640 pixels and a bad EOL; the header is Fine, and is copied.
std::vector<std::string> joined_pages() {
    return sample_pages();
}

TEST(PlyfaxPageCopy, ChosenPagesAreTheirBytesInTheOrderGiven) {
    const std::vector<std::string> p = joined_pages();
    const std::string file = header(true) + p[0] + p[1] + p[2];
    MemoryFile in(file);
    const plyfax::FaxScan scan = scan_of(in);
    ASSERT_EQ(scan.pages.size(), 3u);
    ASSERT_EQ(scan.pages[1].bad.total, 2);
    const long lines[] = {40, 25, 31};
    struct Case {
        std::vector<long> pages;
    };
    const Case cases[] = {{{1}}, {{2}}, {{3}}, {{3, 1}}, {{2, 2}}, {{1, 2, 3}}, {{3, 2, 1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.pages));
        std::string expected = header(true);
        for (long n : c.pages) {
            expected += p[static_cast<std::size_t>(n - 1)];
        }
        const std::string out = written(in, scan, c.pages);
        EXPECT_EQ(out, expected);
        // And the copy reads as those pages: their lines, their bad lines, each finished.
        const plyfax::FaxScan again = scan_bytes(out);
        ASSERT_EQ(again.pages.size(), c.pages.size());
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            EXPECT_EQ(again.pages[i].lines, lines[c.pages[i] - 1]);
            EXPECT_EQ(again.pages[i].bad.total, c.pages[i] == 2 ? 2 : 0);
            EXPECT_TRUE(again.pages[i].finished);
        }
    }
    EXPECT_EQ(written(in, scan, {1, 2, 3}), file);
}

TEST(PlyfaxPageCopy, UnfinishedPageOnlyComesLast) {
    const std::vector<std::string> p = joined_pages();
    const std::string cut = encode_page(page(2)).substr(0, 500);  // inside a line, no RTC
    MemoryFile in(header() + p[0] + p[1] + cut);
    const plyfax::FaxScan scan = scan_of(in);
    ASSERT_TRUE(scan.unfinished());
    EXPECT_EQ(written(in, scan, {3}), header() + cut);
    EXPECT_EQ(written(in, scan, {1, 3}), header() + p[0] + cut);
    for (const std::vector<long>& pages : {std::vector<long>{3, 1}, std::vector<long>{3, 3}}) {
        try {
            written(in, scan, pages);
            ADD_FAILURE() << "accepted";
        } catch (const plyfax::ToolError& e) {
            EXPECT_NE(std::string(e.what()).find("page 3 is unfinished"), std::string::npos)
                << e.what();
        }
    }
}

// Page 1's RTC is one bit late, so the page after it begins inside the RTC's last byte.
std::string unaligned_file(const std::string& second_page_bits) {
    std::string bits = bits_of(encode_page(page(0))) + "0";
    for (int i = 0; i < 6; ++i) {
        bits += eol;
    }
    return header() + pack({bits + second_page_bits});
}

TEST(PlyfaxPageCopy, PageWhoseFirstEolBeginsInTheRtcsByteGetsFillInFront) {
    const std::string file = unaligned_file(bits_of(encode_page(page(1)) + rtc));
    MemoryFile in(file);
    const plyfax::FaxScan scan = scan_of(in);
    ASSERT_EQ(scan.pages.size(), 2u);
    ASSERT_EQ(scan.bad.total, 0);
    const plyfax::PageSummary& second = scan.pages[1];
    const std::string bytes = file.substr(static_cast<std::size_t>(second.data_start),
                                          static_cast<std::size_t>(second.end - second.data_start));
    // From its first whole byte, page 2 would lose the start of its first EOL ...
    EXPECT_NE(scan_bytes(header() + bytes).bad.total, 0);
    // ... which a byte of fill in front gives back.
    const std::string alone = written(in, scan, {2});
    EXPECT_EQ(alone, header() + std::string(1, '\0') + bytes);
    const plyfax::FaxScan again = scan_bytes(alone);
    ASSERT_EQ(again.pages.size(), 1u);
    EXPECT_EQ(again.pages[0].lines, 25);
    EXPECT_EQ(again.bad.total, 0);
    // Behind page 1 it needs none: the two are the file.
    EXPECT_EQ(written(in, scan, {1, 2}), file);
}

TEST(PlyfaxPageCopy, PageWhoseCodesBeginInTheRtcsByteStaysBehindItsNeighbour) {
    // Page 2's first line follows the RTC at once, without an EOL of its own.
    const std::vector<std::string> rows = encode_rows(page(1));
    const std::string first_row = bits_of(rows[1]).substr(12);  // a text row, its EOL dropped
    const std::string file =
        unaligned_file(first_row + bits_of(join({rows.begin() + 2, rows.end()}) + rtc));
    MemoryFile in(file);
    const plyfax::FaxScan scan = scan_of(in);
    ASSERT_EQ(scan.pages.size(), 2u);
    EXPECT_EQ(written(in, scan, {1, 2}), file);
    // Page 1 without page 2 leaves page 2's first bits out of its last byte: they would be a
    // page of their own.
    const std::string one = written(in, scan, {1, 1});
    EXPECT_EQ(one.size(), 16 + 2 * static_cast<std::size_t>(scan.pages[1].data_start - 16));
    const plyfax::FaxScan again = scan_bytes(one);
    ASSERT_EQ(again.pages.size(), 2u);
    EXPECT_FALSE(again.unfinished());
    EXPECT_EQ(again.bad.total, 0);
    const plyfax::FaxScan naive =
        scan_bytes(file.substr(0, static_cast<std::size_t>(scan.pages[1].data_start)));
    EXPECT_EQ(naive.pages.size(), 2u);  // the stray bits: an unfinished page
    for (const std::vector<long>& pages : {std::vector<long>{2}, std::vector<long>{2, 1}}) {
        try {
            written(in, scan, pages);
            ADD_FAILURE() << "accepted";
        } catch (const plyfax::ToolError& e) {
            EXPECT_NE(std::string(e.what()).find("page 2 starts inside the last byte"),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(PlyfaxPageCopy, PageOfItsOwnFileAfterAnUnalignedRtcStandsAlone) {
    // Page 1's RTC is one bit late and padded to a byte, as a coder that does not align its
    // lines ends a file; page 2, from a file of its own, begins on a byte boundary with its EOL.
    std::string bits = bits_of(encode_page(page(0))) + "0";
    for (int i = 0; i < 6; ++i) {
        bits += eol;
    }
    const std::string first = pack({bits});
    const std::string second = encode_page(page(1)) + rtc;
    MemoryFile in(header() + first + second);
    const plyfax::FaxScan scan = scan_of(in);
    ASSERT_EQ(scan.pages.size(), 2u);
    EXPECT_EQ(written(in, scan, {2, 1}), header() + second + first);
    EXPECT_EQ(scan_bytes(written(in, scan, {2})).bad.total, 0);
}

TEST(PlyfaxPageCopy, SeventhEolAfterAnUnalignedRtcIsLeftBehind) {
    // Pages of a coder that neither aligns its lines nor counts the EOL after the last line as
    // the RTC's first: seven EOLs end each page, one bit off a byte boundary, and each file is
    // padded to a byte. The index ends page 1 after the sixth EOL, so page 2 begins inside the
    // seventh, whose end fills page 2's first byte.
    auto coded = [](const std::string& rows) {
        std::string bits = "0" + bits_of(rows);
        for (int i = 0; i < 7; ++i) {
            bits += eol;
        }
        return pack({bits});
    };
    const std::string first = coded(encode_page(page(0)));
    const std::string second = coded(encode_page(page(1)));
    const std::string file = header() + first + second;
    MemoryFile in(file);
    const plyfax::FaxScan scan = scan_of(in);
    ASSERT_EQ(scan.pages.size(), 2u);
    ASSERT_EQ(scan.bad.total, 0);
    const plyfax::PageSummary& p2 = scan.pages[1];
    ASSERT_EQ(p2.data_start + 1, 16 + static_cast<long>(first.size()));
    // Alone, page 2 starts at its own file's first byte, and reads as it did: no bad line.
    const std::string alone = written(in, scan, {2});
    EXPECT_EQ(alone, header() + file.substr(static_cast<std::size_t>(p2.data_start + 1),
                                            static_cast<std::size_t>(p2.end - p2.data_start - 1)));
    const plyfax::FaxScan again = scan_bytes(alone);
    ASSERT_EQ(again.pages.size(), 1u);
    EXPECT_EQ(again.pages[0].lines, 25);
    EXPECT_EQ(again.bad.total, 0);
    // Behind page 1 it keeps its first byte.
    EXPECT_EQ(written(in, scan, {1, 2}).size(), 16 + static_cast<std::size_t>(p2.end - 16));
}

TEST(PlyfaxPageCopy, FileShorterThanItsIndexIsAReadError) {
    const std::vector<std::string> p = joined_pages();
    MemoryFile in(header() + p[0] + p[1]);
    const plyfax::FaxScan scan = scan_of(in);
    ASSERT_EQ(::ftruncate(in.fd(), 100), 0);
    for (const Way way : every_way) {
        SCOPED_TRACE(static_cast<int>(way));
        try {
            written_by(way, in, scan, {2});
            ADD_FAILURE() << "accepted";
        } catch (const plyfax::ToolError& e) {
            EXPECT_EQ(std::string(e.what()), plyfax::file_changed_text);
        }
    }
}

// The kernel's copy cannot tell which side failed: the output's failure is still told as a
// write error, of the output.
TEST(PlyfaxPageCopy, DescriptorThatTakesNoWritesIsAWriteError) {
    const std::vector<std::string> p = joined_pages();
    MemoryFile in(header() + p[0]);
    const plyfax::FaxScan scan = scan_of(in);
    MemoryFile target("");
    const int read_only =
        ::open(("/proc/self/fd/" + std::to_string(target.fd())).c_str(), O_RDONLY);
    ASSERT_GE(read_only, 0);
    try {
        plyfax::write_pages(in.fd(), scan, {1}, read_only);
        ADD_FAILURE() << "accepted";
    } catch (const plyfax::OutputError& e) {
        EXPECT_EQ(std::string(e.what()), "write error: Bad file descriptor");
    }
    ::close(read_only);
}

// The one positional reader: bytes that were there and are not any more are told as a changed
// file, never as a read error with no error in it ("read error: Success").
TEST(PlyfaxPageCopy, TheReaderTellsAFileCutUnderIt) {
    MemoryFile in("0123456789");
    char buffer[8] = {};
    EXPECT_EQ(plyfax::read_at(in.fd(), buffer, sizeof buffer, 6), 4u);
    plyfax::read_exactly_at(in.fd(), buffer, 4, 6);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    try {
        plyfax::read_exactly_at(in.fd(), buffer, 5, 6);
        ADD_FAILURE() << "accepted";
    } catch (const plyfax::ToolError& e) {
        EXPECT_EQ(std::string(e.what()), plyfax::file_changed_text);
    }
    try {
        plyfax::read_at(-1, buffer, 1, 0);
        ADD_FAILURE() << "accepted";
    } catch (const plyfax::ToolError& e) {
        EXPECT_EQ(std::string(e.what()), "read error: Bad file descriptor");
    }
}

}  // namespace
