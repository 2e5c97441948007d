#pragma once
// Writing and reading the forms the build stores beside the compact
// definitions (see rule_facts.cpp): private to lorimel.
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lorimel/compact_data.hpp"

namespace Lorimel::detail {

inline constexpr const char* kDamagedDefinition = "Damaged compact lexer definition";

// A table of one byte for each byte value (a class's advances, a byte's
// list): many rules of a definition share theirs.
using ByteTable = std::array<std::uint8_t, 256>;

// The largest entry of a table, for checking a stored table of indices at
// once: a plain loop the compiler runs many bytes at a time (a test per
// byte cost as much as the rest of reading the table's owner).
inline std::uint8_t largest(const std::uint8_t* table) {
    std::uint8_t most = 0;
    for (std::size_t i = 0; i < sizeof(ByteTable); ++i) most = table[i] > most ? table[i] : most;
    return most;
}
inline std::uint8_t largest(const ByteTable& table) { return largest(table.data()); }

// The tables of a definition, each stored once, by their index.
class TablePool {
public:
    std::uint32_t index_of(const ByteTable& table) {
        const auto [it, added] = index_.try_emplace(table, static_cast<std::uint32_t>(tables_.size()));
        if (added) tables_.push_back(table);
        return it->second;
    }
    // The tables one after the other.
    std::string bytes() const {
        return std::string(reinterpret_cast<const char*>(tables_.data()), tables_.size() * sizeof(ByteTable));
    }

private:
    std::vector<ByteTable> tables_;
    std::map<ByteTable, std::uint32_t> index_;
};

class StoredWriter {
public:
    // Tables go to `pool` where one is given (written as their index),
    // else they are written out.
    explicit StoredWriter(TablePool* pool = nullptr) : pool_(pool) {}
    void table(const ByteTable& t) {
        byte(pool_ ? 1 : 0);
        if (pool_)
            u32(pool_->index_of(t));
        else
            plain(t);
    }
    TablePool* pool() const { return pool_; }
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
    // The same for what is there where `value` points.
    template <typename T, typename Write>
    void optional_at(const T* value, Write write) {
        byte(value ? 1 : 0);
        if (value) write(*value);
    }
    std::string take() { return std::move(out_); }

private:
    void raw(const void* data, std::size_t size) { out_.append(static_cast<const char*>(data), size); }
    std::string out_;
    TablePool* pool_;
};

class StoredReader {
public:
    // `tables`: the pool a stored table's index refers to.
    explicit StoredReader(std::string_view data, std::string_view tables = {})
        : in_(data, kDamagedDefinition), tables_(tables) {}
    // A stored byte table where it lies, in the data or the tables: its 256
    // bytes.
    const std::uint8_t* table_in_place() {
        const char* at;
        if (!flag()) {
            at = in_.bytes(sizeof(ByteTable)).data();
        } else {
            const std::uint32_t index = in_.u32();
            if (index >= tables_.size() / sizeof(ByteTable)) in_.damaged();
            at = tables_.data() + static_cast<std::size_t>(index) * sizeof(ByteTable);
        }
        return reinterpret_cast<const std::uint8_t*>(at);
    }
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
    void skip(std::size_t n) { in_.bytes(n); }
    // The next `n` bytes as they are.
    std::string_view bytes(std::size_t n) { return in_.bytes(n); }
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
        out.clear();
        plain_array_append(out);
    }
    // The same, after what `out` holds.
    template <typename T>
    void plain_array_append(std::vector<T>& out) {
        static_assert(std::is_trivially_copyable_v<T>);
        const std::uint32_t n = in_.count();
        const std::string_view bytes = in_.bytes(static_cast<std::size_t>(n) * sizeof(T));
        const std::size_t before = out.size();
        out.resize(before + n);
        if (n) std::memcpy(static_cast<void*>(out.data() + before), bytes.data(), bytes.size());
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
    std::string_view tables_;
};

}  // namespace Lorimel::detail
