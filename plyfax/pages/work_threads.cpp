// The thread counts of plyfax's walks.
#include "plyfax/pages/work_threads.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace plyfax {

int available_threads() {
    if (const char* set = std::getenv("PLYFAX_THREADS"); set != nullptr && *set != '\0') {
        char* end = nullptr;
        const long n = std::strtol(set, &end, 10);
        if (*end == '\0' && n >= 1) {
            return static_cast<int>(std::min(n, 256L));
        }
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int walk_thread_count(bool rows, long data_bytes) {
    const int threads = available_threads();
    if (threads < 2 || data_bytes < (rows ? parallel_rows_min_bytes : parallel_index_min_bytes)) {
        return 0;
    }
    // Rows go out through one writer, which more than four decoders outrun; an index alone
    // takes more.
    return std::min(threads, rows ? 4 : 8);
}

int pool_thread_count(std::size_t files, long total_bytes) {
    const long by_size = std::max(1L, total_bytes / pool_bytes_per_thread);
    const long by_count = static_cast<long>(std::max<std::size_t>(files, 1));
    return static_cast<int>(std::min({static_cast<long>(available_threads()), by_size, by_count}));
}

}  // namespace plyfax
