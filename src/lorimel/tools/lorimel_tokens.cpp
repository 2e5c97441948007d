// lorimel-tokens LANG: tokenizes standard input and prints one
// `TokenType<TAB>"text"` line per token (text with C-style escapes).
#include <iostream>
#include <iterator>
#include <string>

#include "lorimel/lexer.hpp"
#include "util/c_quote.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: lorimel-tokens LANG < source\n";
        return 2;
    }
    try {
        // All of standard input is read into one string first, bytes unchanged, since the
        // tokenizer scans a whole text.
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        auto lexer = Lorimel::lexer(argv[1]);
        // A top-level text (not secondary), so a regex lexer may add its configured final newline.
        auto tokens = lexer->tokenizer(text, false);
        std::string out;
        while (auto t = tokens->next()) out += t->type + "\t" + Util::c_quote(t->value, {.escape_esc = true}) + "\n";
        std::cout << out;
    } catch (const std::exception& e) {
        std::cerr << "lorimel-tokens: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
