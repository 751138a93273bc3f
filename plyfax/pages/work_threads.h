// How many threads a piece of work is worth, decided from the work itself: the bytes of one
// file's page data, or the count and size of many files. Starting threads costs more than a
// small file takes to walk on one, so a small file is walked on the calling thread, and many
// small files share one pool instead of each starting its own.
//
// The thresholds were measured by bench/plyfax_threads_bench.sh (one file of 1 to 64 pages,
// walked on one thread and on the page workers; the point from which the workers are faster);
// run it again when the walk or the workers change.
#pragma once

#include <cstddef>

namespace plyfax {

// Page data below which one file's index is walked on the calling thread: the workers start
// to pay at about 16 text pages (bench/plyfax_threads_bench.sh).
inline constexpr long parallel_index_min_bytes = 512L * 1024;
// The same for a walk that decodes rows (topbm): a page of rows is far more work than its
// index, so the workers pay sooner.
inline constexpr long parallel_rows_min_bytes = 128L * 1024;
// Bytes of page data that a thread of a pool over many files must have at least, so that a
// pool of two files of one page stays on one thread.
inline constexpr long pool_bytes_per_thread = 256L * 1024;

// The threads to be had: PLYFAX_THREADS when set (1 runs everything on the calling thread),
// else the cores.
int available_threads();

// Decoding threads worth starting for one file of `data_bytes` bytes of page data, for rows or
// the index alone; 0 when the one walk on the calling thread is as fast.
int walk_thread_count(bool rows, long data_bytes);

// Threads worth starting for `files` files of `total_bytes` bytes in all, each walked on one
// thread; 1 is the calling thread alone.
int pool_thread_count(std::size_t files, long total_bytes);

}  // namespace plyfax
