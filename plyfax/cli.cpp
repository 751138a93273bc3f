// The commands of plyfax and their options, the help and version texts, and every message the
// tool writes. Each command works on whole files: an output appears complete or not at all.
#include "plyfax/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "faxdata/t4.h"
#include "plyfax/failure.h"
#include "plyfax/output_file.h"
#include "plyfax/pages.h"
#include "plyfax/pbm.h"
#include "plyfax/tiff_out.h"

#ifndef PLYFAX_VERSION
#define PLYFAX_VERSION "0"
#endif

namespace plyfax {

namespace {

// The command and option names told here are matched separately, in run and parse_options, so a
// change in one place has to be made in the other.
const char* const help_text =
    "Usage: plyfax COMMAND ARGUMENTS...\n"
    "Look at, check and make fax data files (a 16-byte header, then T.4 page data).\n"
    "\n"
    "Commands:\n"
    "  info FILE...              resolution, paper size, pages, lines per page and bad lines\n"
    "                            of each file; status 1 when one is not fax data, has bad\n"
    "                            lines or ends in an unfinished page\n"
    "  topbm FILE [-o OUT] [--page N]\n"
    "                            every page (or page N) as a PBM image, one after another,\n"
    "                            to OUT or standard output\n"
    "  frompbm IN.pbm... -o OUT.fax [--fine | --normal] [--a4 | --b4]\n"
    "                            one page per PBM image (\"-\" reads standard input); Normal\n"
    "                            and A4 unless told; images narrower than 1728 are centred\n"
    "  totiff FILE -o OUT.tif    a multi-page TIFF Class F file holding the page data unchanged\n"
    "\n"
    "Options:\n"
    "  -o, --output=FILE         the output file (\"-\" is standard output)\n"
    "      --page=N              topbm: only page N (1 is the first)\n"
    "      --fine, --normal      frompbm: the resolution in the header\n"
    "      --a4, --b4            frompbm: the paper size in the header\n"
    "  -h, --help                show this help and exit\n"
    "  -V, --version             show the version and exit\n"
    "\n"
    "Outputs are written under a temporary name and renamed when complete.\n";

// --- Messages: all of them leave from here. ---

void complain(const std::string& file, const std::string& text) {
    std::fprintf(stderr, "plyfax: %s: %s\n", file.c_str(), text.c_str());
}

std::string output_name(const std::string& name) {
    return name == "-" ? "standard output" : name;
}

// Tells the error and returns the failure status, so a command can report and leave in one
// statement. parse_options ignores the value and returns false instead, which run turns into the
// same status.
int usage_error(const std::string& text) {
    std::fprintf(stderr, "plyfax: %s\nTry 'plyfax --help' for more information.\n", text.c_str());
    return exit_failure;
}

// Flushes what went to standard output; a failure is an error of the run.
int finish_stdout() {
    // stdout is buffered, so a full disk may show up only at this flush, after every printf has
    // seemed to succeed.
    if (std::fflush(stdout) != 0) {
        complain("standard output", "write error: " + system_message(errno));
        return exit_failure;
    }
    return exit_ok;
}

std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Expects a total above zero, which each caller checks first: with none the brackets would be
// empty. Two bad lines of a kind A and one of a kind B read "3 bad lines (A 2, B 1), the first at
// byte offset 40" when first_offset is 40.
std::string describe_bad(const BadLineCount& bad) {
    std::string text = plural(bad.total, "bad line", "bad lines") + " (";
    bool first = true;
    for (int k = 0; k < bad_line_kinds; ++k) {
        if (bad.by_kind[k] != 0) {
            text += (first ? "" : ", ") + std::string(bad_line_names[k]) + " " +
                    std::to_string(bad.by_kind[k]);
            first = false;
        }
    }
    return text + "), the first at byte offset " + std::to_string(bad.first_offset);
}

// The damage a converting command met, told on stderr; the output still has every line.
void report_damage(const std::string& file, const std::vector<PageSummary>& pages) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].bad.total != 0) {
            complain(file, "page " + std::to_string(i + 1) + ": " + describe_bad(pages[i].bad) +
                               "; each kept as far as it decoded");
        }
    }
    // Only the last page is looked at, since the message is about the data running out. The test
    // for an empty list comes first because back() on an empty vector is undefined.
    if (!pages.empty() && !pages.back().finished) {
        complain(file, "page " + std::to_string(pages.size()) +
                           " is unfinished: the data ends without an RTC");
    }
}

