// The development error page: backtrace lines into frames, classification,
// source context, and what the page shows of message and request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fennick/exception_page.hpp"
#include "harness.hpp"

namespace {

using namespace Fennick;
namespace fs = std::filesystem;

// Tests the development error page from backtrace text to rendered HTML. config_at builds a
// Backtracer configuration rooted at a source folder, with the runtime line filter, and
// parse_frames turns each backtrace line into a frame that holds its method, optional path, line
// and column. Frames classify themselves and read numbered source lines around their own line.
// ExceptionPage renders the error and the request of an Exchange into HTML, escaping each value
// once, and highlight_source wraps C++ tokens in classed spans.
Backtracer::Configuration config_at(const std::string& src) {
    Backtracer::Configuration c;
    c.src_path = src;
    c.line_filters.push_back(Backtracer::runtime_line_filter);
    return c;
}

TEST(Backtracer, LinesIntoFrames) {
    auto c = config_at("/srv/app");
    struct Case {
        std::string line;
        std::string method;
        std::optional<std::string> path;
        std::optional<std::int32_t> lineno, column;
        std::string classification;
    } cases[] = {
        {"src/web/render.cpp:12:3 in 'render'", "render", "src/web/render.cpp", 12, 3, "app"},
        {"/srv/app/lib/foo/x.cpp:7 in '*run' at 0xDEADbeef", "run", "/srv/app/lib/foo/x.cpp", 7, std::nullopt, "foo"},
        {"/usr/include/c++/12/bits/std_function.h:291 in 'invoke'", "invoke", "/usr/include/c++/12/bits/std_function.h",
         291, std::nullopt, "system"},
        {"~Proc@src/a.cpp:9", "~Proc", "src/a.cpp", 9, std::nullopt, "app"},
        {"[0x1234] *start_thread +17", "start_thread", std::nullopt, std::nullopt, std::nullopt, "???"},
        {"clone3", "clone3", std::nullopt, std::nullopt, std::nullopt, "???"},
        {"src/x.cpp:99999999999 in 'big'", "big", "src/x.cpp", std::nullopt, std::nullopt, "app"},
    };
    for (const auto& k : cases) {
        auto frames = Backtracer::parse_frames({k.line}, c);
        ASSERT_EQ(frames.size(), 1u) << k.line;
        EXPECT_EQ(frames[0].method, k.method) << k.line;
        EXPECT_EQ(frames[0].path, k.path) << k.line;
        EXPECT_EQ(frames[0].lineno, k.lineno) << k.line;
        EXPECT_EQ(frames[0].column, k.column) << k.line;
        EXPECT_EQ(frames[0].classify(), k.classification) << k.line;
    }
    // The throw machinery is dropped; a blank method fails the page.
    EXPECT_TRUE(Backtracer::parse_frames({"x.cpp:1 in '__cxa_throw'", "Fennick::Trace::record"}, c).empty());
    // A method that is only a space counts as blank, so parsing throws instead of yielding a
    // frame.
    EXPECT_THROW(Backtracer::parse_frames({"src/x.cpp:1 in ' '"}, c), std::invalid_argument);
    // Relative paths: under src_path only, with its separating slash.
    auto frames = Backtracer::parse_frames({"/srv/app/src/a.cpp:1 in 'f'", "/srv/other/a.cpp:1 in 'g'"}, c);
    // "/srv/app/src/a.cpp" with src_path "/srv/app" loses "/srv/app/" and gives "src/a.cpp", while
    // "/srv/other/a.cpp" lies outside and has no relative path.
    EXPECT_EQ(frames[0].relative_path(), "src/a.cpp");
    EXPECT_EQ(frames[1].relative_path(), std::nullopt);
}

TEST(Backtracer, SourceContext) {
    fs::path dir = fs::temp_directory_path() / "fennick-context-test";
    fs::create_directories(dir);
    // Line five ends in "\r\n", so the context_line "five" checked below shows the carriage return
    // is stripped.
    std::ofstream(dir / "f.cpp") << "one\ntwo\nthree\nfour\nfive\r\nsix\nseven\n";
    auto c = config_at(dir.string());
    auto frames = Backtracer::parse_frames(
        {(dir / "f.cpp").string() + ":5 in 'f'", "missing.cpp:3 in 'g'", (dir / "f.cpp").string() + ":70 in 'h'"}, c);
    auto ctx = frames[0].context(2);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->pre_context, (std::vector<std::string>{"three", "four"}));
    EXPECT_EQ(ctx->context_line, "five");
    EXPECT_EQ(ctx->post_context, (std::vector<std::string>{"six", "seven"}));
    // A radius of zero yields no context rather than only the line itself.
    EXPECT_FALSE(frames[0].context(0));
    // missing.cpp does not exist, so this frame has no context.
    EXPECT_FALSE(frames[1].context(5));
    EXPECT_FALSE(frames[2].context(5));  // fewer lines than the frame's
    fs::remove_all(dir);
}

