#pragma once
// The Markdown document tree: one Sorrel::Node per block or inline element.
//
// A parent owns its first child and every node owns its next sibling; the
// back links (parent, previous sibling, and from the first child to the
// last) are plain pointers. The tree can be millions of nodes wide or deep,
// so destruction is iterative.
//
// Nodes made while a Node::ArenaScope is alive on the thread (the parser
// keeps one open) come from an arena of large chunks that belongs to the
// document being built. Dropping the document then releases its chunks in
// one pass instead of freeing nodes one by one. Callers see no difference:
// unique_ptr ownership, unlink and re-linking work as for any other node, and
// an arena lives until the last node made from it that is held outside it
// (the document, a detached subtree) is gone.
#include <sorrel/node_text.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace Sorrel {

class Node {
public:
    // One byte: it shares a word with the flags and the fence fields below.
    enum class Type : std::uint8_t {
        BlockQuote = 0,
        Alert = 1,
        ThematicBreak = 2,
        Code = 3,
        CodeBlock = 4,
        CustomBlock = 5,
        CustomInLine = 6,
        Document = 7,
        Emphasis = 8,
        Footnote = 9,
        FootnoteDefinition = 10,
        Heading = 11,
        HTMLBlock = 12,
        HTMLInline = 13,
        Image = 14,
        Item = 15,
        LineBreak = 16,
        Link = 17,
        List = 18,
        Paragraph = 19,
        SoftBreak = 20,
        Strikethrough = 21,
        Strong = 22,
        Table = 23,
        TableCell = 24,
        TableRow = 25,
        Text = 26,
    };
    static constexpr int TYPE_COUNT = 27;

    // The 18 kinds whose walk events enclose their children.
    static const std::array<Type, 18> CONTAINER_TYPES;
    static bool is_container(Type t) {
        const auto i = static_cast<std::uint32_t>(t);
        return i < TYPE_COUNT && ((kContainerMask >> i) & 1) != 0;
    }
    // "BlockQuote", "Text", ...
    static std::string_view type_name(Type t);

    using DataValue = std::variant<bool, std::int32_t, std::string>;

    // The attribute map: a handful of entries at most, kept sorted by key.
    // A map and its first entries are one allocation (room for two, or for
    // what the maker asks: a list item's eight); more entries move to an
    // array of their own. Keys are views of one process-wide copy of each
    // key name: the same dozen names recur on every node.
    class DataRef;
    class Data {
    public:
        using value_type = std::pair<std::string_view, DataValue>;
        using iterator = value_type*;
        using const_iterator = const value_type*;

        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;

        iterator begin() { return items_; }
        iterator end() { return items_ + size_; }
        const_iterator begin() const { return items_; }
        const_iterator end() const { return items_ + size_; }
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        void reserve(std::size_t n) {
            if (n > capacity_) move_to(n);
        }

        iterator find(std::string_view key) {
            // Keys differ, so the first equal one is the one; lengths and
            // first bytes tell most keys apart without a library compare.
            for (auto it = begin(); it != end(); ++it)
                if (it->first.size() == key.size() && (key.empty() || it->first[0] == key[0]) && it->first == key)
                    return it;
            return end();
        }
        const_iterator find(std::string_view key) const { return const_cast<Data*>(this)->find(key); }
        bool contains(std::string_view key) const { return find(key) != end(); }
        DataValue& operator[](std::string_view key) {
            auto it = lower(key);
            if (it == end() || it->first != key) it = insert(it, intern(key));
            return it->second;
        }
        // Sets an entry, for makers that fill a map in key order: a key that
        // sorts after every key held goes straight to the end.
        void append(std::string_view key, DataValue value) {
            if (size_ != 0 && !less(items_[size_ - 1].first, key)) {
                (*this)[key] = std::move(value);
                return;
            }
            insert(end(), intern(key))->second = std::move(value);
        }
        void erase(std::string_view key);

    private:
        friend class DataRef;
        explicit Data(std::size_t capacity) noexcept;
        ~Data();
        // One block: the map, then room for `capacity` entries.
        static Data* create(std::size_t capacity);
        static void destroy(Data* d) noexcept;
        value_type* inline_items() noexcept;
        void move_to(std::size_t capacity);
        iterator insert(iterator at, std::string_view key);
        // The process-wide copy of a key name.
        static std::string_view intern(std::string_view key);
        iterator lower(std::string_view key) {
            auto it = begin();
            while (it != end() && less(it->first, key)) ++it;
            return it;
        }
        // Keys of one map nearly always differ in their first byte; deciding
        // on it spares a library compare call for each key passed over.
        static bool less(std::string_view a, std::string_view b) {
            if (!a.empty() && !b.empty() && a[0] != b[0])
                return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
            return a < b;
        }
        value_type* items_;
        std::uint32_t size_ = 0;
        std::uint32_t capacity_;
        std::uint32_t refs_ = 0;  // handles (DataRef) that share this map
    };

