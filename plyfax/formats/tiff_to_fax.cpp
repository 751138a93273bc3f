// Choosing the fax header for TIFF pages, the netpbm pipeline offered for a page that cannot be
// faxed as it stands, and the coding of TIFF rows as T.4 pages.
#include "plyfax/formats/tiff_to_fax.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "faxdata/t4.h"
#include "plyfax/formats/netpbm_hint.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/threads.h"

namespace plyfax {

namespace {

constexpr double fine_from_lines_per_inch = 150;
// A fax line of 1728 pixels is 8.47 inches (215 mm) across. A page that says its pixels are far
// from 204 to the inch, or its lines far from 98 or 196, says something no fax page can be.
constexpr double fax_pixels_per_inch_low = 182;   // 9.5 inches across
constexpr double fax_pixels_per_inch_high = 230;  // 7.5 inches across
constexpr double fax_lines_per_inch_low = 60;
constexpr double fax_lines_per_inch_high = 260;
// Pixels this much wider than tall are Normal's (about 2 to 1); squarer ones Fine's.
constexpr double normal_from_shape = 1.5;

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// The resolution a page is read at, how the messages name it, and what to warn of when it is
// not what the page says.
struct Resolution {
    int value = resolution_normal;
    std::string described;
    std::string warning;
};

Resolution resolution_of(const TiffPageInfo& page) {
    Resolution r;
    const double lines = page.lines_per_inch;
    const double pixels = page.pixels_per_inch;
    const bool fax_like = (pixels == 0 || (pixels >= fax_pixels_per_inch_low &&
                                           pixels <= fax_pixels_per_inch_high)) &&
                          lines >= fax_lines_per_inch_low && lines <= fax_lines_per_inch_high;
    if (lines > 0 && fax_like) {
        r.value = lines >= fine_from_lines_per_inch ? resolution_fine : resolution_normal;
        r.described =
            std::string(resolution_names[r.value]) + " (" + number_text(lines) + " lines per inch)";
        return r;
    }
    if (lines <= 0 && pixels > 0) {
        r.value = resolution_normal;
        r.described = std::string(resolution_names[r.value]) + " (it gives no resolution)";
        return r;
    }
    // No resolution at all, or one that cannot be a fax page's (a PDF's image taken out at 72
    // dots per inch): the pixels' shape tells, and pixels of unknown shape are square.
    const bool normal = page.row_shape >= normal_from_shape;
    r.value = normal ? resolution_normal : resolution_fine;
    const std::string shape =
        normal ? "pixels about twice as wide as tall: Normal" : "square pixels: Fine";
    if (lines <= 0) {
        r.described = std::string(resolution_names[r.value]) + " (it gives no resolution)";
        r.warning = "it gives no resolution; taken to have " + shape;
        return r;
    }
    r.described = std::string(resolution_names[r.value]) + " (from its pixels' shape)";
    const std::string says =
        pixels > 0 ? number_text(pixels) + " x " + number_text(lines) + " pixels per inch"
                   : number_text(lines) + " lines per inch";
    std::string why;
    if (pixels > 0 && (pixels < fax_pixels_per_inch_low || pixels > fax_pixels_per_inch_high)) {
        char inches[32];
        std::snprintf(inches, sizeof inches, "%.1f", page.width / pixels);
        why = " (" + std::to_string(page.width) + " pixels would be " + inches + " inches across)";
    }
    r.warning = "it gives " + says + ", which no fax page has" + why +
                "; the resolution is taken from its " + shape;
    return r;
}

// netpbm's tools take any TIFF page: a wider one is scaled to the fax width with its shape
// kept at Fine's rows, a narrower one is centred by frompbm, and grey or colour is cut to
// black and white at half brightness.
std::string netpbm_pipeline(const TiffPageInfo& page, const std::string& input,
                            const std::string& output) {
    const bool bilevel =
        page.bits_per_sample == 1 && page.samples_per_pixel == 1 &&
        (page.photometric == PHOTOMETRIC_MINISWHITE || page.photometric == PHOTOMETRIC_MINISBLACK);
    const bool scale = page.width > static_cast<std::uint32_t>(fax_line_pixels);
    // tifftopnm reads standard input when it is given no file.
    std::string pipeline = "tifftopnm -quiet" + (input == "-" ? "" : " " + shell_word(input));
    if (scale) {
        // Square pixels unless the page says otherwise.
        const double shape = page.row_shape > 0 ? page.row_shape : 1;
        const double y_scale = static_cast<double>(fax_line_pixels) / page.width * shape *
                               fax_lines_per_inch[resolution_fine] / fax_pixels_per_inch;
        char scale_text[96];
        std::snprintf(scale_text, sizeof scale_text, " | pamscale -quiet -width %d -yscale %.4g",
                      fax_line_pixels, y_scale);
        pipeline += scale_text;
    }
    if (scale || !bilevel) {
        pipeline += " | pamthreshold -simple | pamtopnm";
    }
    const bool fine = scale || resolution_of(page).value == resolution_fine;
    return pipeline + frompbm_tail(fine, output);
}

}  // namespace

bool needs_b4(long lines, int resolution) {
    const double length_mm =
        static_cast<double>(lines) * 25.4 /
        fax_lines_per_inch[resolution == resolution_fine ? resolution_fine : resolution_normal];
    return length_mm > a4_length_mm + a4_margin_mm;
}

FaxFormatPlan::FaxFormatPlan(FaxFormatChoice choice, std::string output, PlanWarningSink warn)
    : choice_(choice),
      output_(std::move(output)),
      warn_(std::move(warn)),
      resolution_(choice.resolution) {}

void FaxFormatPlan::add_file(TiffReader& reader, const std::string& name) {
    TiffPageInfo page;
    long pages = 0;
    std::set<std::string> warned;
    while (reader.next_page(page)) {
        const std::string reason = unreadable_reason(page);
        if (!reason.empty() && page.length == 0) {
            throw ToolError(reason);
        }
        if (!reason.empty()) {
            throw ToolError(reason + ". netpbm can convert the file:\n  " +
                            netpbm_pipeline(page, name, output_));
        }
        const Resolution resolution = resolution_of(page);
        const std::string this_page = "page " + std::to_string(page.number);
        if (!resolution.warning.empty() && choice_.resolution < 0 && warn_ &&
            warned.insert(resolution.warning).second) {
            warn_(name, this_page + ": " + resolution.warning);
        }
        if (resolution_ < 0) {
            resolution_ = resolution.value;
            first_page_ = this_page + " of " + input_name(name);
            first_described_ = resolution.described;
        } else if (choice_.resolution < 0 && resolution.value != resolution_) {
            throw ToolError(this_page + " is " + resolution.described + ", but " + first_page_ +
                            " is " + first_described_ +
                            "; a fax file has one resolution: give --fine or --normal to code "
                            "all pages at one");
        }
        if (needs_b4(page.length, resolution_)) {
            b4_ = true;
        }
        ++pages;
    }
    if (pages == 0) {
        throw ToolError("it holds no page, only reduced-resolution copies (thumbnails)");
    }
    pages_ += pages;
}

FaxInfo FaxFormatPlan::result() const {
    FaxInfo info = {1, resolution_normal, paper_a4};
    if (resolution_ >= 0) {
        info.resolution = static_cast<std::uint8_t>(resolution_);
    }
    if (choice_.paper >= 0) {
        info.paper = static_cast<std::uint8_t>(choice_.paper);
    } else if (b4_) {
        info.paper = paper_b4;
    }
    return info;
}

namespace {

// The coders worth starting beside the thread that writes the pages. One alone would only move
// the decode off the writing thread, which would wait for it. At most six, so that a long file
// on a large machine does not take every core: each coder holds a libtiff reader of its own
// and up to two coded pages ahead of the writer, and every page goes out through that writer.
constexpr int tiff_coders_least = 2;
constexpr int tiff_coders_most = 6;

// One page coded as fax data, with what libtiff had to say about it.
struct CodedPage {
    std::vector<std::uint8_t> data;
    std::vector<std::string> warnings;
    std::string error;
    bool done = false;
};

void code_page(TiffReader& reader, const TiffPageInfo& page, CodedPage& coded) {
    try {
        reader.select_page(page);
        std::uint8_t code[t4_max_encoded_line];
        reader.read_rows([&](std::uint8_t* line) {
            const int n = t4_encode_line(code, line, 0, 0);
            coded.data.insert(coded.data.end(), code, code + n);
        });
        coded.data.insert(coded.data.end(), std::begin(t4_rtc_bytes), std::end(t4_rtc_bytes));
    } catch (const ToolError& e) {
        coded.error = e.what();
    }
}

void write_page(std::FILE* out, const CodedPage& coded) {
    if (!coded.error.empty()) {
        throw ToolError(coded.error);
    }
    if (std::fwrite(coded.data.data(), 1, coded.data.size(), out) != coded.data.size()) {
        throw OutputError("write error: " + system_message(errno));
    }
}

// Threads that decode and code pages ahead of the one written; the pages are written in order
// on the calling thread. libtiff's decode is most of the work, and each thread has a reader of
// its own. started() may be fewer than the readers, or none; with none, the caller codes every
// page itself.
class PageCoders {
  public:
    PageCoders(const std::vector<TiffPageInfo>& pages, std::vector<TiffReader*> readers)
        : pages_(pages),
          readers_(std::move(readers)),
          coded_(pages.size()),
          window_(readers_.size() * 2),
          threads_(
              static_cast<int>(readers_.size()), [this](int k) { work(*readers_[k]); },
              [this] { wake(); }) {}
    ~PageCoders() { stop(); }  // before threads_ joins
    PageCoders(const PageCoders&) = delete;
    PageCoders& operator=(const PageCoders&) = delete;

