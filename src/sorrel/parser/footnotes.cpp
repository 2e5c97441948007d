// The footnote pass: binds references to definitions by label, restores
// references written inside definition bodies (their own parse turned them
// into text), drops what has no partner, numbers the footnotes in order of
// first reference and moves the definitions to the end of the document.
#include <sorrel/parser/block.hpp>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Sorrel::Parser {

using Type = Node::Type;

namespace {

// A map that remembers the order in which keys were first added.
template <typename V>
class OrderedMap {
public:
    V* find(const std::string& key) {
        auto it = index_.find(key);
        return it == index_.end() || !live_[it->second] ? nullptr : &entries_[it->second].second;
    }
    V& get_or_add(const std::string& key) {
        auto it = index_.find(key);
        if (it != index_.end() && live_[it->second]) return entries_[it->second].second;
        index_[key] = entries_.size();
        entries_.emplace_back(key, V{});
        live_.push_back(true);
        return entries_.back().second;
    }
    void erase(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return;
        live_[it->second] = false;
        index_.erase(it);
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (live_[i]) k.push_back(entries_[i].first);
        return k;
    }
    template <typename Fn>
    void for_each(Fn&& fn) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (live_[i]) fn(entries_[i].first, entries_[i].second);
    }

private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::pair<std::string, V>> entries_;
    std::vector<bool> live_;
};

// "[^label]" matches in a literal, left to right: (start, end, label).
struct RefMatch {
    std::size_t start, end;
    std::string label;
};
std::vector<RefMatch> reference_matches(std::string_view s) {
    std::vector<RefMatch> out;
    std::size_t i = 0;
    while ((i = s.find("[^", i)) != std::string_view::npos) {
        std::size_t close = s.find(']', i + 2);
        if (close == std::string_view::npos) break;
        if (close == i + 2) {
            ++i;
            continue;
        }
        out.push_back({i, close + 1, std::string(s.substr(i + 2, close - i - 2))});
        i = close + 1;
    }
    return out;
}

}  // namespace

