#pragma once
// Sorrel::NodeText: the literal of a node, read and changed like a
// std::string.
//
// Most literals are unchanged slices of the text a paragraph was parsed from,
// which the document keeps anyway; such a literal only views those bytes (no
// allocation, no copy). The first change a view cannot follow (anything but
// shortening it or appending the bytes that directly follow it) gives the
// literal its own copy. Views only ever point at bytes that outlive the
// node: static strings, or text kept by the node's document.
#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace Sorrel {

namespace Detail {
// Every byte value once: one-byte literals (punctuation, escaped characters)
// view this table instead of allocating.
struct ByteTable {
    char bytes[256];
};
inline constexpr ByteTable kByteTable = [] {
    ByteTable t{};
    for (int i = 0; i < 256; ++i) t.bytes[i] = static_cast<char>(i);
    return t;
}();
}  // namespace Detail

class NodeText {
public:
    using size_type = std::size_t;
    static constexpr size_type npos = std::string_view::npos;

    NodeText() noexcept = default;
    NodeText(std::string_view s) { assign(s); }
    NodeText(const std::string& s) { assign(s); }
    NodeText(const char* s) { assign(std::string_view(s)); }
    // A copy owns its bytes: only the literals in a tree view kept text.
    NodeText(const NodeText& o) { assign(o.view()); }
    NodeText(NodeText&& o) noexcept : data_(o.data_), size_(o.size_), cap_(o.cap_) { o.forget(); }
    NodeText& operator=(const NodeText& o) { return this == &o ? *this : assign(o.view()); }
    NodeText& operator=(NodeText&& o) noexcept {
        if (this == &o) return *this;
        release();
        data_ = o.data_;
        size_ = o.size_;
        cap_ = o.cap_;
        o.forget();
        return *this;
    }
    NodeText& operator=(std::string_view s) { return assign(s); }
    NodeText& operator=(const std::string& s) { return assign(s); }
    NodeText& operator=(const char* s) { return assign(std::string_view(s)); }
    ~NodeText() { release(); }

    // A literal that views `s`, whose bytes the caller guarantees to outlive
    // it and never to change.
    static NodeText borrowed(std::string_view s) {
        NodeText t;
        t.view_of(s);
        return t;
    }
    // Whether the literal holds a copy of its own.
    bool owned() const noexcept { return cap_ != 0; }