    int started() const { return threads_.started(); }

    // Page i once it is coded, which the caller hands back with release() when written; null
    // when the coders have ended without it. A coder that failed other than by a page's
    // ToolError has its exception thrown here, once every coder has ended.
    CodedPage* wait(std::size_t i) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return coded_[i].done || threads_.failed(); });
            if (coded_[i].done) {
                return &coded_[i];
            }
        }
        stop();
        threads_.join();
        return nullptr;
    }
    void release(std::size_t i) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            coded_[i] = CodedPage();
            written_ = i + 1;
        }
        changed_.notify_all();
    }
    // The warnings of the page a reader is coding on this thread.
    static thread_local CodedPage* current;

  private:
    void work(TiffReader& reader) {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] {
                    return stop_ || next_ >= pages_.size() || next_ < written_ + window_;
                });
                if (stop_ || next_ >= pages_.size()) {
                    return;
                }
                i = next_++;
            }
            CodedPage coded;
            current = &coded;
            struct Forget {
                ~Forget() { current = nullptr; }
            } forget;
            code_page(reader, pages_[i], coded);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                coded.done = true;
                coded_[i] = std::move(coded);
            }
            changed_.notify_all();
        }
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
    }
    // Run on a failing coder: the calling thread may wait for its page.
    void wake() {
        { const std::lock_guard<std::mutex> lock(mutex_); }
        changed_.notify_all();
    }

    const std::vector<TiffPageInfo>& pages_;
    const std::vector<TiffReader*> readers_;
    std::vector<CodedPage> coded_;
    const std::size_t window_;
    std::size_t next_ = 0;
    std::size_t written_ = 0;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    WorkerThreads threads_;  // last: its threads start once the rest is made, and end first
};

