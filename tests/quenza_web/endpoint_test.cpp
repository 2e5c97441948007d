/*
 * Tests the render endpoint of QuenzaWeb: how form fields are read and refused, how numbers appear
 * in messages, the security headers, and handle_render answering in-memory exchanges.
 * EndpointHarness builds a Service around a render step that each test supplies, then posts form
 * bodies from a chosen peer address and returns the status, headers and body that were written.
 * EndpointBothWays runs its tests once with isolated rendering and once without. The concurrency
 * tests coordinate threads through the service's render_lock waiting count, queue_shares and
 * in_flight. They then check that every request is answered and every count returns to zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "../fennick/harness.hpp"
#include "fennick/params.hpp"
#include "lorimel/palvet.hpp"
#include "lorimel/theme.hpp"
#include "print/errors.hpp"
#include "quenza_web/errors.hpp"
#include "quenza_web/service.hpp"
#include "util/uri.hpp"

namespace {

using namespace std::chrono_literals;
using QuenzaWeb::RenderedPdf;
using QuenzaWeb::RenderParams;

// Fields are added in the given order, and a repeated key is added again rather than replaced, so
// a test can send a field twice; ValuesAfterProcessing expects the first markdown to win.
Fennick::ParamMap form(std::initializer_list<std::pair<std::string, std::string>> fields) {
    Fennick::ParamMap m;
    for (const auto& [k, v] : fields) m.add(k, v);
    return m;
}

// Returns "accepted" when read_render_params returns normally, otherwise the ParamError text; any
// other exception escapes and fails the test. Settings default to {}.
std::string refusal(const Fennick::ParamMap& m, const QuenzaWeb::Settings& s = {}) {
    try {
        QuenzaWeb::read_render_params(m, s);
        return "accepted";
    } catch (const QuenzaWeb::ParamError& e) {
        return e.what();
    }
}

// The margin cases fit two values covering top/bottom and left/right: on a4 (210x297) "150,10"
// gives 150+150=300 > 297 and is refused, but pageless accepts it because the height is not
// limited. On letter (216x279), 108+108=216 equals the width and is still refused, so a zero
// remaining width counts as no room. The CSS limit is inclusive at 65536 bytes (64 KB), and
// "-1e-3" shows that exponent notation is parsed.
TEST(RenderFields, EachCheckHasItsMessage) {
    struct Case {
        Fennick::ParamMap fields;
        std::string expected;
    } cases[] = {
        {form({{"style", "book"}}), "a 'markdown' field is required"},
        {form({{"markdown", "x"}, {"style", "Book"}}), "unknown style 'Book' (the styles are default, book, dark, sepia)"},
        {form({{"markdown", "x"}, {"page_size", "6 x 9"}}),
         "unknown page size '6 x 9' (expected a name like a4 or letter, or WxH like 6x9 or 100x200mm)"},
        {form({{"markdown", "x"}, {"margin", "10,20,30"}}),
         "margins need 1, 2, 4 or 5 comma-separated values in mm (got 3) in '10,20,30'"},
        {form({{"markdown", "x"}, {"page_size", "a5"}, {"margin", " 80 "}}),
         "margins '80' leave no room on a 148x210 mm page"},
        {form({{"markdown", "x"}, {"page_size", "a5"}, {"margin", "80"}, {"pageless", "true"}}),
         "margins '80' leave no room on a 148x210 mm page"},
        {form({{"markdown", "x"}, {"margin", "150,10"}}), "margins '150,10' leave no room on a 210x297 mm page"},
        {form({{"markdown", "x"}, {"margin", "150,10"}, {"pageless", "yes"}}), "accepted"},
        {form({{"markdown", "x"}, {"margin", "10,10,10,10,-5"}}), "accepted"},  // a negative gutter is none
        {form({{"markdown", "x"}, {"margin", "-5"}}), "margins '-5' must not be negative (expected 0 mm or more)"},
        {form({{"markdown", "x"}, {"margin", "10, -0.5"}}),
         "margins '10, -0.5' must not be negative (expected 0 mm or more)"},
        {form({{"markdown", "x"}, {"margin", "0,0,0,-1e-3,4"}}),
         "margins '0,0,0,-1e-3,4' must not be negative (expected 0 mm or more)"},
        {form({{"markdown", "x"}, {"margin", "0"}}), "accepted"},
        {form({{"markdown", "x"}, {"page_size", "letter"}, {"margin", "10,108"}}),
         "margins '10,108' leave no room on a 216x279 mm page"},
        {form({{"markdown", "x"}, {"language", "fr"}}), "unknown hyphenation language 'fr' (the languages are en, es)"},
        {form({{"markdown", "x"}, {"code_theme", "Monokai"}}),
         "unknown code theme 'Monokai' (the names are listed under Code theme on the playground page, GET /)"},
        {form({{"markdown", "x"}, {"code_theme", " AUTO "}}), "accepted"},
        {form({{"markdown", "x"}, {"custom_css", std::string(65537, 'a')}}), "custom CSS is too large (limit: 64 KB)"},
        {form({{"markdown", "x"}, {"custom_css", std::string(65536, 'a')}}), "accepted"},
        // The first failing field in order decides.
        {form({{"markdown", "x"}, {"language", "fr"}, {"style", "nope"}}),
         "unknown style 'nope' (the styles are default, book, dark, sepia)"},
    };
    // Each case is compared separately, so one wrong message does not hide the others.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.fields), c.expected);
}

// Both the KB figure and the byte count are set because the message quotes the KB value while the
// check uses bytes; 1024 bytes passes and 1025 fails, so the limit is inclusive.
TEST(RenderFields, MarkdownLimitIsInclusive) {
    QuenzaWeb::Settings s;
    s.max_markdown_kb = 1;
    s.max_markdown_bytes = 1024;
    EXPECT_EQ(refusal(form({{"markdown", std::string(1024, 'x')}}), s), "accepted");
    EXPECT_EQ(refusal(form({{"markdown", std::string(1025, 'x')}}), s), "markdown is too large (limit: 1 KB)");
}

// The long header and footer check truncation after trimming, and the repeated markdown key checks
// which value is kept.
TEST(RenderFields, ValuesAfterProcessing) {
    std::string long_header(600, 'h');
    auto p = QuenzaWeb::read_render_params(form({{"markdown", " # T "},
                                                 {"markdown", "second"},
                                                 {"theme", "  nord "},
                                                 {"code_theme", " github "},
                                                 {"header", "  " + long_header},
                                                 {"footer", "\xC3\xA9" + std::string(520, 'f')},
                                                 {"margin", " 15 "},
                                                 {"pageless", "ON"},
                                                 {"hyphenate", " true"},
                                                 {"custom_css", ""}}),
                                           {});
    // Markdown is kept exactly as sent, spaces included, and only the first of the two values is
    // kept.
    EXPECT_EQ(p.markdown, " # T ");
    EXPECT_EQ(p.style, "default");
    EXPECT_EQ(p.theme, "nord");
    EXPECT_EQ(p.code_theme, "github");
    EXPECT_EQ(p.page_size, "a4");
    EXPECT_EQ(p.margin, "15");
    // Two leading spaces plus 600 'h' become 500 'h', so trimming happens before the 500-character
    // cut.
    EXPECT_EQ(p.header, std::string(500, 'h'));
    // The two-byte é counts as one character, so the kept footer is 501 bytes.
    EXPECT_EQ(p.footer, "\xC3\xA9" + std::string(499, 'f'));  // 500 characters, not bytes
    EXPECT_TRUE(p.pageless);
    // " true" is not truthy because truthy_param does not trim, unlike theme and margin.
    EXPECT_FALSE(p.hyphenate);
    EXPECT_EQ(p.language, "en");
    // An empty custom_css field leaves the optional empty instead of holding "".
    EXPECT_FALSE(p.custom_css);
}

// The accepted spellings show that case is ignored ("True", "ON"); leading spaces and
// abbreviations such as "y" are not accepted, and a missing field (nullptr) is false.
TEST(RenderFields, Truthiness) {
    for (const char* yes : {"1", "true", "True", "ON", "yes"}) {
        std::string v = yes;
        EXPECT_TRUE(QuenzaWeb::truthy_param(&v)) << yes;
    }
    for (const char* no : {" true", "0", "false", "", "y"}) {
        std::string v = no;
        EXPECT_FALSE(QuenzaWeb::truthy_param(&v)) << no;
    }
    EXPECT_FALSE(QuenzaWeb::truthy_param(nullptr));
}

TEST(Messages, NumbersAreWrittenAsTheUserSeesThem) {
    EXPECT_EQ(QuenzaWeb::render_timeout_message(30s), "rendering took longer than 30.0 seconds");
    EXPECT_EQ(QuenzaWeb::shortest_decimal(0.42), "0.42");
    EXPECT_EQ(QuenzaWeb::render_time_text(1.0), "1.0");
    EXPECT_EQ(QuenzaWeb::render_time_text(0.4249), "0.42");
    EXPECT_EQ(QuenzaWeb::render_time_text(0.125), "0.12");  // halves to even
    EXPECT_EQ(QuenzaWeb::render_time_text(0.375), "0.38");
    EXPECT_EQ(QuenzaWeb::render_time_text(12.3456), "12.35");
    EXPECT_EQ(QuenzaWeb::margins_no_room_message("9", 2.5, 3.5), "margins '9' leave no room on a 2x4 mm page");
}

// The filter overwrites a header that was already set. The CSP checks require script-src 'self'
// and forbid 'unsafe-inline' directly before the img directive. HSTS depends only on
// Settings::tls.
TEST(SecurityHeaders, OnEveryReplyAndStrictTransportOnlyUnderTls) {
    // A null render step is enough here because the filter only reads the settings.
    QuenzaWeb::Service plain({}, "/tmp", nullptr);
    Exchange ex("GET", "/");
    ex.response.headers().set("X-Content-Type-Options", "old");
    QuenzaWeb::security_headers_filter(plain, ex.context);
    EXPECT_EQ(ex.response.headers().get("X-Content-Type-Options"), "nosniff");
    auto csp = ex.response.headers().get("Content-Security-Policy").value_or("");
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("unsafe-inline'; img"), std::string::npos);
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(ex.response.headers().get("Referrer-Policy"), "no-referrer");
    EXPECT_FALSE(ex.response.headers().has("Strict-Transport-Security"));

    QuenzaWeb::Settings tls;
    tls.tls = true;
    QuenzaWeb::Service secure(tls, "/tmp", nullptr);
    Exchange ex2("GET", "/");
    QuenzaWeb::security_headers_filter(secure, ex2.context);
    EXPECT_TRUE(ex2.response.headers().has("Strict-Transport-Security"));
}

// The endpoint over an in-memory exchange, with a render step of the test's.
struct EndpointHarness {
    // isolate is set on the service's renders before it is returned, so it is in place before any
    // post reaches handle_render.
    static std::unique_ptr<QuenzaWeb::Service> make(QuenzaWeb::Settings s, QuenzaWeb::RenderStep step,
                                                    bool isolate = false) {
        auto service = std::make_unique<QuenzaWeb::Service>(s, "/tmp", std::move(step));
        service->renders.isolate = isolate;
        return service;
    }
    struct Reply {
        int status;
        HTTP::Headers headers;
        std::string body;
    };
    // Every post from one test shares the default peer unless another is given, so per-address
    // limits accumulate across those calls. The reply is copied from the sink after handle_render
    // returns.
    static Reply post(QuenzaWeb::Service& service, std::string body, std::string peer = "192.0.2.1") {
        Exchange ex("POST", "/render");
        ex.request.remote_address = peer;
        ex.with_body(std::move(body), "application/x-www-form-urlencoded");
        QuenzaWeb::handle_render(service, ex.context);
        return {ex.sink.status, ex.sink.headers, ex.sink.body};
    }
    // Fixed bytes that a test can compare against the reply body.
    static RenderedPdf pdf(const RenderParams&, const std::string&) { return {"%PDF-1.4 test", 1, ""}; }
    // Renders the document "endless" for ever, anything else at once.
    static RenderedPdf endless_or_quick(const RenderParams& p, const std::string&) {
        // Nothing inside the step ever ends this loop. The tests that post "endless" use
        // isolate=true and expect the render to be stopped from outside the step.
        if (p.markdown == "endless")
            for (;;) std::this_thread::sleep_for(1s);
        return RenderedPdf{"%PDF", 1, ""};
    }
};

// Fixture for tests that choose isolation themselves or need it off.
class Endpoint : public ::testing::Test, protected EndpointHarness {};

// Tests whose render steps share nothing with the test run both ways: in a
// worker process, as the service renders, and in the service's own.
class EndpointBothWays : public ::testing::TestWithParam<bool>, protected EndpointHarness {
protected:
    // Hides the harness make so every test in this suite takes its isolation from the test
    // parameter.
    static std::unique_ptr<QuenzaWeb::Service> make(QuenzaWeb::Settings s, QuenzaWeb::RenderStep step) {
        return EndpointHarness::make(std::move(s), std::move(step), GetParam());
    }
};

// Names the two instances Isolated and InProcess instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(, EndpointBothWays, ::testing::Bool(),
                         [](const auto& instance) { return std::string(instance.param ? "Isolated" : "InProcess"); });

// The settings as the render step saw them, one "name=value" line each.
std::string describe(const RenderParams& p) {
    // Visits every setting in RENDER_SETTINGS in order and formats it by type: bools as
    // true/false, optional strings quoted or "none", anything else quoted. A field of some other
    // type has no branch here and would not compile.
    std::string out;
    QuenzaWeb::for_each_field(QuenzaWeb::RENDER_SETTINGS, p, [&out](std::string_view name, const auto& value) {
        using T = std::decay_t<decltype(value)>;
        out += std::string(name) + "=";
        if constexpr (std::is_same_v<T, bool>)
            out += value ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::optional<std::string>>)
            out += value ? "'" + *value + "'" : "none";
        else
            out += "'" + value + "'";
        out += "\n";
    });
    return out;
}

// Every form field of the render settings, sent with a value other than its
// default, reaches the render step: read by the endpoint, and across to the
// worker and back.
TEST_P(EndpointBothWays, EveryFormFieldReachesTheRenderStep) {
    // The first names of the page and code theme lists are used so both values are known to load.
    const std::string page_theme = Palvet::theme_names().front();
    const std::string code_theme = Lorimel::theme_names().front();
    // The padding on theme and margin checks that the endpoint trims them. Every value differs
    // from the RenderParams default.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"markdown", "# Every field"},
        {"style", "book"},
        {"theme", " " + page_theme + " "},
        {"code_theme", code_theme},
        {"page_size", "letter"},
        {"margin", " 12,14 "},
        {"header", "Head"},
        {"footer", "Foot"},
        {"pageless", "yes"},
        {"hyphenate", "on"},
        {"language", "es"},
        {"custom_css", "h1 { color: red }"},
    };
    // What the render step should receive after trimming and truthiness are applied.
    const RenderParams expected{.markdown = "# Every field",
                                .style = "book",
                                .theme = page_theme,
                                .code_theme = code_theme,
                                .page_size = "letter",
                                .margin = "12,14",
                                .header = "Head",
                                .footer = "Foot",
                                .pageless = true,
                                .hyphenate = true,
                                .language = "es",
                                .custom_css = "h1 { color: red }"};
    std::string body;
    // For each setting, this looks up its form value (failing if none exists) and appends it
    // percent-encoded, keeping -._~ unescaped. It then copies only that member into a default
    // RenderParams through the setting's pointer-to-member. If the copy still equals the default,
    // the field's value was never proven to be read.
    auto add = [&](const auto& setting) {
        const auto field =
            std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == setting.name; });
        ASSERT_NE(field, fields.end()) << "no form value for the setting " << setting.name;
        body += (body.empty() ? "" : "&") + field->first + "=" +
                Util::percent_encode(field->second, Util::PercentKeep("-._~"));
        // A field sent with its default value would not show that it was read.
        RenderParams one;
        one.*setting.member = expected.*setting.member;
        EXPECT_NE(one, RenderParams{}) << setting.name << " is sent with its default value";
    };
    // The fold visits the settings in tuple order, so the body's field order follows
    // RENDER_SETTINGS.
    std::apply([&](const auto&... settings) { (add(settings), ...); }, QuenzaWeb::RENDER_SETTINGS);
    // The step returns describe(p) as the PDF bytes, so the reply body shows what the step
    // received, including after the trip to the worker and back.
    auto service = make({}, [](const RenderParams& p, const std::string&) { return RenderedPdf{describe(p), 1, ""}; });
    Reply r = post(*service, body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, describe(expected));
}

// Also checks the reply headers and that in_flight returns to zero.
TEST_P(EndpointBothWays, RendersAndAnswersWithThePdf) {
    auto service = make({}, pdf);
    Reply r = post(*service, "markdown=%23+Hi");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "%PDF-1.4 test");
    EXPECT_EQ(r.headers.get("Content-Type"), "application/pdf");
    EXPECT_EQ(r.headers.get("Content-Disposition"), "inline; filename=\"quenza.pdf\"");
    auto time = r.headers.get("X-Render-Time").value_or("");
    // The render time must contain a '.' with at most two digits after it.
    EXPECT_TRUE(time.find('.') != std::string::npos && time.size() - time.find('.') <= 3) << time;
    EXPECT_EQ(service->in_flight.load(), 0);
}

// The first post fails while reading fields, the second inside the step. Both become 422 with the
// message plus a newline, and neither leaves in_flight raised.
TEST_P(EndpointBothWays, UserMistakesAre422WithAPlainMessage) {
    auto service = make({}, [](const RenderParams&, const std::string&) -> RenderedPdf {
        throw Sorrel::Pdf::Error("the document has too many elements");
    });
    Reply missing = post(*service, "style=book");
    EXPECT_EQ(missing.status, 422);
    EXPECT_EQ(missing.body, "a 'markdown' field is required\n");
    EXPECT_EQ(missing.headers.get("Content-Type"), "text/plain; charset=utf-8");
    Reply refused = post(*service, "markdown=x");
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.body, "the document has too many elements\n");
    EXPECT_EQ(service->in_flight.load(), 0);
}

// Every option is checked before the request waits for the render lock: with
// the lock held by a render that never ends, a bad option is still told at
// once (waiting would have ended in the 503 of the time limit), and the
// render step never sees the request.
TEST_F(Endpoint, BadOptionsAreRefusedWithoutTheRenderLock) {
    // The 2 s timeout bounds how long a waiting request would take to get its 503. The rate limit
    // is raised so the many posts from the default peer are not refused with 429.
    QuenzaWeb::Settings s;
    s.render_timeout = 2s;
    s.max_renders_per_minute = 1000;
    std::atomic<int> renders{0};
    auto service = make(s, [&renders](const RenderParams&, const std::string&) {
        ++renders;
        return RenderedPdf{"%PDF", 1, ""};
    });
    // Holding render_lock directly stands in for a render that never ends; every case must still
    // get its 422 without waiting on the lock.
    std::unique_lock held(service->renders.render_lock);
    const struct {
        std::string form;
        std::string message;
    } cases[] = {
        {"markdown=x&theme=no-such-theme",
         "could not load theme 'no-such-theme': unknown page theme (choose a name from the page theme list)"},
        {"markdown=x&theme=..%2F..%2Fetc%2Fpasswd",
         "could not load theme '../../etc/passwd': unknown page theme (choose a name from the page theme list)"},
        {"markdown=x&code_theme=Monokai",
         "unknown code theme 'Monokai' (the names are listed under Code theme on the playground page, GET /)"},
        {"markdown=x&style=Book", "unknown style 'Book' (the styles are default, book, dark, sepia)"},
        // The client's bytes quoted back are made UTF-8, as the reply says.
        {"markdown=x&style=%FFa", "unknown style '\xEF\xBF\xBD" "a' (the styles are default, book, dark, sepia)"},
        {"markdown=x&language=fr", "unknown hyphenation language 'fr' (the languages are en, es)"},
        // A NUL in a quoted value is shown, not the end of the message.
        {"markdown=x&style=a%00b", "unknown style 'a\\0b' (the styles are default, book, dark, sepia)"},
        {"markdown=x&code_theme=monokai%00x",
         "unknown code theme 'monokai\\0x' (the names are listed under Code theme on the playground page, GET /)"},
        {"markdown=x&page_size=a4%00x",
         "unknown page size 'a4\\0x' (expected a name like a4 or letter, or WxH like 6x9 or 100x200mm)"},
        {"markdown=x&margin=20%00x", "invalid margin '20\\0x' in '20\\0x' (expected numbers in mm)"},
        {"markdown=x&page_size=huge", ""},
        {"markdown=x&margin=abc", ""},
        {"markdown=x&margin=80&page_size=a5", "margins '80' leave no room on a 148x210 mm page"},
        {"markdown=x&custom_css=" + std::string(65537, 'a'), "custom CSS is too large (limit: 64 KB)"},
    };
    // Cases with an empty message check only the 422 status.
    for (const auto& c : cases) {
        Reply r = post(*service, c.form);
        EXPECT_EQ(r.status, 422) << c.form.substr(0, 60) << ": " << r.body;
        if (!c.message.empty()) {
            EXPECT_EQ(r.body, c.message + "\n");
        }
    }
    // No case reached the step, and none is still counted in flight.
    EXPECT_EQ(renders.load(), 0);
    EXPECT_EQ(service->in_flight.load(), 0);
    // After the lock is freed, a loadable theme must pass the same check and render once.
    held.unlock();
    // A theme that loads passes the check and renders.
    const auto themes = Palvet::theme_names();
    ASSERT_FALSE(themes.empty());
    EXPECT_EQ(post(*service, "markdown=x&theme=" + themes.front()).status, 200);
    EXPECT_EQ(renders.load(), 1);
}

// A limit of 2 per minute per address: one good post and one invalid post use up the allowance,
// and the third gets 429 with Retry-After 60. Another address is counted separately.
TEST_P(EndpointBothWays, RateLimitCountsEveryPostPerAddress) {
    QuenzaWeb::Settings s;
    s.max_renders_per_minute = 2;
    auto service = make(s, pdf);
    EXPECT_EQ(post(*service, "markdown=x").status, 200);
    EXPECT_EQ(post(*service, "nothing=1").status, 422);  // an invalid post uses its allowance too
    Reply r = post(*service, "markdown=x");
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.headers.get("Retry-After"), "60");
    EXPECT_EQ(r.body, QuenzaWeb::rate_limited_message(60, 2) + "\n");
    EXPECT_EQ(post(*service, "markdown=x", "192.0.2.99").status, 200);
    // Without a trusted proxy, a forged header changes nothing.
    Exchange ex("POST", "/render");
    ex.request.remote_address = "192.0.2.1";
    // With default settings, X-Forwarded-For is ignored, so this post still counts against
    // 192.0.2.1.
    ex.request.headers.add("X-Forwarded-For", "203.0.113.5");
    ex.with_body("markdown=x", "application/x-www-form-urlencoded");
    QuenzaWeb::handle_render(*service, ex.context);
    EXPECT_EQ(ex.sink.status, 429);
}

// With max_queue 1, the single place is held by the render under way, so any second request is
// refused.
TEST_F(Endpoint, QueueLimitRefusesWhileTheQueueIsFull) {
    QuenzaWeb::Settings s;
    s.max_queue = 1;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    auto service = make(s, [&](const RenderParams&, const std::string&) {
        // started is set only once. The second request is refused before rendering, so the step
        // runs only for the first.
        started.set_value();
        released.wait();
        return RenderedPdf{"%PDF", 1, ""};
    });
    std::thread first([&] { EXPECT_EQ(post(*service, "markdown=one", "192.0.2.10").status, 200); });
    // Waiting for started ensures the first request holds the place before the second posts.
    started.get_future().wait();
    Reply busy = post(*service, "markdown=two", "192.0.2.11");
    EXPECT_EQ(busy.status, 429);
    EXPECT_EQ(busy.body, "the renderer is busy, try again shortly\n");
    EXPECT_EQ(busy.headers.get("Retry-After"), "5");
    // in_flight counts the render under way but not the refused request.
    EXPECT_EQ(service->in_flight.load(), 1);
    release.set_value();
    first.join();
    EXPECT_EQ(service->in_flight.load(), 0);
}

// Any address may use any free place, and a full queue makes the address
// holding the most give its newest waiting render up to a newcomer of
// another address: that request is answered at once with its share, and
// its job leaves the line without rendering. (An address alone used to be
// refused past half the places.)
TEST_F(Endpoint, AFullQueueMakesTheAddressHoldingTheMostGiveUpItsNewestWaitingRender) {
    // With 3 places, a1 rendering plus a2 and a3 waiting fill the queue, so the render under way
    // holds a place too.
    QuenzaWeb::Settings s;
    s.max_queue = 3;
    s.max_renders_per_minute = 1000;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> rendered;
    auto service = make(s, [&](const RenderParams& p, const std::string&) {
        {
            std::lock_guard lock(mutex);
            rendered.push_back(p.markdown);
        }
        released.wait();
        return RenderedPdf{"%PDF", 1, ""};
    });
    auto renders = [&] {
        std::lock_guard lock(mutex);
        return rendered;
    };
    auto later = [&](const std::string& markdown, const std::string& peer) {
        return std::async(std::launch::async,
                          [&, markdown, peer] { return post(*service, "markdown=" + markdown, peer); });
    };
    const std::string a = "192.0.2.10", b = "192.0.2.20";
    auto a1 = later("a1", a);
    while (renders().empty()) std::this_thread::yield();
    auto a2 = later("a2", a);
    while (service->renders.render_lock.waiting() < 1) std::this_thread::yield();
    auto a3 = later("a3", a);
    while (service->renders.render_lock.waiting() < 2) std::this_thread::yield();
    // The address holds every place; nobody holds more than it would.
    const Reply busy = post(*service, "markdown=a4", a);
    EXPECT_EQ(busy.status, 429);
    EXPECT_EQ(busy.body, "the renderer is busy, try again shortly\n");

    auto b1 = later("b1", b);
    // b1's arrival makes a give up its newest waiting job, a3, which is answered 429 with its
    // share of 2 (a1 rendering plus a2 waiting).
    const Reply gave_up = a3.get();
    EXPECT_EQ(gave_up.status, 429);
    EXPECT_EQ(gave_up.body,
              "your address already has 2 renders in the queue, its share for now; try again when one has finished\n");
    EXPECT_EQ(gave_up.headers.get("Retry-After"), "5");
    EXPECT_EQ(service->queue_shares.held(a), 2);
    // B's render waits beside A's second; A's third has left the line.
    while (service->queue_shares.held(b) < 1 || service->renders.render_lock.waiting() != 2) std::this_thread::yield();

    // After release, a1, a2, b1 and a later c1 render, but a3 and a4 never do. No place, share or
    // waiter is left behind.
    release.set_value();
    EXPECT_EQ(a1.get().status, 200);
    EXPECT_EQ(a2.get().status, 200);
    EXPECT_EQ(b1.get().status, 200);
    EXPECT_EQ(post(*service, "markdown=c1", "192.0.2.30").status, 200);
    std::vector<std::string> all = renders();
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"a1", "a2", "b1", "c1"}));
    EXPECT_EQ(service->in_flight.load(), 0);
    EXPECT_EQ(service->queue_shares.taken(), 0);
    EXPECT_EQ(service->renders.render_lock.waiting(), 0u);
}

// A newcomer taking the place of a render whose turn comes at that very
// moment: either the render begins and keeps its place (the newcomer is
// told the renderer is busy), or it gives it up and never renders. Every
// request is answered, only those answered 200 rendered, and no place or
// count is left behind.
TEST_F(Endpoint, AWaitingRenderGivesItsPlaceUpOrBeginsNeverBoth) {
    // Runs 100 rounds because the newcomer's arrival races with the moment the second request's
    // turn comes. max_queue 2 is full with first rendering and second waiting.
    QuenzaWeb::Settings s;
    s.max_queue = 2;
    s.max_renders_per_minute = 100000;
    // Kept to the end: a job that gave its place up may still be on its way
    // out of the line when its round is over.
    std::vector<std::unique_ptr<QuenzaWeb::Service>> services;
    for (int round = 0; round < 100; ++round) {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::mutex mutex;
        std::vector<std::string> rendered;
        auto& service = services.emplace_back(make(s, [&](const RenderParams& p, const std::string&) {
            {
                std::lock_guard lock(mutex);
                rendered.push_back(p.markdown);
            }
            if (p.markdown == "first") released.wait();
            return RenderedPdf{"%PDF", 1, ""};
        }));
        auto first = std::async(std::launch::async, [&] { return post(*service, "markdown=first", "192.0.2.10"); });
        // Spins under the mutex until first has entered the step, so it holds the lock before
        // second is posted.
        for (bool started = false; !started; std::this_thread::yield()) {
            std::lock_guard lock(mutex);
            started = !rendered.empty();
        }
        auto second = std::async(std::launch::async, [&] { return post(*service, "markdown=second", "192.0.2.10"); });
        while (service->renders.render_lock.waiting() < 1) std::this_thread::yield();
        // The first render ends as the newcomer arrives.
        release.set_value();
        // The newcomer comes from another address, so it may displace second, which is the newest
        // waiting job of the address holding the most.
        const Reply newcomer = post(*service, "markdown=newcomer", "192.0.2.20");
        const Reply first_reply = first.get(), second_reply = second.get();
        EXPECT_EQ(first_reply.status, 200);
        std::vector<std::string> expected = {"first"};
        if (second_reply.status == 200)
            expected.push_back("second");
        else
            EXPECT_EQ(second_reply.status, 429) << second_reply.body;
        if (newcomer.status == 200)
            expected.push_back("newcomer");
        else
            EXPECT_EQ(newcomer.status, 429) << newcomer.body;
        // The test requires at least one of second and newcomer to render; both must never be
        // refused.
        EXPECT_TRUE(second_reply.status == 200 || newcomer.status == 200) << "round " << round;
        // A render that gave its place up has left the line: the next
        // request is served, and nothing else renders.
        EXPECT_EQ(post(*service, "markdown=last", "192.0.2.30").status, 200);
        expected.push_back("last");
        std::lock_guard lock(mutex);
        std::sort(rendered.begin(), rendered.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rendered, expected) << "round " << round;
        EXPECT_EQ(service->in_flight.load(), 0);
        EXPECT_EQ(service->queue_shares.taken(), 0);
        // Stops after the first failing round instead of repeating the same failure up to 100
        // times.
        if (HasFailure()) break;
    }
}

// With isolate=true and a 1 s limit, the endless render ends in 503 with Retry-After 10. The quick
// post that follows shows the lock was freed after the timeout.
TEST_F(Endpoint, SlowRenderIs503AndTheNextOneRuns) {
    QuenzaWeb::Settings s;
    s.render_timeout = 1s;
    auto service = make(s, endless_or_quick, /*isolate=*/true);
    Reply slow = post(*service, "markdown=endless");
    EXPECT_EQ(slow.status, 503);
    EXPECT_EQ(slow.body, "rendering took longer than 1.0 seconds\n");
    EXPECT_EQ(slow.headers.get("Retry-After"), "10");
    EXPECT_EQ(service->in_flight.load(), 0);
    EXPECT_EQ(post(*service, "markdown=fast").status, 200);
}

