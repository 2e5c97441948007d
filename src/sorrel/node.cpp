#include <sorrel/node.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <map>
#include <type_traits>
#include <stdexcept>
#include <string>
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

}  // namespace
}  // namespace Sorrel

// Under AddressSanitizer (fuzzing, sanitizer test builds) the arenas tell the
// checker which of their bytes are in use, so that a stale pointer into an
// arena is caught as one into the heap would be: the slots not handed out
// yet, the slot of every dead node but its first byte (alloc_, which the
// sweeps read to pass over it) and the unused end of each text chunk are
// poisoned. A slot is unpoisoned when it is handed out (again); the arena's
// own reads of a dead slot's free-list link unpoison that link for the time
// they take.
#if defined(__SANITIZE_ADDRESS__)
#define SORREL_ARENA_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SORREL_ARENA_POISONING 1
#endif
#endif
#ifdef SORREL_ARENA_POISONING
#include <sanitizer/asan_interface.h>
#define SORREL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define SORREL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define SORREL_POISON(p, n) ((void)(p), (void)(n))
#define SORREL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace Sorrel {
namespace {

// --- arenas ----------------------------------------------------------------
//
// An arena is a list of chunks of kChunkSize bytes, each aligned to its size,
// so the chunk (and through its header the arena) of any node is found from
// the node's address. Chunks come straight from the kernel; pages of a chunk
// that a small document never reaches are never touched.
constexpr std::size_t kChunkSize = std::size_t{2} << 20;
constexpr std::size_t kSlot = sizeof(Node);
// Every byte of a node is touched once per node of every document: a field
// that makes it grow should earn its place.
static_assert(sizeof(void*) != 8 || kSlot <= 88, "Sorrel::Node grew");
constexpr std::size_t kChunkHeader = (64 + kSlot - 1) / kSlot * kSlot;

// What alloc_ says about a node.
constexpr std::uint8_t kArena = 1;    // lives in an arena
constexpr std::uint8_t kCounted = 2;  // held from outside its arena (see below)
constexpr std::uint8_t kDead = 4;     // destroyed; its slot waits for its arena

struct Chunk {
    Node::Arena* arena;
    Chunk* next;
    char* end;  // end of the slots handed out
};

// Each thread keeps the last chunk it gave up, whose pages are already
// mapped in, for the next document: a service that parses many small
// documents then costs no system call and no fresh page per document.
struct SpareChunk {
    void* chunk = nullptr;
    ~SpareChunk() {
        if (chunk) ::munmap(chunk, kChunkSize);
    }
};
thread_local SpareChunk t_spare;

void unmap_chunk(Chunk* c) {
    // (Poisoned bytes must not outlive the arena: the spare chunk or a later
    // mapping at the same address starts clean.)
    SORREL_UNPOISON(c, kChunkSize);
    if (!t_spare.chunk)
        t_spare.chunk = c;
    else
        ::munmap(c, kChunkSize);
}

// `huge`: backed by one huge page where the system grants it, for an arena
// that has filled a chunk already (a large document): a page fault for the
// chunk instead of one for every page, which on virtual machines that shadow
// page tables costs far more than the page's clearing. An arena's first
// chunk takes its pages as it fills, so a small document stays small.
void* map_aligned_chunk(bool huge) {
    if (void* c = std::exchange(t_spare.chunk, nullptr)) return c;
    // Twice the size is mapped so that an aligned chunk fits; the rest goes
    // back at once.
    void* raw = ::mmap(nullptr, 2 * kChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto at = reinterpret_cast<std::uintptr_t>(raw);
    std::uintptr_t base = (at + kChunkSize - 1) & ~(kChunkSize - 1);
    if (base > at) ::munmap(raw, base - at);
    std::uintptr_t tail = base + kChunkSize;
    if (tail < at + 2 * kChunkSize) ::munmap(reinterpret_cast<void*>(tail), at + 2 * kChunkSize - tail);
#ifdef MADV_HUGEPAGE
    if (huge) ::madvise(reinterpret_cast<void*>(base), kChunkSize, MADV_HUGEPAGE);
#else
    (void)huge;
#endif
    return reinterpret_cast<void*>(base);
}

Chunk* map_chunk(Node::Arena* arena, Chunk* next) {
    auto* c = static_cast<Chunk*>(map_aligned_chunk(next != nullptr));
    auto base = reinterpret_cast<std::uintptr_t>(c);
    c->arena = arena;
    c->next = next;
    c->end = reinterpret_cast<char*>(base) + kChunkHeader;
    SORREL_POISON(c->end, kChunkSize - kChunkHeader);
    return c;
}

Chunk* chunk_of(const Node* n) {
    return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(n) & ~(kChunkSize - 1));
}

thread_local Node::Arena* t_arena = nullptr;
// The slot that Node::operator new has just taken from an arena: the
// constructor that runs next in it learns from this where it lives.
thread_local void* t_arena_slot = nullptr;

}  // namespace

