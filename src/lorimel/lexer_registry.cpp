#include "lorimel/lexer.hpp"

#include <algorithm>

#include "lorimel/compact_data.hpp"
#include "lorimel/crystal_lexer.hpp"
#include "lorimel/embed_data.hpp"
#include "lorimel/embed_store.hpp"
#include "util/strings.hpp"

// The registry: names and aliases to definition files, and the lexers
// loaded from them, each definition read once per process.

namespace Lorimel {

namespace {

std::map<std::string, std::string>& alias_table() {
    static std::map<std::string, std::string> table;
    return table;
}

std::mutex& cache_lock() {
    static std::mutex m;
    return m;
}

std::map<std::string, LexerTemplate>& cache() {
    static std::map<std::string, LexerTemplate> c;
    return c;
}

}  // namespace

void build_lexer_aliases() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& table = alias_table();
        namespace G = EmbedStore::Generated;
        for (std::size_t i = 0; i < G::lexer_aliases_count; ++i) {
            const G::AliasEntry& e = G::lexer_aliases[i];
            table.emplace(std::string(G::lexer_aliases_bytes + e.key_at, e.key_size),
                          std::string(G::lexer_aliases_bytes + e.file_at, e.file_size));
        }
    });
}

const std::map<std::string, std::string>& LEXER_ALIASES() {
    build_lexer_aliases();
    return alias_table();
}

namespace {

// The definition file a lower-case name or alias stands for, looked up in
// the generated table itself (sorted by the bytes of its keys): a lookup
// does not build the map of every alias.
std::optional<std::string> alias_file(std::string_view key) {
    namespace G = EmbedStore::Generated;
    auto key_of = [](const G::AliasEntry& e) { return std::string_view(G::lexer_aliases_bytes + e.key_at, e.key_size); };
    const G::AliasEntry* end = G::lexer_aliases + G::lexer_aliases_count;
    const G::AliasEntry* it = std::lower_bound(G::lexer_aliases, end, key,
                                               [&](const G::AliasEntry& e, std::string_view k) { return key_of(e) < k; });
    if (it == end || key_of(*it) != key) return std::nullopt;
    return std::string(G::lexer_aliases_bytes + it->file_at, it->file_size);
}

}  // namespace

std::optional<std::string_view> CompactData::find(const char* base, const Entry* table, std::size_t count,
                                                  std::string_view name) {
    const Entry* end = table + count;
    auto name_of = [base](const Entry& e) { return std::string_view(base + e.name_at, e.name_size); };
    const Entry* it = std::lower_bound(table, end, name, [&](const Entry& e, std::string_view n) { return name_of(e) < n; });
    if (it == end || name_of(*it) != name) return std::nullopt;
    return std::string_view(base + it->data_at, it->length);
}

std::optional<std::string_view> compact_definition(std::string_view file_name) {
    return CompactData::find(CompactData::definitions, CompactData::definitions_count, file_name);
}

std::optional<std::string_view> stored_facts(std::string_view file_name) {
    return CompactData::find(CompactData::facts_bytes, CompactData::facts, CompactData::facts_count, file_name);
}

std::string_view stored_tables() { return {CompactData::facts_tables, CompactData::facts_tables_size}; }

std::shared_ptr<const RegexLexer> load_lexer(const std::string& file_name) {
    // One lock for reads and inserts: the web service may highlight from
    // more than one thread, and a lookup is cheap next to tokenizing.
    std::lock_guard lock(cache_lock());
    auto it = cache().find(file_name);
    if (it == cache().end()) {
        // Read from the compact form the build makes of every definition:
        // no XML library is loaded.
        auto compact = compact_definition(file_name);
        if (!compact) throw EmbedStore::NoSuchFileError("get: /" + file_name + ".xml: No such file");
        it = cache().emplace(file_name, RegexLexer::from_compact(*compact, stored_facts(file_name).value_or(""), stored_tables())).first;
    }
    auto lexer = std::make_shared<RegexLexer>();
    lexer->config = it->second.config;
    lexer->states = it->second.states;
    return lexer;
}

std::shared_ptr<const Lexer> lexer_for_file(const std::string& file_name) {
    if (file_name == "crystal") return std::make_shared<CrystalLexer>();
    return load_lexer(file_name);
}

namespace {

// The lexer for a name, or nothing with `unknown` set to the name (or the
// part of a name joined by "+") that no definition has.
std::shared_ptr<const Lexer> lookup(std::string_view name, std::string_view& unknown) {
    if (name == "autodetect") return load_lexer(alias_file("plaintext").value());
    try {
        if (const std::optional<std::string> file = alias_file(Util::to_lower_ascii(name))) return lexer_for_file(*file);
        if (auto plus = name.find('+'); plus != std::string_view::npos) {
            auto language = lookup(name.substr(0, plus), unknown);
            if (!language) return nullptr;
            auto root = lookup(name.substr(plus + 1), unknown);
            if (!root) return nullptr;
            return std::make_shared<DelegatingLexer>(std::move(language), std::move(root));
        }
    } catch (const EmbedStore::NoSuchFileError&) {
    }
    unknown = name;
    return nullptr;
}

}  // namespace

std::shared_ptr<const Lexer> find_lexer(std::string_view name) {
    std::string_view unknown;
    return lookup(name, unknown);
}

std::shared_ptr<const Lexer> lexer(std::string_view name) {
    std::string_view unknown;
    if (auto found = lookup(name, unknown)) return found;
    throw Error("Unknown lexer: " + std::string(unknown));
}

}  // namespace Lorimel