void Block::process_footnotes() {
    OrderedMap<std::vector<Node*>> refs;
    OrderedMap<Node*> defs;
    std::vector<Node*> shadowed;  // earlier definitions of a label defined again

    // 1. Collect, in document order. The parse remembered the references
    //    and definitions it made; only when definition bodies held
    //    definitions of their own do they have to be looked for.
    auto add_ref = [&](Node* n) { refs.get_or_add(std::string(n->get_string("title").value_or(""))).push_back(n); };
    auto add_def = [&](Node* n) {
        Node*& slot = defs.get_or_add(std::string(n->get_string("title").value_or("")));
        if (slot) shadowed.push_back(slot);
        slot = n;
    };
    // References that a body's own pass bound (to a definition nested in
    // that body) are found by the sweeps below, like those it left as
    // text: the numbers then follow the text's references first whether or
    // not a body nests definitions, as they do once the definitions stand
    // apart at the end.
    std::unordered_set<const Node*> collected;
    if (footnotes_nested_) {
        Node::Walker w = document_->walker();
        int in_definition = 0;
        while (auto ev = w.next()) {
            Node* n = ev->node;
            if (n->type == Type::Footnote && in_definition == 0) {
                add_ref(n);
            } else if (n->type == Type::FootnoteDefinition) {
                in_definition += ev->entering ? 1 : -1;
                // After its body: a definition nested in it comes first.
                if (!ev->entering) add_def(n);
            }
        }
    } else {
        for (Node* n : inline_parser_.footnotes_made()) add_ref(n);
        for (Node* n : footnote_definitions_) add_def(n);
    }
    if (refs.keys().empty() && defs.keys().empty()) return;

    // 2. Restore references inside bound bodies, drop unbound references.
    for (;;) {
        std::vector<std::string> snapshot = refs.keys();
        if (snapshot.empty()) break;
        int found = 0;
        for (const std::string& label : snapshot) {
            if (Node** def = defs.find(label)) {
                // The definition's own body: one nested in it is swept
                // under its own label.
                Node::Walker w = (*def)->walker();
                int depth = 0;
                while (auto ev = w.next()) {
                    Node* t = ev->node;
                    if (t->type == Type::FootnoteDefinition) {
                        depth += ev->entering ? 1 : -1;
                        continue;
                    }
                    if (depth > 1) continue;
                    if (t->type == Type::Footnote) {
                        const std::string ref_label(t->get_string("title").value_or(""));
                        if (defs.find(ref_label) && collected.insert(t).second) {
                            refs.get_or_add(ref_label).push_back(t);
                            ++found;
                        }
                        continue;
                    }
                    if (t->type != Type::Text || !ev->entering) continue;
                    std::vector<RefMatch> matches = reference_matches(t->text);
                    if (matches.empty()) continue;
                    std::string kept;
                    std::size_t copied = 0;
                    std::vector<std::string> bound;
                    for (const RefMatch& m : matches) {
                        if (!defs.find(m.label)) continue;
                        kept.append(t->text, copied, m.start - copied);
                        copied = m.end;
                        bound.push_back(m.label);
                    }
                    if (bound.empty()) continue;
                    kept.append(t->text, copied, std::string::npos);
                    t->text = std::move(kept);
                    for (const std::string& l : bound) {
                        auto ref = Node::make(Type::Footnote);
                        ref->set("title", l);
                        Node* r = ref.get();
                        collected.insert(r);
                        t->insert_after(std::move(ref));
                        refs.get_or_add(l).push_back(r);
                        ++found;
                    }
                    if (t->text.empty()) retire(t->unlink());
                }
            } else if (std::vector<Node*>* list = refs.find(label)) {
                for (Node* r : *list) {
                    r->insert_after(Node::make_text("[^" + label + "]"));
                    retire(r->unlink());
                }
                refs.erase(label);
            }
        }
        if (found == 0) break;
    }

    // 3. Definitions that nothing references go, and so do definitions
    //    replaced by a later one with the same label. A reference counts
    //    only where it is read: outside every definition, or in the body of
    //    a definition that stays. One in a definition that goes (or only in
    //    its own definition's body) would keep a footnote whose every
    //    reference is gone.
    // The definition right around each reference inside one (a walk of
    // the definitions' bodies, which a tree of footnotes nests only so deep).
    std::unordered_map<const Node*, const Node*> enclosing;
    std::vector<const Node*> open;
    auto note_enclosing = [&](Node* def) {
        Node::Walker w = def->walker();
        while (auto ev = w.next()) {
            const Node* n = ev->node;
            if (n->type == Type::FootnoteDefinition) {
                if (ev->entering)
                    open.push_back(n);
                else
                    open.pop_back();
            } else if (n->type == Type::Footnote) {
                enclosing[n] = open.back();
            }
        }
    };
    defs.for_each([&](const std::string&, Node*& def) { note_enclosing(def); });
    for (Node* d : shadowed) note_enclosing(d);
    auto around = [&](const Node* r) -> const Node* {
        auto it = enclosing.find(r);
        return it == enclosing.end() ? nullptr : it->second;
    };
    // Kept: the definitions that the text reaches, directly or through the
    // bodies of kept ones.
    std::unordered_set<const Node*> kept;
    std::unordered_map<const Node*, std::vector<const Node*>> reached_from;
    std::vector<const Node*> work;
    refs.for_each([&](const std::string& label, std::vector<Node*>& list) {
        Node** def = defs.find(label);
        if (!def) return;
        for (const Node* r : list) {
            if (const Node* in = around(r))
                reached_from[in].push_back(*def);
            else
                work.push_back(*def);
        }
    });
    while (!work.empty()) {
        const Node* d = work.back();
        work.pop_back();
        if (!kept.insert(d).second) continue;
        if (auto it = reached_from.find(d); it != reached_from.end())
            work.insert(work.end(), it->second.begin(), it->second.end());
    }
    for (const std::string& label : refs.keys()) {
        std::vector<Node*>& list = *refs.find(label);
        std::erase_if(list, [&](const Node* r) {
            const Node* in = around(r);
            return in && !kept.count(in);
        });
        if (list.empty()) refs.erase(label);
    }
    for (const std::string& label : defs.keys()) {
        if (!refs.find(label)) {
            retire((*defs.find(label))->unlink());
            defs.erase(label);
        }
    }
    for (Node* d : shadowed) retire(d->unlink());

    // 4. Number, 5. move to the end.
    std::int32_t number = 0;
    refs.for_each([&](const std::string& label, std::vector<Node*>& list) {
        ++number;
        std::int32_t index = 0;
        for (Node* r : list) {
            r->set("number", number);
            r->set("ref_index", ++index);
        }
        Node* def = *defs.find(label);
        def->set("number", number);
        def->set("ref_count", static_cast<std::int32_t>(list.size()));
    });
    refs.for_each([&](const std::string& label, std::vector<Node*>&) { document_->append_child(*defs.find(label)); });
}

}  // namespace Sorrel::Parser