// `roots` counts what keeps an arena alive: open scopes, and nodes of the
// arena held by a unique_ptr outside any tree or by a node that is not of the
// arena (kCounted). Every other live node of the arena hangs, through owning
// links between nodes of the arena, under one of those; so when the count
// falls to zero nothing of the arena is reachable, and when the last counted
// node goes while no scope is open, everything left is its own subtree.
class Node::Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (Chunk* c = chunks_; c;) {
            Chunk* next = c->next;
            unmap_chunk(c);
            c = next;
        }
    }

    void* allocate() {
        if (free_) {
            // A slot of a subtree discarded earlier: its page is present
            // and likely still cached.
            void* p = free_;
            SORREL_UNPOISON(p, kSlot);
            std::memcpy(&free_, static_cast<char*>(p) + kFreeLink, sizeof free_);
            return p;
        }
        if (cur_ == ready_) prepare();
        void* p = cur_;
        cur_ += kSlot;
        SORREL_UNPOISON(p, kSlot);
        return p;
    }

    // A node just destroyed: its slot goes to the free list (while a
    // subtree is discarded) or waits for the next discard.
    void retire(Node* n) {
        if (recycling)
            recycle(n);
        else
            defer(n);
        poison_dead(n);
    }

    // Hands a dead node's slot out again. Its alloc_ byte keeps saying dead
    // until the slot is reused, so a sweep still passes over it; the link
    // lies in the last bytes, which a dead node no longer uses.
    void recycle(Node* n) {
        std::memcpy(reinterpret_cast<char*>(n) + kFreeLink, &free_, sizeof free_);
        free_ = n;
    }
    // Set while a subtree is discarded (Node::discard): only then are slots
    // recycled, since anywhere else a parser may still compare a pointer to
    // a node it has just destroyed. Slots of nodes destroyed at other times
    // (an opening bracket's text a link replaces, say) wait in a list of
    // their own until the next discard, where they join the free list: by
    // then what made and destroyed them is done with the block, as it is
    // with the block's own nodes.
    bool recycling = false;
    void defer(Node* n) {
        std::memcpy(reinterpret_cast<char*>(n) + kFreeLink, &deferred_, sizeof deferred_);
        if (!deferred_) deferred_last_ = n;
        deferred_ = n;
    }
    void recycle_deferred() {
        if (!deferred_) return;
        char* link = reinterpret_cast<char*>(deferred_last_) + kFreeLink;
        SORREL_UNPOISON(link, sizeof free_);
        std::memcpy(link, &free_, sizeof free_);
        SORREL_POISON(link, sizeof free_);
        free_ = std::exchange(deferred_, nullptr);
        deferred_last_ = nullptr;
    }

    // The slots recycled since the free list began at `old_head` (a walk
    // that still reads their links is over): poisoned as dead.
    void poison_recycled(const void* old_head) {
#ifdef SORREL_ARENA_POISONING
        for (void* p = free_; p && p != old_head;) {
            char* link = static_cast<char*>(p) + kFreeLink;
            SORREL_UNPOISON(link, sizeof p);
            void* next;
            std::memcpy(&next, link, sizeof next);
            poison_dead(static_cast<Node*>(p));
            p = next;
        }
#else
        (void)old_head;
#endif
    }
    const void* free_head() const { return free_; }

    // Calls f on every node slot handed out, in allocation order.
    template <class F>
    void for_each_slot(F f) {
        if (chunks_) chunks_->end = cur_;
        for (Chunk* c = chunks_; c; c = c->next)
            for (char* p = reinterpret_cast<char*>(c) + kChunkHeader; p < c->end; p += kSlot)
                f(reinterpret_cast<Node*>(p));
    }

    // Copies the text into the arena's text chunks (exactly its size: the
    // buffer it grew in may be twice that) and frees its own buffer.
    std::string_view keep(NodeText&& held) {
        std::string_view bytes = held.view();
        if (held.owned()) bytes = copy(bytes);
        held = NodeText();
        return bytes;
    }

    // Copies the bytes into the arena's text chunks.
    std::string_view copy(std::string_view bytes) {
        if (bytes.empty()) return bytes;
        if (static_cast<std::size_t>(text_limit_ - text_cur_) < bytes.size()) {
            // Text chunks start small and double: ombrel reads many short
            // snippets back, each in an arena of its own, and a chunk of
            // the full size would be a fresh mapping of its own each time.
            std::size_t size = std::max(text_chunk_next_, bytes.size());
            text_chunk_next_ = std::min(text_chunk_next_ * 2, kTextChunkSize);
            text_chunks_.reserve(text_chunks_.size() + 1);
            text_chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            text_cur_ = text_chunks_.back().get();
            text_limit_ = text_cur_ + size;
            SORREL_POISON(text_cur_, size);
        }
        SORREL_UNPOISON(text_cur_, bytes.size());
        std::memcpy(text_cur_, bytes.data(), bytes.size());
        bytes = std::string_view(text_cur_, bytes.size());
        text_cur_ += bytes.size();
        return bytes;
    }

    // Takes the string whole. It is held through a pointer of its own, so
    // that its bytes stay where they are even when short enough to live
    // inside the string object.
    std::string_view adopt(std::string&& whole) {
        adopted_.reserve(adopted_.size() + 1);
        adopted_.push_back(std::make_unique<std::string>(std::move(whole)));
        return *adopted_.back();
    }

    std::size_t roots = 0;
    // A node of the heap or of another arena was linked under one of ours.
    bool foreign = false;

private:
    static constexpr std::size_t kTextChunkSize = std::size_t{256} << 10;
    std::size_t text_chunk_next_ = std::size_t{4} << 10;
    std::vector<std::unique_ptr<char[]>> text_chunks_;
    std::vector<std::unique_ptr<std::string>> adopted_;
    char* text_cur_ = nullptr;
    char* text_limit_ = nullptr;
    void grow() {
        if (chunks_) chunks_->end = cur_;
        chunks_ = map_chunk(this, chunks_);
        cur_ = chunks_->end;
        limit_ = cur_ + (kChunkSize - kChunkHeader) / kSlot * kSlot;
    }
    // Slots are handed out up to ready_, a run at a time. Runs double from
    // 16 KiB to 256 KiB; the full-size ones have their pages made present
    // ahead, one system call for a run instead of a page fault for every
    // page of it (in a chunk without its huge page). The smaller first runs
    // fault their pages in as they are used: a page made present costs
    // nearly what its fault does (clearing and accounting for it are most of
    // either), so the unused end of a small document's last run, made
    // present for nothing, would cost more than the traps saved.
    void prepare() {
        if (cur_ == limit_) grow();
        const std::size_t slots = (run_ + kSlot - 1) / kSlot;
        ready_ = static_cast<std::size_t>(limit_ - cur_) / kSlot <= slots ? limit_ : cur_ + slots * kSlot;
        const bool ahead = run_ == kMaxRun;
        run_ = std::min<std::size_t>(run_ * 2, kMaxRun);
        if (!ahead) return;
        static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(cur_) & ~(page - 1);
        const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(ready_) + page - 1) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
        // (Where the kernel lacks it, the pages fault in one by one as before.)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
    }
    // All of a dead node's slot but alloc_, its first byte.
    static void poison_dead(Node* n) { SORREL_POISON(reinterpret_cast<char*>(n) + 1, kSlot - 1); }

    static constexpr std::size_t kMaxRun = std::size_t{256} << 10;
    static constexpr std::size_t kFreeLink = kSlot - sizeof(void*);
    void* free_ = nullptr;
    Node* deferred_ = nullptr;       // see defer
    Node* deferred_last_ = nullptr;  // the last of them, where the free list goes on
    std::size_t run_ = std::size_t{16} << 10;
    char* ready_ = nullptr;

    Chunk* chunks_ = nullptr;
    char* cur_ = nullptr;
    char* limit_ = nullptr;
};