    // A shared handle on a Data map: a list and its first item hold one map.
    // One pointer wide, where a shared_ptr would be two, on every node.
    class DataRef {
    public:
        DataRef() = default;
        DataRef(std::nullptr_t) {}
        // A new map with room for `capacity` entries before it grows.
        static DataRef make(std::size_t capacity = 2) { return DataRef(Data::create(capacity)); }
        DataRef(const DataRef& o) : p_(o.p_) {
            if (p_) ++p_->refs_;
        }
        DataRef(DataRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
        DataRef& operator=(DataRef o) noexcept {
            std::swap(p_, o.p_);
            return *this;
        }
        ~DataRef() {
            if (p_ && --p_->refs_ == 0) Data::destroy(p_);
        }
        Data* get() const { return p_; }
        Data& operator*() const { return *p_; }
        Data* operator->() const { return p_; }
        explicit operator bool() const { return p_ != nullptr; }

    private:
        explicit DataRef(Data* p) : p_(p) { ++p_->refs_; }
        Data* p_ = nullptr;
    };

    // A string that nearly every node leaves empty (a code block's info
    // string): one pointer on the node, the bytes out of line when set.
    class RareString {
    public:
        RareString() = default;
        RareString(const RareString& o) { *this = o.view(); }
        RareString(RareString&&) noexcept = default;
        RareString& operator=(const RareString& o) { return *this = o.view(); }
        RareString& operator=(RareString&&) noexcept = default;
        RareString& operator=(std::string s) {
            if (s.empty())
                p_.reset();
            else if (p_)
                *p_ = std::move(s);
            else
                p_ = std::make_unique<std::string>(std::move(s));
            return *this;
        }
        RareString& operator=(std::string_view s) { return *this = std::string(s); }
        RareString& operator=(const char* s) { return *this = std::string(s); }

        bool empty() const { return !p_ || p_->empty(); }
        std::size_t size() const { return p_ ? p_->size() : 0; }
        const char* data() const { return p_ ? p_->data() : ""; }
        const std::string& str() const { return p_ ? *p_ : empty_string(); }
        std::string_view view() const { return str(); }
        operator std::string_view() const { return view(); }
        friend bool operator==(const RareString& a, std::string_view b) { return a.view() == b; }

    private:
        static const std::string& empty_string();
        std::unique_ptr<std::string> p_;
    };

    // The fence character of a code block ("`", "~" or none), one byte wide
    // but read like the one-character string it stands for.
    class FenceChar {
    public:
        FenceChar& operator=(std::string_view s) {
            c_ = s.empty() ? '\0' : s[0];
            return *this;
        }
        FenceChar& operator=(char c) {
            c_ = c;
            return *this;
        }
        bool empty() const { return c_ == '\0'; }
        std::size_t size() const { return empty() ? 0 : 1; }
        char operator[](std::size_t) const { return c_; }
        std::string_view view() const { return std::string_view(&c_, size()); }
        operator std::string_view() const { return view(); }
        friend bool operator==(const FenceChar& a, std::string_view b) { return a.view() == b; }

    private:
        char c_ = '\0';
    };

    struct SourcePos {
        std::int32_t start_line = 1;
        std::int32_t start_column = 1;
        std::int32_t end_line = 0;
        std::int32_t end_column = 0;
    };

    explicit Node(Type node_type) noexcept;
    Node(Type node_type, NodeText literal) noexcept;
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // From the thread's arena when one is open, else from the heap. Deleting
    // a node destroys its subtree; the last node of an arena to go releases
    // the arena's chunks whole.
    static void* operator new(std::size_t size);
    static void operator delete(Node* node, std::destroying_delete_t) noexcept;

    class Arena;
    // Opens an arena for the nodes this thread makes until the scope ends:
    // the one given, or else the one already open on the thread, or else a
    // new one. Scopes nest; the innermost counts.
    class ArenaScope {
    public:
        explicit ArenaScope(Arena* arena = nullptr);
        ~ArenaScope();
        ArenaScope(const ArenaScope&) = delete;
        ArenaScope& operator=(const ArenaScope&) = delete;
        Arena* arena() const { return arena_; }

    private:
        Arena* arena_;
        Arena* outer_;
    };

