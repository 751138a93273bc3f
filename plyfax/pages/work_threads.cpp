// The thread counts of plyfax's walks.
#include "plyfax/pages/work_threads.h"

#include <algorithm>

#include "plyfax/io/threads.h"

namespace plyfax {

int available_threads() {
    return 1 + thread_budget(core_count() - 1);
}

int walk_thread_count(bool rows, long data_bytes) {
    if (data_bytes < (rows ? parallel_rows_min_bytes : parallel_index_min_bytes)) {
        return 0;
    }
    // Rows go out through one writer, which more than four decoders outrun; an index alone
    // takes more. One thread more searches and walks beside them, as the search for the
    // pages' starts takes a tenth of the walks' time.
    const int cores = core_count();
    const int wanted = cores < 2 ? 0 : std::min(cores, rows ? 4 : 8);
    return std::max(thread_budget(wanted + 1) - 1, 0);
}

int pool_thread_count(std::size_t files, long total_bytes) {
    const long by_size = std::max(1L, total_bytes / pool_bytes_per_thread);
    const long by_count = static_cast<long>(std::max<std::size_t>(files, 1));
    return static_cast<int>(std::min({static_cast<long>(available_threads()), by_size, by_count}));
}

}  // namespace plyfax