// A client that leaves while its document renders: the render is stopped
// (the next one gets the lock long before the first's deadline), nothing is
// written, and the framework hears of it to log the request.
TEST_F(Endpoint, AClientThatLeavesStopsItsRender) {
    // The 30 s deadline is far beyond the 300 ms after which the sink reports the client gone, so
    // only the departure can stop this render.
    QuenzaWeb::Settings s;
    s.render_timeout = 30s;
    auto service = make(s, endless_or_quick, /*isolate=*/true);
    Exchange ex("POST", "/render");
    ex.request.remote_address = "192.0.2.1";
    ex.with_body("markdown=endless", "application/x-www-form-urlencoded");
    std::thread leave([&] {
        std::this_thread::sleep_for(300ms);
        ex.sink.gone = true;
    });
    // handle_render reports the departure by throwing ClientGone, and no response head is written
    // (heads stays 0).
    EXPECT_THROW(QuenzaWeb::handle_render(*service, ex.context), HTTP::Server::ClientGone);
    leave.join();
    EXPECT_EQ(ex.sink.heads, 0);
    EXPECT_EQ(service->in_flight.load(), 0);
    // Posts from a second address and must get 200 well before the first render's deadline.
    Reply next = post(*service, "markdown=fast", "192.0.2.2");
    EXPECT_EQ(next.status, 200) << next.body;
}

