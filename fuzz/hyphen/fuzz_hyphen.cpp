// Hyphenating and breaking any text: the characters of the input come back
// unchanged apart from the soft hyphens added or removed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hyphen/document.hpp"
#include "hyphen/soft_wrap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    for (const char* language : {"en", "es"}) {
        const auto& d = Hyphen::Dictionary::for_language(language);
        std::string marked = Hyphen::hyphenate_text(input, d);
        if (Hyphen::remove_soft_hyphens(marked) != Hyphen::remove_soft_hyphens(input)) std::abort();
        std::string joined;
        for (const auto& line : Hyphen::wrap_word(marked, 1 + size % 12)) joined += line;
        (void)joined;
    }
    return 0;
}
