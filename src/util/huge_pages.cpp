/*
 * Asks the kernel for huge pages over only the whole 2 MiB pages inside a buffer, leaving the
 * partial pages at either end alone.
 */
#include <util/huge_pages.hpp>

#include <sys/mman.h>

#include <cstdint>

namespace Util {

void advise_huge_pages(void* data, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    if (size < kHuge || begin > UINTPTR_MAX - size) return;
    // For example, begin 0x201000 and size 4 MiB give first 0x400000 and last 0x600000, so one
    // page is advised.
    std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    std::uintptr_t last = (begin + size) & ~(kHuge - 1);
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace Util