// --- The command line. ---

struct Options {
    std::vector<std::string> files;
    std::string output;
    // Kept apart from the name because the commands treat a missing -o differently: topbm falls
    // back to standard output, while frompbm and totiff refuse to run.
    bool has_output = false;
    long page = 0;  // 0: every page
    int resolution = resolution_normal;
    int paper = paper_a4;
};

// One bit for each group of options, so that run can pass a command's whole set as one number:
// topbm gets 1 | 2 = 3, which admits -o and --page but not --fine, since 3 & 4 is 0.
enum OptionSet : unsigned {
    allow_output = 1,
    allow_page = 2,
    allow_format = 4,
};

bool parse_page(const std::string& text, long& page) {
    // At most nine digits keep std::stol within even a 32-bit long (999999999 is below
    // 2147483647), and the digits-only test keeps out signs and spaces, so stol cannot throw here.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    page = std::stol(text);
    // Zero is refused because Options::page uses it for "every page"; "007" passes as 7.
    return page >= 1;
}

// Returns false after telling what was wrong.
bool parse_options(const char* command, unsigned allowed, int argc, char** argv, Options& o) {
    const std::string cmd = command;
    bool options_done = false;
    // Starts at 2 because argv[1] is the command. Files and options may be mixed in any order, and
    // a later option overrides an earlier one of the same kind.
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" and an empty argument count as file names, and so does everything after "--",
        // which is how a file called "-x" can be named.
        if (options_done || a == "-" || a.empty() || a[0] != '-') {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        std::string name = a;
        std::string value;
        bool has_value = false;
        // Only the first "=" splits: "--output=a=b" gives the name "--output" and the value "a=b".
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            name = a.substr(0, a.find('='));
            value = a.substr(a.find('=') + 1);
            has_value = true;
        } else if (a.size() > 2 && a[0] == '-' && a[1] == 'o') {
            // A value glued to -o is taken whole, so "-oout.fax" names out.fax and "-o=x" names
            // "=x".
            name = "-o";
            value = a.substr(2);
            has_value = true;
        }
        // Uses the attached value, or else the next argument whatever it looks like, and moves i
        // past it so that the loop does not meet it again as a file or an option. An attached
        // empty value, as in "--page=", counts as given and is left to the option's own check.
        auto take_value = [&]() -> bool {
            if (has_value) {
                return true;
            }
            if (i + 1 >= argc) {
                usage_error("option " + name + " needs a value");
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto allowed_here = [&](unsigned what) -> bool {
            if ((allowed & what) == 0) {
                usage_error("option " + name + " does not apply to " + cmd);
                return false;
            }
            return true;
        };
        auto no_value = [&]() -> bool {
            if (has_value) {
                usage_error("option " + name + " takes no value");
                return false;
            }
            return true;
        };
        if (name == "-o" || name == "--output") {
            if (!allowed_here(allow_output) || !take_value()) {
                return false;
            }
            if (value.empty()) {
                usage_error("option " + name + " needs a file name");
                return false;
            }
            o.output = value;
            o.has_output = true;
        } else if (name == "--page") {
            if (!allowed_here(allow_page) || !take_value()) {
                return false;
            }
            if (!parse_page(value, o.page)) {
                usage_error("--page wants a page number from 1 on, not '" + value + "'");
                return false;
            }
        } else if (name == "--fine" || name == "--normal" || name == "--a4" || name == "--b4") {
            if (!allowed_here(allow_format) || !no_value()) {
                return false;
            }
            if (name == "--fine" || name == "--normal") {
                o.resolution = name == "--fine" ? resolution_fine : resolution_normal;
            } else {
                o.paper = name == "--b4" ? paper_b4 : paper_a4;
            }
        } else {
            usage_error("unknown option '" + a + "' for " + cmd);
            return false;
        }
    }
    return true;
}

// An input file, closed when it goes out of scope.
struct Input {
    std::FILE* stream = nullptr;
    // Stays false for stdin, which is only borrowed and must not be closed here; open_input sets
    // it after fopen has succeeded.
    bool owned = false;
    ~Input() {
        if (owned && stream != nullptr) {
            std::fclose(stream);
        }
    }
};

// Throws ToolError without naming the file; the caller adds the name to the message. Where
// allow_stdin is false, "-" is opened like the name of an ordinary file.
void open_input(Input& in, const std::string& name, bool allow_stdin) {
    if (allow_stdin && name == "-") {
        in.stream = stdin;
        return;
    }
    in.stream = std::fopen(name.c_str(), "rb");
    if (in.stream == nullptr) {
        throw ToolError(system_message(errno));
    }
    in.owned = true;
}

// --- info ---

int command_info(const Options& o) {
    if (o.files.empty()) {
        return usage_error("info needs at least one file");
    }
    int status = exit_ok;
    for (const std::string& name : o.files) {
        FaxScan scan;
        // The Input lives only inside this block, so each file is closed before its report is
        // printed and a long list of files does not pile up open streams.
        try {
            Input in;
            open_input(in, name, false);
            scan = scan_fax(in.stream, nullptr);
        } catch (const ToolError& e) {
            // A file that fails is told and passed over, so one bad name does not hide the reports
            // on the rest. Once the status is a failure, no later file sets it back.
            complain(name, e.what());
            status = exit_failure;
            continue;
        }
        if (!scan.info.is_fax) {
            // This is an answer to what was asked, so it goes to standard output with the other
            // reports, yet it still makes the status a failure.
            std::printf("%s: not fax data\n", name.c_str());
            status = exit_failure;
            continue;
        }
        std::printf("%s: fax data, %s resolution, %s paper, %ld bytes of page data\n", name.c_str(),
                    resolution_names[scan.info.resolution], paper_names[scan.info.paper],
                    scan.data_bytes);
        std::printf("  %s\n",
                    plural(static_cast<long>(scan.pages.size()), "page", "pages").c_str());
        for (std::size_t i = 0; i < scan.pages.size(); ++i) {
            const PageSummary& p = scan.pages[i];
            std::printf("  page %zu: %s", i + 1, plural(p.lines, "line", "lines").c_str());
            if (p.bad.total != 0) {
                std::printf(", %s", plural(p.bad.total, "bad line", "bad lines").c_str());
            }
            std::printf("%s\n", p.finished ? "" : ", unfinished (no RTC)");
        }
        if (scan.bad.total == 0) {
            std::printf("  no bad lines\n");
        } else {
            std::printf("  %s\n", describe_bad(scan.bad).c_str());
            status = exit_failure;
        }
        if (scan.unfinished()) {
            status = exit_failure;
        }
    }
    return finish_stdout() == exit_ok ? status : exit_failure;
}

// --- topbm ---

// Collects the rows of each wanted page and writes the page as one P4 image when it ends.
class PbmPageWriter : public RowSink {
  public:
    PbmPageWriter(std::FILE* out, long only_page) : out_(out), only_page_(only_page) {}

    bool begin_page(int number) override {
        rows_.clear();
        wanted_ = only_page_ == 0 || number == only_page_;
        return wanted_;
    }
    void row(const std::uint8_t* line, const LineReport&) override {
        // Rows are held back because the P4 header carries the height, which is known only once
        // the page has ended. At most one page is held at a time, at t4_line_bytes for each line.
        rows_.insert(rows_.end(), line, line + t4_line_bytes);
    }
    bool end_page(const PageSummary& page) override {
        if (wanted_) {
            if (!write_pbm_header(out_, t4_line_width, static_cast<int>(page.lines)) ||
                std::fwrite(rows_.data(), 1, rows_.size(), out_) != rows_.size()) {
                throw OutputError("write error: " + system_message(errno));
            }
            ++written_;
        }
        rows_.clear();
        // Goes false only after the one requested page. With --page 2, page 1 is not wanted and
        // gives true, then page 2 is written and gives false; without --page the answer stays
        // true.
        return only_page_ == 0 || !wanted_;
    }
    int written() const { return written_; }

  private:
    std::FILE* out_;
    long only_page_;
    bool wanted_ = false;
    int written_ = 0;
    std::vector<std::uint8_t> rows_;
};

int command_topbm(const Options& o) {
    if (o.files.size() != 1) {
        return usage_error("topbm takes one file");
    }
    const std::string& name = o.files[0];
    const std::string out_name = o.has_output ? o.output : "-";
    try {
        Input in;
        open_input(in, name, false);
        std::unique_ptr<OutputFile> out;
        try {
            out = std::make_unique<OutputFile>(out_name);
        } catch (const ToolError& e) {
            complain(output_name(out_name), e.what());
            return exit_failure;
        }
        PbmPageWriter writer(out->stream(), o.page);
        FaxScan scan = scan_fax(in.stream, &writer);
        // scan_fax has already fed the writer by now, so these checks have to stand before commit:
        // leaving by an exception here skips it.
        if (!scan.info.is_fax) {
            throw ToolError("not fax data");
        }
        if (scan.pages.empty()) {
            throw ToolError("no pages: the page data holds no line");
        }
        if (writer.written() == 0) {
            throw ToolError("there is no page " + std::to_string(o.page) + ": the file has " +
                            plural(static_cast<long>(scan.pages.size()), "page", "pages"));
        }
        try {
            out->commit();
        } catch (const ToolError& e) {
            complain(output_name(out_name), e.what());
            return exit_failure;
        }
        // Damage is only a warning here: it is told after the commit and leaves the status at
        // exit_ok, unlike in info, where bad lines make the status a failure.
        report_damage(name, scan.pages);
    } catch (const OutputError& e) {
        complain(output_name(out_name), e.what());
        return exit_failure;
    } catch (const ToolError& e) {
        complain(name, e.what());
        return exit_failure;
    }
    return exit_ok;
}

// --- frompbm ---

// Codes every image of one PBM stream as a page. Returns the pages added.
int encode_images(std::FILE* in, std::FILE* out) {
    PbmReader reader(in);
    PbmHeader header;
    std::vector<std::uint8_t> row;
    std::uint8_t code[t4_max_encoded_line];
    int pages = 0;
    while (reader.next_image(header)) {
        // Checked before the margins are worked out, since a wider image would make them negative.
        // An image of exactly the full width passes, with both margins zero.
        if (header.width > t4_line_width) {
            throw ToolError("image " + std::to_string(reader.image_number()) + " is " +
                            std::to_string(header.width) + " pixels wide; a fax line holds " +
                            std::to_string(t4_line_width));
        }
        // An odd remainder puts the extra pixel on the right: for an image of 1001 pixels on a
        // line of 1728, 727 are left over, so left is 727 / 2 = 363 and right is 364. Left, width
        // and right together have to fill the line exactly.
        const int left = (t4_line_width - header.width) / 2;
        const int right = t4_line_width - header.width - left;
        row.assign(header.row_bytes() + 1, 0);  // + the byte the encoder borrows
        for (int y = 0; y < header.height; ++y) {
            reader.read_row(row.data());
            const int n = t4_encode_line(code, row.data(), left, right);
            if (std::fwrite(code, 1, static_cast<std::size_t>(n), out) !=
                static_cast<std::size_t>(n)) {
                throw OutputError("write error: " + system_message(errno));
            }
        }
        if (t4_write_rtc(out) != 1) {
            throw OutputError("write error: " + system_message(errno));
        }
        ++pages;
    }
    return pages;
}

int command_frompbm(const Options& o) {
    if (o.files.empty()) {
        return usage_error("frompbm needs at least one PBM file");
    }
    if (!o.has_output) {
        return usage_error("frompbm needs an output file: -o OUT.fax");
    }
    std::unique_ptr<OutputFile> out;
    try {
        // One output takes the pages of every input, so it is opened and given its single header
        // before the loop. The pages then follow in the order of the files on the command line.
        out = std::make_unique<OutputFile>(o.output);
        FaxInfo info = {1, static_cast<std::uint8_t>(o.resolution),
                        static_cast<std::uint8_t>(o.paper)};
        if (write_fax_header(info, out->stream()) != 1) {
            throw ToolError("write error: " + system_message(errno));
        }
    } catch (const ToolError& e) {
        complain(output_name(o.output), e.what());
        return exit_failure;
    }
    for (const std::string& name : o.files) {
        // The first input that fails ends the command before commit, unlike in info, which goes on
        // with the next file: an output lacking some of the pages asked for must not appear as if
        // it were complete.
        try {
            Input in;
            open_input(in, name, true);
            encode_images(in.stream, out->stream());
        } catch (const OutputError& e) {
            complain(output_name(o.output), e.what());
            return exit_failure;
        } catch (const ToolError& e) {
            complain(name == "-" ? "standard input" : name, e.what());
            return exit_failure;
        }
    }
    try {
        out->commit();
    } catch (const ToolError& e) {
        complain(output_name(o.output), e.what());
        return exit_failure;
    }
    return exit_ok;
}

// --- totiff ---

int command_totiff(const Options& o) {
    if (o.files.size() != 1) {
        return usage_error("totiff takes one file");
    }
    if (!o.has_output) {
        return usage_error("totiff needs an output file: -o OUT.tif");
    }
    const std::string& name = o.files[0];
    if (o.output == "-") {
        return usage_error("totiff cannot write a TIFF file to standard output");
    }
    struct stat st = {};
    // A path that does not exist yet makes stat fail and so gets through. stat follows symbolic
    // links, so a link to a device is refused like the device itself. A directory also gets
    // through and is left to the steps that open the output.
    if (::stat(o.output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // libtiff goes back to fill in offsets: it needs a file it can seek in.
        complain(o.output, "not a regular file; a TIFF file cannot be written there");
        return exit_failure;
    }
    try {
        Input in;
        open_input(in, name, false);
        // The first of two passes over the input: it finds where the data of each page lies and
        // how many pages there are, a count that add_page is given from the first page on. The
        // loop below then copies the bytes.
        FaxScan scan = scan_fax(in.stream, nullptr);
        if (!scan.info.is_fax) {
            throw ToolError("not fax data");
        }
        if (scan.pages.empty()) {
            throw ToolError("no pages: the page data holds no line");
        }
        const int fd = ::fileno(in.stream);
        // A ToolError raised inside this block is blamed on the output, one raised outside it on
        // the input. That is why the read error below is told directly instead of being thrown.
        try {
            OutputFile out(o.output);
            TiffWriter tiff(out.release_fd(), o.output, scan.info.resolution == resolution_fine);
            std::vector<std::uint8_t> data;
            const int count = static_cast<int>(scan.pages.size());
            for (int i = 0; i < count; ++i) {
                const PageSummary& p = scan.pages[static_cast<std::size_t>(i)];
                // data_end is exclusive: a page from offset 16 to offset 216 has 200 bytes. The
                // vector is reused, so its storage grows to the largest page instead of being
                // allocated anew for each one.
                data.resize(static_cast<std::size_t>(p.data_end - p.data_start));
                // pread takes its own offset, so it does not matter where the scan left the
                // position of the stream that shares this descriptor.
                if (::pread(fd, data.data(), data.size(), p.data_start) !=
                    static_cast<ssize_t>(data.size())) {
                    complain(name, "read error: " + system_message(errno));
                    return exit_failure;
                }
                tiff.add_page({data.data(), data.size(), p.lines, p.bad.total, i + 1, count});
            }
            // The TIFF writer has to be closed before commit, because libtiff may still have data
            // to write until then; the other order could put an incomplete file under the final
            // name.
            tiff.close();
            out.commit();
        } catch (const ToolError& e) {
            complain(o.output, e.what());
            return exit_failure;
        }
        report_damage(name, scan.pages);
    } catch (const ToolError& e) {
        complain(name, e.what());
        return exit_failure;
    }
    return exit_ok;
}

}  // namespace

int run(int argc, char** argv) {
    // A write past a file size limit fails with a message instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        return usage_error("no command given");
    }
    const std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(help_text, stdout);
        return finish_stdout();
    }
    if (command == "-V" || command == "--version") {
        std::printf("plyfax %s\n", PLYFAX_VERSION);
        return finish_stdout();
    }
    // Help is looked for before the options are parsed, so "plyfax topbm --bogus --help" still
    // shows it. The search ends at "--", after which "-h" is a file name.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            break;
        }
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(help_text, stdout);
            return finish_stdout();
        }
    }
    Options o;
    if (command == "info") {
        // info passes an empty set, so allowed_here refuses every known option and only file names
        // get through.
        return parse_options("info", 0, argc, argv, o) ? command_info(o) : exit_failure;
    }
    if (command == "topbm") {
        return parse_options("topbm", allow_output | allow_page, argc, argv, o) ? command_topbm(o)
                                                                                : exit_failure;
    }
    if (command == "frompbm") {
        return parse_options("frompbm", allow_output | allow_format, argc, argv, o)
                   ? command_frompbm(o)
                   : exit_failure;
    }
    if (command == "totiff") {
        return parse_options("totiff", allow_output, argc, argv, o) ? command_totiff(o)
                                                                    : exit_failure;
    }
    return usage_error("unknown command '" + command + "'");
}

}  // namespace plyfax
