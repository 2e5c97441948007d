#include "util/heap.hpp"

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
    constexpr std::size_t kBlock = std::size_t{8} << 20;
    std::vector<void*> blocks;
    blocks.reserve(bytes / kBlock + 1);
    const auto start = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    // The heap grows by blocks held at once, then freed into its free top
    // (the last first, so each joins it at once).
    for (std::size_t held = 0; held < bytes; held += kBlock) {
        void* block = std::malloc(kBlock);
        if (!block) break;
        blocks.push_back(block);
    }
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    // Each block lies in the heap, reaching into what it grew by (the first
    // may begin in the free top it had); one mapped elsewhere, where the
    // heap could not grow, lies past its end.
    bool in_heap = !blocks.empty() && end > start;
    for (void* block : blocks) {
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        in_heap = in_heap && at + kBlock <= end && at + kBlock > start;
    }
    const std::uintptr_t first = in_heap ? reinterpret_cast<std::uintptr_t>(blocks.front()) : 0;
    for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) std::free(*b);
    if (!in_heap) return 0;
    // From the first block on, the free top holds nothing malloc reads back
    // (its header lies before). The pages malloc wrote there are dropped, so
    // that no small page stands where a huge one is to come.
    const std::uintptr_t from = (std::max(first, start) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t to = end & ~(kHugePage - 1);
    if (to <= from) return 0;
    void* range = reinterpret_cast<void*>(from);
    if (::madvise(range, to - from, MADV_HUGEPAGE) != 0) return 0;
    ::madvise(range, to - from, MADV_DONTNEED);
    return to - from;
#else
    (void)bytes;
    return 0;
#endif
}

}  // namespace Util
