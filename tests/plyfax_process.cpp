// The helpers of plyfax_process.h.
#include "plyfax_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace plyfax_test {

// Starts tools as child processes and builds the inputs and checks that the plyfax tests share.
// The other helpers that start a program do so through run, except expect_refused, whose parameter
// of the same name hides it so that each test can supply its own runner. frompbm_fax and
// pdf_images hand back what happened and leave the verdict to the caller, while expect_refused
// records gtest failures itself.
ToolRun run(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::string& stdin_path, const std::string& stdout_path) {
    testing_support::ToolOptions options;
    options.cwd = cwd;
    options.stdin_path = stdin_path;
    if (!stdout_path.empty()) {
        // The hook points standard output at the file by way of dup2, after which the first
        // descriptor is no longer needed. Capturing the path by reference is enough because
        // run_tool is called before this function returns.
        options.in_child = [&stdout_path] {
            int fd = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::close(fd);
            }
        };
    }
    return testing_support::run_tool(program, args, options);
}

// The caller must check the returned status before using the file. The suffix is added to the full
// name, so a.fax is made from a.fax.pbm.
ToolRun frompbm_fax(const std::string& plyfax, const std::string& cwd, const std::string& name,
                    const std::vector<testing_support::Bitmap>& pages,
                    const std::vector<std::string>& options) {
    std::string pbm;
    for (const testing_support::Bitmap& b : pages) {
        pbm += testing_support::to_p4(b);
    }
    write_file(cwd + "/" + name + ".pbm", pbm);
    std::vector<std::string> args = {"frompbm", name + ".pbm", "-o", name};
    args.insert(args.end(), options.begin(), options.end());
    return run(plyfax, args, cwd);
}

// The special rows are drawn over the text at rows 1, 2 and height - 2, so the height must be at
// least 5 to keep them apart.
Bitmap hard_page(int height, unsigned seed, bool stripes_start_black) {
    Bitmap b = draw_page(1728, height, seed);
    for (int x = 0; x < 1728; ++x) {
        b.set(x, 1);
        // Starting black sets the even columns, 0 to 1726, and starting white sets the odd ones, 1
        // to 1727.
        if (x % 2 == (stripes_start_black ? 0 : 1)) {
            b.set(x, 2);
        }
        if (x > 0 && x < 1727) {
            b.set(x, height - 2);
        }
    }
    return b;
}

PdfImages pdf_images(const std::string& cwd, const std::string& pdf) {
    PdfImages got;
    const ToolRun list = run("pdfimages", {"-png", pdf, "img"}, cwd);
    got.pdfimages_err = list.err;
    if (list.status != 0) {
        got.trouble += "pdfimages: status " + std::to_string(list.status) + "\n";
    }
    // pdfimages numbers its files from img-000.png, so the first number without a file ends the
    // list. A PDF without images gives an empty list and no trouble.
    for (int i = 0;; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "img-%03d.png", i);
        const std::string path = cwd + "/" + name;
        if (!file_exists(path)) {
            return got;
        }
        const ToolRun pbm = run("pngtopnm", {name}, cwd);
        if (pbm.status != 0) {
            got.trouble += std::string("pngtopnm ") + name + ": " + pbm.err + "\n";
        }
        std::vector<Bitmap> one = parse_p4_stream(pbm.out);
        if (one.size() != 1) {
            got.trouble += std::string(name) + ": " + std::to_string(one.size()) + " images\n";
        }
        for (Bitmap& b : one) {
            got.images.push_back(std::move(b));
        }
        // Removing each PNG keeps a later call in the same directory honest: after a PDF of three
        // images, one with a single image would otherwise seem to have three.
        std::remove(path.c_str());
    }
}

std::string line_of(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        line += (line.empty() ? "" : " ") + a;
    }
    return line;
}

void expect_refused(const std::function<ToolRun(const std::vector<std::string>&)>& run,
                    const std::vector<Refusal>& cases, const TempDir& dir) {
    // The entries are listed once, before the first case, so input files must already exist, and a
    // file left by one case also fails those after it.
    const std::vector<std::string> before = dir.entries();
    for (const Refusal& c : cases) {
        SCOPED_TRACE(line_of(c.args));
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, plyfax::exit_failure);
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.entries(), before);
    }
}

}  // namespace plyfax_test
