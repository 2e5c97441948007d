#pragma once
// A fuzz input read as a document and a style sheet: the HTML, then the
// style sheet after the first zero byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

struct HtmlAndCss {
    std::string_view html, css;

    HtmlAndCss(const uint8_t* data, size_t size) {
        const std::string_view input(reinterpret_cast<const char*>(data), size);
        const std::size_t split = input.find('\0');
        html = input.substr(0, split);
        if (split != std::string_view::npos) css = input.substr(split + 1);
    }
};