// The operations on node storage, kept apart from the tree operations.
struct NodeStore {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    // A dead node's slot is poisoned but for its first byte (see
    // Arena::poison_dead), which must be the one the sweeps read.
    static_assert(offsetof(Node, alloc_) == 0, "alloc_ must be a node's first byte");
#pragma GCC diagnostic pop

    static Node::Arena* arena_of(const Node* n) { return (n->alloc_ & kArena) ? chunk_of(n)->arena : nullptr; }

    // Records that `holder` (a node, or nothing for an outside unique_ptr)
    // now owns `child`, keeping the arena's root count true.
    static void held_by(Node* child, const Node* holder) {
        if (!child) return;
        // Nodes of one chunk are of one arena: the usual case, decided
        // without reading the chunk header.
        if (holder && (child->alloc_ & kArena) && (holder->alloc_ & kArena) && chunk_of(child) == chunk_of(holder)) {
            // A node just made (held from outside until now) goes under a
            // node of its own chunk: the other usual case, while a document
            // is built.
            if (child->alloc_ & kCounted) {
                child->alloc_ &= static_cast<std::uint8_t>(~kCounted);
                --chunk_of(child)->arena->roots;
            }
            return;
        }
        Node::Arena* a = arena_of(child);
        Node::Arena* h = holder ? arena_of(holder) : nullptr;
        if (h && h != a) h->foreign = true;  // its sweep must look at links
        if (!a) return;
        bool outside = h != a;
        bool counted = child->alloc_ & kCounted;
        if (outside && !counted) {
            child->alloc_ |= kCounted;
            ++a->roots;
        } else if (!outside && counted) {
            child->alloc_ &= static_cast<std::uint8_t>(~kCounted);
            --a->roots;
        }
    }

    // Frees what an arena node owns besides its links; its slot stays until
    // the arena goes. The links it owns must have been taken already.
    static void empty(Node* n) {
        // (Each part checked first: most nodes own nothing, and assigning
        // empty values would still build and destroy them.)
        if (n->text.owned()) n->text = NodeText();
        n->fence_language.clear();
        if (n->data_) n->data_ = nullptr;
    }

    // Destroys the trees under the given nodes (their following siblings
    // included) one node at a time, without recursion.
    static void destroy_trees(std::vector<Node*> pending) {
        std::vector<Node::Arena*> released;
        while (!pending.empty()) {
            Node* n = pending.back();
            pending.pop_back();
            if (n->alloc_ & kDead) continue;
            if (Node* c = std::exchange(n->first_child_, nullptr)) pending.push_back(c);
            if (Node* c = std::exchange(n->next_, nullptr)) pending.push_back(c);
            if (n->alloc_ & kArena) {
                Node::Arena* a = chunk_of(n)->arena;
                if (n->alloc_ & kCounted) {
                    --a->roots;
                    released.push_back(a);
                }
                empty(n);
                n->alloc_ |= kDead;
                a->retire(n);
            } else {
                n->~Node();
                ::operator delete(n);
            }
        }
        // With no root left, no live node of the arena remains to empty.
        std::sort(released.begin(), released.end());
        released.erase(std::unique(released.begin(), released.end()), released.end());
        for (Node::Arena* a : released)
            if (a->roots == 0) std::unique_ptr<Node::Arena> last(a);
    }

    // Releases an arena whose only root is `last`: every live node in it is
    // in last's tree, so its chunks are swept in address order and dropped.
    // Nodes of other arenas or of the heap hanging in the tree are destroyed
    // on their own afterwards; none of them holds a node of this arena.
    static void release(Node::Arena* a) {
        std::unique_ptr<Node::Arena> owned(a);
        std::vector<Node*> others;
        const bool foreign = a->foreign;
        a->for_each_slot([&](Node* n) {
            if (n->alloc_ & kDead) return;
            // (Reading the nodes linked to is a cache miss each: only done
            // when a node of elsewhere was ever linked in.)
            if (foreign)
                for (Node* c : {n->first_child_, n->next_}) {
                    if (c && arena_of(c) != a) others.push_back(c);
                }
            // Slots are never destroyed as objects (nor their links touched,
            // which would write to every node): what they own is freed here
            // and their storage goes with the chunks.
            empty(n);
        });
        if (!others.empty()) destroy_trees(std::move(others));
    }

    // A node just constructed: when operator new took its slot from an
    // arena, it is of that arena and held from outside until linked.
    // (What held_by(n, nullptr) would work out, known here: the node is of
    // its chunk's arena and not counted yet.)
    static void settle(Node* n) noexcept {
        if (n == t_arena_slot) {
            t_arena_slot = nullptr;
            n->alloc_ = kArena | kCounted;
            ++chunk_of(n)->arena->roots;
        }
    }

