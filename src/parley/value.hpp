#pragma once
// Option values and the insertion-ordered maps that hold them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace Parley {

using StringList = std::vector<std::string>;

// None, boolean, 32-bit integer, 64-bit integer, double, string, list of
// strings. Leaves of the usage pattern only ever hold none, booleans, 32-bit
// integers, strings and lists; the merged configuration can hold all kinds.
using Value = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, StringList>;

inline bool is_none(const Value& v) { return std::holds_alternative<std::monostate>(v); }
inline Value str_value(std::string s) { return Value{std::in_place_type<std::string>, std::move(s)}; }

// The value as it appears inside the text form of a pattern: none is empty,
// booleans "true"/"false", integers in decimal, lists as ["a", "b"].
std::string value_text(const Value& v);
// The same, appended to `out`.
void append_value_text(std::string& out, const Value& v);

// Shortest decimal text that reads back as the same double, always with a
// fractional part ("2.0", "1.5", "1.0e+20"); ".inf", "-.inf" and ".nan".
std::string double_text(double d);

// The probe's typed rendering: none, bool:true, i32:N, i64:N, f64:X,
// str:"..." and list:["a", "b"] (strings with C-style escapes).
std::string describe(const Value& v);

// A string map that remembers the order in which keys were first inserted;
// setting an existing key replaces its value and keeps its place.
template <typename V>
class OrderedMap {
public:
    void set(const std::string& key, V value) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            entries_[it->second].second = std::move(value);
            return;
        }
        index_.emplace(key, entries_.size());
        entries_.emplace_back(key, std::move(value));
    }
    const V* find(const std::string& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    V* find(const std::string& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    bool contains(const std::string& key) const { return index_.count(key) != 0; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<std::pair<std::string, V>> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

using ValueMap = OrderedMap<Value>;

}  // namespace Parley
