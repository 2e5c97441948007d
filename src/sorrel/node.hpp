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

#include <algorithm>
#include <array>
#include <atomic>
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

namespace Detail {
// The key names this system writes, sorted: numbers 0 to 19.
inline constexpr std::array<std::string_view, 20> kKnownDataKeys = {
    "alert",     "align",           "bullet_char",  "checked",       "delimiter", "destination", "has_body",
    "heading",   "html_block_type", "level",        "marker_offset", "number",    "padding",     "ref_count",
    "ref_index", "start",           "strong_stack", "tight",         "title",     "type",
};
// The number of a known name, or -1: found by length and a byte, then
// one compare.
constexpr int known_data_key(std::string_view key) {
    auto is = [&](int id) { return key == kKnownDataKeys[static_cast<std::size_t>(id)] ? id : -1; };
    switch (key.size()) {
        case 4:
            return is(19);  // type
        case 5:
            switch (key[1]) {
                case 'l':
                    return key[2] == 'e' ? is(0) : is(1);  // alert, align
                case 'e':
                    return is(9);  // level
                case 't':
                    return is(15);  // start
                case 'i':
                    return key[2] == 'g' ? is(17) : is(18);  // tight, title
                default:
                    return -1;
            }
        case 6:
            return is(11);  // number
        case 7:
            return key[0] == 'c' ? is(3) : key[0] == 'h' ? is(7) : is(12);  // checked, heading, padding
        case 8:
            return is(6);  // has_body
        case 9:
            return key[0] == 'd' ? is(4) : key[4] == 'c' ? is(13) : is(14);  // delimiter, ref_count/index
        case 11:
            return key[0] == 'b' ? is(2) : is(5);  // bullet_char, destination
        case 12:
            return is(16);  // strong_stack
        case 13:
            return is(10);  // marker_offset
        case 15:
            return is(8);  // html_block_type
        default:
            return -1;
    }
}
inline constexpr bool data_keys_numbered = [] {
    for (std::size_t i = 0; i < kKnownDataKeys.size(); ++i)
        if (known_data_key(kKnownDataKeys[i]) != static_cast<int>(i)) return false;
    return true;
}();
static_assert(data_keys_numbered, "each known key name finds its own number");
// (Maps order known keys by their numbers.)
static_assert(std::ranges::is_sorted(kKnownDataKeys), "known keys are numbered in their names' order");
}  // namespace Detail

class Node {
public:
    // One byte: it shares a word with the flags and the fence character below.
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
    //
    // Entries are kept compactly (a document has one map for nearly every
    // link, heading and list): 16 bytes each, the key a number standing for
    // one process-wide copy of its name, a Bool or Int32 in place, a string
    // of up to eight bytes in place and a longer one in room the map was
    // made with (or a buffer of its own). A map and its first entries are
    // one allocation. Reading through `value`, `for_each` or Node's
    // get_string/get_int/get_bool takes values where they lie; the calls
    // that hand out DataValue objects (iteration, find, operator[] and
    // Node::get) first convert the map to entries of that wider form, for
    // good. Values read before stay valid until the map is next changed.
    class DataRef;
    class Data {
    public:
        using value_type = std::pair<std::string_view, DataValue>;
        using iterator = value_type*;
        using const_iterator = const value_type*;

        // A value read where the map keeps it.
        struct Value {
            enum class Kind : std::uint8_t { None, Bool, Int, String };
            Kind kind = Kind::None;
            bool boolean = false;
            std::int32_t integer = 0;
            std::string_view string;
            explicit operator bool() const { return kind != Kind::None; }
        };

        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;

        iterator begin() { return items(); }
        iterator end() { return items() + size_; }
        const_iterator begin() const { return items(); }
        const_iterator end() const { return items() + size_; }
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        // Held by many nodes as it stands (see DataRef::freeze).
        bool frozen() const { return frozen_; }
        void reserve(std::size_t n);

