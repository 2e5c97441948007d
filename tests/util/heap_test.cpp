// The heap reserved in huge pages: what was allocated before keeps its
// bytes, what is allocated after comes from the advised range, and the
// advice is what the system records for it. (Its own program: it changes
// how malloc works for the whole process.)
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "util/heap.hpp"

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Whether the mapping of /proc/self/smaps that holds `address` is advised
// for huge pages ("hg" among its flags).
bool advised_for_huge_pages(std::uintptr_t address) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = address >= from && address < to;
            continue;
        }
        if (inside && line.starts_with("VmFlags:")) return line.find(" hg") != std::string::npos;
    }
    return false;
}

TEST(ReserveHeapInHugePages, KeepsWhatWasAllocatedAndServesWhatComesAfter) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Blocks alive across the call, of sizes malloc keeps in different ways;
    // the last ones fill the heap's last few MiB, up to its free top.
    auto text = [](std::size_t n) { return std::string(n, static_cast<char>('a' + n % 26)); };
    std::vector<std::string> before;
    for (std::size_t n : {16, 1000, 100000}) before.push_back(text(n));
    for (std::size_t i = 0; i < 6; ++i) before.push_back(text((std::size_t{1} << 20) + i));

    const std::size_t advised = Util::reserve_heap_in_huge_pages(std::size_t{24} << 20);
    for (const std::string& s : before) EXPECT_TRUE(s == text(s.size())) << s.size() << " bytes";
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no huge pages on this system";
    ASSERT_GT(advised, 0u);
    EXPECT_EQ(advised % kHugePage, 0u);
    EXPECT_LE(advised, std::size_t{24} << 20);

    // Memory allocated now comes from the advised heap and holds what is
    // written to it.
    auto block = std::make_unique_for_overwrite<unsigned char[]>(std::size_t{12} << 20);
    const std::size_t n = std::size_t{12} << 20;
    for (std::size_t i = 0; i < n; i += 4096) block[i] = static_cast<unsigned char>(i >> 12);
    for (std::size_t i = 0; i < n; i += 4096) ASSERT_EQ(block[i], static_cast<unsigned char>(i >> 12));
    EXPECT_TRUE(advised_for_huge_pages(reinterpret_cast<std::uintptr_t>(block.get()) + n / 2));
}

}  // namespace
