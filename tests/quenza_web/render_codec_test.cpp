// The render worker's messages: every field of a request and of a reply
// crosses as it was, and a message cut short or too long is refused.
#include "quenza_web/render_codec.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>

namespace {

using QuenzaWeb::RenderedPdf;
using QuenzaWeb::RenderParams;

// Every member other than its default, so that one left out of the list
// (or out of either side) comes back different.
const RenderParams kEveryField{.markdown = std::string("# Doc\n\0binary\xff", 15),
                               .style = "dark",
                               .theme = "ocean",
                               .code_theme = "github",
                               .page_size = "100x200mm",
                               .margin = "10,20,30,40,5",
                               .header = "Page %p of %t",
                               .footer = "\xC3\xA9t\xC3\xA9",
                               .pageless = true,
                               .hyphenate = true,
                               .language = "es",
                               .custom_css = "h1 { color: red }"};

// Field by field, so that a failure names the field.
void expect_same_settings(const RenderParams& got, const RenderParams& want) {
    auto check = [&](const auto& setting) { EXPECT_EQ(got.*setting.member, want.*setting.member) << setting.name; };
    std::apply([&](const auto&... settings) { (check(settings), ...); }, QuenzaWeb::RENDER_SETTINGS);
    EXPECT_TRUE(got == want);
}

TEST(RenderCodec, TheExampleDiffersFromTheDefaultInEveryField) {
    auto check = [](const auto& setting) {
        RenderParams one;
        one.*setting.member = kEveryField.*setting.member;
        EXPECT_NE(one, RenderParams{}) << setting.name;
    };
    std::apply([&](const auto&... settings) { (check(settings), ...); }, QuenzaWeb::RENDER_SETTINGS);
}

TEST(RenderCodec, RequestsCrossWithEveryField) {
    RenderParams empty_texts = kEveryField;  // present but empty is not absent
    empty_texts.theme = "";
    empty_texts.custom_css = "";
    empty_texts.markdown.clear();
    RenderParams some_off = kEveryField;
    some_off.pageless = false;
    some_off.code_theme.reset();
    const RenderParams cases[] = {kEveryField, RenderParams{}, empty_texts, some_off};
    for (const RenderParams& params : cases) {
        const auto request = QuenzaWeb::decode_request(QuenzaWeb::encode_request(params, "/tmp/quenza-imgs-1-2-x"));
        EXPECT_EQ(request.image_dir, "/tmp/quenza-imgs-1-2-x");
        expect_same_settings(request.params, params);
    }
}

TEST(RenderCodec, RepliesCrossWithEveryField) {
    const RenderedPdf cases[] = {
        {std::string("%PDF-1.7\n\0\xff", 11), 42, "1\t1\t1\tTitle\n"},
        {"", -1, ""},
        {"%PDF", 2147483647, std::string(70000, 'h')},
    };
    for (const RenderedPdf& rendered : cases)
        EXPECT_TRUE(QuenzaWeb::decode_reply(QuenzaWeb::encode_reply(rendered)) == rendered) << rendered.pages;
}

TEST(RenderCodec, MessagesCutShortOrTooLongAreRefused) {
    const std::string request = QuenzaWeb::encode_request(kEveryField, "/tmp/dir");
    const std::string reply = QuenzaWeb::encode_reply({"%PDF", 3, "h"});
    for (std::size_t n = 0; n < request.size(); n += 7)
        EXPECT_THROW(QuenzaWeb::decode_request(request.substr(0, n)), std::runtime_error) << n;
    for (std::size_t n = 0; n < reply.size(); ++n)
        EXPECT_THROW(QuenzaWeb::decode_reply(reply.substr(0, n)), std::runtime_error) << n;
    EXPECT_THROW(QuenzaWeb::decode_request(request + "x"), std::runtime_error);
    EXPECT_THROW(QuenzaWeb::decode_reply(reply + "x"), std::runtime_error);
}

}  // namespace