    static std::unique_ptr<Node> make(Type type) { return std::make_unique<Node>(type); }
    static std::unique_ptr<Node> make_text(NodeText literal) {
        return std::make_unique<Node>(Type::Text, std::move(literal));
    }
    // Gives `text` to the document being built on this thread (the open
    // arena), which keeps its bytes unchanged for as long as the document
    // lives, and returns where they are; literals may then view them (see
    // NodeText::borrowed). With no arena open, nothing is kept.
    static std::optional<std::string_view> keep_text(NodeText&& text);
    // The same for bytes the caller keeps: one copy, straight into the
    // document's storage.
    static std::optional<std::string_view> keep_bytes(std::string_view bytes);
    // The same for a whole string, which the document takes as it is (no
    // copy). With no arena open, `text` is left as it was.
    static std::optional<std::string_view> keep_text(std::string&& text);

    Node* parent() const { return parent_; }
    Node* first_child() const { return first_child_.get(); }
    Node* last_child() const { return first_child_ ? first_child_->prev_ : nullptr; }
    Node* prev() const { return prev_ && prev_->next_.get() == this ? prev_ : nullptr; }
    Node* next() const { return next_.get(); }

    // Makes `child` the last child of this node.
    void append_child(std::unique_ptr<Node> child);
    // Moves a node that is linked somewhere (possibly in this very tree) to
    // the end of this node's children.
    void append_child(Node* child);
    // Links `sibling` directly after this node, under this node's parent.
    void insert_after(std::unique_ptr<Node> sibling);
    void insert_after(Node* sibling);
    // Detaches this node (with its children) and hands it to the caller.
    // A node without parent is owned by whoever already holds it; then the
    // result is empty.
    std::unique_ptr<Node> unlink();

    // The data map; created on first write. Nodes may share one map (a list
    // and its first item).
    Data& data();
    const Data* data_if_any() const { return data_.get(); }
    void share_data(DataRef d) { data_ = std::move(d); }
    DataRef shared_data() {
        data();
        return data_;
    }
    const DataValue* get(std::string_view key) const;
    void set(std::string_view key, DataValue value);
    std::optional<std::string_view> get_string(std::string_view key) const;
    std::optional<std::int32_t> get_int(std::string_view key) const;
    std::optional<bool> get_bool(std::string_view key) const;

    class Walker {
    public:
        struct Event {
            Node* node;
            bool entering;
        };
        explicit Walker(Node* root) : root_(root), current_(root), entering_(true) {}
        std::optional<Event> next() {
            Node* c = current_;
            if (!c) return std::nullopt;
            const bool e = entering_;
            step();
            return Event{c, e};
        }
        // The event after this one, without moving on to it.
        Node* peek() const { return current_; }

    private:
        // Moves from the current event to the one after it.
        void step() {
            Node* c = current_;
            if (entering_ && is_container(c->type)) {
                if (Node* f = c->first_child()) {
                    current_ = f;
                } else {
                    entering_ = false;
                }
            } else if (c == root_) {
                current_ = nullptr;
            } else if (Node* n = c->next()) {
                current_ = n;
                entering_ = true;
            } else {
                current_ = c->parent();
                entering_ = false;
            }
        }
        Node* root_;
        Node* current_;
        bool entering_;
    };
    Walker walker() { return Walker(this); }

    static constexpr std::uint32_t kContainerMask = [] {
        std::uint32_t m = 0;
        for (Type t : {Type::BlockQuote, Type::Alert, Type::CustomBlock, Type::CustomInLine, Type::Document,
                       Type::Emphasis, Type::FootnoteDefinition, Type::Heading, Type::Image, Type::Item, Type::Link,
                       Type::List, Type::Paragraph, Type::Strikethrough, Type::Strong, Type::Table, Type::TableCell,
                       Type::TableRow})
            m |= std::uint32_t{1} << static_cast<int>(t);
        return m;
    }();

    // Laid out for size rather than in the order the fields are usually
    // listed: a document is hundreds of thousands of nodes, and most of the
    // time spent on them is first touches of fresh memory. What every walk
    // reads comes first; what only some kinds use comes last.
    Type type;
    bool open = true;
    bool fenced = false;
    bool last_line_blank = false;
    bool last_line_checked = false;
    FenceChar fence_char;

private:
    std::uint8_t alloc_ = 0;  // where the node lives (kArena, kCounted, kDead)

public:
    std::int32_t fence_length = 0;
    std::int32_t fence_offset = 0;
    NodeText text;

private:
    Node* parent_ = nullptr;
    std::unique_ptr<Node> first_child_;
    std::unique_ptr<Node> next_;
    // The previous sibling; a first child's holds the last child instead
    // (its parent keeps no pointer of its own to that one).
    Node* prev_ = nullptr;
    DataRef data_;

public:
    SourcePos source_pos;
    RareString fence_language;

private:
    friend struct NodeStore;
};

}  // namespace Sorrel
