#pragma once
// Setting up the heap of a short-lived program that reads one large input.
#include <cstddef>

namespace Util {

// Makes the next `bytes` of the heap (rounded down to whole huge pages) be
// backed by huge pages where the system grants them on request, and keeps
// freed memory in the heap instead of handing it back. Each fresh page a
// program touches costs a fault; on virtual machines that shadow the page
// tables, far more than the page's own clearing. A huge page costs about
// one such fault for 512 small ones, so a run that fills tens of MiB of
// heap spends a fraction of the time faulting. The memory is only reserved
// here: nothing is touched until used, but each huge page touched is
// cleared whole, so it suits a run known to be large. Call it from the
// program's main thread, after telling malloc (mallopt) to take blocks of
// 16 MiB from the heap rather than map them on their own and not to give
// back a free top of `bytes`: otherwise the heap does not grow here and
// nothing is advised. Returns the bytes advised, 0 where nothing was.
std::size_t reserve_heap_in_huge_pages(std::size_t bytes);

// Sets malloc up for a short run that ends by handing everything back at
// once: memory freed on the way is kept for what comes next instead of being
// returned to the system and asked for again (a parse's passing buffers then
// serve the rendering, which otherwise touches as much fresh memory again, a
// page fault for every page), and only blocks of more than 32 MiB are mapped
// on their own. These are the settings reserve_heap_in_huge_pages needs.
void keep_freed_heap();

}  // namespace Util