    // A node built by make in a slot of arena `a`, or on the heap without.
    template <class... Args>
    static std::unique_ptr<Node> place(Node::Arena* a, Args&&... args) {
        if (!a) return std::unique_ptr<Node>(::new (::operator new(sizeof(Node))) Node(std::forward<Args>(args)...));
        Node* n = ::new (a->allocate()) Node(std::forward<Args>(args)...);
        n->alloc_ = kArena | kCounted;
        ++a->roots;
        return std::unique_ptr<Node>(n);
    }

    // Destroys the tree under `root` (a root of arena `a`, its siblings not
    // included), the slots of a's nodes going to a's free list: a walk in
    // document order by the links as they stand, which nothing here
    // changes (a slot's free-list link lies in its last bytes, which no walk
    // reads), so no link is written but the free list's. A node of
    // elsewhere is cut off and freed the usual way, with its subtree.
    static void recycle_tree(Node* root, Node::Arena* a) {
        const void* old_free = a->free_head();
        const Chunk* home = chunk_of(root);
        Node* n = root->first_child_;
        while (n) {
            Node* down = n->first_child_;
            Node* after = n->next_;
            Node* up = n->parent_;
            // (A node of the root's chunk is of its arena: no header to read.)
            if ((n->alloc_ & (kArena | kCounted)) == kArena && (chunk_of(n) == home || chunk_of(n)->arena == a)) {
                // (Only what owns memory needs emptying: the slot's next
                // node is built over the rest.)
                empty(n);
                n->alloc_ |= kDead;
                a->recycle(n);
            } else {
                n->next_ = nullptr;
                n->parent_ = nullptr;
                n->prev_ = nullptr;
                destroy(n);
                down = nullptr;
            }
            if (down) {
                n = down;
                continue;
            }
            while (!after && up != root) {
                after = up->next_;
                up = up->parent_;
            }
            n = after;
        }
        // (The arena has other roots: discard checked.)
        root->alloc_ &= static_cast<std::uint8_t>(~kCounted);
        --a->roots;
        empty(root);
        root->alloc_ |= kDead;
        a->recycle(root);
        a->poison_recycled(old_free);
    }

    // A node built as in place and linked as the last child of `parent`.
    // Nearly always its slot lies in the chunk of the node that comes to
    // hold it (the last child, or else the parent): it is then of that
    // node's arena and held inside it, which no count records, and it is
    // built so at once.
    template <class... Args>
    static Node* place_last_child(Node* parent, Args&&... args) {
        Node::Arena* a = t_arena;
        Node* last = parent->last_child();
        const Node* holder = last ? last : parent;
        if (a && (holder->alloc_ & kArena)) {
            void* slot = a->allocate();
            if (chunk_of(static_cast<const Node*>(slot)) == chunk_of(holder)) {
                Node* n = ::new (slot) Node(std::forward<Args>(args)...);
                n->alloc_ = kArena;
                n->parent_ = parent;
                parent->link_last(n, last);
                return n;
            }
            Node* n = ::new (slot) Node(std::forward<Args>(args)...);
            n->alloc_ = kArena | kCounted;
            ++a->roots;
            parent->append_child(std::unique_ptr<Node>(n));
            return n;
        }
        std::unique_ptr<Node> owned = place(a, std::forward<Args>(args)...);
        Node* n = owned.get();
        parent->append_child(std::move(owned));
        return n;
    }

    static void destroy(Node* n) {
        if (n->alloc_ & kDead) return;
        Node::Arena* a = arena_of(n);
        if (a && (n->alloc_ & kCounted) && a->roots == 1) {
            release(a);
            return;
        }
        if (a && !n->first_child_ && !n->next_) {
            // A lone node (an opening bracket's text a link replaces, say).
            if (n->alloc_ & kCounted) --a->roots;  // (the arena has other roots)
            empty(n);
            n->alloc_ |= kDead;
            a->retire(n);
            return;
        }
        destroy_trees({n});
    }
};

Node::ArenaScope::ArenaScope(Arena* arena) : arena_(arena ? arena : t_arena), outer_(t_arena) {
    if (!arena_) arena_ = std::make_unique<Arena>().release();
    ++arena_->roots;
    t_arena = arena_;
}

Node::ArenaScope::~ArenaScope() {
    t_arena = outer_;
    if (--arena_->roots == 0) std::unique_ptr<Arena> last(arena_);
}

void* Node::operator new(std::size_t size) {
    if (!t_arena || size != kSlot) return ::operator new(size);
    void* p = t_arena->allocate();
    t_arena_slot = p;
    return p;
}

void Node::operator delete(Node* node, std::destroying_delete_t) noexcept { NodeStore::destroy(node); }

void Node::discard(std::unique_ptr<Node> subtree) {
    Arena* a = subtree ? NodeStore::arena_of(subtree.get()) : nullptr;
    // The arena's last root takes the arena with it: nothing to reuse then.
    if (!a || a->roots <= 1) return;
    a->recycling = true;
    NodeStore::recycle_tree(subtree.release(), a);
    a->recycling = false;
    a->recycle_deferred();
}

std::optional<std::string_view> Node::keep_text(NodeText&& text) {
    if (!t_arena) return std::nullopt;
    return t_arena->keep(std::move(text));
}

std::optional<std::string_view> Node::keep_bytes(std::string_view bytes) {
    if (!t_arena) return std::nullopt;
    return t_arena->copy(bytes);
}

std::optional<std::string_view> Node::keep_text(std::string&& text) {
    if (!t_arena) return std::nullopt;
    return t_arena->adopt(std::move(text));
}

namespace {
// Builds a node in a slot of the thread's arena when one is open (of that
// arena, held from outside until linked: what settle would work out), else
// on the heap.
template <class... Args>
std::unique_ptr<Node> place_node(Args&&... args) {
    return NodeStore::place(t_arena, std::forward<Args>(args)...);
}
}  // namespace

