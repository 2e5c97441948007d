#include <sorrel/node.hpp>

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Sorrel {

const std::array<Node::Type, 18> Node::CONTAINER_TYPES = {
    Type::BlockQuote,
    Type::Alert,
    Type::CustomBlock,
    Type::CustomInLine,
    Type::Document,
    Type::Emphasis,
    Type::FootnoteDefinition,
    Type::Heading,
    Type::Image,
    Type::Item,
    Type::Link,
    Type::List,
    Type::Paragraph,
    Type::Strikethrough,
    Type::Strong,
    Type::Table,
    Type::TableCell,
    Type::TableRow,
};

namespace {
constexpr std::array<bool, Node::TYPE_COUNT> kContainer = [] {
    std::array<bool, Node::TYPE_COUNT> a{};
    for (int t : {0, 1, 5, 6, 7, 8, 10, 11, 14, 15, 17, 18, 19, 21, 22, 23, 24, 25}) a[t] = true;
    return a;
}();

constexpr std::array<std::string_view, Node::TYPE_COUNT> kNames = {
    "BlockQuote",
    "Alert",
    "ThematicBreak",
    "Code",
    "CodeBlock",
    "CustomBlock",
    "CustomInLine",
    "Document",
    "Emphasis",
    "Footnote",
    "FootnoteDefinition",
    "Heading",
    "HTMLBlock",
    "HTMLInline",
    "Image",
    "Item",
    "LineBreak",
    "Link",
    "List",
    "Paragraph",
    "SoftBreak",
    "Strikethrough",
    "Strong",
    "Table",
    "TableCell",
    "TableRow",
    "Text",
};

// Under AddressSanitizer (fuzzing, sanitizer test builds) nodes come from the
// global allocator, so a use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define SORREL_GLOBAL_NODE_ALLOCATION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SORREL_GLOBAL_NODE_ALLOCATION 1
#endif
#endif

#ifndef SORREL_GLOBAL_NODE_ALLOCATION
// --- node blocks -----------------------------------------------------------
//
// Each thread keeps a list of free node-sized blocks, refilled a chunk at a
// time. Blocks freed on another thread simply join that thread's list. A
// thread that ends hands its list to a shared spare list, so no block is
// lost. Chunks are kept for the life of the process: the memory held is the
// peak number of live nodes, which a parse reaches again on the next
// document anyway.
struct NodeBlock {
    NodeBlock* next;
};

struct NodeChunks {
    std::mutex mutex;
    std::vector<std::unique_ptr<std::byte[]>> chunks;  // owns every block
    NodeBlock* spare = nullptr;                        // from ended threads
    NodeBlock* spare_tail = nullptr;
};

// Never destroyed: nodes in static objects may outlive any other static.
NodeChunks& node_chunks() {
    static NodeChunks* chunks = std::make_unique<NodeChunks>().release();
    return *chunks;
}

constexpr std::size_t kBlockSize = (sizeof(Node) + alignof(Node) - 1) / alignof(Node) * alignof(Node);
constexpr std::size_t kChunkBlocks = 512;

// The list head is a plain thread-local pointer, so taking and giving a
// block costs no initialisation check; the object that passes the list on
// when the thread ends is only touched when the list runs dry.
thread_local NodeBlock* t_free_nodes = nullptr;
// The last block of the list, kept so that handing the list on costs no walk
// over millions of blocks when a thread (the main one included) ends.
thread_local NodeBlock* t_free_tail = nullptr;

struct NodeListHandover {
    ~NodeListHandover() {
        NodeBlock* head = t_free_nodes;
        NodeBlock* tail = t_free_tail;
        t_free_nodes = t_free_tail = nullptr;
        if (!head) return;
        NodeChunks& c = node_chunks();
        std::lock_guard lock(c.mutex);
        tail->next = c.spare;
        if (!c.spare) c.spare_tail = tail;
        c.spare = head;
    }
};
thread_local NodeListHandover t_handover;

void give_node_block(void* p) {
    auto* b = static_cast<NodeBlock*>(p);
    if (!t_free_nodes) t_free_tail = b;
    b->next = t_free_nodes;
    t_free_nodes = b;
}

void refill_node_blocks() {
    [[maybe_unused]] NodeListHandover& registered = t_handover;  // arms the handover
    NodeChunks& c = node_chunks();
    std::lock_guard lock(c.mutex);
    if (c.spare) {
        t_free_nodes = c.spare;
        t_free_tail = c.spare_tail;
        c.spare = c.spare_tail = nullptr;
        return;
    }
    auto chunk = std::make_unique_for_overwrite<std::byte[]>(kBlockSize * kChunkBlocks);
    std::byte* base = chunk.get();
    c.chunks.push_back(std::move(chunk));
    for (std::size_t i = kChunkBlocks; i-- > 0;) give_node_block(base + i * kBlockSize);
}
#endif

}  // namespace

#ifdef SORREL_GLOBAL_NODE_ALLOCATION
void* Node::operator new(std::size_t size) { return ::operator new(size); }
void Node::operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
#else
void* Node::operator new(std::size_t size) {
    if (size != sizeof(Node)) return ::operator new(size);
    if (!t_free_nodes) refill_node_blocks();
    NodeBlock* b = t_free_nodes;
    t_free_nodes = b->next;
    return b;
}

void Node::operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (size != sizeof(Node)) {
        ::operator delete(p);
        return;
    }
    give_node_block(p);
}
#endif

