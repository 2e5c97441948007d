#pragma once
// A constant table of names and the texts they stand for, sorted by name,
// laid out as one string of bytes and the places of each entry in it.
//
// It holds no pointer: a table of string views would be an array of
// addresses that the loader rewrites (and so copies into fresh memory) at
// every start of every program linking it, used or not.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Sorrel {

// One entry: its name at `at` in the bytes, its text right after it.
struct PackedName {
    std::uint32_t at;
    std::uint8_t name_size;
    std::uint8_t text_size;
};

class PackedNames {
public:
    constexpr PackedNames(const char* bytes, const PackedName* entries, std::size_t count)
        : bytes_(bytes), entries_(entries), count_(count) {}

    std::size_t size() const { return count_; }
    std::string_view name(std::size_t i) const { return {bytes_ + entries_[i].at, entries_[i].name_size}; }
    std::string_view text(std::size_t i) const {
        return {bytes_ + entries_[i].at + entries_[i].name_size, entries_[i].text_size};
    }
    // The text of a name (exact, byte-wise), by halving the sorted entries.
    std::optional<std::string_view> find(std::string_view name_wanted) const {
        std::size_t lo = 0, hi = count_;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (name(mid) < name_wanted)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == count_ || name(lo) != name_wanted) return std::nullopt;
        return text(lo);
    }

private:
    const char* bytes_;
    const PackedName* entries_;
    std::size_t count_;
};

}  // namespace Sorrel
