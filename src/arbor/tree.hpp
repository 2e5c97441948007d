#pragma once
// Arbor: a radix tree that maps route keys to payloads.
//
// Keys may hold named segments (":name", one path segment) and glob segments
// ("*name", the rest of the path). A lookup returns the payload of the key
// that matches, with the captured segment values as parameters. Trees are
// filled before a server starts and only read afterwards, so lookups need no
// lock; an insert that fails leaves the tree as it was.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Arbor {

// Insertion-ordered text table; setting an existing name replaces its value
// in place.
class Params {
public:
    void set(std::string name, std::string value);
    const std::string* find(std::string_view name) const;
    std::string get(std::string_view name, std::string_view fallback = {}) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    bool operator==(const Params&) const = default;

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

namespace detail {
// Length in bytes of the UTF-8 character at `pos` (invalid bytes count one).
std::size_t char_len(std::string_view s, std::size_t pos);
// Byte length of the common prefix, compared character by character.
std::size_t common_prefix(std::string_view a, std::string_view b);
// Whether the first characters of a and b are the same (two empty texts are).
bool same_first_char(std::string_view a, std::string_view b);
bool same_key(std::string_view new_part, std::string_view existing);
bool shared_key(std::string_view path, std::string_view key);
}  // namespace detail

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <typename T>
struct Result {
    std::optional<T> payload;
    Params params;

    bool found() const { return payload.has_value(); }
    const T& get() const {
        if (!payload) throw std::logic_error("Arbor::Result(T)#payload cannot be nil");
        return *payload;
    }
};

template <typename T>
class Node {
public:
    enum class Kind : std::uint8_t { Normal = 0, Named = 1, Glob = 2 };

    Node() = default;
    Node(std::string key, std::optional<T> payload) : payload_(std::move(payload)) { set_key(std::move(key)); }

    const std::string& key() const { return key_; }
    Kind kind() const { return kind_; }
    std::int32_t priority() const { return priority_; }
    bool placeholder() const { return placeholder_; }
    bool has_payload() const { return payload_.has_value(); }
    const T& payload() const {
        if (!payload_) throw std::logic_error("Arbor::Node(T)#payload cannot be nil");
        return *payload_;
    }
    const std::vector<std::unique_ptr<Node>>& children() const { return children_; }

    // Sets kind and priority from the key: the offset of the first ':' or
    // '*' (which make the node Named or Glob), else the key's length.
    void key_priority() {
        for (std::size_t i = 0; i < key_.size(); i += detail::char_len(key_, i)) {
            if (key_[i] == ':' || key_[i] == '*') {
                kind_ = key_[i] == ':' ? Kind::Named : Kind::Glob;
                priority_ = static_cast<std::int32_t>(i);
                return;
            }
        }
        priority_ = static_cast<std::int32_t>(key_.size());
    }

    // Plain children first, then named, then glob; within a kind the longer
    // literal prefix first. Stable, so equal children keep their order.
    void sort_children() {
        std::stable_sort(children_.begin(), children_.end(), [](const auto& a, const auto& b) {
            if (a->kind_ != b->kind_) return a->kind_ < b->kind_;
            return a->priority_ > b->priority_;
        });
    }

private:
    template <typename>
    friend class Tree;

    void set_key(std::string key) {
        key_ = std::move(key);
        kind_ = Kind::Normal;
        key_priority();
    }

    std::optional<T> payload_;
    std::int32_t priority_ = 0;
    std::vector<std::unique_ptr<Node>> children_;
    Kind kind_ = Kind::Normal;
    std::string key_;
    bool placeholder_ = false;
};

template <typename T>
class Tree {
public:
    class DuplicateError : public Error {
    public:
        explicit DuplicateError(std::string_view text) : Error("Duplicate trail found '" + std::string(text) + "'") {}
    };
    class SharedKeyError : public Error {
    public:
        SharedKeyError(std::string_view new_part, std::string_view existing)
            : Error("Tried to place key '" + std::string(new_part) + "' at same level as '" + std::string(existing) +
                    "'") {}
    };

    Tree() : root_(std::make_unique<Node<T>>()) { root_->placeholder_ = true; }

    const Node<T>& root() const { return *root_; }

