// Linked into the programs that run on mimalloc (tarvo_use_process_allocator): how long freed
// memory stays with the process before it goes back to the system, and where large blocks come from.
#include <mimalloc.h>

#include <cstdlib>
#include <sys/resource.h>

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

// Blocks of several megabytes (a large answer's body, a picture's pixels) otherwise come from a
// mapping of their own, made and unmapped each time, so the next one starts on fresh pages that
// the kernel faults in and clears again: a large compressed answer inflated after another took a
// quarter to a third longer than into a reused buffer. Taken from one range mapped at the start,
// a freed block keeps its pages for the next. Pages freed inside the range never go back to the
// system, so the range is the bound of what stays: 256 MiB holds the largest blocks these
// programs reuse many times over, and memory freed beyond it goes back after the delay above (a
// 2 GiB range kept every page of a 1.2 GB peak). Under a limit on address space (ulimit -v) the
// range would take room that thread stacks and mappings need, so no range is taken there.
// MIMALLOC_RESERVE_OS_MEMORY, when set, still decides.
constexpr size_t kReservedRange = size_t(256) << 20;
const bool kRangeReserved = [] {
    rlimit addressSpace {};
    bool limited = ::getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY;
    if (!std::getenv("MIMALLOC_RESERVE_OS_MEMORY") && !limited)
        mi_reserve_os_memory(kReservedRange, true, true);
    return true;
}();

} // namespace
