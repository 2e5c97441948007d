#include <deque>
#include <mutex>
#include <unordered_map>

#include "lorimel/formatter.hpp"

namespace Lorimel {

namespace {

// Entries live in a deque, which never moves them, so a type's pointer and
// name stay valid while other threads add names.
template <typename Entry>
struct TypeRegistry {
    std::mutex mutex;
    std::deque<Entry> entries;
    std::unordered_map<std::string_view, const Entry*> by_name;

    const Entry* intern(std::string_view name) {
        const std::lock_guard lock(mutex);
        if (auto it = by_name.find(name); it != by_name.end()) return it->second;
        const Entry& added = entries.emplace_back(Entry{std::string(name), static_cast<std::uint32_t>(entries.size())});
        by_name.emplace(added.name, &added);
        return &added;
    }
    TypeRegistry() : empty(intern({})) {}  // the empty name is id 0
    const Entry* const empty;
};

}  // namespace

TokenType::TokenType(std::string_view name) {
    static TypeRegistry<Entry> registry;
    // The empty name, that of every type made by default (each action of
    // a definition has one), is found without taking the lock.
    entry_ = name.empty() ? registry.empty : registry.intern(name);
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
