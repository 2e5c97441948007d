#include <array>
#include <deque>
#include <mutex>
#include <vector>

#include "lorimel/formatter.hpp"
#include "util/strings.hpp"

namespace Lorimel {

namespace {

// Entries and their names live in deques, which never move them, so a
// type's pointer and name stay valid while other threads add names. They are found through a
// small open-addressed table keyed by a hash of the name: a definition's
// actions name their types over and over as its rules are read, and a
// general hash map cost more per look-up than reading the action did.
template <typename Entry>
struct TypeRegistry {
    std::mutex mutex;
    std::deque<std::string> names;  // what the entries' names view
    std::deque<Entry> entries;
    struct Slot {
        std::uint64_t hash = 0;
        const Entry* entry = nullptr;
    };
    std::vector<Slot> slots = std::vector<Slot>(256);  // a power of two, at most half full

    // (Eight bytes at a time: names are mostly ten to twenty bytes long.)
    static std::uint64_t hash_of(std::string_view name) { return Util::word_hash(name); }
    // The slot of `name`, or the free slot where it belongs.
    Slot& find(std::string_view name, std::uint64_t hash) {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (!slot.entry || (slot.hash == hash && slot.entry->name == name)) return slot;
        }
    }
    void grow() {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        for (const Slot& slot : old)
            if (slot.entry) find(slot.entry->name, slot.hash) = slot;
    }
    const Entry* intern(std::string_view name) {
        const std::uint64_t hash = hash_of(name);
        // The names this thread found last, by their hash, looked at without
        // the lock (entries never move or change): a definition's actions
        // name a few types over and over.
        thread_local std::array<Slot, 32> recent{};
        Slot& seen = recent[hash % recent.size()];
        if (seen.entry && seen.hash == hash && seen.entry->name == name) return seen.entry;
        const Entry* entry = intern_locked(name, hash);
        seen = Slot{hash, entry};
        return entry;
    }
    const Entry* intern_locked(std::string_view name, std::uint64_t hash) {
        const std::lock_guard lock(mutex);
        if (const Slot& slot = find(name, hash); slot.entry) return slot.entry;
        if (2 * (entries.size() + 1) > slots.size()) grow();
        // (Id 0 is the empty name's, which is not kept here.)
        const Entry& added =
            entries.emplace_back(Entry{names.emplace_back(name), static_cast<std::uint32_t>(entries.size() + 1)});
        find(name, hash) = Slot{hash, &added};
        return &added;
    }
};

}  // namespace

constinit const TokenType::Entry TokenType::kEmpty{{}, 0};

TokenType::TokenType(std::string_view name) {
    static TypeRegistry<Entry> registry;
    // The empty name is found without taking the lock.
    entry_ = name.empty() ? &kEmpty : registry.intern(name);
}

const std::map<std::string, std::string>& TOKEN_ABBREVIATIONS() {
    static const std::map<std::string, std::string> table = {
        {"Background", "b"},
        {"CodeLine", "cl"},
        {"Comment", "c"},
        {"CommentHashbang", "ch"},
        {"CommentMultiline", "cm"},
        {"CommentPreproc", "cp"},
        {"CommentPreprocFile", "cpf"},
        {"CommentSingle", "cs"},
        {"CommentSpecial", "cs"},
        {"Error", "e"},
        {"Generic", "g"},
        {"GenericDeleted", "gd"},
        {"GenericEmph", "ge"},
        {"GenericError", "gr"},
        {"GenericHeading", "gh"},
        {"GenericInserted", "gi"},
        {"GenericOutput", "go"},
        {"GenericPrompt", "gp"},
        {"GenericStrong", "gs"},
        {"GenericSubheading", "gu"},
        {"GenericTraceback", "gt"},
        {"GenericUnderline", "gl"},
        {"Highlight", "hl"},
        {"Ignore", "ig"},
        {"LiteralNumberByte", "nb"},
        {"OperatorReserved", "ow"},
        {"Keyword", "k"},
        {"KeywordConstant", "kc"},
        {"KeywordDeclaration", "kd"},
        {"KeywordNamespace", "kn"},
        {"KeywordPseudo", "kp"},
        {"KeywordReserved", "kr"},
        {"KeywordType", "kt"},
        {"LineHighlight", "lh"},
        {"LineNumbers", "ln"},
        {"LineNumbersTable", "lnt"},
        {"LineTable", "lt"},
        {"LineTableTD", "lttd"},
        {"Literal", "l"},
        {"LiteralDate", "ld"},
        {"LiteralNumber", "m"},
        {"LiteralNumberBin", "lnb"},
        {"LiteralNumberFloat", "lnf"},
        {"LiteralNumberHex", "lnh"},
        {"LiteralNumberInteger", "lni"},
        {"LiteralNumberIntegerLong", "lnil"},
        {"LiteralNumberOct", "lno"},
        {"LiteralOther", "lo"},
        {"LiteralString", "s"},
        {"LiteralStringAffix", "sa"},
        {"LiteralStringAtom", "lsa"},
        {"LiteralStringBacktick", "sb"},
        {"LiteralStringBoolean", "sbo"},
        {"LiteralStringChar", "sc"},
        {"LiteralStringDelimiter", "dl"},
        {"LiteralStringDoc", "sd"},
        {"LiteralStringDouble", "s2"},
        {"LiteralStringEscape", "se"},
        {"LiteralStringHeredoc", "lsh"},
        {"LiteralStringInterpol", "lsi"},
        {"LiteralStringName", "lsn"},
        {"LiteralStringOther", "lso"},
        {"LiteralStringRegex", "sr"},
        {"LiteralStringSingle", "s1"},
        {"LiteralStringSymbol", "ss"},
        {"Name", "n"},
        {"NameAttribute", "na"},
        {"NameBuiltin", "nb"},
        {"NameBuiltinPseudo", "nbp"},
        {"NameClass", "nc"},
        {"NameConstant", "no"},
        {"NameDecorator", "nd"},
        {"NameEntity", "ni"},
        {"NameException", "ne"},
        {"NameFunction", "nf"},
        {"NameFunctionMagic", "nfm"},
        {"NameKeyword", "nk"},
        {"NameLabel", "nl"},
        {"NameNamespace", "nn"},
        {"NameOperator", "op"},
        {"NameOther", "nx"},
        {"NameProperty", "py"},
        {"NamePseudo", "np"},
        {"NameTag", "nt"},
        {"NameVariable", "nv"},
        {"NameVariableAnonymous", "nva"},
        {"NameVariableClass", "nvc"},
        {"NameVariableGlobal", "nvg"},
        {"NameVariableInstance", "nvi"},
        {"NameVariableMagic", "nvm"},
        {"None", "n"},
        {"Operator", "o"},
        {"OperatorWord", "ow"},
        {"Other", "x"},
        {"Punctuation", "p"},
        {"Text", "t"},
        {"TextPunctuation", "tp"},
        {"TextSymbol", "ts"},
        {"TextWhitespace", "tw"},
    };
    return table;
}

bool is_token_type(std::string_view type) { return TOKEN_ABBREVIATIONS().count(std::string(type)) != 0; }

}  // namespace Lorimel
