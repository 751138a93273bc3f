// The destination and source steps: checking headers, creating a new destination, and
// copying each source's page data to the destination's end in 16 KiB blocks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dos/console.h"
#include "dos/handle_io.h"
#include "dos/names.h"
#include "driver/driver.h"
#include "driver/join.h"
#include "driver/messages.h"
#include "farptr/farptr.h"
#include "faxdata/fax_header.h"

namespace driver {

namespace {

// The destination and the source being appended, as descriptors: the headers are 16 bytes
// each and the page data moves in blocks, so no stream buffer would carry anything.
struct Files {
    int dest = -1;  // open for appending, from the first file argument to the end
    int src = -1;   // from its opening to the end of its copy
    std::string dest_name;
    dev_t dest_device = 0;  // the destination's identity, to refuse it as a source
    ino_t dest_inode = 0;
    std::uint8_t dest_is_new = 0;
    std::uint8_t dest_resolution = not_recorded;
    std::uint8_t dest_paper = not_recorded;
    std::uint8_t src_resolution = 1;
    std::uint8_t src_paper = 0;
    // The destination's length after its header and the whole sources appended so far: what a
    // copy that is stopped or fails is cut back to.
    long long dest_length = 0;
};

Files files;

const char* name_of(const char* const (&names)[2], std::uint8_t value) {
    return value < 2 ? names[value] : "unknown";
}

// The message of a mismatch, then the two values.
[[noreturn]] void mismatch(const char* message, const char* const (&names)[2], std::uint8_t src,
                           std::uint8_t dest) {
    put_error(message);
    print_error(messages::src_value, name_of(names, src));
    print_error(messages::dest_value, name_of(names, dest));
    fail(exit_error);
}

[[noreturn]] void fail_io(const char* what, const std::string& name) {
    print_error(messages::cant_transfer, name.c_str(), what, std::strerror(errno));
    fail(exit_error);
}

// Cuts the destination back to its length before the current source, so that it only ever
// holds whole sources: a later join would otherwise glue its first page onto half a page.
// Returns 0, or the errno of a cut that failed.
int cut_back() {
    if (files.dest < 0) {
        return 0;
    }
    struct stat st {};
    if (::fstat(files.dest, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= files.dest_length) {
        return 0;  // nothing of this source reached the file
    }
    return ::ftruncate(files.dest, files.dest_length) == 0 ? 0 : errno;
}

void report_cut(int error) {
    if (error != 0) {
        print_error(messages::cant_transfer, files.dest_name.c_str(), "truncate",
                    std::strerror(error));
    }
}

// A read or write that failed while a source was being added: the destination loses what it
// got of that source, then the file that failed is named.
[[noreturn]] void fail_copy(const char* what, const std::string& name) {
    const int error = errno;
    const int cut_error = cut_back();
    print_error(messages::cant_transfer, name.c_str(), what, std::strerror(error));
    report_cut(cut_error);
    fail(exit_error);
}

// Restores the terminal however the copy loop is left.
struct KeyboardSession {
    KeyboardSession() { dos::keyboard_open(); }
    ~KeyboardSession() { dos::keyboard_close(); }
};

int open_file(const std::string& name, int flags) {
    const int fd = dos::open_handle(name, flags);
    if (fd < 0) {
        print_error(messages::cant_open, name.c_str());
        fail(exit_error);
    }
    return fd;
}

void close_file(int& fd) {
    if (fd >= 0) {
        dos::mark_regular_file(fd, false);
        ::close(fd);
        fd = -1;
    }
}

// Checks the header read from the start of a file and records its values. The first header is
// the existing destination's own, unless an option has already set the resolution; the first
// source's header becomes a new destination's.
void check_header(const std::uint8_t* bytes, std::size_t got) {
    Files& s = files;
    FaxInfo info{};
    parse_fax_header(info, bytes, got);
    if (!info.is_fax) {
        put_error(messages::not_fax);
        fail(exit_error);
    }
    if (s.dest_resolution == not_recorded && !s.dest_is_new) {
        s.dest_resolution = info.resolution;
        s.dest_paper = info.paper;
        return;
    }
    s.src_resolution = info.resolution;
    s.src_paper = info.paper;
    if (s.dest_is_new) {
        // The header goes out at once, so that a source that fails later can be cut off behind
        // it, and a header that cannot be written leaves the new file empty.
        const FaxHeader header = make_fax_header(info);
        if (dos::handle_write(s.dest, header.bytes, sizeof header.bytes) !=
            static_cast<long>(sizeof header.bytes)) {
            fail_copy("write", s.dest_name);
        }
        s.dest_length += fax_header_size;
        s.dest_resolution = info.resolution;
        s.dest_paper = info.paper;
        s.dest_is_new = 0;
    }
}

// No block of the source's data has been read yet.
constexpr std::int32_t nothing_read = -1;

// Opens a source, refuses the destination under whatever name, and checks its header. From a
// regular file the header and the first block of the data come in one read, the block into the
// copy buffer, and its size is returned. A pipe or a device may take its time to deliver a
// block, and its header is checked as soon as it is there: nothing_read.
std::int32_t open_source(const std::string& name) {
    Files& s = files;
    s.src = open_file(name, O_RDONLY);
    struct stat st {};
    if (::fstat(s.src, &st) != 0) {
        fail_io("read", name);
    }
    // Appending a file to itself would read back what was just appended, without end.
    if (st.st_dev == s.dest_device && st.st_ino == s.dest_inode) {
        print_error(messages::self_append, name.c_str());
        fail(exit_error);
    }
    const bool regular = S_ISREG(st.st_mode);
    dos::mark_regular_file(s.src, regular);
    std::uint8_t header[fax_header_size];
    const long got = regular ? dos::handle_read_split(s.src, header, sizeof header,
                                                      farptr::CopyBuffer, farptr::copy_buffer_size)
                             : dos::handle_read(s.src, header, sizeof header);
    if (got < 0) {
        fail_io("read", name);
    }
    check_header(header, std::min<std::size_t>(static_cast<std::size_t>(got), sizeof header));
    if (!regular) {
        return nothing_read;
    }
    return got > fax_header_size ? static_cast<std::int32_t>(got - fax_header_size) : 0;
}

void check_match() {
    const Files& s = files;
    switch (fax_fit(s.src_paper, s.src_resolution, s.dest_paper, s.dest_resolution)) {
        case FaxFit::paper_differs:
            mismatch(messages::paper_differs, paper_names, s.src_paper, s.dest_paper);
        case FaxFit::resolution_differs:
            mismatch(messages::resolution_differs, resolution_names, s.src_resolution,
                     s.dest_resolution);
        case FaxFit::fits:
            break;
    }
}

// Copies the source's data to the end of the destination, which is open for appending, in
// blocks of 16 KiB with a keyboard poll after each. The first block, `first` bytes, may be in
// the copy buffer already. Returns false, with part of the source perhaps written, when a
// signal that is being held back has come.
bool copy_blocks(const std::string& src_name, std::int32_t first) {
    Files& s = files;
    long long copied = 0;
    std::int32_t n = first;
    for (bool more = first == nothing_read;; more = true) {
        if (more) {
            n = farptr_read(s.src, farptr::CopyBuffer, farptr::copy_buffer_size);
            if (dos::signal_held()) {
                return false;
            }
            if (n < 0) {
                fail_copy("read", src_name);
            }
        }
        if (farptr_write(s.dest, farptr::CopyBuffer, n) != n) {
            fail_copy("write", s.dest_name);
        }
        copied += n;
        if (dos::signal_held()) {
            return false;
        }
        if (dos::key_poll() != 0) {
            const int cut_error = cut_back();
            put_error(messages::key_pressed);
            report_cut(cut_error);
            fail(exit_key);
        }
        if (n != farptr::copy_buffer_size) {
            break;
        }
    }
    s.dest_length += copied;
    return true;
}

void append_data(const std::string& src_name, std::int32_t first) {
    KeyboardSession keyboard;
    {
        // A signal that would end the run waits while a source is being added, so that the
        // destination is cut back to its whole sources first, as for a key.
        dos::SignalBlock hold;
        if (copy_blocks(src_name, first)) {
            return;
        }
        report_cut(cut_back());
    }
    // The signal has taken effect as the hold ended; a signal whose action let the run go on
    // still leaves the source cut off.
    fail(exit_error);
}

// Closes every file the tool opened, never the standard ones; runs at every exit.
void close_all_at_exit() {
    close_file(files.src);
    close_file(files.dest);
}

}  // namespace

void set_dest_resolution(std::uint8_t resolution) {
    files.dest_resolution = resolution;
}

bool have_destination() {
    return files.dest >= 0;
}

void open_destination(const std::string& name) {
    Files& s = files;
    // A destination exists when it can be opened for reading; its header is checked then.
    const int check = dos::open_handle(name, O_RDONLY);
    if (check >= 0) {
        std::uint8_t header[fax_header_size];
        const long got = dos::handle_read(check, header, sizeof header);
        if (got < 0) {
            fail_io("read", name);
        }
        check_header(header, static_cast<std::size_t>(got));
        ::close(check);
    } else {
        s.dest_is_new = 1;
    }
    // Read and update, every write at the end, created when missing.
    const int fd = open_file(name, O_RDWR | O_APPEND | O_CREAT);
    s.dest_name = name;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        fail_io("read", name);
    }
    s.dest_length = st.st_size;
    s.dest_device = st.st_dev;
    s.dest_inode = st.st_ino;
    std::atexit(close_all_at_exit);
    s.dest = fd;
}

void append_source(const std::string& name) {
    const std::int32_t first = open_source(name);
    check_match();
    append_data(name, first);
    close_file(files.src);
}

void close_destination() {
    Files& s = files;
    if (s.dest < 0) {
        return;
    }
    const int dest = s.dest;
    s.dest = -1;
    // Everything has gone out through the descriptor already; a failure to close still loses
    // data on some file systems, so it is reported.
    if (::close(dest) != 0) {
        fail_io("write", s.dest_name);
    }
}

}  // namespace driver