// The exception's type and text go only to stderr with the "quenza-web:" prefix. The client sees a
// generic 500 message.
TEST_P(EndpointBothWays, InternalFailuresHideTheirDetailsFromTheClient) {
    auto service = make({}, [](const RenderParams&, const std::string&) -> RenderedPdf {
        throw std::logic_error("secret detail /srv/fonts");
    });
    testing::internal::CaptureStderr();
    Reply r = post(*service, "markdown=x");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "rendering failed: internal error\n");
    EXPECT_EQ(log, "quenza-web: render failed: std::logic_error: secret detail /srv/fonts\n");
}

// The body limit is lowered on request_params after the body is attached and before handle_render.
// A body of 109 bytes over a 50-byte limit is answered 422 as the user's mistake, with the limit
// given in KB.
TEST_F(Endpoint, OversizedBodyIsTheUsersMistake) {
    auto service = make({}, pdf);
    Exchange ex("POST", "/render");
    ex.request.remote_address = "192.0.2.1";
    ex.with_body("markdown=" + std::string(100, 'x'), "application/x-www-form-urlencoded");
    ex.context.request_params().max_request_body_size = 50;
    QuenzaWeb::handle_render(*service, ex.context);
    EXPECT_EQ(ex.sink.status, 422);
    EXPECT_EQ(ex.sink.body, "the request is too large (limit: 0.04 KB)\n");
}

}  // namespace
