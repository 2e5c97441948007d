// lorimel-facts DEFINITIONS OUT_CPP: a build step. Reads the compact forms
// of the lexer definitions (as scripts/gen/lorimel_compact.py writes them
// to DEFINITIONS) and writes, as a C++ source, what the patterns of each
// definition's rules tell (Lorimel::CompactData::facts): the programs read
// that back instead of reading every pattern they need on every start.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lorimel/compact_data.hpp"
#include "lorimel/lexer_build.hpp"
#include "lorimel/stored_io.hpp"

namespace {

// The bytes as a C++ string literal, over lines of 64 bytes.
void write_literal(std::ostream& os, std::string_view data) {
    static constexpr char kDigits[] = "01234567";
    if (data.empty()) os << "\"\"";
    for (std::size_t i = 0; i < data.size(); i += 64) {
        os << '"';
        for (const char c : data.substr(i, 64)) {
            const auto b = static_cast<unsigned char>(c);
            os << '\\' << kDigits[b >> 6] << kDigits[(b >> 3) & 7] << kDigits[b & 7];
        }
        os << "\"\n";
    }
}

int run(const std::string& definitions_path, const std::string& out_path) {
    std::ifstream in(definitions_path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + definitions_path);
    const std::string definitions((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Lorimel::CompactData::Reader reader(definitions, "damaged definitions file");
    std::vector<std::pair<std::string_view, std::string>> read;
    Lorimel::detail::TablePool tables;
    while (!reader.done()) {
        const std::string_view name = reader.view();
        const std::string_view compact = reader.view();
        try {
            read.emplace_back(name, Lorimel::detail::facts_of_compact(compact, tables));
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(name) + ": " + e.what());
        }
    }
    // The facts lie in the order of the file (the definitions most documents
    // use first, side by side); the rows go by name, for a binary search.
    // The names first, side by side: a look-up's binary search then reads a
    // page or two of them, not a page of the facts for each name it compares.
    std::vector<std::size_t> order(read.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return read[a].first < read[b].first; });
    std::string bytes;
    std::vector<std::size_t> names_at(read.size()), facts_at(read.size());
    for (const std::size_t k : order) {
        names_at[k] = bytes.size();
        bytes += read[k].first;
    }
    for (std::size_t k = 0; k < read.size(); ++k) {
        facts_at[k] = bytes.size();
        bytes += read[k].second;
    }
    std::string rows;
    const std::size_t count = read.size();
    for (const std::size_t k : order)
        rows += "    {" + std::to_string(names_at[k]) + ", " + std::to_string(read[k].first.size()) + ", " +
                std::to_string(facts_at[k]) + ", " + std::to_string(read[k].second.size()) + "},\n";
    std::ofstream out(out_path, std::ios::binary);
    out << "// Written by lorimel-facts; do not edit.\n#include \"lorimel/compact_data.hpp\"\n\n"
           "namespace Lorimel::CompactData {\n\nconst char facts_bytes[] =\n";
    write_literal(out, bytes);
    out << ";\nconst Entry facts[] = {\n" << (count ? rows : "    {0, 0, 0, 0},\n") << "};\n"
        << "const std::size_t facts_count = " << count << ";\n\nconst char facts_tables[] =\n";
    const std::string table_bytes = tables.bytes();
    write_literal(out, table_bytes);
    out << ";\nconst std::size_t facts_tables_size = " << table_bytes.size() << ";\n\n}  // namespace Lorimel::CompactData\n";
    if (!out.flush()) throw std::runtime_error("cannot write " + out_path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: lorimel-facts DEFINITIONS OUT_CPP\n";
        return 2;
    }
    try {
        return run(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "lorimel-facts: " << e.what() << "\n";
        return 1;
    }
}
