#pragma once
// Writing and reading the forms the build stores beside the compact
// definitions (see rule_facts.cpp): private to lorimel.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lorimel/compact_data.hpp"

namespace Lorimel::detail {

inline constexpr const char* kDamagedDefinition = "Damaged compact lexer definition";

class StoredWriter {
public:
    void byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
    void u16(std::uint16_t v) { raw(&v, 2); }
    void u32(std::size_t n) {
        const auto v = static_cast<std::uint32_t>(n);
        for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void string(std::string_view s) {
        u32(s.size());
        out_.append(s);
    }
    template <typename T>
    void plain(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        raw(&value, sizeof value);
    }
    template <typename T, typename Write>
    void optional(const std::optional<T>& value, Write write) {
        byte(value ? 1 : 0);
        if (value) write(*value);
    }
    std::string take() { return std::move(out_); }

private:
    void raw(const void* data, std::size_t size) { out_.append(static_cast<const char*>(data), size); }
    std::string out_;
};

class StoredReader {
public:
    explicit StoredReader(std::string_view data) : in_(data, kDamagedDefinition) {}
    std::uint8_t byte() { return in_.byte(); }
    bool flag() {
        const std::uint8_t b = in_.byte();
        if (b > 1) in_.damaged();
        return b == 1;
    }
    std::uint16_t u16() { return plain<std::uint16_t>(); }
    std::uint32_t u32() { return in_.u32(); }
    std::uint32_t count() { return in_.count(); }
    std::string_view view() { return in_.view(); }
    template <typename T>
    T plain() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, in_.bytes(sizeof value).data(), sizeof value);
        return value;
    }
    // A count, then that many values as they lie in memory, into `out`.
    template <typename T>
    void plain_array(std::vector<T>& out) {
        static_assert(std::is_trivially_copyable_v<T>);
        const std::uint32_t n = in_.count();
        const std::string_view bytes = in_.bytes(static_cast<std::size_t>(n) * sizeof(T));
        out.resize(n);
        if (n) std::memcpy(static_cast<void*>(out.data()), bytes.data(), bytes.size());
    }
    template <typename T, typename Read>
    std::optional<T> optional(Read read) {
        if (!flag()) return std::nullopt;
        return read();
    }
    void finish() const {
        if (!in_.done()) in_.damaged();
    }

private:
    CompactData::Reader in_;
};

}  // namespace Lorimel::detail
