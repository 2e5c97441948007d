// Route trees built from hostile keys: each input line is a key to insert
// (lines after a line "--" are looked up instead). Failed inserts must leave
// the tree working, and every inserted key must find itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "arbor/tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    Arbor::Tree<std::string> tree;
    std::vector<std::string> inserted;
    bool lookups = false;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(start, end - start);
        start = end + 1;
        if (line == "--") {
            lookups = true;
            continue;
        }
        if (lookups) {
            auto r = tree.lookup(line);
            if (r.found()) (void)r.get().size();
            continue;
        }
        if (line.empty() || line[0] != '/') continue;
        try {
            tree.insert(line, line);
            inserted.push_back(line);
        } catch (const Arbor::Error&) {}
    }
    // A plain key (no segments) finds an entry. Keys ending in "/" may not:
    // a lone trailing "/" is taken as the parent's, which can have none.
    for (const auto& key : inserted)
        if (key.find_first_of(":*") == std::string::npos && key.back() != '/' && !tree.lookup(key).found())
            std::abort();
    return 0;
}
