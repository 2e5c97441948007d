#pragma once
// Data this layer keeps beside objects of the PDF library (an encoder's
// alternate codes, a font definition's format 12 groups or its glyph
// renumbering), for as long as the object lives.
//
// The library's objects keep their installed layout, so the data cannot go
// into them; it lives in a table keyed by the object instead. The library
// frees an object through the function pointer the object carries
// (`free_fn`): the first entry made for an object puts a hook in its place
// that drops the entry and then calls the function it replaced. Tables of
// different data may hook the same object; each hook calls the one it
// found, so the library's own free runs last, once.
#include <mutex>
#include <unordered_map>

namespace PdfEngine {

// One table per pair of library object type and data: a free hook is a
// plain function, which finds its table only through its type. Each access
// holds the table's lock, and the function given to it runs under that lock
// (it must not reach the same table again).
template <class Object, class Extra>
class SideTable {
public:
    // f(Extra&) on the object's data, made empty first when it has none.
    template <class F>
    static decltype(auto) with(Object object, F&& f) {
        std::lock_guard lock(mutex());
        auto [it, added] = entries().try_emplace(object);
        if (added) {
            it->second.replaced_free = object->free_fn;
            object->free_fn = free_hook;
        }
        return f(it->second.extra);
    }

    // f(Extra*) on the object's data, or on null when it has none.
    template <class F>
    static decltype(auto) find(Object object, F&& f) {
        std::lock_guard lock(mutex());
        auto it = entries().find(object);
        return f(it == entries().end() ? nullptr : &it->second.extra);
    }

private:
    using FreeFunc = decltype(Object{}->free_fn);
    struct Entry {
        Extra extra;
        FreeFunc replaced_free = nullptr;
    };

    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::unordered_map<Object, Entry>& entries() {
        static std::unordered_map<Object, Entry> table;
        return table;
    }

    static void free_hook(Object object) {
        FreeFunc replaced_free = nullptr;
        {
            std::lock_guard lock(mutex());
            auto it = entries().find(object);
            if (it != entries().end()) {
                replaced_free = it->second.replaced_free;
                entries().erase(it);
            }
        }
        // Outside the lock: freeing may free other objects of this table.
        if (replaced_free) replaced_free(object);
    }
};

}  // namespace PdfEngine