        iterator find(std::string_view key);
        const_iterator find(std::string_view key) const { return const_cast<Data*>(this)->find(key); }
        bool contains(std::string_view key) const { return static_cast<bool>(value(key)); }
        DataValue& operator[](std::string_view key);
        // Sets an entry. Inline, like `value`: a literal key's number is
        // worked out by the compiler.
        void append(std::string_view key, const DataValue& value) {
            const int id = Detail::known_data_key(key);
            append_id(id >= 0 ? static_cast<std::uint16_t>(id) : key_id(key), value);
        }
        // Sets an entry to a string given as a view (the map copies the
        // bytes): no std::string is made on the way in.
        void append_string(std::string_view key, std::string_view value) {
            const int id = Detail::known_data_key(key);
            append_id(id >= 0 ? static_cast<std::uint16_t>(id) : key_id(key), value);
        }
        void erase(std::string_view key);

        // The value under `key` (Kind::None when there is none), without
        // converting the map. Inline: callers name keys with literals, whose
        // numbers the compiler then works out.
        Value value(std::string_view key) const {
            const int id = Detail::known_data_key(key);
            if (id < 0 || !compact()) return value_by_name(key);
            for (std::size_t i = 0; i < size_; ++i)
                if (slots_[i].key == id) return value_of(slots_[i]);
            return {};
        }
        // Calls f(key, Value) for each entry in key order, without
        // converting the map. `f` must not change the map.
        template <class F>
        void for_each(F&& f) const {
            if (const value_type* items = items_.load(std::memory_order_acquire)) {
                for (std::size_t i = 0; i < size_; ++i) f(items[i].first, value_of(items[i].second));
            } else {
                for (std::size_t i = 0; i < size_; ++i) f(key_name(slots_[i].key), value_of(slots_[i]));
            }
        }

    private:
        friend class DataRef;
        // What a compact entry holds.
        static constexpr std::uint8_t kBool = 0;
        static constexpr std::uint8_t kInt = 1;
        static constexpr std::uint8_t kShort = 2;  // a string of at most eight bytes, in place
        static constexpr std::uint8_t kLong = 3;   // a longer string in the map's own room
        static constexpr std::uint8_t kOwned = 4;  // a longer string in a buffer of its own
        // A compact entry.
        struct Slot {
            std::uint16_t key;
            std::uint8_t kind;        // kBool, kInt, kShort, kLong, kOwned
            std::uint8_t short_size;  // kShort: the bytes in place
            std::uint32_t number;     // kBool, kInt: the value; kLong, kOwned: the size
            union {
                char bytes[8];
                const char* ptr;
            };
        };
        Data(std::size_t capacity, std::size_t bytes) noexcept;
        ~Data();
        // One block: the map, room for `capacity` entries, then `bytes`
        // bytes for long strings.
        static Data* create(std::size_t capacity, std::size_t bytes);
        static void destroy(Data* d) noexcept;
        Slot* inline_slots() noexcept;
        char* inline_bytes() noexcept;
        bool compact() const { return items_.load(std::memory_order_acquire) == nullptr; }
        // The entries in their wide form, converting the map first if needed.
        value_type* items() const;
        value_type* convert();
        void move_items_to(std::size_t capacity);
        void move_slots_to(std::size_t capacity);
        iterator insert_item(std::size_t at, std::string_view key);
        // Where the key numbered `id` is or would go: the index, and whether
        // it is there.
        std::pair<std::size_t, bool> locate(std::uint16_t id) const;
        // Whether key `a` sorts before key `b`.
        static bool before(std::uint16_t a, std::uint16_t b);
        void store(Slot& slot, const DataValue& value);
        void store(Slot& slot, std::string_view value);
        static void release(Slot& slot) noexcept;
        Value value_by_name(std::string_view key) const;
        static Value value_of(const Slot& slot) {
            Value v;
            switch (slot.kind) {
                case kBool:
                    v.kind = Value::Kind::Bool;
                    v.boolean = slot.number != 0;
                    break;
                case kInt:
                    v.kind = Value::Kind::Int;
                    v.integer = static_cast<std::int32_t>(slot.number);
                    break;
                case kShort:
                    v.kind = Value::Kind::String;
                    v.string = std::string_view(slot.bytes, slot.short_size);
                    break;
                default:
                    v.kind = Value::Kind::String;
                    v.string = std::string_view(slot.ptr, slot.number);
                    break;
            }
            return v;
        }
        static Value value_of(const DataValue& value);
        static DataValue wide(const Slot& slot);
        // The number standing for a key name, made on first use; and the
        // number of a name already known (-1 for none).
        static std::uint16_t key_id(std::string_view key);
        void append_id(std::uint16_t id, const DataValue& value);
        void append_id(std::uint16_t id, std::string_view value);
        template <class V>
        void append_value(std::uint16_t id, const V& value);
        static int known_key_id(std::string_view key);
        static std::string_view key_name(std::uint16_t id);
        // Keys of one map nearly always differ in their first byte; deciding
        // on it spares a library compare call for each key passed over.
        static bool less(std::string_view a, std::string_view b) {
            if (!a.empty() && !b.empty() && a[0] != b[0])
                return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
            return a < b;
        }

