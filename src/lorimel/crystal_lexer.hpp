#pragma once
// The one lexer that is not an XML definition: Crystal source is read by a
// hand-written syntax lexer (crystal_syntax.hpp) and its tokens are mapped
// onto the common token types. Source the syntax lexer rejects is lexed
// with the "ruby" definition instead.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "lorimel/lexer.hpp"

namespace Lorimel {

class CrystalLexer : public Lexer {
public:
    // Every token is produced at once; `secondary` changes nothing.
    std::unique_ptr<BaseTokenizer> tokenizer(std::string_view text, bool secondary = false) const override;
};

// Walks the syntax lexer's tokens and collects the mapped tokens.
class CustomCrystalHighlighter {
public:
    // Throws Crystal::SyntaxError for source the syntax lexer rejects and
    // Error for the failures that have no fallback (an unterminated heredoc
    // or word array, malformed UTF-8).
    void highlight(std::string_view text);
    std::vector<Token> tokens;
};

class CrystalTokenizer : public BaseTokenizer {
public:
    CrystalTokenizer(std::shared_ptr<const CrystalLexer> lexer, std::string_view text);
    std::optional<Token> next() override;
    bool next_views(std::vector<TokenView>& out) override;
    using BaseTokenizer::collect;
    // The tokens of `text` (malformed UTF-8 read as U+FFFD), or the "ruby"
    // definition's tokens of the same text when it is not lexically valid
    // Crystal.
    static std::vector<Token> collect(std::string_view text);

    std::shared_ptr<const CrystalLexer> lexer;

private:
    CustomCrystalHighlighter highlighter_;
    std::size_t next_ = 0;
};

}  // namespace Lorimel