std::unique_ptr<Node> Node::make(Type type) { return place_node(Placed{}, type); }

std::unique_ptr<Node> Node::make_text(NodeText literal) { return place_node(Placed{}, Type::Text, std::move(literal)); }

Node* Node::append_new(Type kind) { return NodeStore::place_last_child(this, Placed{}, kind); }

Node* Node::append_new_text(NodeText literal) {
    return NodeStore::place_last_child(this, Placed{}, Type::Text, std::move(literal));
}

Node::Node(Type node_type) noexcept : type(node_type) { NodeStore::settle(this); }

// (Not delegating: the literal is moved in once rather than assigned over an
// empty one.)
Node::Node(Type node_type, NodeText literal) noexcept : type(node_type), text(std::move(literal)) {
    NodeStore::settle(this);
}

Node::~Node() {
    // Only nodes outside arenas are destroyed as objects; by then their
    // links have been taken, except for a node that lives on the stack.
    std::vector<Node*> pending;
    if (Node* c = std::exchange(first_child_, nullptr)) pending.push_back(c);
    if (Node* n = std::exchange(next_, nullptr)) pending.push_back(n);
    if (!pending.empty()) NodeStore::destroy_trees(std::move(pending));
}

std::string_view Node::type_name(Type t) {
    auto i = static_cast<int>(t);
    return i >= 0 && i < TYPE_COUNT ? kNames[i] : std::string_view("Unknown");
}

std::unique_ptr<Node> Node::unlink() {
    Node* p = prev();
    Node* q = parent_;
    // Under a parent, the first child's back link names the last child.
    Node* first = q ? q->first_child_ : nullptr;
    Node* last = first ? first->prev_ : nullptr;
    // What held this node: the previous sibling, or else the parent.
    const bool held = p || q;
    Node* n = std::exchange(next_, nullptr);
    if (n) n->prev_ = p;
    NodeStore::held_by(n, p ? p : q);
    if (p)
        p->next_ = n;
    else if (q)
        q->first_child_ = n;
    if (q && q->first_child_) q->first_child_->prev_ = last == this ? p : last;
    parent_ = nullptr;
    prev_ = nullptr;
    if (!held) return nullptr;
    NodeStore::held_by(this, nullptr);
    return std::unique_ptr<Node>(this);
}

void Node::append_child(std::unique_ptr<Node> child) {
    if (!child) return;
    Node* c = child.release();
    Node* last = last_child();
    c->parent_ = this;
    NodeStore::held_by(c, last ? last : this);
    link_last(c, last);
}

void Node::link_last(Node* c, Node* last) {
    if (last) {
        c->prev_ = last;
        last->next_ = c;
        first_child_->prev_ = c;
    } else {
        c->prev_ = c;
        first_child_ = c;
    }
}

void Node::append_child(Node* child) {
    std::unique_ptr<Node> owned = child->unlink();
    if (!owned) throw std::logic_error("Sorrel::Node: cannot move a node that has no owner in a tree");
    append_child(std::move(owned));
}

void Node::append_siblings(Node* first, Node* stop) {
    if (!first || first == stop) return;
    Node* q = first->parent_;
    if (!q) throw std::logic_error("Sorrel::Node: cannot move siblings of a node that has no parent");
    Node* p = first->prev();
    Node* old_last = q->first_child_->prev_;
    Node* last = first;
    first->parent_ = this;
    for (Node* n = first->next_; n && n != stop; n = n->next_) {
        n->parent_ = this;
        last = n;
    }
    // Out of the old parent: what followed the run now follows `p`.
    Node* run = std::exchange(p ? p->next_ : q->first_child_, nullptr);
    Node* rest = std::exchange(last->next_, nullptr);
    NodeStore::held_by(rest, p ? p : q);
    if (rest) rest->prev_ = p ? p : old_last;
    if (p)
        p->next_ = rest;
    else
        q->first_child_ = rest;
    if (q->first_child_ && old_last == last) q->first_child_->prev_ = p;
    // In at the end of this node's children.
    Node* tail = last_child();
    NodeStore::held_by(first, tail ? tail : this);
    if (tail) {
        first->prev_ = tail;
        tail->next_ = run;
        first_child_->prev_ = last;
    } else {
        first->prev_ = last;
        first_child_ = run;
    }
}

void Node::insert_after(std::unique_ptr<Node> sibling) {
    if (!sibling) return;
    Node* s = sibling.release();
    Node* q = parent_;
    Node* n = std::exchange(next_, nullptr);
    if (n)
        n->prev_ = s;
    else if (q)
        q->first_child_->prev_ = s;  // the new last child
    NodeStore::held_by(n, s);
    NodeStore::held_by(s, this);
    s->next_ = n;
    s->prev_ = this;
    s->parent_ = q;
    next_ = s;
}

void Node::insert_after(Node* sibling) {
    std::unique_ptr<Node> owned = sibling->unlink();
    if (!owned) throw std::logic_error("Sorrel::Node: cannot move a node that has no owner in a tree");
    insert_after(std::move(owned));
}

// --- attribute maps ---------------------------------------------------------

namespace {
// Names other code invents take the numbers after the known ones, for the
// life of the process. Their views sit in blocks that never move, so that
// reading a name takes no lock; key names come from code, never from
// documents, so there are few.
constexpr std::size_t kKeyBlock = 256;
constexpr std::size_t kMaxOtherKeys = 65536 - Detail::kKnownDataKeys.size();
std::array<std::atomic<std::string_view*>, (kMaxOtherKeys + kKeyBlock - 1) / kKeyBlock> g_key_blocks{};

struct OtherKeys {
    std::mutex mutex;
    std::map<std::string, std::uint16_t, std::less<>> ids;
};
OtherKeys& other_keys() {
    static auto* keys = std::make_unique<OtherKeys>().release();
    return *keys;
}

constexpr std::size_t round8(std::size_t n) { return (n + 7) / 8 * 8; }
}  // namespace