    void insert(std::string_view key, T payload) {
        if (root_->placeholder_) {
            root_ = std::make_unique<Node<T>>(std::string(key), std::move(payload));
            return;
        }
        insert_at(*root_, key, std::move(payload));
    }

    Result<T> lookup(std::string_view path) const {
        Result<T> result;
        match(*root_, path, result, true);
        return result;
    }

private:
    static void insert_at(Node<T>& node, std::string_view text, T payload) {
        const std::size_t n = detail::common_prefix(text, node.key_);
        if (n == 0 || (n < text.size() && n >= node.key_.size())) {
            std::string_view rest = text.substr(n);
            bool taken = false;
            for (auto& child : node.children_) {
                if (!child->key_.empty() && child->key_[0] == ':' && !rest.empty() && rest[0] == ':') {
                    if (!detail::same_key(rest, child->key_)) throw SharedKeyError(rest, child->key_);
                    insert_at(*child, rest, std::move(payload));
                    taken = true;
                    break;
                }
                if (detail::same_first_char(child->key_, rest)) {
                    insert_at(*child, rest, std::move(payload));
                    taken = true;
                    break;
                }
            }
            if (!taken) node.children_.push_back(std::make_unique<Node<T>>(std::string(rest), std::move(payload)));
            node.sort_children();
        } else if (n == text.size() && n == node.key_.size()) {
            if (node.payload_) throw DuplicateError(text);
            node.payload_ = std::move(payload);
        } else {
            // Split: the node keeps the common prefix, a new child takes the
            // rest of its key with its payload and children.
            auto tail = std::make_unique<Node<T>>(node.key_.substr(n), std::move(node.payload_));
            tail->children_ = std::move(node.children_);
            node.children_.clear();
            node.payload_.reset();
            node.set_key(node.key_.substr(0, n));
            node.children_.push_back(std::move(tail));
            node.sort_children();
            if (n < text.size()) {
                node.children_.push_back(std::make_unique<Node<T>>(std::string(text.substr(n)), std::move(payload)));
                node.sort_children();
            } else {
                node.payload_ = std::move(payload);
            }
        }
    }

    static void use(const Node<T>& node, Result<T>& result) {
        if (node.payload_) result.payload = node.payload_;
    }

    static void match(const Node<T>& node, std::string_view path, Result<T>& result, bool first) {
        const std::string& key = node.key_;
        if (first && path == key && node.payload_) {
            use(node, result);
            return;
        }
        std::size_t ki = 0, pi = 0;
        while (ki < key.size() && pi < path.size()) {
            if (key[ki] == '*') {
                result.params.set(key.substr(ki + 1), std::string(path.substr(pi)));
                use(node, result);
                return;
            }
            if (key[ki] == ':') {
                std::size_t name_end = key.find('/', ki);
                if (name_end == std::string::npos) name_end = key.size();
                std::size_t value_end = path.find('/', pi);
                if (value_end == std::string_view::npos) value_end = path.size();
                result.params.set(key.substr(ki + 1, name_end - ki - 1), std::string(path.substr(pi, value_end - pi)));
                ki = name_end;
                pi = value_end;
                continue;
            }
            const std::size_t kl = detail::char_len(key, ki);
            const std::size_t pl = detail::char_len(path, pi);
            if (kl != pl || key.compare(ki, kl, path.substr(pi, pl)) != 0) return;
            ki += kl;
            pi += pl;
        }
        if (ki == key.size() && pi == path.size()) {
            use(node, result);
            return;
        }
        if (pi == path.size()) {
            std::string_view rest = std::string_view(key).substr(ki);
            if (rest == "/") {
                use(node, result);
            } else if (rest.starts_with("/*") || rest.starts_with("*")) {
                result.params.set(std::string(rest.substr(rest.find('*') + 1)), "");
                use(node, result);
            }
            return;
        }
        std::string_view rest = path.substr(pi);
        if (!key.empty() && rest == "/") {
            use(node, result);
            return;
        }
        for (const auto& child : node.children_) {
            if (child->kind_ != Node<T>::Kind::Normal || detail::shared_key(rest, child->key_)) {
                match(*child, rest, result, false);
                if (result.found()) return;
            }
        }
    }

    std::unique_ptr<Node<T>> root_;
};

}  // namespace Arbor