thread_local CodedPage* PageCoders::current = nullptr;

}  // namespace

int tiff_coder_count() {
    const int cores = core_count();
    return cores < tiff_coders_least ? 0 : thread_budget(std::min(cores, tiff_coders_most));
}

long code_tiff_pages(TiffReader& reader, std::FILE* out, const std::string& name, int threads) {
    std::vector<TiffPageInfo> pages;
    TiffPageInfo page;
    while (reader.next_page(page)) {
        pages.push_back(page);
    }
    const std::size_t coders = std::min<std::size_t>(thread_budget(threads), pages.size());
    std::vector<std::unique_ptr<TiffReader>> readers;
    if (coders >= static_cast<std::size_t>(tiff_coders_least)) {
        for (std::size_t i = 0; i < coders; ++i) {
            readers.push_back(std::make_unique<TiffReader>(
                reader.descriptor(), name,
                [](const std::string& text) {
                    if (PageCoders::current != nullptr) {
                        PageCoders::current->warnings.push_back(text);
                    }
                },
                true));
        }
    }
    std::optional<PageCoders> started;
    if (!readers.empty()) {
        std::vector<TiffReader*> own;
        for (auto& r : readers) {
            own.push_back(r.get());
        }
        started.emplace(pages, own);
        if (started->started() == 0) {
            started.reset();  // no threads to be had: every page on this one
        }
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        CodedPage* coded = started ? started->wait(i) : nullptr;
        if (coded == nullptr) {
            started.reset();  // no coders, or they ended: this thread codes the rest
            CodedPage own;
            code_page(reader, pages[i], own);
            write_page(out, own);
            continue;
        }
        for (const std::string& text : coded->warnings) {
            reader.warn_about_page(pages[i].number, text);
        }
        write_page(out, *coded);
        started->release(i);
    }
    return static_cast<long>(pages.size());
}

}  // namespace plyfax
