// plyfax join: fax data files joined into a new file (-o) or added to the end of an existing
// one (--append), every source checked before a byte is written, and an archive that only ever
// holds its old bytes plus whole sources.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "plyfax/commands/commands.h"
#include "plyfax/commands/messages.h"
#include "plyfax/io/append_file.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/io/input.h"
#include "plyfax/io/output_file.h"
#include "plyfax/pages/join_sources.h"
#include "plyfax/pages/pages.h"
#include "plyfax/pages/resolution.h"

namespace plyfax {

namespace {

struct JoinOptions {
    std::string output;
    std::string append;
    bool force = false;
    bool convert = false;
    std::vector<std::string> sources;
};

// A source as it was checked.
struct Source {
    std::string name;  // as given; "-" is standard input
    // A regular file stays open from its check to its copy while descriptors last; past that
    // it is opened again for the copy, and must then still be the file that was checked.
    int fd = -1;
    // Standard input, a pipe or a device can be read only once: kept, copied into a temporary
    // file, from the check to the copy.
    std::unique_ptr<Input> kept;
    // A small file, read whole by its check, is joined from these bytes, and closed at once.
    std::vector<std::uint8_t> bytes;
    bool cached = false;
    struct stat identity = {};
    long long size = 0;
    FaxInfo info = {};
    bool recode = false;  // of the other resolution: its pages are coded again

    Source() = default;
    Source(Source&& other) noexcept
        : name(std::move(other.name)), fd(other.fd), kept(std::move(other.kept)),
          bytes(std::move(other.bytes)), cached(other.cached), identity(other.identity),
          size(other.size), info(other.info), recode(other.recode) {
        other.fd = -1;
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    Source& operator=(Source&&) = delete;
    ~Source() { release(); }

    // The descriptor the data is read from.
    int descriptor() const { return kept ? ::fileno(kept->stream()) : fd; }
    void release() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        kept.reset();
    }
};

// How many sources may stay open between their check and their copy: the descriptors the
// process may have, less a margin for the output, the codec and the C library. The limit is
// raised to what the system allows first, as a tool that opens many files at once should.
std::size_t open_budget() {
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    constexpr rlim_t margin = 64;
    return limit.rlim_cur > margin ? static_cast<std::size_t>(limit.rlim_cur - margin) : 0;
}

// The properties every source must have.
struct Destination {
    bool known = false;
    std::uint8_t paper = 0;
    std::uint8_t resolution = 0;
    bool refused = false;  // an archive that was refused: nothing to compare the sources with
};

// Where a source or an archive failed: its file's name, for the message.
class SourceError : public ToolError {
  public:
    SourceError(const std::string& name, const std::string& what) : ToolError(what), file(name) {}
    std::string file;
};

// When the run began: a join that has taken a second, its checks included, shows progress.
struct timespec now() {
    struct timespec t = {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}
const struct timespec run_start = now();

// Bytes and sources done, on standard error at a terminal once a join has taken a second.
class Progress {
  public:
    Progress(std::size_t sources, long long bytes)
        : tty_(::isatty(STDERR_FILENO) != 0), sources_(sources), bytes_(bytes),
          start_(run_start) {}
    ~Progress() { erase(); }

    void add(long long bytes) {
        bytes_done_ += bytes;
        draw();
    }
    // A source is done: its bytes all count, whatever its coding again made of them.
    void next_source(long long source_bytes) {
        ++sources_done_;
        bytes_done_ = source_start_ + source_bytes;
        source_start_ = bytes_done_;
        draw();
    }
    void erase() {
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }

