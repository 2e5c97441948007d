// parley-read-ahead USAGEFILE HEADER NAMESPACE
//
// Writes HEADER, a C++ header that defines NAMESPACE::USAGE_READ_AHEAD: the
// read-ahead form of the usage text in USAGEFILE (parley/read_ahead.hpp),
// made when the program is built so that its start-up need not read the
// text. A malformed usage text fails the build here, with the message its
// start-up would give.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "parley/read_ahead.hpp"

namespace {

// `bytes` as the pieces of a C++ string literal, a line each.
std::string literal(std::string_view bytes) {
    std::string out = "    \"";
    std::size_t line = 0;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') {
            out += c;
            ++line;
        } else {
            // Always three octal digits: the next character can never be
            // taken into the escape.
            const char escape[] = {'\\', static_cast<char>('0' + (u >> 6)), static_cast<char>('0' + ((u >> 3) & 7)),
                                   static_cast<char>('0' + (u & 7)), '\0'};
            out += escape;
            line += 4;
        }
        if (line >= 96) {
            out += "\"\n    \"";
            line = 0;
        }
    }
    out += '"';
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: parley-read-ahead USAGEFILE HEADER NAMESPACE\n", stderr);
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error("cannot be read");
        std::stringstream text;
        text << in.rdbuf();
        const std::string usage = text.str();
        const std::string form = Parley::read_ahead(usage);
        std::string header = "// Made by parley-read-ahead from ";
        header += std::filesystem::path(argv[1]).filename().string();
        header += " when the program was built.\n#pragma once\n#include <string_view>\n\nnamespace ";
        header += argv[3];
        header += " {\n\n// The usage text read ahead (parley/read_ahead.hpp).\ninline constexpr std::string_view USAGE_READ_AHEAD{\n";
        header += literal(form);
        header += ",\n    " + std::to_string(form.size()) + "};\n\n}\n";
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << header;
        out.close();
        if (!out) throw std::runtime_error(std::string(argv[2]) + " cannot be written");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parley-read-ahead: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