        Slot* slots_;
        std::atomic<value_type*> items_{nullptr};  // the wide form, once made
        std::uint32_t size_ = 0;
        std::uint32_t refs_ = 0;       // handles (DataRef) that share this map
        std::uint32_t items_cap_ = 0;  // room in items_
        std::uint16_t slot_count_ = 0;
        std::uint16_t slot_cap_;
        std::uint16_t bytes_used_ = 0;
        std::uint16_t bytes_cap_;
        std::uint8_t block_step_ = 0;  // the size of the map's block in steps, 0 when not kept (see create)
        bool frozen_ = false;          // see DataRef::freeze
    };

    // A shared handle on a Data map: a list and its first item hold one map.
    // One pointer wide, where a shared_ptr would be two, on every node.
    class DataRef {
    public:
        DataRef() = default;
        DataRef(std::nullptr_t) {}
        // A new map with room for `capacity` entries before it grows, and
        // for `bytes` bytes of string values longer than eight bytes.
        static DataRef make(std::size_t capacity = 2, std::size_t bytes = 0) {
            return DataRef(Data::create(capacity, bytes));
        }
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
        // A map of its own holding the same entries (null for none): maps
        // that hold only numbers, flags and short strings are copied whole.
        DataRef clone() const;
        // Marks the map as one that many nodes hold as it stands (all the
        // headings of a level, say): a node written to through Node::data()
        // (set, or shared_data) then first takes a copy of its own, which
        // the others do not see.
        DataRef& freeze() {
            if (p_) p_->frozen_ = true;
            return *this;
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
        void clear() noexcept {
            if (p_) p_.reset();
        }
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

    // Destroys a subtree that nothing points into any more (a block that
    // has been rendered and is done with), so that the nodes made next in
    // its arena take its slots instead of fresh memory.
    static void discard(std::unique_ptr<Node> subtree);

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

    // (The same as make_unique, in one step: the slot is taken and the node
    // built in it by one call.)
    static std::unique_ptr<Node> make(Type type);
    static std::unique_ptr<Node> make_text(NodeText literal);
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
    Node* first_child() const { return first_child_; }
    Node* last_child() const { return first_child_ ? first_child_->prev_ : nullptr; }
    Node* prev() const { return prev_ && prev_->next_ == this ? prev_ : nullptr; }
    Node* next() const { return next_; }

    // Makes `child` the last child of this node.
    void append_child(std::unique_ptr<Node> child);
    // Makes a node of kind `kind` (a Text node holding `literal`) as this
    // node's last child: append_child(make(kind)) in one step, which spares
    // the new node the bookkeeping of being held from outside in between.
    Node* append_new(Type kind);
    Node* append_new_text(NodeText literal);
    // Moves a node that is linked somewhere (possibly in this very tree) to
    // the end of this node's children.
    void append_child(Node* child);
    // Moves `first` and the siblings after it, up to `stop` (excluded; null
    // for all of them), to the end of this node's children: the run is
    // relinked at its two ends, its nodes in between are not detached one by
    // one. `first` must have a parent; this node must not be in the run.
    void append_siblings(Node* first, Node* stop = nullptr);
    // Links `sibling` directly after this node, under this node's parent.
    void insert_after(std::unique_ptr<Node> sibling);
    void insert_after(Node* sibling);
    // Detaches this node (with its children) and hands it to the caller.
    // A node without parent is owned by whoever already holds it; then the
    // result is empty.
    std::unique_ptr<Node> unlink();

    // The data map; created on first write. Nodes may share one map (a list
    // and its first item); a frozen map (see DataRef::freeze) is copied
    // here first.
    Data& data();
    const Data* data_if_any() const { return data_.get(); }
    void share_data(DataRef d) { data_ = std::move(d); }
    DataRef shared_data() {
        data();
        return data_;
    }
    // (Converts the map to its wide form: see Data.)
    const DataValue* get(std::string_view key) const;
    // The value under `key` where the map keeps it (Kind::None when there is
    // no map or no such key).
    Data::Value value(std::string_view key) const { return data_ ? data_->value(key) : Data::Value{}; }
    void set(std::string_view key, DataValue value) { data().append(key, value); }
    // A value of another kind reads as absent.
    std::optional<std::string_view> get_string(std::string_view key) const {
        Data::Value v = value(key);
        if (v.kind == Data::Value::Kind::String) return v.string;
        return std::nullopt;
    }
    std::optional<std::int32_t> get_int(std::string_view key) const {
        Data::Value v = value(key);
        if (v.kind == Data::Value::Kind::Int) return v.integer;
        return std::nullopt;
    }
    std::optional<bool> get_bool(std::string_view key) const {
        Data::Value v = value(key);
        if (v.kind == Data::Value::Kind::Bool) return v.boolean;
        return std::nullopt;
    }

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
        // Moves on past `leaf`, a node without children that is the node of
        // the event just taken or a later sibling of it: the events of the
        // siblings up to it are skipped, for a caller that handled them
        // itself.
        void skip_past(Node* leaf) {
            current_ = leaf;
            entering_ = true;
            step();
        }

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
        for (Type t :
             {Type::BlockQuote, Type::Alert, Type::CustomBlock, Type::CustomInLine, Type::Document, Type::Emphasis,
              Type::FootnoteDefinition, Type::Heading, Type::Image, Type::Item, Type::Link, Type::List, Type::Paragraph,
              Type::Strikethrough, Type::Strong, Type::Table, Type::TableCell, Type::TableRow})
            m |= std::uint32_t{1} << static_cast<int>(t);
        return m;
    }();

