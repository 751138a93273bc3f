// One conversion or a batch of them, checked whole before the first is written.
#include "plyfax/commands/batch.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <map>

#include "plyfax/commands/messages.h"
#include "plyfax/commands/progress.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"
#include "plyfax/io/ordered_pool.h"
#include "plyfax/pages/work_threads.h"

namespace plyfax {

namespace {

// Conversions at once: each may hold an output, a writer thread and the input's pages, and an
// output file allows 16 at once.
constexpr int batch_threads_limit = 8;

// Gives 0 for whatever cannot be stat'ed or is not a regular file (a pipe, a directory) and
// reports nothing: the size only feeds the thread count and the progress, so a missing input is no
// error at this point.
long file_size(const std::string& name) {
    struct stat st = {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long>(st.st_size)
                                                                 : 0;
}

// Throws OutputError, naming the output or the directory, for the first reason the batch is
// refused before anything is written.
void check_batch(const BatchOptions& o, const std::vector<std::string>& outputs) {
    // stat follows symbolic links, so a link to a directory passes as DIR.
    struct stat st = {};
    if (::stat(o.dir.c_str(), &st) != 0) {
        throw OutputError(o.dir, "cannot write outputs there: " + system_message(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        throw OutputError(o.dir, "not a directory");
    }
    // Maps each output name to the index of the first input that makes it. emplace leaves an
    // existing entry alone, so `at` still leads to the earlier input for the message: x/a.fax and
    // y/a.fax both give DIR/a.pdf and are refused, as is one file listed twice.
    std::map<std::string, std::size_t> first_of;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto [at, added] = first_of.emplace(outputs[i], i);
        if (!added) {
            throw OutputError(outputs[i], "both " + o.files[at->second] + " and " + o.files[i] +
                                              " would be written here; nothing was written");
        }
    }
    // Comes before the --force return, because --force allows replacing old outputs but not
    // overwriting an input of this batch.
    refuse_outputs_that_are_inputs(outputs, o.files);
    if (o.force) {
        return;
    }
    // All existing outputs are gathered before throwing so that the message can count them. lstat
    // does not follow links, so even a dangling link under an output's name counts as existing.
    std::vector<std::string> existing;
    for (const std::string& name : outputs) {
        struct stat out = {};
        if (::lstat(name.c_str(), &out) == 0) {
            existing.push_back(name);
        }
    }
    if (!existing.empty()) {
        // The first one is named and the rest counted: 3 existing among 5 outputs gives "(and 2
        // more of the 5 outputs)".
        const long more = static_cast<long>(existing.size()) - 1;
        throw OutputError(
            existing.front(),
            "exists" +
                (more > 0 ? " (and " + std::to_string(more) + " more of the " +
                                plural(static_cast<long>(outputs.size()), "output", "outputs") + ")"
                          : std::string()) +
                "; nothing was written (--force replaces them)");
    }
}

}  // namespace

void add_batch_options(CLI::App& cmd, BatchOptions& o) {
    // The options are bound to the fields of `o` by reference and filled in by the parse, so `o`
    // must outlive `cmd`'s parsing.
    cmd.add_option("FILE", o.files,
                   "the fax data file (standard input when none or \"-\" is given); with -d, "
                   "several")
        ->type_name("");
    cmd.add_option("-d,--output-dir", o.dir,
                   "one output for each FILE, in DIR, named after it with the output's suffix")
        ->type_name("DIR")
        ->check(CLI::Validator(
            [](std::string& value) {
                // A validator's empty string means the value is accepted. An empty DIR has to be
                // refused here, since run_conversions reads an empty o.dir as "no -d given" and
                // would make a single run.
                return value.empty() ? std::string("needs a directory") : std::string();
            },
            ""));
    cmd.add_flag("--force", o.force, "with -d: replace outputs that exist already")
        ->disable_flag_override();
}

// `dir` must not be empty, as its last character is read. Only the last extension goes:
// "in/a.b.fax" is cut to "a.b.fax", then "a.b", and with ".pdf" gives "DIR/a.b.pdf".
std::string batch_output_name(const std::string& dir, const std::string& input,
                              const std::string& suffix) {
    std::string base = input;
    // Without this, "in/a/" would end in a slash and leave an empty last component.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    const std::size_t slash = base.rfind('/');
    if (slash != std::string::npos) {
        base.erase(0, slash + 1);
    }
    // Searched only after the directories are cut off, so that the dot of "v1.2/a" is not taken
    // for an extension.
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        base.erase(dot);
    }
    return (dir.back() == '/' ? dir : dir + "/") + base + suffix;
}

int run_conversions(const BatchOptions& o, const std::string& command, const std::string& suffix,
                    bool output_required, const ConvertOne& convert) {
    long pages = 0;
    // Without -d this is a single run: `convert` is called directly, with "-" for a missing input
    // or output, and its page count is dropped.
    if (o.dir.empty()) {
        if (o.files.size() > 1) {
            return usage_error(command + " takes one FILE; -d DIR takes several", command);
        }
        if (output_required && o.output.empty()) {
            return usage_error(command + " needs an output file: -o OUT" + suffix, command);
        }
        return convert(o.files.empty() ? "-" : o.files.front(), o.output.empty() ? "-" : o.output,
                       pages);
    }
    if (!o.output.empty()) {
        return usage_error("-o and -d cannot be given together", command);
    }
    if (o.files.empty()) {
        return usage_error("-d DIR needs the files to convert", command);
    }
    for (const std::string& name : o.files) {
        if (name == "-") {
            return usage_error("standard input gives no name for an output in DIR; use -o",
                               command);
        }
    }
    std::vector<std::string> outputs;
    long bytes = 0;
    for (const std::string& name : o.files) {
        outputs.push_back(batch_output_name(o.dir, name, suffix));
        // Sums the same file_size values that are later handed to file_done, so inputs of unknown
        // size add 0 to both the total and the steps.
        bytes += file_size(name);
    }
    try {
        check_batch(o, outputs);
    } catch (const ToolError& e) {
        return report_failure(e, "", o.dir);
    }
    // The inputs are converted on a pool, each on one thread; their messages are told in the
    // order of the inputs, each input's together.
    struct Converted {
        int status = exit_ok;
        long pages = 0;
        std::string messages;
    };
    // The cap is applied before pool_window, so the window is worked out from the threads really
    // used.
    const int threads = std::min(pool_thread_count(o.files.size(), bytes), batch_threads_limit);
    Progress progress(o.files.size(), bytes);
    int status = exit_ok;
    run_in_order<Converted>(
        o.files.size(), threads, pool_window(threads),
        [&](std::size_t i) {
            Converted c;
            const KeptMessages kept(c.messages);
            c.status = convert(o.files[i], outputs[i], c.pages);
            return c;
        },
        [&](std::size_t i, Converted& c) {
            tell_kept(c.messages);
            // A failed input only worsens the status, and the remaining ones are still converted.
            status = worst(status, c.status);
            progress.file_done(file_size(o.files[i]), c.pages);
        });
    return status;
}

}  // namespace plyfax