namespace {
constexpr std::size_t kDataHeader = round8(sizeof(Node::Data));
}

int Node::Data::known_key_id(std::string_view key) {
    int id = Detail::known_data_key(key);
    if (id >= 0) return id;
    OtherKeys& others = other_keys();
    std::lock_guard lock(others.mutex);
    auto it = others.ids.find(key);
    return it == others.ids.end() ? -1 : it->second;
}

std::uint16_t Node::Data::key_id(std::string_view key) {
    int id = Detail::known_data_key(key);
    if (id >= 0) return static_cast<std::uint16_t>(id);
    OtherKeys& others = other_keys();
    std::lock_guard lock(others.mutex);
    auto it = others.ids.find(key);
    if (it != others.ids.end()) return it->second;
    const std::size_t n = others.ids.size();
    if (n >= kMaxOtherKeys) throw std::length_error("Sorrel::Node::Data: too many distinct keys");
    auto& block = g_key_blocks[n / kKeyBlock];
    if (!block.load(std::memory_order_relaxed))
        block.store(std::make_unique<std::string_view[]>(kKeyBlock).release(), std::memory_order_release);
    const auto new_id = static_cast<std::uint16_t>(Detail::kKnownDataKeys.size() + n);
    it = others.ids.emplace(std::string(key), new_id).first;
    block.load(std::memory_order_relaxed)[n % kKeyBlock] = it->first;
    return new_id;
}

std::string_view Node::Data::key_name(std::uint16_t id) {
    if (id < Detail::kKnownDataKeys.size()) return Detail::kKnownDataKeys[id];
    const std::size_t n = id - Detail::kKnownDataKeys.size();
    return g_key_blocks[n / kKeyBlock].load(std::memory_order_acquire)[n % kKeyBlock];
}

Node::Data::Data(std::size_t capacity, std::size_t bytes) noexcept
    : slots_(nullptr), slot_cap_(static_cast<std::uint16_t>(capacity)), bytes_cap_(static_cast<std::uint16_t>(bytes)) {
    slots_ = inline_slots();
}

Node::Data::~Data() {
    if (value_type* items = items_.load(std::memory_order_relaxed)) {
        std::destroy(items, items + size_);
        std::allocator<value_type>().deallocate(items, items_cap_);
    }
    for (std::size_t i = 0; i < slot_count_; ++i) release(slots_[i]);
    if (slots_ != inline_slots()) std::allocator<Slot>().deallocate(slots_, slot_cap_);
}

char* Node::Data::inline_bytes() noexcept { return reinterpret_cast<char*>(this) + kDataHeader; }

Node::Data::Slot* Node::Data::inline_slots() noexcept {
    return std::launder(reinterpret_cast<Slot*>(inline_bytes() + round8(bytes_cap_)));
}

namespace {
// Maps come and go with the nodes of each block a renderer is handed (a
// heading's level, a link's destination): each thread keeps the blocks of
// maps it destroyed, by size in steps of kDataStep bytes, for the next maps
// of that size, instead of a trip through the allocator for each.
constexpr std::size_t kDataStep = 16;
constexpr std::size_t kDataSizes = 16;     // blocks of up to 256 bytes are kept
constexpr std::uint16_t kDataKept = 256;  // of each size, at most (half a megabyte in all)
// Plain data, never destroyed: a map that goes after the thread's reaper
// has run (one held by a static object, say) finds the lists closed and is
// freed the usual way.
struct DataBlocks {
    std::array<void*, kDataSizes> first{};  // each block links to the next by its first bytes
    std::array<std::uint16_t, kDataSizes> count{};
    bool closed = false;
};
constinit thread_local DataBlocks t_data_blocks;
// Frees the blocks kept when the thread ends.
struct DataBlocksReaper {
    DataBlocksReaper() = default;
    DataBlocksReaper(const DataBlocksReaper&) = delete;
    DataBlocksReaper& operator=(const DataBlocksReaper&) = delete;
    ~DataBlocksReaper() {
        DataBlocks& kept = t_data_blocks;
        kept.closed = true;
        for (void*& p : kept.first)
            while (p) {
                void* next;
                std::memcpy(&next, p, sizeof next);
                ::operator delete(p);
                p = next;
            }
    }
};
thread_local DataBlocksReaper t_data_reaper;
}  // namespace

Node::Data* Node::Data::create(std::size_t capacity, std::size_t bytes) {
    capacity = std::clamp<std::size_t>(capacity, 1, 64);
    // Strings longer than the room a map can describe get buffers of their own.
    if (bytes > UINT16_MAX) bytes = 0;
    const std::size_t size = kDataHeader + round8(bytes) + capacity * sizeof(Slot);
    // (Sized as the allocator would round it anyway, with its own word of
    // bookkeeping: a kept block costs no more memory than a fresh one.)
    const std::size_t step = (size + sizeof(void*) + kDataStep - 1) / kDataStep;  // 2 and up
    void* block;
    if (step <= kDataSizes) {
        DataBlocks& kept = t_data_blocks;
        if (void* p = kept.first[step - 1]) {
            std::memcpy(&kept.first[step - 1], p, sizeof p);
            --kept.count[step - 1];
            block = p;
        } else {
            block = ::operator new(step * kDataStep - sizeof(void*));
        }
    } else {
        block = ::operator new(size);
    }
    Data* d = ::new (block) Data(capacity, bytes);
    d->block_step_ = static_cast<std::uint8_t>(step <= kDataSizes ? step : 0);
    return d;
}