    // Laid out for size rather than in the order the fields are usually
    // listed: a document is hundreds of thousands of nodes, and most of the
    // time spent on them is first touches of fresh memory. What every walk
    // reads comes first; what only some kinds use comes last.
private:
    // First of all: under AddressSanitizer a dead node's slot is poisoned
    // but for its first byte, which says that it is dead (see NodeStore).
    std::uint8_t alloc_ = 0;  // where the node lives (kArena, kCounted, kDead)

public:
    Type type;
    bool open = true;
    bool fenced = false;
    bool last_line_blank = false;
    bool last_line_checked = false;
    FenceChar fence_char;

    NodeText text;

private:
    Node* parent_ = nullptr;
    // The first child and the next sibling are owned (freed with this node
    // by the destructor and NodeStore), held as plain pointers so that
    // relinking is plain stores.
    Node* first_child_ = nullptr;
    Node* next_ = nullptr;
    // The previous sibling; a first child's holds the last child instead
    // (its parent keeps no pointer of its own to that one).
    Node* prev_ = nullptr;
    DataRef data_;

public:
    SourcePos source_pos;
    RareString fence_language;

private:
    friend struct NodeStore;
    // Links `c` (its parent set) after `last`, this node's last child or null.
    void link_last(Node* c, Node* last);
    // Built by make, which has placed the node and says where it lives.
    struct Placed {};
    Node(Placed, Type node_type) noexcept : type(node_type) {}
    Node(Placed, Type node_type, NodeText&& literal) noexcept : type(node_type), text(std::move(literal)) {}
};

}  // namespace Sorrel
