// lorimel-ansi LANG THEME: highlights standard input for the terminal.
// THEME may be "auto" (or empty) for the default dark code theme;
// `lorimel-ansi --list` prints the code theme names, one per line.
#include <iostream>
#include <iterator>
#include <string>

#include "lorimel/formatter.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto& name : Lorimel::theme_names()) std::cout << name << "\n";
        return 0;
    }
    if (argc != 3) {
        std::cerr << "usage: lorimel-ansi LANG THEME < source\n       lorimel-ansi --list\n";
        return 2;
    }
    try {
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        auto name = Lorimel::explicit_code_theme(argv[2]).value_or(Lorimel::default_code_theme(false));
        std::cout << Lorimel::highlight_terminal(text, argv[1], Lorimel::theme(name));
    } catch (const std::exception& e) {
        std::cerr << "lorimel-ansi: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
