// The EOL and page-end searches over the T.4 input: resynchronisation after a faulty line, and
// the skip to the next page.
#include "faxdata/t4.h"
#include "faxdata/t4_input.h"

namespace {

// Whether the 12 bits at the cursor lie before data_end.
bool eol_fits(const T4Input& in) {
    return (in.data_end - in.cursor) * 8 - in.cursor_bit >= 12;
}

// Counts EOL codes that follow each other at the cursor without fill, and leaves the cursor
// after the last of them. An EOL of the end marker is not data and is not counted.
int t4_count_eols(T4Input& in) {
    int count = 0;
    for (;;) {
        if (!eol_fits(in)) {
            t4_load_input(in);
            if (!eol_fits(in)) {
                return count;
            }
        }
        if (t4_peek(in) != 0) {
            return count;
        }
        t4_move_bits(in, 4);
        if (t4_peek(in) != 0x80) {
            t4_move_bits(in, -4);
            return count;
        }
        ++in.cursor;
        ++count;
    }
}

int find_eol(T4Input& in) {
    t4_load_if_due(in);  // also the first load, when no line has been decoded yet
    for (;;) {
        if (in.at_end_of_file && in.cursor >= in.data_end) {
            return 1;
        }
        // Eleven or more 0 bits always hold a window of eight 0 bits that starts within their
        // first 3 bits, so a stride of 3 never steps over an EOL.
        while (t4_peek(in) != 0) {
            t4_move_bits(in, 3);
        }
        ++in.cursor;
        if (t4_finish_eol(in) != 0) {
            continue;  // on from just after the 12 bits examined
        }
        // An EOL that ends at data_end is the file's; one that ends later is the end marker's.
        if (in.cursor < in.data_end || (in.cursor == in.data_end && in.cursor_bit == 0)) {
            return 0;
        }
        if (in.at_end_of_file) {
            return 1;
        }
        // The end marker's first EOL ends 2 bytes after data_end: search the new data from
        // there.
        in.cursor -= 2;
        t4_load_input(in);
    }
}

}  // namespace

int t4_find_eol(T4Input& in) {
    return find_eol(in);
}

int t4_find_eol() {
    return find_eol(t4_input_state());
}

int t4_skip_to_page_end() {
    T4Input& in = t4_input_state();
    t4_load_if_due(in);
    if (in.at_end_of_file && in.cursor >= in.data_end) {
        return 1;
    }
    in.cursor_bit = 0;
    for (;;) {
        // In a run of EOL codes the bytes repeat every 3 bytes, and one of every 3 is 0.
        for (;;) {
            ++in.cursor;
            if (in.cursor[0] == 0 && in.cursor[3] == 0) {
                break;
            }
            if (in.cursor >= in.refill_point) {
                if (in.at_end_of_file) {
                    return 1;
                }
                t4_load_input(in);
            }
        }
        std::uint8_t* const resume = in.cursor;
        const unsigned loads = in.loads;
        in.cursor -= 2;
        if (find_eol(in) != 0) {
            return 1;
        }
        if (t4_count_eols(in) >= 4) {
            return 0;
        }
        // No page end starts between the remembered place and the cursor: the EOL search found
        // the first EOL after that place, and the count took every EOL that followed it. So go
        // on from the cursor when it is further on, which keeps a long stretch of data from
        // being searched again for every 0 byte in it; and always after a load, which moves
        // the buffer's contents under the remembered place.
        if (in.loads == loads && resume > in.cursor) {
            in.cursor = resume;
        }
    }
}
