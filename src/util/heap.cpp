#include "util/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace Util {

std::size_t reserve_heap_in_huge_pages(std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    // Blocks of this size come from the heap under the settings this needs.
    constexpr std::size_t kBlock = std::size_t{16} << 20;
    struct Block {
        void* at;
        std::size_t size;
    };
    std::vector<Block> blocks;
    blocks.reserve(bytes / kBlock + 1);
    const auto start = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    // The heap grows by blocks held at once; malloc writes only their
    // headers.
    for (std::size_t held = 0; held < bytes;) {
        const std::size_t size = std::min(kBlock, bytes - held);
        void* at = std::malloc(size);
        if (!at) break;
        blocks.push_back({at, size});
        held += size;
    }
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    // Each block lies in the heap, reaching into what it grew by (the first
    // may begin in the free top it had); one mapped elsewhere, where the
    // heap could not grow, lies past its end.
    bool in_heap = !blocks.empty() && end > start;
    for (const Block& block : blocks) {
        const auto at = reinterpret_cast<std::uintptr_t>(block.at);
        in_heap = in_heap && at + block.size <= end && at + block.size > start;
    }
    auto huge_pages_in = [&](std::uintptr_t from, std::uintptr_t to) {
        from = (from + kHugePage - 1) & ~(kHugePage - 1);
        to &= ~(kHugePage - 1);
        return std::make_pair(from, to > from ? to : from);
    };
    std::size_t advised = 0;
    if (in_heap) {
        const auto [from, to] = huge_pages_in(std::max(reinterpret_cast<std::uintptr_t>(blocks.front().at), start), end);
        if (to > from && ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0) advised = to - from;
    }
    // While the blocks are held, nothing else lives in them: the pages
    // malloc's first writes made present there are dropped, so that no small
    // page stands where a huge one is to come (but the ones holding the
    // blocks' headers).
    if (advised)
        for (const Block& block : blocks) {
            const auto at = reinterpret_cast<std::uintptr_t>(block.at);
            const auto [from, to] = huge_pages_in(at, at + block.size);
            if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        }
    // The last first, so each joins the free top at once.
    for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) std::free(b->at);
    return advised;
#else
    (void)bytes;
    return 0;
#endif
}

void keep_freed_heap() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace Util