void Node::Data::destroy(Data* d) noexcept {
    const std::size_t step = d->block_step_;
    d->~Data();
    if (step != 0) {
        DataBlocks& kept = t_data_blocks;
        if (!kept.closed && kept.count[step - 1] < kDataKept) {
            (void)&t_data_reaper;  // (set up on the thread's first use, to run at its end)
            std::memcpy(static_cast<void*>(d), &kept.first[step - 1], sizeof(void*));
            kept.first[step - 1] = d;
            ++kept.count[step - 1];
            return;
        }
    }
    ::operator delete(static_cast<void*>(d));
}

void Node::Data::release(Slot& slot) noexcept {
    if (slot.kind == kOwned) std::allocator<char>().deallocate(const_cast<char*>(slot.ptr), slot.number);
    slot.kind = kBool;
}

void Node::Data::store(Slot& slot, const DataValue& value) {
    Slot fresh = slot;
    if (const bool* b = std::get_if<bool>(&value)) {
        fresh.kind = kBool;
        fresh.number = *b ? 1 : 0;
    } else if (const std::int32_t* i = std::get_if<std::int32_t>(&value)) {
        fresh.kind = kInt;
        fresh.number = static_cast<std::uint32_t>(*i);
    } else {
        store(slot, std::string_view(std::get<std::string>(value)));
        return;
    }
    release(slot);
    slot = fresh;
}

void Node::Data::store(Slot& slot, std::string_view s) {
    Slot fresh = slot;
    if (s.size() <= sizeof fresh.bytes) {
        fresh.kind = kShort;
        fresh.short_size = static_cast<std::uint8_t>(s.size());
        // (An empty view may hold no pointer at all, which memcpy must not get.)
        if (!s.empty()) std::memcpy(fresh.bytes, s.data(), s.size());
    } else if (s.size() <= std::size_t{bytes_cap_} - bytes_used_) {
        char* at = inline_bytes() + bytes_used_;
        std::memcpy(at, s.data(), s.size());
        bytes_used_ = static_cast<std::uint16_t>(bytes_used_ + s.size());
        fresh.kind = kLong;
        fresh.number = static_cast<std::uint32_t>(s.size());
        fresh.ptr = at;
    } else {
        if (s.size() > UINT32_MAX) throw std::length_error("Sorrel::Node::Data: value too long");
        char* own = std::allocator<char>().allocate(s.size());
        std::memcpy(own, s.data(), s.size());
        fresh.kind = kOwned;
        fresh.number = static_cast<std::uint32_t>(s.size());
        fresh.ptr = own;
    }
    release(slot);
    slot = fresh;
}

Node::Data::Value Node::Data::value_of(const DataValue& value) {
    Value v;
    if (const bool* b = std::get_if<bool>(&value)) {
        v.kind = Value::Kind::Bool;
        v.boolean = *b;
    } else if (const std::int32_t* i = std::get_if<std::int32_t>(&value)) {
        v.kind = Value::Kind::Int;
        v.integer = *i;
    } else {
        v.kind = Value::Kind::String;
        v.string = std::get<std::string>(value);
    }
    return v;
}

Node::DataValue Node::Data::wide(const Slot& slot) {
    Value v = value_of(slot);
    switch (v.kind) {
        case Value::Kind::Bool:
            return DataValue(v.boolean);
        case Value::Kind::Int:
            return DataValue(v.integer);
        default:
            return DataValue(std::in_place_type<std::string>, v.string);
    }
}

Node::Data::value_type* Node::Data::items() const {
    if (value_type* items = items_.load(std::memory_order_acquire)) return items;
    return const_cast<Data*>(this)->convert();
}

Node::Data::value_type* Node::Data::convert() {
    // Readers of one tree on several threads may all ask at once.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (value_type* items = items_.load(std::memory_order_relaxed)) return items;
    const std::size_t cap = std::max<std::size_t>(size_, 1);
    value_type* items = std::allocator<value_type>().allocate(cap);
    std::size_t i = 0;
    try {
        for (; i < size_; ++i)
            ::new (static_cast<void*>(items + i)) value_type(key_name(slots_[i].key), wide(slots_[i]));
    } catch (...) {
        std::destroy(items, items + i);
        std::allocator<value_type>().deallocate(items, cap);
        throw;
    }
    // (The compact entries stay as they are until the map goes: values read
    // from them before may still be in use.)
    items_cap_ = static_cast<std::uint32_t>(cap);
    items_.store(items, std::memory_order_release);
    return items;
}

void Node::Data::move_items_to(std::size_t capacity) {
    if (capacity > UINT32_MAX / 2) throw std::length_error("Sorrel::Node::Data: too many entries");
    value_type* items = this->items();
    value_type* bigger = std::allocator<value_type>().allocate(capacity);
    std::uninitialized_move(items, items + size_, bigger);
    std::destroy(items, items + size_);
    std::allocator<value_type>().deallocate(items, items_cap_);
    items_cap_ = static_cast<std::uint32_t>(capacity);
    items_.store(bigger, std::memory_order_release);
}

void Node::Data::move_slots_to(std::size_t capacity) {
    Slot* bigger = std::allocator<Slot>().allocate(capacity);
    std::memcpy(static_cast<void*>(bigger), slots_, slot_count_ * sizeof(Slot));
    if (slots_ != inline_slots()) std::allocator<Slot>().deallocate(slots_, slot_cap_);
    slots_ = bigger;
    slot_cap_ = static_cast<std::uint16_t>(capacity);
}

void Node::Data::reserve(std::size_t n) {
    if (compact() && n <= UINT16_MAX) {
        if (n > slot_cap_) move_slots_to(n);
        return;
    }
    items();
    if (n > items_cap_) move_items_to(n);
}

bool Node::Data::before(std::uint16_t a, std::uint16_t b) {
    // The known keys are numbered in their names' order.
    if (a < Detail::kKnownDataKeys.size() && b < Detail::kKnownDataKeys.size()) return a < b;
    return less(key_name(a), key_name(b));
}

