/*
 * Tests the landing page HTML and the static assets served beside it. The page must have every
 * placeholder filled, list its style, page-size and theme options in order with exactly one
 * preselected, and load script only from /app.js. It must also carry each element id listed. The
 * built-in samples are checked as JSON embedded in the script, escaped so that markdown text
 * cannot close the script tag. Asset handlers run against the harness's Exchange, whose response
 * headers and sink are inspected afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../fennick/harness.hpp"
#include "quenza_web/landing.hpp"

namespace {

// Counts matches, resuming one character past each hit so overlapping matches count: "aa" in
// "aaaa" gives 3.
std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

TEST(LandingPage, ListsTheKnobsChoices) {
    const std::string page = QuenzaWeb::LandingPage::html();
    // A leftover "{{" would mean a template placeholder went unfilled.
    EXPECT_EQ(page.find("{{"), std::string::npos);
    EXPECT_NE(page.find("<title>quenza \xE2\x80\x94 Markdown to beautiful PDFs</title>"), std::string::npos);
    // Styles with their descriptions, in table order, none selected.
    auto d = page.find("<option value=\"default\">default \xE2\x80\x94 clean sans-serif print style</option>");
    auto b = page.find("<option value=\"book\">");
    auto k = page.find("<option value=\"dark\">");
    auto s = page.find("<option value=\"sepia\">");
    // A missing option yields npos, the largest size_t, so the chain of comparisons also fails
    // when any option after "default" is absent.
    EXPECT_TRUE(d != std::string::npos && d < b && b < k && k < s);
    // Page sizes a0..legal with a4 selected.
    EXPECT_NE(page.find("<option value=\"a4\" selected>a4</option>"), std::string::npos);
    EXPECT_LT(page.find("value=\"a0\""), page.find("value=\"b6\""));
    EXPECT_LT(page.find("value=\"letter\""), page.find("value=\"legal\""));
    // The leading space keeps words that merely contain "selected" from counting, so only a4 may
    // carry the attribute.
    EXPECT_EQ(count(page, " selected"), 1u);
    // Theme lists.
    EXPECT_NE(page.find("<option value=\"monokai\"></option>"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"friendly\"></option>"), std::string::npos);
    // No inline script: the policy allows only the service's own files.
    EXPECT_EQ(count(page, "<script>"), 0u);
    EXPECT_NE(page.find("<script src=\"/app.js\"></script>"), std::string::npos);
    for (const char* id : {"sample-select", "render-btn",       "share-btn",    "download-link", "auto-render",
                           "markdown",      "status",           "error-box",    "preview",       "preview-fallback",
                           "open-tab",      "page-size-custom", "margin",       "pageless",      "pageless-hint",
                           "theme",         "code-theme",       "language",     "header",        "footer",
                           "hyphenate",     "custom-css",       "theme-toggle", "pane-editor",   "pane-preview"})
        EXPECT_NE(page.find("id=\"" + std::string(id) + "\""), std::string::npos) << id;
}

// The page's auto-render keeps within the service's allowance, which the
// page names.
TEST(LandingPage, NamesTheRenderAllowance) {
    // The argument to html() must reach the meta tag's content unchanged.
    const std::string page = QuenzaWeb::LandingPage::html(7);
    EXPECT_NE(page.find("<meta name=\"quenza-renders-per-minute\" content=\"7\">"), std::string::npos);
}

TEST(LandingPage, PageThemesAreUniqueSortedNames) {
    auto names = QuenzaWeb::page_theme_names();
    ASSERT_FALSE(names.empty());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    for (const auto& n : names) EXPECT_FALSE(n.ends_with(".yaml") || n.ends_with(".yml") || n == "README") << n;
}

TEST(Samples, JsonCannotEndTheScript) {
    std::vector<QuenzaWeb::Example> examples = {{"T \"q\"", "dark", true, "</script><b>\n\tx\x01"}};
    EXPECT_EQ(QuenzaWeb::samples_json(examples),
              "[{\"title\":\"T \\\"q\\\"\",\"style\":\"dark\",\"pageless\":true,"
              "\"markdown\":\"\\u003c/script>\\u003cb>\\n\\tx\\u0001\"}]");
    const auto& builtin = QuenzaWeb::EXAMPLES();
    ASSERT_EQ(builtin.size(), 3u);
    EXPECT_EQ(builtin[0].title, "Feature tour");
    EXPECT_EQ(builtin[2].style, "dark");
    EXPECT_TRUE(builtin[2].pageless);
    // The handler returns the body and sets its headers on ex.response.
    Exchange ex("GET", "/app.js");
    std::string script = QuenzaWeb::serve_app_js(ex.context);
    EXPECT_NE(script.find("const SAMPLES = [{\"title\":\"Feature tour\""), std::string::npos);
    EXPECT_EQ(script.find("{{"), std::string::npos);
    EXPECT_EQ(ex.response.headers().get("Content-Type"), "text/javascript; charset=utf-8");
}

TEST(Assets, IconStyleSheetAndRedirect) {
    Exchange css("GET", "/pico.css");
    std::string sheet = QuenzaWeb::serve_pico_css(css.context);
    EXPECT_NE(sheet.find("--pico-"), std::string::npos);
    // The sheet may be cached for a year, 31536000 seconds, without revalidation.
    EXPECT_EQ(css.response.headers().get("Cache-Control"), "public, max-age=31536000, immutable");
    Exchange svg("GET", "/favicon.svg");
    std::string icon = QuenzaWeb::serve_favicon_svg(svg.context);
    EXPECT_TRUE(icon.starts_with("<svg") && icon.find("viewBox=\"0 0 64 64\"") != std::string::npos);
    EXPECT_EQ(svg.response.headers().get("Content-Type"), "image/svg+xml");
    Exchange ico("GET", "/favicon.ico");
    // Unlike the serve_ handlers, the redirect returns nothing. Its status and Location go to the
    // sink, with an empty body.
    QuenzaWeb::redirect_favicon_ico(ico.context);
    EXPECT_EQ(ico.sink.status, 302);
    EXPECT_EQ(ico.sink.headers.get("Location"), "/favicon.svg");
    EXPECT_TRUE(ico.sink.body.empty());
}

}  // namespace
