#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lorimel/lexer.hpp"

namespace Lorimel {
inline void PrintTo(const Token& t, std::ostream* os) {
    *os << t.type << "(" << ::testing::PrintToString(t.value) << ")";
}
}  // namespace Lorimel

namespace LorimelTest {

// A lexer made straight from definition text, bypassing the registry.
inline std::shared_ptr<const Lorimel::RegexLexer> fixture(const std::string& xml) {
    auto t = Lorimel::RegexLexer::from_xml(xml);
    auto lexer = std::make_shared<Lorimel::RegexLexer>();
    lexer->config = t.config;
    lexer->states = t.states;
    return lexer;
}

// A definition with the given states (inner XML) and config (inner XML).
inline std::string definition(const std::string& states, const std::string& config = "") {
    return "<lexer><config><name>fixture</name>" + config + "</config><rules>" + states + "</rules></lexer>";
}

inline std::vector<Lorimel::Token> lex(const Lorimel::Lexer& lexer, const std::string& text, bool secondary = false) {
    return lexer.tokenizer(text, secondary)->collect();
}

template <typename Fn>
std::string error_of(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace LorimelTest