  private:
    double seconds() const {
        const struct timespec t = now();
        return static_cast<double>(t.tv_sec - start_.tv_sec) +
               static_cast<double>(t.tv_nsec - start_.tv_nsec) / 1e9;
    }
    void draw() {
        if (!tty_) {
            return;
        }
        const double t = seconds();
        if (t < 1.0 || t - last_ < 0.1) {
            return;
        }
        last_ = t;
        std::fprintf(stderr, "\rplyfax join: %zu of %zu sources, %.1f of %.1f MiB\033[K",
                     sources_done_, sources_, static_cast<double>(bytes_done_) / (1 << 20),
                     static_cast<double>(bytes_) / (1 << 20));
        std::fflush(stderr);
        shown_ = true;
    }

    bool tty_;
    std::size_t sources_;
    long long bytes_;
    std::size_t sources_done_ = 0;
    long long bytes_done_ = 0;
    long long source_start_ = 0;
    struct timespec start_;
    double last_ = 0;
    bool shown_ = false;
};

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string fit_refusal(FaxFit fit, const FaxInfo& src, const Destination& dest) {
    if (fit == FaxFit::paper_differs) {
        return std::string(paper_names[src.paper]) + " paper; the destination is " +
               paper_names[dest.paper] + " (--convert takes it with its lines as they are)";
    }
    return std::string(resolution_names[src.resolution]) + " resolution; the destination is " +
           resolution_names[dest.resolution] + " (--convert codes its pages again)";
}

const char* const unfinished_refusal =
    "its last page is unfinished (no RTC); mend it with 'plyfax repair' first";

// Opens a source for its check: a regular file as it is, anything else through Input, which
// keeps what it reads. Returns the reason when it cannot be opened.
std::optional<std::string> open_source(Source& source) {
    if (source.name == "-") {
        if (::fstat(STDIN_FILENO, &source.identity) != 0) {
            return system_message(errno);
        }
        source.kept = std::make_unique<Input>("-", InputAccess::rewind);
    } else {
        // Without waiting for a FIFO's writer: whether it is one is seen first.
        const int fd = ::open(source.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            return system_message(errno);
        }
        source.fd = fd;
        if (::fstat(fd, &source.identity) != 0) {
            return system_message(errno);
        }
        if (S_ISDIR(source.identity.st_mode)) {
            return system_message(EISDIR);
        }
        if (S_ISREG(source.identity.st_mode)) {
            source.size = source.identity.st_size;
            return std::nullopt;
        }
        // Opened again through this descriptor, so that a FIFO never loses its reader.
        source.kept = std::make_unique<Input>("/proc/self/fd/" + std::to_string(fd),
                                              InputAccess::rewind);
        ::close(fd);
        source.fd = -1;
    }
    struct stat st = {};
    if (::fstat(source.descriptor(), &st) != 0) {
        return system_message(errno);
    }
    source.size = st.st_size;
    return std::nullopt;
}

// Checks one source and fills `source`; the reason of a refusal, or nothing.
std::optional<std::string> check_source(Source& source, Destination& dest,
                                        const JoinOptions& o, const struct stat* archive,
                                        const struct stat* output) {
    if (std::optional<std::string> failed = open_source(source)) {
        return failed;
    }
    if (archive != nullptr && same_file(source.identity, *archive)) {
        return "is the archive itself, under this name";
    }
    if (output != nullptr && same_file(source.identity, *output)) {
        return "is the output file " + o.output;
    }
    const JoinFacts facts = examine_for_join(source.descriptor(), source.size, &source.bytes);
    if (!facts.info.is_fax) {
        return std::string("not fax data");
    }
    source.info = facts.info;
    if (dest.refused) {
        return facts.unfinished ? std::optional<std::string>(unfinished_refusal) : std::nullopt;
    }
    if (!dest.known) {
        dest = {true, facts.info.paper, facts.info.resolution};
    }
    FaxFit fit = fax_fit(facts.info.paper, facts.info.resolution, dest.paper, dest.resolution);
    if (fit == FaxFit::paper_differs && o.convert) {
        fit = fax_fit(dest.paper, facts.info.resolution, dest.paper, dest.resolution);
    }
    if (fit == FaxFit::resolution_differs && o.convert) {
        source.recode = true;
    } else if (fit != FaxFit::fits) {
        return fit_refusal(fit, facts.info, dest);
    }
    if (facts.unfinished) {
        return std::string(unfinished_refusal);
    }
    return std::nullopt;
}

// Checks every source, telling each refusal; the count of refusals.
int check_sources(std::vector<Source>& sources, Destination& dest, const JoinOptions& o,
                  const struct stat* archive, const struct stat* output) {
    int refused = 0;
    std::size_t budget = open_budget();
    // Small sources are kept in memory up to this many bytes in all.
    long long cache_left = 64 << 20;
    for (Source& source : sources) {
        std::optional<std::string> refusal;
        try {
            refusal = check_source(source, dest, o, archive, output);
        } catch (const ToolError& e) {
            refusal = e.what();
        }
        if (refusal) {
            complain(input_name(source.name), *refusal);
            source.release();
            source.bytes.clear();
            ++refused;
            continue;
        }
        if (!source.recode && !source.bytes.empty() &&
            static_cast<long long>(source.bytes.size()) <= cache_left) {
            cache_left -= static_cast<long long>(source.bytes.size());
            source.cached = true;
            source.release();
            continue;
        }
        std::vector<std::uint8_t>().swap(source.bytes);
        if (source.fd >= 0) {
            if (budget > 0) {
                --budget;
            } else {
                ::close(source.fd);
                source.fd = -1;
            }
        }
    }
    return refused;
}

// The source's data written to `out`: copied, or coded again at the destination's resolution.
// False when `go_on` stopped it.
bool write_source(Source& source, const Destination& dest, int out, const GoOn& go_on) {
    if (source.fd < 0 && !source.kept) {
        source.fd = ::open(source.name.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat now = {};
        if (source.fd < 0 || ::fstat(source.fd, &now) != 0) {
            throw ToolError(system_message(errno));
        }
        if (!same_file(now, source.identity) || now.st_size != source.identity.st_size ||
            now.st_mtim.tv_sec != source.identity.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != source.identity.st_mtim.tv_nsec) {
            throw ToolError(file_changed_text);
        }
    }
    const int fd = source.descriptor();
    if (!source.recode) {
        return copy_range(fd, fax_header_size, source.size, out, go_on);
    }
    // The walk reads a stream of its own from the first byte.
    std::FILE* stream = stream_from_start(fd);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(stream, std::fclose);
    // A signal ends the walk through an exception, since rows come from inside it.
    struct Stopped {};
    try {
        const FaxScan scan =
            recode_pages(stream, dest.resolution, [&](const std::uint8_t* data, std::size_t n) {
                write_out(out, data, n);
                if (!go_on(static_cast<long long>(n))) {
                    throw Stopped{};
                }
            });
        // Lines that failed to decode are coded again as far as they decoded: told, as the
        // converting commands tell it.
        report_damage(input_name(source.name), scan.pages);
    } catch (const Stopped&) {
        return false;
    }
    return true;
}

// Every source's data to `out`, in order. False when `go_on` stopped it. A failure of a source
// throws SourceError; of the output, OutputError.
bool write_sources(std::vector<Source>& sources, const Destination& dest, int out,
                   Progress& progress, const GoOn& go_on) {
    // The page data of small sources in a row goes out in one write.
    constexpr std::size_t batch_size = 1 << 20;
    std::vector<std::uint8_t> batch;
    const auto flush = [&] {
        if (batch.empty()) {
            return true;
        }
        write_out(out, batch.data(), batch.size());
        const auto n = static_cast<long long>(batch.size());
        batch.clear();
        return go_on(n);
    };
    for (Source& source : sources) {
        if (source.cached) {
            batch.insert(batch.end(), source.bytes.begin() + fax_header_size, source.bytes.end());
            std::vector<std::uint8_t>().swap(source.bytes);
            progress.next_source(source.size - fax_header_size);
            if (batch.size() >= batch_size && !flush()) {
                return false;
            }
            continue;
        }
        if (!flush()) {
            return false;
        }
        try {
            if (!write_source(source, dest, out, [&](long long n) {
                    progress.add(n);
                    return go_on(n);
                })) {
                return false;
            }
        } catch (const OutputError&) {
            throw;
        } catch (const ToolError& e) {
            throw SourceError(input_name(source.name), e.what());
        }
        source.release();
        progress.next_source(source.size > fax_header_size ? source.size - fax_header_size : 0);
        if (!go_on(0)) {
            return false;
        }
    }
    return flush();
}

long long data_bytes(const std::vector<Source>& sources) {
    long long total = 0;
    for (const Source& s : sources) {
        total += s.size > fax_header_size ? s.size - fax_header_size : 0;
    }
    return total;
}

std::vector<Source> sources_of(const JoinOptions& o) {
    std::vector<Source> sources(o.sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        sources[i].name = o.sources[i];
    }
    return sources;
}

std::string nothing_written(int refused) {
    return refused == 0 ? "nothing written"
                        : "nothing written: " + plural(refused, "source", "sources") + " refused";
}

int run_join_output(const JoinOptions& o) {
    const std::string out_name = output_name(o.output);
    struct stat out_st = {};
    const bool out_exists = o.output != "-" && ::stat(o.output.c_str(), &out_st) == 0;
    const bool kept = out_exists && S_ISREG(out_st.st_mode) && !o.force;
    if (kept) {
        complain(out_name, "exists; --force replaces it");
    }
    std::vector<Source> sources = sources_of(o);
    Destination dest;
    const int refused =
        check_sources(sources, dest, o, nullptr, out_exists ? &out_st : nullptr);
    if (kept || refused != 0) {
        complain(out_name, nothing_written(refused));
        return exit_failure;
    }
    Progress progress(sources.size(), data_bytes(sources));
    try {
        OutputFile out(o.output);
        const int fd = out.descriptor();
        const FaxInfo info{1, dest.resolution, dest.paper};
        const FaxHeader header = make_fax_header(info);
        write_out(fd, header.bytes, sizeof header.bytes);
        // A signal ends the run at once: the output's temporary file goes with it.
        write_sources(sources, dest, fd, progress, [](long long) { return true; });
        out.commit();
    } catch (const SourceError& e) {
        progress.erase();
        complain(e.file, e.what());
        complain(out_name, "not written");
        return exit_failure;
    } catch (const ToolError& e) {
        progress.erase();
        complain(out_name, std::string(e.what()) + "; not written");
        return exit_failure;
    }
    return exit_ok;
}

// Tells why an append did not complete and that the archive has its old length again.
void report_cut(const std::string& archive_name, AppendFile& archive, const std::string& why) {
    const int error = archive.cut_back();
    const std::string length = plural(archive.old_length(), "byte", "bytes");
    if (error == 0) {
        complain(archive_name, why + "; cut back to its " + length + " from before the join");
    } else {
        complain(archive_name, why + "; cutting it back to its " + length +
                                   " from before the join failed: " + system_message(error));
    }
}

int run_join_append(const JoinOptions& o) {
    const std::string archive_name = o.append;
    std::unique_ptr<AppendFile> archive;
    Destination dest;
    bool archive_refused = false;
    try {
        archive = std::make_unique<AppendFile>(o.append);
        const JoinFacts facts = examine_for_join(archive->descriptor(), archive->old_length());
        if (!facts.info.is_fax) {
            throw ToolError("not fax data");
        }
        if (facts.unfinished) {
            throw ToolError(unfinished_refusal);
        }
        dest = {true, facts.info.paper, facts.info.resolution};
    } catch (const ToolError& e) {
        complain(archive_name, e.what());
        archive.reset();
        archive_refused = true;
        dest.refused = true;
    }
    std::vector<Source> sources = sources_of(o);
    struct stat archive_st = {};
    if (archive) {
        archive_st.st_dev = archive->device();
        archive_st.st_ino = archive->inode();
    }
    const int refused = check_sources(sources, dest, o, archive ? &archive_st : nullptr, nullptr);
    if (archive_refused || refused != 0) {
        complain(archive_name, nothing_written(refused));
        return exit_failure;
    }
    Progress progress(sources.size(), data_bytes(sources));
    try {
        archive->begin();
    } catch (const ToolError& e) {
        complain(archive_name, std::string(e.what()) + "; nothing written");
        return exit_failure;
    }
    std::string failure;
    try {
        const bool done = write_sources(sources, dest, archive->descriptor(), progress,
                                        [](long long) { return !AppendFile::stopped(); });
        if (done && !AppendFile::stopped()) {
            archive->sync();
            return exit_ok;
        }
    } catch (const SourceError& e) {
        progress.erase();
        complain(e.file, e.what());
        failure = "a source failed";
    } catch (const ToolError& e) {
        failure = e.what();
    }
    progress.erase();
    if (failure.empty()) {
        report_cut(archive_name, *archive, "stopped by " + AppendFile::stop_signal_name());
        archive->end_by_signal();
    }
    report_cut(archive_name, *archive, failure);
    if (AppendFile::stopped()) {
        archive->end_by_signal();
    }
    return exit_failure;
}

int run_join(const JoinOptions& o) {
    if (o.output.empty() == o.append.empty()) {
        return usage_error("join needs either -o OUT or --append ARCHIVE", "join");
    }
    if (o.force && o.output.empty()) {
        return usage_error("--force goes with -o OUT", "join");
    }
    int stdin_uses = 0;
    for (const std::string& name : o.sources) {
        stdin_uses += name == "-" ? 1 : 0;
    }
    if (stdin_uses > 1) {
        return usage_error("\"-\" (standard input) may be given only once", "join");
    }
    return o.output.empty() ? run_join_append(o) : run_join_output(o);
}

}  // namespace

void add_join_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<JoinOptions>();
    CLI::App* cmd = app.add_subcommand("join", "fax data files joined, or added to an archive");
    cmd->add_option("SRC", o->sources, "a fax data file to join (\"-\" is standard input)")
        ->required()
        ->type_name("");
    add_output_option(*cmd, o->output,
                      "the new file: the sources, in order (\"-\" is standard output)");
    cmd->add_option("--append", o->append, "add the sources to the end of this existing file")
        ->type_name("ARCHIVE")
        ->check(CLI::Validator(
            [](std::string& value) {
                return value.empty() ? std::string("needs a file name") : std::string();
            },
            ""));
    cmd->add_flag("--force", o->force, "replace an existing OUT")->disable_flag_override();
    cmd->add_flag("--convert", o->convert,
                  "let in sources of the other resolution (coded again) or paper size")
        ->disable_flag_override();
    cmd->footer(
        "Names are taken as given: no case folding, no added suffix; \"--\" ends the options.\n"
        "Every source is checked before a byte is written: it can be read, it is fax data, it\n"
        "has the destination's paper size and resolution (for -o, the first source's), and its\n"
        "last page is finished. One refusal refuses the run, and each is named.\n"
        "-o writes OUT under a temporary name and renames it when complete; an existing OUT is\n"
        "replaced only with --force. --append changes ARCHIVE in place: on any failure or on\n"
        "SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE it is cut back to its old length, and it\n"
        "is synced to the disk before the join is done. --convert codes a page of the other\n"
        "resolution again (Normal to Fine: each line twice; Fine to Normal: each pair of lines\n"
        "in one, black where either is) and takes a page of the other paper size as it is.\n"
        "Status 0 when done, else 1; a refused run writes nothing. (plyjoin is the tool with\n"
        "the DOS rules and messages: '/' options, names without regard to case, '.fax' added.)");
    cmd->callback([o, &context] { context.run = [o] { return run_join(*o); }; });
}

}  // namespace plyfax
