#pragma once
// The lexer definitions and XML code themes in compact form, written from
// the XML files by scripts/gen/lorimel_compact.py at build time (the format
// is described there). The programs read only this form: the XML readers
// serve tools and tests.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace Lorimel::CompactData {

// Offsets into `bytes` rather than pointers, so the tables have nothing for
// the loader to rewrite at start-up.
struct Entry {
    std::uint32_t name_at, name_size;  // file name without "/" and ".xml"
    std::uint32_t data_at, length;
};

extern const char bytes[];
// Each in ascending byte order of the names.
extern const Entry definitions[];
extern const std::size_t definitions_count;
extern const Entry themes[];
extern const std::size_t themes_count;
// What the build read from the patterns of each definition's rules (see
// detail::write_facts), by the same names, offsets into `facts_bytes`;
// written by the lorimel-facts tool.
extern const char facts_bytes[];
extern const Entry facts[];
extern const std::size_t facts_count;
// The byte tables they refer to, 256 bytes each.
extern const char facts_tables[];
extern const std::size_t facts_tables_size;

// The data of that name in a table whose offsets are into `base`, if it has
// one; `bytes` by default.
std::optional<std::string_view> find(const char* base, const Entry* table, std::size_t count, std::string_view name);
inline std::optional<std::string_view> find(const Entry* table, std::size_t count, std::string_view name) {
    return find(bytes, table, count, name);
}

// Reads a compact form field by field; damaged data (never made by the
// build) fails with `damaged_message` rather than reading past the end.
class Reader {
public:
    Reader(std::string_view data, const char* damaged_message) : data_(data), damaged_message_(damaged_message) {}
    std::uint8_t byte() { return static_cast<std::uint8_t>(take(1)[0]); }
    std::uint32_t u32() {
        // Little-endian: one load where the machine is too (a loop over
        // the bytes was not folded into one, and counts and lengths are
        // most of what a definition's rules are read from).
        const std::string_view b = take(4);
        std::uint32_t v;
        std::memcpy(&v, b.data(), sizeof v);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
        return v;
    }
    std::string string() { return std::string(view()); }
    // A string without a copy: valid as long as the data.
    std::string_view view() {
        const std::uint32_t n = u32();
        return take(n);
    }
    // The next `n` bytes as they are.
    std::string_view bytes(std::size_t n) { return take(n); }
    // A count of items that each take at least one byte.
    std::uint32_t count() {
        const std::uint32_t n = u32();
        if (n > data_.size() - at_) damaged();
        return n;
    }
    bool done() const { return at_ == data_.size(); }
    // The bytes not read yet.
    std::size_t left() const { return data_.size() - at_; }
    [[noreturn]] void damaged() const;

private:
    std::string_view take(std::size_t n) {
        if (n > data_.size() - at_) damaged();
        const std::string_view out = data_.substr(at_, n);
        at_ += n;
        return out;
    }
    std::string_view data_;
    std::size_t at_ = 0;
    const char* damaged_message_;
};

}  // namespace Lorimel::CompactData
