// The destination and source steps: checking headers, creating a new destination, and
// copying each source's page data to the destination's end in 16 KiB blocks.
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dos/console.h"
#include "dos/names.h"
#include "driver/driver.h"
#include "driver/join.h"
#include "driver/messages.h"
#include "farptr/farptr.h"
#include "faxdata/fax_header.h"

namespace driver {

namespace {

// The destination and the source being appended.
struct Files {
    std::FILE* dest_stream = nullptr;
    std::FILE* src_stream = nullptr;
    std::string dest_name;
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

constexpr std::size_t stream_buffer_size = 8192;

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
    if (files.dest_stream == nullptr) {
        return 0;
    }
    // Nothing the stream still buffers may reach the file after the cut, at the close on exit.
    __fpurge(files.dest_stream);
    const int fd = ::fileno(files.dest_stream);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= files.dest_length) {
        return 0;  // nothing of this source reached the file
    }
    return ::ftruncate(fd, files.dest_length) == 0 ? 0 : errno;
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

// True when both streams are the same file, under whatever names.
bool same_file(std::FILE* a, std::FILE* b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(::fileno(a), &sa) == 0 && ::fstat(::fileno(b), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool seekable(std::FILE* stream) {
    return ::lseek(::fileno(stream), 0, SEEK_CUR) >= 0;
}

// Restores the terminal however the copy loop is left.
struct KeyboardSession {
    KeyboardSession() { dos::keyboard_open(); }
    ~KeyboardSession() { dos::keyboard_close(); }
};

std::FILE* open_file(const std::string& name, const char* mode) {
    std::FILE* stream = dos::open_stream(name, mode);
    if (stream == nullptr) {
        print_error(messages::cant_open, name.c_str());
        fail(exit_error);
    }
    if (seekable(stream)) {
        std::setvbuf(stream, nullptr, _IOFBF, stream_buffer_size);
    } else {
        // A pipe cannot be put back to where the header ends, so its stream must not read
        // ahead: the header then takes exactly its 16 bytes and the data stays in the pipe.
        std::setvbuf(stream, nullptr, _IONBF, 0);
    }
    return stream;
}

bool file_exists(const std::string& name) {
    std::FILE* stream = dos::open_stream(name, "rb");
    if (stream == nullptr) {
        return false;
    }
    std::fclose(stream);
    return true;
}

// Opens a file for reading, checks its header and records its values; the stream stands just
// after the header.
std::FILE* open_fax_file(const std::string& name) {
    Files& s = files;
    std::FILE* stream = open_file(name, "rb");
    if (s.dest_stream != nullptr) {
        // Appending a file to itself would read back what was just appended, without end.
        s.src_stream = stream;
        if (same_file(stream, s.dest_stream)) {
            print_error(messages::self_append, name.c_str());
            fail(exit_error);
        }
    }
    FaxInfo info{};
    read_fax_header(info, stream);
    if (std::ferror(stream)) {
        fail_io("read", name);
    }
    if (!info.is_fax) {
        put_error(messages::not_fax);
        fail(exit_error);
    }
    if (s.dest_resolution == not_recorded && !s.dest_is_new) {
        s.dest_resolution = info.resolution;
        s.dest_paper = info.paper;
    } else {
        s.src_resolution = info.resolution;
        s.src_paper = info.paper;
        if (s.dest_is_new) {
            // The header goes out at once, so that a source that fails later can be cut off
            // behind it, and a header that cannot be written leaves the new file empty.
            if (write_fax_header(info, s.dest_stream) != 1 || std::fflush(s.dest_stream) != 0) {
                fail_copy("write", s.dest_name);
            }
            s.dest_length += fax_header_size;
            s.dest_resolution = info.resolution;
            s.dest_paper = info.paper;
            s.dest_is_new = 0;
        }
    }
    return stream;
}

void check_match() {
    const Files& s = files;
    // Paper size first: when both differ, only the paper sizes are named.
    if (s.src_paper != s.dest_paper) {
        mismatch(messages::paper_differs, paper_names, s.src_paper, s.dest_paper);
    }
    if (s.src_resolution != s.dest_resolution) {
        mismatch(messages::resolution_differs, resolution_names, s.src_resolution,
                 s.dest_resolution);
    }
}

// Copies the source's remaining data to the end of the destination.
void append_data(std::FILE* dest, std::FILE* src, const std::string& src_name) {
    Files& s = files;
    // Writes out what the destination stream still buffers and leaves its descriptor at the
    // end; nothing goes through the stream after this.
    if (std::fseek(dest, 0, SEEK_END) != 0 || std::ferror(dest)) {
        fail_copy("write", s.dest_name);
    }
    // The source stream has read ahead; put its descriptor at the stream's logical position,
    // the first byte after the header, before the data moves below the stream.
    if (seekable(src)) {
        long position = std::ftell(src);
        std::fseek(src, 0, SEEK_CUR);
        if (position < 0 || ::lseek(::fileno(src), position, SEEK_SET) != position) {
            fail_io("read", src_name);
        }
    }
    const int in = ::fileno(src);
    const int out = ::fileno(dest);
    KeyboardSession keyboard;
    long long copied = 0;
    std::int32_t n = 0;
    do {
        n = farptr_read(in, farptr::CopyBuffer, farptr::copy_buffer_size);
        if (n < 0) {
            fail_copy("read", src_name);
        }
        if (farptr_write(out, farptr::CopyBuffer, n) != n) {
            fail_copy("write", s.dest_name);
        }
        copied += n;
        if (dos::key_poll() != 0) {
            const int cut_error = cut_back();
            put_error(messages::key_pressed);
            report_cut(cut_error);
            fail(exit_key);
        }
    } while (n == farptr::copy_buffer_size);
    s.dest_length += copied;
}

// Closes every stream the tool opened, never the standard ones; runs at every exit.
void close_all_at_exit() {
    Files& s = files;
    if (s.src_stream != nullptr) {
        std::fclose(s.src_stream);
        s.src_stream = nullptr;
    }
    if (s.dest_stream != nullptr) {
        std::fclose(s.dest_stream);
        s.dest_stream = nullptr;
    }
}

}  // namespace

void set_dest_resolution(std::uint8_t resolution) {
    files.dest_resolution = resolution;
}

bool have_destination() {
    return files.dest_stream != nullptr;
}

void open_destination(const std::string& name) {
    Files& s = files;
    if (file_exists(name)) {
        std::FILE* check = open_fax_file(name);
        std::fclose(check);
    } else {
        s.dest_is_new = 1;
    }
    std::FILE* stream = open_file(name, "a+b");
    s.dest_name = name;
    struct stat st {};
    if (::fstat(::fileno(stream), &st) == 0) {
        s.dest_length = st.st_size;
    }
    std::atexit(close_all_at_exit);
    s.dest_stream = stream;
}

void append_source(const std::string& name) {
    Files& s = files;
    s.src_stream = open_fax_file(name);
    check_match();
    append_data(s.dest_stream, s.src_stream, name);
    std::fclose(s.src_stream);
    s.src_stream = nullptr;
}

void close_destination() {
    Files& s = files;
    if (s.dest_stream == nullptr) {
        return;
    }
    std::FILE* dest = s.dest_stream;
    s.dest_stream = nullptr;
    // A new destination without a source was never written to; anything else has gone out
    // through the descriptor already. A failure to close still loses data, so it is reported.
    if (std::fclose(dest) != 0) {
        fail_io("write", s.dest_name);
    }
}

}  // namespace driver