TEST(ExceptionPage, MessageAndRequest) {
    // The query holds an encoded "<b>" and a second value for the same key q.
    Exchange e("GET", "/p?q=%3Cb%3E&q=2");
    // The page title is taken from the response status, so the status has to be set first.
    e.response.set_status(500);  // as the 500 reply sets it before building the page
    e.response.headers().set("X-Thing", "a\"b");
    std::runtime_error error("first <line>\nsecond");
    ExceptionPage page(e.context, error);
    std::string html = page.to_s();
    EXPECT_NE(html.find("<title>An Error Occurred: Internal Server Error</title>"), std::string::npos);
    // Only the message's first line becomes the heading, and its angle brackets are escaped.
    EXPECT_NE(html.find("<h1 class=\"title\">first &lt;line&gt;</h1>"), std::string::npos);
    EXPECT_NE(html.find("See raw message"), std::string::npos);
    // A doubled "&amp;lt;" would mean some text was escaped twice.
    EXPECT_EQ(html.find("&amp;lt;"), std::string::npos);  // escaped exactly once
    EXPECT_NE(html.find("Params"), std::string::npos);
    // The decoded value "<b>" is shown in quotes, and the quotes and brackets are then escaped
    // together.
    EXPECT_NE(html.find("&quot;&lt;b&gt;&quot;"), std::string::npos);  // the value quoted, then escaped
    // The raw query string stays percent-encoded, and only its "&" is escaped.
    EXPECT_NE(html.find("q=%3Cb%3E&amp;q=2"), std::string::npos);
    EXPECT_NE(html.find("X-Thing"), std::string::npos);
    EXPECT_NE(html.find("data:image/png;base64,iVBORw0KGgo"), std::string::npos);

    Exchange quiet("GET", "/");
    std::runtime_error empty("");
    // An empty message falls back to a generic heading, and a request with no query has no Params
    // section but still shows an empty query string row.
    std::string plain = ExceptionPage(quiet.context, empty).to_s();
    EXPECT_NE(plain.find("Something went wrong"), std::string::npos);
    EXPECT_EQ(plain.find("<summary>Params"), std::string::npos);
    EXPECT_NE(plain.find("<dt>Query string:</dt><dd></dd>"), std::string::npos);
}

// The page is built inside the catch block, while the thrown error is being handled, and it must
// find frames for it.
TEST(ExceptionPage, StackOfTheThrownError) {
    Exchange e("GET", "/");
    try {
        throw std::runtime_error("deep");
    } catch (const std::exception& error) {
        ExceptionPage page(e.context, error);
        ASSERT_FALSE(page.backtrace.empty());
        EXPECT_NE(page.to_s().find("stack-trace-item"), std::string::npos);
    }
}

TEST(ExceptionPage, HighlightedSource) {
    // Keywords get "k", identifiers "n", operators "o", numbers "i", and a line comment is one "c"
    // span that runs to the end of the line, with its text escaped.
    EXPECT_EQ(highlight_source("return x < 1; // a<b"),
              "<span class=\"k\">return</span> <span class=\"n\">x</span> <span class=\"o\">&lt;</span> "
              "<span class=\"i\">1</span>; <span class=\"c\">// a&lt;b</span>");
    // An identifier followed by "(" is classed "m", and a string literal is one "s" span with its
    // quotes and contents escaped.
    EXPECT_EQ(highlight_source("f(\"<\")"), "<span class=\"m\">f</span>(<span class=\"s\">&quot;&lt;&quot;</span>)");
}

}  // namespace