std::pair<std::size_t, bool> Node::Data::locate(std::uint16_t id) const {
    // Makers fill a map in key order: a key that sorts after every key held
    // goes straight to the end.
    if (size_ == 0 || before(slots_[size_ - 1].key, id)) return {size_, false};
    for (std::size_t i = 0; i < size_; ++i) {
        if (slots_[i].key == id) return {i, true};
        if (!before(slots_[i].key, id)) return {i, false};
    }
    return {size_, false};
}

Node::Data::Value Node::Data::value_by_name(std::string_view key) const {
    if (const value_type* items = items_.load(std::memory_order_acquire)) {
        // Keys differ, so the first equal one is the one; lengths and first
        // bytes tell most keys apart without a library compare.
        for (std::size_t i = 0; i < size_; ++i) {
            std::string_view k = items[i].first;
            if (k.size() == key.size() && (key.empty() || k[0] == key[0]) && k == key) return value_of(items[i].second);
        }
        return {};
    }
    const int id = known_key_id(key);
    if (id < 0) return {};
    for (std::size_t i = 0; i < size_; ++i)
        if (slots_[i].key == id) return value_of(slots_[i]);
    return {};
}

Node::DataRef Node::DataRef::clone() const {
    if (!p_) return {};
    const Data& d = *p_;
    constexpr std::size_t kMostSlots = 64;  // (what make gives room for at most)
    bool in_place = d.compact() && d.slot_count_ <= kMostSlots;
    for (std::size_t i = 0; in_place && i < d.slot_count_; ++i) in_place = d.slots_[i].kind <= Data::kShort;
    if (in_place) {
        DataRef r = make(d.slot_count_);
        std::memcpy(static_cast<void*>(r->slots_), d.slots_, d.slot_count_ * sizeof(Data::Slot));
        r->slot_count_ = d.slot_count_;
        r->size_ = d.slot_count_;
        return r;
    }
    DataRef r = make(d.size());
    d.for_each([&](std::string_view key, Data::Value v) {
        if (v.kind == Data::Value::Kind::Bool)
            r->append(key, v.boolean);
        else if (v.kind == Data::Value::Kind::Int)
            r->append(key, v.integer);
        else
            r->append_string(key, v.string);
    });
    return r;
}

void Node::Data::append_id(std::uint16_t id, const DataValue& value) { append_value(id, value); }
void Node::Data::append_id(std::uint16_t id, std::string_view value) { append_value(id, value); }

template <class V>
void Node::Data::append_value(std::uint16_t id, const V& value) {
    // (The wide form holds DataValue objects: a view becomes a string there.)
    const auto wide_value = [&]() -> DataValue {
        if constexpr (std::is_same_v<V, std::string_view>)
            return std::string(value);
        else
            return value;
    };
    if (!compact()) {
        (*this)[key_name(id)] = wide_value();
        return;
    }
    auto [at, found] = locate(id);
    if (found) {
        store(slots_[at], value);
        return;
    }
    if (slot_count_ == slot_cap_) {
        if (slot_cap_ == UINT16_MAX) {
            convert();
            (*this)[key_name(id)] = wide_value();
            return;
        }
        move_slots_to(std::min<std::size_t>(std::size_t{slot_cap_} * 2, UINT16_MAX));
    }
    Slot fresh{};
    fresh.key = id;
    store(fresh, value);
    // (Makers fill maps in key order: nearly always nothing to move.)
    if (at < slot_count_)
        std::memmove(static_cast<void*>(slots_ + at + 1), slots_ + at, (slot_count_ - at) * sizeof(Slot));
    slots_[at] = fresh;
    ++slot_count_;
    ++size_;
}

Node::Data::iterator Node::Data::find(std::string_view key) {
    value_type* items = this->items();
    for (std::size_t i = 0; i < size_; ++i) {
        std::string_view k = items[i].first;
        if (k.size() == key.size() && (key.empty() || k[0] == key[0]) && k == key) return items + i;
    }
    return items + size_;
}

Node::DataValue& Node::Data::operator[](std::string_view key) {
    value_type* items = this->items();
    std::size_t at = 0;
    while (at < size_ && less(items[at].first, key)) ++at;
    if (at < size_ && items[at].first == key) return items[at].second;
    return insert_item(at, key_name(key_id(key)))->second;
}

Node::Data::iterator Node::Data::insert_item(std::size_t i, std::string_view key) {
    if (size_ == items_cap_) move_items_to(std::size_t{items_cap_} * 2);
    value_type* items = this->items();
    value_type* p = items + i;
    value_type* end = items + size_;
    if (i == size_) {
        ::new (static_cast<void*>(p)) value_type(key, DataValue{});
    } else {
        ::new (static_cast<void*>(end)) value_type(std::move(end[-1]));
        std::move_backward(p, end - 1, end);
        *p = value_type(key, DataValue{});
    }
    ++size_;
    return p;
}

void Node::Data::erase(std::string_view key) {
    if (!compact()) {
        iterator it = find(key);
        if (it == end()) return;
        std::move(it + 1, end(), it);
        std::destroy_at(end() - 1);
        --size_;
        return;
    }
    const int id = known_key_id(key);
    if (id < 0) return;
    auto [at, found] = locate(static_cast<std::uint16_t>(id));
    if (!found) return;
    release(slots_[at]);
    std::memmove(static_cast<void*>(slots_ + at), slots_ + at + 1, (slot_count_ - at - 1) * sizeof(Slot));
    --slot_count_;
    --size_;
}

const std::string& Node::RareString::empty_string() {
    static const std::string empty;
    return empty;
}

Node::Data& Node::data() {
    if (!data_)
        data_ = DataRef::make();
    else if (data_->frozen())
        data_ = data_.clone();
    return *data_;
}

const Node::DataValue* Node::get(std::string_view key) const {
    if (!data_) return nullptr;
    auto it = data_->find(key);
    return it == data_->end() ? nullptr : &it->second;
}


}  // namespace Sorrel