    // --- reading ---------------------------------------------------------
    const char* data() const noexcept { return data_; }
    size_type size() const noexcept { return size_; }
    size_type length() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    size_type capacity() const noexcept { return owned() ? cap_ : size_; }
    char operator[](size_type i) const noexcept { return data_[i]; }
    char front() const noexcept { return data_[0]; }
    char back() const noexcept { return data_[size_ - 1]; }
    const char* begin() const noexcept { return data_; }
    const char* end() const noexcept { return data_ + size_; }
    std::string_view view() const noexcept { return std::string_view(data_, size_); }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(data_, size_); }
    explicit operator std::string() const { return str(); }
    std::string substr(size_type pos = 0, size_type n = npos) const { return std::string(view().substr(pos, n)); }
    size_type find(std::string_view s, size_type pos = 0) const noexcept { return view().find(s, pos); }
    size_type find(char c, size_type pos = 0) const noexcept { return view().find(c, pos); }
    size_type rfind(std::string_view s, size_type pos = npos) const noexcept { return view().rfind(s, pos); }
    size_type rfind(char c, size_type pos = npos) const noexcept { return view().rfind(c, pos); }
    size_type find_first_of(std::string_view s, size_type pos = 0) const noexcept {
        return view().find_first_of(s, pos);
    }
    size_type find_first_not_of(std::string_view s, size_type pos = 0) const noexcept {
        return view().find_first_not_of(s, pos);
    }
    size_type find_last_not_of(std::string_view s, size_type pos = npos) const noexcept {
        return view().find_last_not_of(s, pos);
    }
    bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
    bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
    int compare(std::string_view s) const noexcept { return view().compare(s); }

    friend bool operator==(const NodeText& a, const NodeText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const NodeText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const NodeText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const NodeText& a, const char* b) noexcept { return a.view() == b; }
    friend auto operator<=>(const NodeText& a, std::string_view b) noexcept { return a.view() <=> b; }
    friend std::string operator+(const NodeText& a, std::string_view b) { return a.str().append(b); }
    friend std::string operator+(const NodeText& a, const char* b) { return a.str().append(b); }
    friend std::string operator+(const NodeText& a, char b) { return a.str() + b; }
    friend std::string operator+(std::string_view a, const NodeText& b) { return std::string(a).append(b.view()); }
    friend std::string operator+(const std::string& a, const NodeText& b) { return std::string(a).append(b.view()); }
    friend std::string operator+(std::string&& a, const NodeText& b) { return std::move(a.append(b.view())); }
    friend std::string operator+(const char* a, const NodeText& b) { return std::string(a).append(b.view()); }
    friend std::string operator+(char a, const NodeText& b) { return std::string(1, a).append(b.view()); }
    friend std::ostream& operator<<(std::ostream& out, const NodeText& t) { return out << t.view(); }

    // --- changing --------------------------------------------------------
    NodeText& assign(std::string_view s) {
        if (s.empty()) {
            clear();
            return *this;
        }
        if (s.size() == 1 && !owned()) {
            view_of(std::string_view(&Detail::kByteTable.bytes[static_cast<unsigned char>(s[0])], 1));
            return *this;
        }
        if (!owned() || cap_ < s.size() || overlaps(s)) {
            NodeText fresh;
            fresh.own(s.size());
            std::memcpy(fresh.buffer(), s.data(), s.size());
            fresh.size_ = static_cast<std::uint32_t>(s.size());
            return *this = std::move(fresh);
        }
        std::memcpy(buffer(), s.data(), s.size());
        size_ = static_cast<std::uint32_t>(s.size());
        return *this;
    }
    void clear() noexcept {
        size_ = 0;
        if (!owned()) data_ = "";
    }
    NodeText& append(std::string_view s) {
        if (s.empty()) return *this;
        // A view followed by exactly the bytes it is extended with grows in
        // place: both lie in the same kept text.
        if (!owned() && size_ != 0 && s.data() == data_ + size_) {
            size_ = checked(size_ + s.size());
            return *this;
        }
        if (overlaps(s)) return append(std::string(s));
        std::size_t n = size_;
        grow_to(n + s.size());
        std::memcpy(buffer() + n, s.data(), s.size());
        size_ = checked(n + s.size());
        return *this;
    }
    NodeText& append(size_type count, char c) {
        if (count > UINT32_MAX) throw std::length_error("Sorrel::NodeText: text too long");
        std::size_t n = size_;
        grow_to(n + count);
        std::memset(buffer() + n, c, count);
        size_ = checked(n + count);
        return *this;
    }
    NodeText& operator+=(std::string_view s) { return append(s); }
    NodeText& operator+=(const std::string& s) { return append(std::string_view(s)); }
    NodeText& operator+=(const char* s) { return append(std::string_view(s)); }
    NodeText& operator+=(const NodeText& s) { return append(s.view()); }
    NodeText& operator+=(char c) { return append(1, c); }
    void push_back(char c) { append(1, c); }
    void pop_back() noexcept { --size_; }
    void resize(size_type n, char c = '\0') {
        if (n <= size_)
            size_ = static_cast<std::uint32_t>(n);
        else
            append(n - size_, c);
    }
    NodeText& erase(size_type pos = 0, size_type n = npos) {
        if (pos > size_) throw std::out_of_range("Sorrel::NodeText::erase");
        n = std::min(n, size_ - pos);
        if (pos + n == size_) {
            size_ = static_cast<std::uint32_t>(pos);
        } else if (pos == 0 && !owned()) {
            data_ += n;
            size_ -= static_cast<std::uint32_t>(n);
        } else {
            own(size_);
            std::memmove(buffer() + pos, data_ + pos + n, size_ - pos - n);
            size_ -= static_cast<std::uint32_t>(n);
        }
        return *this;
    }
    void reserve(size_type n) {
        if (n > capacity()) own(n);
    }
    void swap(NodeText& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(cap_, o.cap_);
    }

private:
    static std::uint32_t checked(std::size_t n) {
        if (n > UINT32_MAX) throw std::length_error("Sorrel::NodeText: text too long");
        return static_cast<std::uint32_t>(n);
    }
    char* buffer() noexcept { return const_cast<char*>(data_); }
    bool overlaps(std::string_view s) const noexcept {
        return owned() && s.data() >= data_ && s.data() < data_ + cap_;
    }
    void view_of(std::string_view s) noexcept {
        data_ = s.empty() ? "" : s.data();
        size_ = static_cast<std::uint32_t>(s.size());
        cap_ = 0;
    }
    void forget() noexcept {
        data_ = "";
        size_ = 0;
        cap_ = 0;
    }
    void release() noexcept {
        if (owned()) std::allocator<char>().deallocate(buffer(), cap_);
        forget();
    }
    // Makes the literal own a buffer of at least `n` bytes holding its bytes.
    void own(std::size_t n) {
        std::uint32_t cap = checked(std::max<std::size_t>(n, 16));
        char* b = std::allocator<char>().allocate(cap);
        if (size_) std::memcpy(b, data_, size_);
        std::uint32_t size = size_;
        release();
        data_ = b;
        size_ = size;
        cap_ = cap;
    }
    void grow_to(std::size_t n) {
        if (owned() && n <= cap_) return;
        // Text that starts growing usually goes on growing (a block's lines,
        // each followed by a line feed): the first buffer has some room.
        std::size_t cap = owned() ? std::max<std::size_t>(n, std::size_t{cap_} * 2) : n + n / 2 + 16;
        own(cap > UINT32_MAX ? n : cap);  // (own refuses n itself when too long)
    }

    const char* data_ = "";
    std::uint32_t size_ = 0;
    std::uint32_t cap_ = 0;
};

}  // namespace Sorrel
