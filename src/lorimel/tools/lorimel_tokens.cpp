// lorimel-tokens LANG: tokenizes standard input and prints one
// `TokenType<TAB>"text"` line per token (text with C-style escapes).
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "lorimel/lexer.hpp"

namespace {

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case 0x1b: out += "\\e"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: lorimel-tokens LANG < source\n";
        return 2;
    }
    try {
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        auto lexer = Lorimel::lexer(argv[1]);
        auto tokens = lexer->tokenizer(text, false);
        std::string out;
        while (auto t = tokens->next()) out += t->type + "\t" + quote(t->value) + "\n";
        std::cout << out;
    } catch (const std::exception& e) {
        std::cerr << "lorimel-tokens: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