bool Node::is_container(Type t) {
    auto i = static_cast<int>(t);
    return i >= 0 && i < TYPE_COUNT && kContainer[i];
}

std::string_view Node::type_name(Type t) {
    auto i = static_cast<int>(t);
    return i >= 0 && i < TYPE_COUNT ? kNames[i] : std::string_view("Unknown");
}

Node::~Node() {
    // Children and following siblings are released one at a time from a work
    // list, so neither a deep nor a long tree recurses on the stack.
    if (!first_child_ && !next_) return;
    std::vector<std::unique_ptr<Node>> pending;
    if (first_child_) pending.push_back(std::move(first_child_));
    if (next_) pending.push_back(std::move(next_));
    while (!pending.empty()) {
        std::unique_ptr<Node> n = std::move(pending.back());
        pending.pop_back();
        if (n->first_child_) pending.push_back(std::move(n->first_child_));
        if (n->next_) pending.push_back(std::move(n->next_));
    }
}

std::unique_ptr<Node> Node::unlink() {
    Node* p = prev_;
    Node* q = parent_;
    std::unique_ptr<Node> self;
    std::unique_ptr<Node> n = std::move(next_);
    if (p) {
        self = std::move(p->next_);
    } else if (q) {
        self = std::move(q->first_child_);
    }
    if (n)
        n->prev_ = p;
    else if (q)
        q->last_child_ = p;
    if (p)
        p->next_ = std::move(n);
    else if (q)
        q->first_child_ = std::move(n);
    parent_ = nullptr;
    prev_ = nullptr;
    return self;
}

void Node::append_child(std::unique_ptr<Node> child) {
    if (!child) return;
    Node* c = child.get();
    c->parent_ = this;
    if (last_child_) {
        c->prev_ = last_child_;
        last_child_->next_ = std::move(child);
    } else {
        first_child_ = std::move(child);
    }
    last_child_ = c;
}

void Node::append_child(Node* child) {
    std::unique_ptr<Node> owned = child->unlink();
    if (!owned) throw std::logic_error("Sorrel::Node: cannot move a node that has no owner in a tree");
    append_child(std::move(owned));
}

void Node::insert_after(std::unique_ptr<Node> sibling) {
    if (!sibling) return;
    Node* s = sibling.get();
    Node* q = parent_;
    std::unique_ptr<Node> n = std::move(next_);
    if (n)
        n->prev_ = s;
    else if (q)
        q->last_child_ = s;
    s->next_ = std::move(n);
    s->prev_ = this;
    s->parent_ = q;
    next_ = std::move(sibling);
}

void Node::insert_after(Node* sibling) {
    std::unique_ptr<Node> owned = sibling->unlink();
    if (!owned) throw std::logic_error("Sorrel::Node: cannot move a node that has no owner in a tree");
    insert_after(std::move(owned));
}

const std::string& Node::RareString::empty_string() {
    static const std::string empty;
    return empty;
}

Node::Data& Node::data() {
    if (!data_) data_ = DataRef::make();
    return *data_;
}

const Node::DataValue* Node::get(std::string_view key) const {
    if (!data_) return nullptr;
    auto it = data_->find(key);
    return it == data_->end() ? nullptr : &it->second;
}

void Node::set(std::string_view key, DataValue value) { data()[key] = std::move(value); }

std::optional<std::string_view> Node::get_string(std::string_view key) const {
    const DataValue* v = get(key);
    if (v && std::holds_alternative<std::string>(*v)) return std::string_view(std::get<std::string>(*v));
    return std::nullopt;
}

std::optional<std::int32_t> Node::get_int(std::string_view key) const {
    const DataValue* v = get(key);
    if (v && std::holds_alternative<std::int32_t>(*v)) return std::get<std::int32_t>(*v);
    return std::nullopt;
}

std::optional<bool> Node::get_bool(std::string_view key) const {
    const DataValue* v = get(key);
    if (v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
    return std::nullopt;
}

std::optional<Node::Walker::Event> Node::Walker::next() {
    if (!current_) return std::nullopt;
    Node* c = current_;
    bool e = entering_;
    if (e && is_container(c->type)) {
        if (c->first_child()) {
            current_ = c->first_child();
            entering_ = true;
        } else {
            entering_ = false;
        }
    } else if (c == root_) {
        current_ = nullptr;
    } else if (c->next()) {
        current_ = c->next();
        entering_ = true;
    } else {
        current_ = c->parent();
        entering_ = false;
    }
    return Event{c, e};
}

}  // namespace Sorrel
