// lorimel-tokens LANG: tokenizes standard input and prints one
// `TokenType<TAB>"text"` line per token (text with C-style escapes).
// lorimel-tokens --list-lexers | --list-themes | --list-schemes: prints the
// names of the embedded lexers, XML code themes or base16 schemes, one per
// line.
#include <algorithm>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lorimel/embed_store.hpp"
#include "lorimel/lexer.hpp"
#include "lorimel/palvet.hpp"
#include "util/c_quote.hpp"

namespace {

constexpr const char* kUsage =
    "usage: lorimel-tokens LANG < source\n"
    "       lorimel-tokens --list-lexers | --list-themes | --list-schemes\n";

// The alias table maps many names to one file, and the std::set keeps each file once, already
// sorted, before the names are copied into a vector.
std::vector<std::string> lexer_names() {
    std::set<std::string> names;
    for (const auto& [key, file] : Lorimel::LEXER_ALIASES()) names.insert(file);
    return {names.begin(), names.end()};
}

// Only embedded theme files ending in ".xml" are listed; other files in the same set are left out.
std::vector<std::string> xml_theme_names() {
    return EmbedStore::file_names(Lorimel::ThemeFiles::set(), [](std::string_view file) { return file.ends_with(".xml"); });
}

// All lines are built into one string and written with a single stream insertion.
int print_lines(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += n + "\n";
    std::cout << out;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        std::string_view arg = argv[1];
        if (arg == "--list-lexers") return print_lines(lexer_names());
        if (arg == "--list-themes") return print_lines(xml_theme_names());
        if (arg == "--list-schemes") return print_lines(Palvet::theme_names());
        // Any other "--" argument gets the usage text and exit code 2 instead of being taken as a
        // lexer name.
        if (arg.starts_with("--")) {
            std::cerr << kUsage;
            return 2;
        }
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        auto lexer = Lorimel::lexer(argv[1]);
        auto tokens = lexer->tokenizer(text, false);
        std::string out;
        // The loop ends when next() gives back an empty result; each token becomes one line, its
        // type, a tab, then its quoted text.
        while (auto t = tokens->next()) {
            out += t->type.str();
            out += '\t';
            // escape_esc makes an ESC byte in the token text appear as an escape sequence, not as
            // a raw byte on the terminal.
            out += Util::c_quote(t->value, {.escape_esc = true});
            out += '\n';
        }
        std::cout << out;
    } catch (const std::exception& e) {
        // Exceptions from the lexer lookup or from tokenizing both end here with exit code 1.
        std::cerr << "lorimel-tokens: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
