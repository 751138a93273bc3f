// How many threads a piece of work is worth, decided from the work itself: the bytes of one
// file's page data, or the count and size of many files. Starting threads costs more than a
// small file takes to walk on one, so a small file is walked on the calling thread, and many
// small files share one pool instead of each starting its own.
//
// The thresholds were measured by bench/plyfax_threads_bench.sh (files of 1 to 64 text pages
// and of 1 to 64 test charts, each walked in-process on one thread and on the page workers);
// run it again when the walk or the workers change.
#pragma once

#include <cstddef>

namespace plyfax {

// Page data below which one file's index is walked on the calling thread. Measured on a
// machine of 15 cores under a load of about 10: the workers were slower up to 16 text pages
// (743 KB) in one of three runs, since a worker woken on a busy machine may wait a scheduler
// tick (4 ms) for a core, and faster from 24 pages (1.1 MB) on in every run.
inline constexpr long parallel_index_min_bytes = 1024L * 1024;
// The same for a walk that decodes rows (topbm): a page of rows is more work than its index,
// so the workers pay sooner: from 8 text pages (371 KB) or 8 test charts (543 KB).
inline constexpr long parallel_rows_min_bytes = 512L * 1024;
// Page data a worker of the parallel walk takes at a time: the pages from one guessed start
// until this many bytes have been walked. Handing a piece of work between threads costs tens of
// microseconds, which a page of one line (a few bytes) does not repay; a text page (about
// 46 KB) is one piece, as before. Measured by bench/plyfax_small_pages_bench.sh.
inline constexpr std::size_t page_batch_bytes = 32 * 1024;
// Page data a worker searches at a time for the guessed page starts that the pieces begin at.
// The search is work of the workers like the walks, not of one thread of its own that all of
// them would wait for, and a first block is searched soon after the first worker runs: a
// text page is searched in about 20 microseconds, walked in about 170.
inline constexpr long page_search_bytes = 64L * 1024;
// How long the end of the parallel walk polls for its threads to end before it waits for them
// (spin_until): they are ending already, and a thread that waits gives its core back, which on
// a virtual machine whose idle cores halt may not run it again for a millisecond or more.
inline constexpr long walk_spin_ns = 300L * 1000;
// Bytes of page data that a thread of a pool over many files must have at least, so that a
// few small files stay on one thread: about two text pages a thread.
inline constexpr long pool_bytes_per_thread = 96L * 1024;

// The threads to be had: PLYFAX_THREADS when set (1 runs everything on the calling thread),
// else the cores.
int available_threads();

// Decoding threads worth starting for one file of `data_bytes` bytes of page data, for rows or
// the index alone; 0 when the one walk on the calling thread is as fast.
int walk_thread_count(bool rows, long data_bytes);

// Results a pool of `threads` may hold that wait for their turn: enough that a worker stalled
// on a busy machine does not hold up the others (a result is a file's index or its messages).
inline std::size_t pool_window(int threads) {
    return static_cast<std::size_t>(threads < 8 ? 64 : 8 * threads);
}

// Threads worth starting for `files` files of `total_bytes` bytes in all, each walked on one
// thread; 1 is the calling thread alone.
int pool_thread_count(std::size_t files, long total_bytes);

}  // namespace plyfax
