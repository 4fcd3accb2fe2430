// Linked into the programs that run on mimalloc (tarvo_use_process_allocator): how long freed
// memory stays with the process before it goes back to the system.
#include <mimalloc.h>

#include <cstdlib>

namespace {

// A screen closed and the next one opened free and take the same few megabytes (views, laid-out
// text, drawn pictures, fetched rows). Given back after the allocator's 25 ms, those pages come
// back through a system call, a shootdown of every thread's address translations and a page
// fault per page, on the main thread while it opens the next screen. Kept for a second, they are
// used again as they are; memory left idle longer still goes back. MIMALLOC_DECOMMIT_DELAY, when
// set, still decides.
const bool kDelaySet = [] {
    if (!std::getenv("MIMALLOC_DECOMMIT_DELAY") && !std::getenv("MIMALLOC_RESET_DELAY"))
        mi_option_set(mi_option_decommit_delay, 1000);
    return true;
}();

} // namespace
