// The real quenza-web on 127.0.0.1 (a free port each), driven with curl,
// its PDFs checked with the poppler tools.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../fennick/symbolizer_probe.hpp"
#include "e2e_server.hpp"

namespace {

using namespace E2E;

void expect_security_headers(const Reply& r, const std::string& what) {
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << what;
    EXPECT_NE(r.header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos) << what;
    EXPECT_EQ(r.header("referrer-policy"), "no-referrer") << what;
}

TEST(QuenzaWebE2E, PageAndAssetsCarryTheSecurityHeaders) {
    Server s;
    ASSERT_NE(s.port(), 0) << s.err_log();
    Reply page = s.curl("", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("Markdown in. Beautiful PDF out."), std::string::npos);
    expect_security_headers(page, "/");
    for (const char* path : {"/pico.css", "/favicon.svg", "/app.js", "/theme.js"}) {
        Reply r = s.curl("", path);
        EXPECT_EQ(r.status, 200) << path;
        expect_security_headers(r, path);
    }
    Reply ico = s.curl("", "/favicon.ico");
    EXPECT_EQ(ico.status, 302);
    EXPECT_EQ(ico.header("location"), "/favicon.svg");
    Reply head = s.curl("-I", "/");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body.find("<!DOCTYPE"), std::string::npos);  // curl -I writes the headers, no body
    Reply missing = s.curl("", "/nothing-here");
    EXPECT_EQ(missing.status, 404);
    expect_security_headers(missing, "404");
}

// A known path asked with a method it does not have: 405 naming the
// methods it has (HEAD without a body), with the security headers.
TEST(QuenzaWebE2E, WrongMethodIs405WithAllow) {
    Server s;
    ASSERT_NE(s.port(), 0) << s.err_log();
    struct Case {
        std::string args;
        std::string path;
        std::string allow;
    } cases[] = {
        {"-X OPTIONS", "/render", "POST"},
        {"-X PUT -d markdown=x", "/render", "POST"},
        {"-I", "/render", "POST"},
        {"", "/render", "POST"},
        {"-d markdown=x", "/", "GET, HEAD"},
    };
    for (const auto& c : cases) {
        Reply r = s.curl(c.args, c.path);
        EXPECT_EQ(r.status, 405) << c.args << " " << c.path;
        EXPECT_EQ(r.header("allow"), c.allow) << c.args << " " << c.path;
        EXPECT_EQ(r.header("content-type"), "text/plain; charset=UTF-8") << c.args << " " << c.path;
        if (c.args == "-I")  // curl -I writes the headers as the body: nothing may follow them
            EXPECT_TRUE(r.body.ends_with("\r\n\r\n")) << r.body;
        else
            EXPECT_EQ(r.body, "Method Not Allowed\n") << c.args;
        expect_security_headers(r, c.args + " " + c.path);
    }
    EXPECT_EQ(s.curl("-X PUT", "/nothing-here").status, 404);
}

// A client that gives up on a long render: the request is logged, the
// render does not go on for nobody, and the next client is served.
TEST(QuenzaWebE2E, ClientThatLeavesMidRenderIsLogged) {
    Server s(Env{{"QUENZA_WEB_MAX_MARKDOWN_KB", "4096"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    fs::path doc = heavy_document(s.dir());
    Reply gone = s.curl("--max-time 1 -F " + quote("markdown=<" + doc.string()));
    EXPECT_EQ(gone.status, -1);  // curl gave up
    std::string log;
    for (int i = 0; i < 6000 && log.find(" POST /render ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
        log = slurp(s.dir() / "out.log");
    }
    std::size_t at = log.find(" POST /render ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(at - 3, 3), "499") << log;
    EXPECT_NE(log.find("(client gone)", at), std::string::npos) << log;
    Reply next = s.curl("-d markdown=hello");
    EXPECT_EQ(next.status, 200) << next.body;
    EXPECT_TRUE(s.err_log().empty()) << s.err_log();
}

TEST(QuenzaWebE2E, RendersRealPdfs) {
    Server s;
    ASSERT_NE(s.port(), 0) << s.err_log();
    fs::path doc = s.dir() / "doc.md";
    std::ofstream(doc)
        << "# Quarterly notes\n\nThe *first* paragraph.\n\n## Details\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
    Reply r = s.curl("-F " + quote("markdown=<" + doc.string()) +
                     " -F page_size=letter -F header=" + quote("Notes|%p of %t"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/pdf");
    EXPECT_EQ(r.header("content-disposition"), "inline; filename=\"quenza.pdf\"");
    EXPECT_FALSE(r.header("x-render-time").empty());
    expect_security_headers(r, "200");
    ASSERT_TRUE(r.body.starts_with("%PDF-"));
    fs::path pdf = s.dir() / "out.pdf";
    std::ofstream(pdf, std::ios::binary) << r.body;
    auto [info, rc] = shell("pdfinfo " + quote(pdf));
    ASSERT_EQ(rc, 0) << info;
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
    auto [text, rc2] = shell("pdftotext -layout " + quote(pdf) + " -");
    EXPECT_NE(text.find("Quarterly notes"), std::string::npos) << text;
    EXPECT_NE(text.find("1 of 1"), std::string::npos) << text;

    // Form-encoded, A5, pageless.
    Reply tall = s.curl("--data-urlencode " + quote("markdown=# Tall\n\ntext") + " -d page_size=a5 -d pageless=yes");
    ASSERT_EQ(tall.status, 200) << tall.body;
    // A document that prints nothing (a cleared editor, a comment) is one
    // empty page, not a refusal.
    for (const char* empty : {"markdown=", "markdown=<!-- draft -->"}) {
        Reply blank = s.curl("--data-urlencode " + quote(empty));
        ASSERT_EQ(blank.status, 200) << empty << ": " << blank.body;
        std::ofstream(pdf, std::ios::binary | std::ios::trunc) << blank.body;
        auto [blank_info, blank_rc] = shell("pdfinfo " + quote(pdf));
        EXPECT_NE(blank_info.find("Pages:           1"), std::string::npos) << empty << ": " << blank_info;
    }
    // Nothing is left in the temporary directory but the empty local-image
    // one (and the math resources, extracted once per process and reused).
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(s.tmp()))
        if (!e.path().filename().string().starts_with("quenza-mathres-")) left.push_back(e.path().filename());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with("quenza-web-no-local-images-")) << left[0];
    EXPECT_TRUE(fs::is_empty(s.tmp() / left[0]));
}

TEST(QuenzaWebE2E, ValidationMessages) {
    Server s(Env{{"QUENZA_WEB_MAX_MARKDOWN_KB", "1"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"-d style=book", "a 'markdown' field is required"},
        {"-d markdown=" + std::string(1025, 'x'), "markdown is too large (limit: 1 KB)"},
        {"-d markdown=x -d style=Book", "unknown style 'Book' (the styles are default, book, dark, sepia)"},
        {"-d markdown=x -d page_size=5x5mm", "custom page size is out of range (10-5000mm per side)"},
        {"-d markdown=x -d page_size=a5 -d margin=80", "margins '80' leave no room on a 148x210 mm page"},
        {"-d markdown=x -d margin=10mm", "invalid margin '10mm' in '10mm' (expected numbers in mm)"},
        {"-d markdown=x -d language=de", "unknown hyphenation language 'de' (the languages are en, es)"},
        {"-d markdown=x -d code_theme=nonesuch",
         "unknown code theme 'nonesuch' (the names are listed under Code theme on the playground page, GET /)"},
        {"-d markdown=x -d custom_css=" + std::string(65537, 'x'), "custom CSS is too large (limit: 64 KB)"},
        {"-d markdown=x -d margin=-5", "margins '-5' must not be negative (expected 0 mm or more)"},
        // Refused by the renderer, which names what to do rather than an internal file.
        {"-F markdown=x -F theme=nonesuch",
         "could not load theme 'nonesuch': unknown page theme (choose a name from the page theme list)"},
    };
    for (const auto& c : cases) {
        Reply r = s.curl(c.args);
        EXPECT_EQ(r.status, 422) << c.args << ": " << r.body;
        EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        // A line of its own, so that curl's output ends with a line feed.
        EXPECT_EQ(r.body, c.message + "\n") << c.args;
        expect_security_headers(r, c.args);
    }
    EXPECT_TRUE(s.err_log().empty()) << s.err_log();  // user mistakes are not logged
}

// curl's "-F markdown=@doc.md" sends the document as a file part; it used
// to be ignored ("a 'markdown' field is required", and a custom CSS sent so
// was dropped without a word).
TEST(QuenzaWebE2E, FieldsSentAsFileParts) {
    Server s;
    ASSERT_NE(s.port(), 0) << s.err_log();
    fs::path doc = s.dir() / "doc.md", css = s.dir() / "style.css", big = s.dir() / "big.css";
    std::ofstream(doc) << "# Uploaded notes\n\nSent as a file.\n";
    std::ofstream(css) << "h1 { color: #c00; }\n";
    std::ofstream(big) << std::string(65537, ' ');
    Reply r = s.curl("-F " + quote("markdown=@" + doc.string()) + " -F " + quote("custom_css=@" + css.string()));
    ASSERT_EQ(r.status, 200) << r.body;
    fs::path pdf = s.dir() / "out.pdf";
    std::ofstream(pdf, std::ios::binary) << r.body;
    EXPECT_NE(shell("pdftotext " + quote(pdf) + " -").first.find("Sent as a file."), std::string::npos);
    // The same checks as for text fields; a text field wins over a file.
    Reply large = s.curl("-F markdown=x -F " + quote("custom_css=@" + big.string()));
    EXPECT_EQ(large.status, 422);
    EXPECT_EQ(large.body, "custom CSS is too large (limit: 64 KB)\n");
    Reply both = s.curl("-F " + quote("markdown=@" + doc.string()) + " -F markdown=text -F style=Book");
    EXPECT_EQ(both.body, "unknown style 'Book' (the styles are default, book, dark, sepia)\n");
    // A file part whose header cannot be read is the client's mistake, not
    // a failed render.
    fs::path bad = s.dir() / "bad-part.txt";
    std::ofstream(bad, std::ios::binary)
        << "--b\r\nContent-Disposition: form-data; name=\"markdown\"; filename=\"a.md\"; size=lots\r\n\r\n# x\r\n--b--\r\n";
    Reply unreadable =
        s.curl("-H 'Content-Type: multipart/form-data; boundary=b' --data-binary " + quote("@" + bad.string()));
    EXPECT_EQ(unreadable.body, "the form data could not be read\n");
    EXPECT_NE(unreadable.status, 500);
    EXPECT_TRUE(s.err_log().empty()) << s.err_log();
}

// A compressed body is refused by name instead of being read as a garbled
// form.
TEST(QuenzaWebE2E, CompressedBodiesAreRefused) {
    Server s;
    ASSERT_NE(s.port(), 0) << s.err_log();
    fs::path gz = s.dir() / "body.gz";
    shell("printf 'markdown=x' | gzip > " + quote(gz));
    Reply r = s.curl("-H 'Content-Encoding: gzip' --data-binary " + quote("@" + gz.string()));
    EXPECT_EQ(r.status, 415);
    EXPECT_EQ(r.body, "request bodies in the content coding 'gzip' are not accepted; send the form as it is\n");
    expect_security_headers(r, "415");
    EXPECT_EQ(s.curl("-H 'Content-Encoding: identity' -d markdown=x").status, 200);
}

// Media types compare without regard to case: a form whose type is not
// written in lower case is read like any other, and a body that is no form
// has no markdown field.
TEST(QuenzaWebE2E, FormTypesInAnyCaseAreRead) {
    Server s;
    ASSERT_NE(s.port(), 0) << s.err_log();
    struct Case {
        std::string args;
        int status;
        std::string body;  // empty: a PDF
    } cases[] = {
        {"-H 'Content-Type: Application/X-WWW-Form-Urlencoded; Charset=UTF-8' -d markdown=x", 200, ""},
        {"-H 'Content-Type: Multipart/Form-Data' -F markdown=x", 200, ""},
        {"-H 'Content-Type: application/json' --data-binary '{\"markdown\": \"# x\"}'", 422,
         "a 'markdown' field is required\n"},
    };
    for (const auto& c : cases) {
        Reply r = s.curl(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.body.substr(0, 200);
        if (c.body.empty())
            EXPECT_EQ(r.body.substr(0, 5), "%PDF-") << c.args;
        else
            EXPECT_EQ(r.body, c.body) << c.args;
    }
}

// Limits are stated in one unit: a body over the request limit is told its
// limit in KB, as the markdown limit is.
TEST(QuenzaWebE2E, LimitsAreStatedInKilobytes) {
    Server s(Env{{"QUENZA_WEB_MAX_MARKDOWN_KB", "1"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    fs::path big = s.dir() / "big.md";
    std::ofstream(big) << std::string(800 * 1024, 'x');
    // 1 KB of markdown written three bytes a byte, and the other fields.
    Reply body = s.curl("--data-binary " + quote("@" + big.string()));
    EXPECT_EQ(body.status, 422) << body.body;
    EXPECT_EQ(body.body, "the request is too large (limit: 771 KB)\n");
    Reply markdown = s.curl("-d markdown=" + std::string(1025, 'x'));
    EXPECT_EQ(markdown.body, "markdown is too large (limit: 1 KB)\n");
}

// The shell example of the page and the documentation fails visibly: curl
// exits with 22 instead of 0, and the file it wrote holds the reason, a
// line of text, instead of passing for a PDF.
TEST(QuenzaWebE2E, TheShellExampleFailsVisibly) {
    Server s;
    ASSERT_NE(s.port(), 0) << s.err_log();
    fs::path good = s.dir() / "good.md", bad = s.dir() / "bad.md", pdf = s.dir() / "doc.pdf";
    std::ofstream(good) << "# Notes\n";
    std::ofstream(bad) << std::string(600 * 1024, 'x');  // over the 512 KB limit
    auto example = [&](const fs::path& doc) {
        return shell("cd " + quote(s.dir()) + " && curl -sS --fail-with-body -F " + quote("markdown=<" + doc.string()) +
                     " " + quote(s.url("/render")) + " -o doc.pdf 2>&1");
    };
    auto [out, rc] = example(good);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(slurp(pdf).substr(0, 5), "%PDF-");
    std::tie(out, rc) = example(bad);
    EXPECT_EQ(rc, 22) << out;
    EXPECT_NE(out.find("error: 422"), std::string::npos) << out;
    EXPECT_EQ(slurp(pdf), "markdown is too large (limit: 512 KB)\n");
}

TEST(QuenzaWebE2E, RateLimitCannotBeEscapedWithAForgedHeader) {
    Server s(Env{{"QUENZA_WEB_MAX_RENDERS_PER_MINUTE", "2"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    EXPECT_EQ(s.curl("-d markdown=a").status, 200);
    EXPECT_EQ(s.curl("-d markdown=b").status, 200);
    Reply r = s.curl("-d markdown=c");
    EXPECT_EQ(r.status, 429);
    int retry = std::atoi(r.header("retry-after").c_str());
    EXPECT_TRUE(retry >= 1 && retry <= 61) << r.header("retry-after");
    // The playground's words, then the wait and the limit for a script.
    EXPECT_EQ(r.body,
              "too many renders from your address \xE2\x80\x94 wait a few seconds, or use the Download "
              "button to keep the last PDF (API clients: retry after " +
                  r.header("retry-after") + " s, as the Retry-After header says; the limit is 2 renders a minute per "
                  "address)\n");
    for (const char* h : {"X-Forwarded-For: 203.0.113.9", "CF-Connecting-IP: 203.0.113.10", "Fly-Client-IP: x"})
        EXPECT_EQ(s.curl("-H " + quote(h) + " -d markdown=d").status, 429) << h;
}

TEST(QuenzaWebE2E, TrustedProxyForwardsTheClientAddress) {
    Server s(Env{{"QUENZA_WEB_MAX_RENDERS_PER_MINUTE", "1"}, {"QUENZA_WEB_TRUSTED_PROXIES", "127.0.0.1"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    EXPECT_EQ(s.curl("-H 'X-Forwarded-For: 203.0.113.1' -d markdown=a").status, 200);
    EXPECT_EQ(s.curl("-H 'X-Forwarded-For: 203.0.113.1' -d markdown=a").status, 429);
    EXPECT_EQ(s.curl("-H 'X-Forwarded-For: 203.0.113.2, 127.0.0.1' -d markdown=a").status, 200);
}

// Behind a trusted proxy the client writes the left part of X-Forwarded-For
// and the proxy appends the address it saw: a new made-up first entry on
// every request is still the same client.
TEST(QuenzaWebE2E, AForgedForwardedForBehindATrustedProxyIsStillLimited) {
    Server s(Env{{"QUENZA_WEB_MAX_RENDERS_PER_MINUTE", "3"}, {"QUENZA_WEB_TRUSTED_PROXIES", "127.0.0.1"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    std::vector<int> statuses;
    for (int n = 1; n <= 6; ++n)
        statuses.push_back(
            s.curl("-H 'X-Forwarded-For: 10.3.0." + std::to_string(n) + ", 203.0.113.7' -d markdown=a").status);
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 429, 429, 429}));
    // Values that are no address are no client of their own either.
    EXPECT_EQ(s.curl("-H 'CF-Connecting-IP: 203.0.113.7:4444' -H 'X-Forwarded-For: 203.0.113.7' -d markdown=a").status,
              429);
}

// Idle connections that never send a request, opened from `from`.
std::vector<int> idle_connections(int port, const char* from, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{}, remote{};
        local.sin_family = remote.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        remote.sin_port = htons(static_cast<uint16_t>(port));
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
        out.push_back(fd);
    }
    return out;
}

int accepted_connections(pid_t pid, int port);

// One client holding many idle connections does not lock others out: past
// its share it is refused (503) while another address is served, and it is
// served again once its idle connections are gone. Behind a trusted proxy,
// which carries everybody's connections, there is no share.
TEST(QuenzaWebE2E, IdleConnectionsOfOneClientDoNotLockOthersOut) {
    Server s;
    ASSERT_NE(s.port(), 0) << s.err_log();
    std::vector<int> idle = idle_connections(s.port(), "127.0.0.1", 64);
    ASSERT_TRUE(eventually([&] { return accepted_connections(s.pid(), s.port()) == 64; }));
    EXPECT_EQ(s.curl("", "/").status, 503);
    EXPECT_EQ(s.curl("--interface 127.0.0.2", "/").status, 200);
    for (int fd : idle) close(fd);
    EXPECT_TRUE(eventually([&] { return s.curl("", "/").status == 200; }));

    Server proxied(Env{{"QUENZA_WEB_TRUSTED_PROXIES", "127.0.0.1"}});
    ASSERT_NE(proxied.port(), 0) << proxied.err_log();
    idle = idle_connections(proxied.port(), "127.0.0.1", 64);
    ASSERT_TRUE(eventually([&] { return accepted_connections(proxied.pid(), proxied.port()) == 64; }));
    EXPECT_EQ(proxied.curl("", "/").status, 200);
    for (int fd : idle) close(fd);
}

TEST(QuenzaWebE2E, SlowRenderTimesOutWithoutBlockingTheNext) {
    Server s(Env{{"FENNICK_ENV", "development"},
                 {"QUENZA_WEB_MAX_RENDER_SECONDS", "1"},
                 {"QUENZA_WEB_MAX_MARKDOWN_KB", "4096"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    fs::path heavy = heavy_document(s.dir());
    Reply slow = s.curl("-F " + quote("markdown=<" + heavy.string()));
    EXPECT_EQ(slow.status, 503);
    EXPECT_EQ(slow.body, "rendering took longer than 1.0 seconds\n");
    EXPECT_EQ(slow.header("retry-after"), "10");
    // The stopped render gave the lock back: a small one begins at once. It
    // renders well within the second, unless the machine is so busy that
    // it does not; then it has at least begun, as the development log tells.
    Reply next = s.curl("-d markdown=small");
    const auto both_begun = [&] {
        const std::string log = s.out_log();
        const std::size_t first = log.find(" begins\n");
        return first != std::string::npos && log.find(" begins\n", first + 1) != std::string::npos;
    };
    if (next.status == 503) EXPECT_TRUE(eventually(both_begun)) << s.out_log();
    else EXPECT_EQ(next.status, 200) << next.body;
}

TEST(QuenzaWebE2E, QueueLimit) {
    // The heavy document holds the only queue place for seconds from the
    // moment its render begins: it ends rendered, or stopped at the time
    // limit on a slow or busy machine (the time-out test checks that reply).
    Server s(Env{
        {"QUENZA_WEB_MAX_QUEUE", "1"}, {"QUENZA_WEB_MAX_RENDER_SECONDS", "5"}, {"QUENZA_WEB_MAX_MARKDOWN_KB", "4096"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    fs::path heavy = heavy_document(s.dir());
    std::thread first([&] {
        const int status = s.curl("-F " + quote("markdown=<" + heavy.string())).status;
        EXPECT_TRUE(status == 200 || status == 503) << status;
    });
    const bool started = render_started(s);
    Reply busy = s.curl("-d markdown=x");
    first.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(busy.status, 429);
    EXPECT_EQ(busy.body, "the renderer is busy, try again shortly\n");
    EXPECT_EQ(busy.header("retry-after"), "5");
}

// Every option is checked before a request waits for the one render lock:
// while a long render holds it, a page theme that does not exist is told at
// once, not after the long render (it used to be found out by the renderer).
TEST(QuenzaWebE2E, BadOptionsDoNotWaitForTheRenderLock) {
    Server s(Env{{"QUENZA_WEB_MAX_RENDER_SECONDS", "5"}, {"QUENZA_WEB_MAX_MARKDOWN_KB", "4096"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    fs::path heavy = heavy_document(s.dir());
    std::thread first([&] { s.curl("-F " + quote("markdown=<" + heavy.string())); });
    const bool started = render_started(s);
    Reply bad = s.curl("-d markdown=x -d theme=no-such-theme");
    first.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(bad.status, 422);
    EXPECT_EQ(bad.body,
              "could not load theme 'no-such-theme': unknown page theme (choose a name from the page theme list)\n");
    const std::string log = slurp(s.dir() / "out.log");
    const std::size_t first_logged = log.find(" POST /render ");
    ASSERT_NE(first_logged, std::string::npos) << log;
    EXPECT_EQ(log.substr(first_logged - 3, 3), "422") << "the refusal waited for the long render:\n" << log;
}

// Processes whose environment names this directory: the service's own
// render processes (they inherit its TMPDIR), whoever their parent now is.
std::vector<std::string> processes_of(const fs::path& tmp) {
    const std::string needle = "TMPDIR=" + tmp.string();
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::istringstream environment(slurp(e.path() / "environ"));
        for (std::string entry; std::getline(environment, entry, '\0');)
            if (entry == needle) found.push_back(name + " " + slurp(e.path() / "cmdline").c_str());
    }
    return found;
}

std::vector<std::string> image_dirs(const fs::path& tmp) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().starts_with("quenza-imgs-")) found.push_back(e.path().filename());
    return found;
}

// How many connections to `port` the process `pid` has accepted (its
// sockets in the established state). A connection still in the listening
// socket's queue when the service stops is refused with the socket, never
// answered, so a test that wants every request answered waits for this.
int accepted_connections(pid_t pid, int port) {
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(slurp(table));
        std::string line;
        std::getline(lines, line);  // the column names
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (state == "01" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                inodes.push_back("socket:[" + inode + "]");
        }
    }
    int count = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(it->path(), link_ec).string();
        if (!link_ec && std::find(inodes.begin(), inodes.end(), target) != inodes.end()) ++count;
    }
    return count;
}

// SIGTERM while renders run and wait: every request is answered (renders
// past most of the grace with 503 and Retry-After), and no render process
// and no image directory outlives the service.
TEST(QuenzaWebE2E, StopSignalAnswersEveryRenderAndLeavesNothingBehind) {
    // The queue has room for all six requests.
    Server s(Env{{"QUENZA_WEB_MAX_RENDER_SECONDS", "120"},
                 {"QUENZA_WEB_MAX_MARKDOWN_KB", "4096"},
                 {"QUENZA_WEB_MAX_QUEUE", "16"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    fs::path heavy = heavy_document(s.dir());
    // Six heavy renders, one after another, outlast the grace on any machine.
    constexpr int kRequests = 6;
    std::string command;
    for (int i = 0; i < kRequests; ++i) {
        const std::string n = std::to_string(i);
        command += "curl -s -o " + quote(s.dir() / ("sb" + n)) + " -D " + quote(s.dir() / ("sh" + n)) +
                   " -w '%{http_code}' -F " + quote("markdown=<" + heavy.string()) + " " + quote(s.url("/render")) +
                   " > " + quote(s.dir() / ("sc" + n)) + " & ";
    }
    std::thread clients([&] { shell(command + "wait"); });
    // The first render has begun once its image directory exists.
    for (int i = 0; i < 3000 && image_dirs(s.tmp()).empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(image_dirs(s.tmp()).empty());
    ASSERT_FALSE(processes_of(s.tmp()).empty());
    // Every client is connected and taken in before the signal.
    for (int i = 0; i < 6000 && accepted_connections(s.pid(), s.port()) < kRequests; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(accepted_connections(s.pid(), s.port()), kRequests);
    ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
    EXPECT_EQ(s.wait_exit(), 0);
    clients.join();

    int unavailable = 0;
    for (int i = 0; i < kRequests; ++i) {
        const std::string n = std::to_string(i);
        const std::string status = slurp(s.dir() / ("sc" + n));
        EXPECT_TRUE(status == "200" || status == "503") << "request " << i << " got '" << status << "'";
        if (status != "503") continue;
        ++unavailable;
        EXPECT_EQ(slurp(s.dir() / ("sb" + n)), "the service is restarting, try again in a moment\n");
        EXPECT_NE(slurp(s.dir() / ("sh" + n)).find("Retry-After: 5"), std::string::npos);
    }
    EXPECT_GT(unavailable, 0);
    EXPECT_EQ(processes_of(s.tmp()), std::vector<std::string>{});
    EXPECT_EQ(image_dirs(s.tmp()), std::vector<std::string>{});
}

// A temporary directory that runs out of file entries or of room is the
// server's trouble, and passes: 503 with Retry-After and a message that
// says so, for form posts and uploads alike (a file part, as curl's
// "-F markdown=@doc.md" sends, is written there before anything else, and
// so is a body too large to keep in memory), and renders again once there
// is room. Needs a small file system of its own (a private mount).
TEST(QuenzaWebE2E, FullTemporaryDirectoryIs503WithRetryAfter) {
    char tmpl[] = "/tmp/quenza-web-full-XXXXXX";
    const fs::path small = mkdtemp(tmpl);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", small.c_str(), "tmpfs", 0, "size=48m,nr_inodes=2048") != 0) {
        fs::remove(small);
        GTEST_SKIP() << "no private mount of a small file system here";
    }
    {
        Server s(Env{{"TMPDIR", small.string()}});
        ASSERT_NE(s.port(), 0) << s.err_log();
        fs::path doc = s.dir() / "doc.md";
        std::ofstream(doc) << "# Notes\n\n" << std::string(200000, 'x') << "\n";
        // A form of 449 KB: the server keeps it in a file while it arrives.
        const fs::path big_form = s.dir() / "big-form";
        std::ofstream(big_form) << "markdown=" << std::string(449 * 1024, 'x');
        const fs::path filler = small / "filler";
        fs::create_directory(filler);
        auto expect_no_room = [&](const std::string& what) {
            for (const std::string& args : {std::string("-d markdown=x"), "-F " + quote("markdown=<" + doc.string()),
                                            "-F " + quote("markdown=@" + doc.string()),
                                            "--data-binary @" + quote(big_form.string())}) {
                Reply r = s.curl(args);
                EXPECT_EQ(r.status, 503) << what << " " << args << ": " << r.body;
                EXPECT_FALSE(r.header("retry-after").empty()) << what << " " << args;
                EXPECT_EQ(r.body, "the server has no room left for temporary files, try again later\n")
                    << what << " " << args;
            }
        };
        // No file entries left.
        for (int i = 0; std::ofstream(filler / std::to_string(i)).good(); ++i) {}
        expect_no_room("no entries");
        fs::remove_all(filler);
        // No room left.
        fs::create_directory(filler);
        {
            std::ofstream big(filler / "big", std::ios::binary);
            const std::string block(1 << 20, 'x');
            while (big.write(block.data(), block.size()) && big.flush()) {}
        }
        expect_no_room("no room");
        fs::remove_all(filler);
        Reply again = s.curl("-d markdown=x");
        EXPECT_EQ(again.status, 200) << again.body;
    }
    umount2(small.c_str(), MNT_DETACH);
    fs::remove(small);
}

TEST(QuenzaWebE2E, StartUpRefusals) {
    struct Case {
        Env env;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{{"QUENZA_WEB_MAX_QUEUE", "0"}}, {}, "QUENZA_WEB_MAX_QUEUE must be at least 1 (got 0)"},
        {{{"QUENZA_WEB_MAX_RENDER_SECONDS", "-5"}}, {}, "QUENZA_WEB_MAX_RENDER_SECONDS must be at least 1 (got -5)"},
        {{{"QUENZA_WEB_FONTDIR", "/nonexistent-fonts"}}, {}, "font directory '/nonexistent-fonts' does not exist"},
        {{{"QUENZA_WEB_FONTDIR", "/usr/share/fonts"}},
         {"--fontdir", "/nonexistent-fonts"},
         "font directory '/nonexistent-fonts' does not exist"},
        {{}, {"--bogus"}, "Invalid option: --bogus"},
        // The download cap in bytes must fit 32 bits.
        {{{"QUENZA_MAX_IMAGE_MB", "4096"}}, {}, "Arithmetic overflow"},
    };
    for (const auto& c : cases) {
        Server s(c.env, c.args);
        EXPECT_EQ(s.wait_exit(), 1) << c.message;
        EXPECT_NE(s.err_log().find(c.message), std::string::npos) << s.err_log();
    }
}

// A TMPDIR naming a folder that does not exist yet: the service makes it,
// with its missing parents, and serves renders (it used to stop at
// start-up, unable to make its private folder there).
TEST(QuenzaWebE2E, AMissingTemporaryDirectoryIsMade) {
    char tmpl[] = "/tmp/quenza-web-e2e-tmpdir-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path missing = fs::path(tmpl) / "not" / "yet";
    {
        Server s(Env{{"TMPDIR", missing.string()}});
        ASSERT_NE(s.port(), 0) << s.err_log();
        EXPECT_TRUE(fs::is_directory(missing));
        const Reply r = s.curl("-d markdown=%23+Made");
        EXPECT_EQ(r.status, 200) << r.body;
    }
    fs::remove_all(tmpl);
}

// The stack symbolizer is the program started again by a development
// server for its own error pages, never a mode of the service: a variable
// of its name left in the environment does not make the service one, and
// starting one by hand is refused with a word and status 2.
TEST(QuenzaWebE2E, TheStackSymbolizerIsNoModeOfTheService) {
    {
        Server s(Env{{"FENNICK_TRACE_SYMBOLIZER", "1"}});
        ASSERT_NE(s.port(), 0) << s.err_log();
        EXPECT_EQ(s.curl("", "/").status, 200);
    }
    {
        Server s(Env{{"FENNICK_ENV", "development"}});
        ASSERT_NE(s.port(), 0) << s.err_log();
        const pid_t helper = SymbolizerProbe::wait_for_start([&s] { return slurp(s.dir() / "out.log"); });
        ASSERT_GT(helper, 0) << "no symbolizer was started with the service";
        EXPECT_EQ(SymbolizerProbe::parent_of(helper), s.pid());
    }
    const std::string bin = std::string(QUENZA_BIN_DIR) + "/quenza-web";
    // The last one names its parent rightly, but its input is no socket.
    for (const std::string& args : {std::string(""), std::string(" 1"), std::string(" $$")}) {
        auto [out, rc] =
            shell("sh -c " + quote(quote(bin) + " --fennick-trace-symbolizer" + args + " </dev/null 2>&1; exit $?"));
        EXPECT_EQ(rc, 2) << args << ": " << out;
        EXPECT_NE(out.find("--fennick-trace-symbolizer is the stack symbolizer that a development server starts "
                           "for its error pages; it is not started by hand"),
                  std::string::npos)
            << out;
    }
}

TEST(QuenzaWebE2E, FontDirectoryIsRegistered) {
    Server s(Env{}, {"--fontdir", "/usr/share/fonts/truetype/dejavu"});
    ASSERT_NE(s.port(), 0) << s.err_log();
    EXPECT_EQ(s.curl("-d markdown=fonts").status, 200);
}

// A custom property chain that doubles at every step held the only render
// worker for the whole time limit, sent as custom CSS or in the document's own
// style element; a property that uses itself never finished. Both now answer
// with a PDF, the declarations past the limits dropped.
TEST(QuenzaWebE2E, CustomPropertyChainsAreBounded) {
    Server s;
    ASSERT_NE(s.port(), 0) << s.err_log();
    const auto chain = [](const std::string& p, const std::string& first) {
        std::string css = ":root{";
        for (int i = 1; i <= 25; ++i)
            css += "--" + p + std::to_string(i) + ": var(--" + p + std::to_string(i - 1) + ") var(--" + p +
                   std::to_string(i - 1) + ");";
        return css + "--" + p + "0: " + first + ";}";
    };
    fs::path doc = s.dir() / "doc.md", css = s.dir() / "custom.css";
    std::ofstream(doc) << "<style>" << chain("d", "\"D\"") << " h1::after{content: var(--d25)} "
                       << ":root{--self: var(--self)} h1{color: var(--self)}</style>\n\n# Heading\n\nBody text.\n";
    std::ofstream(css) << chain("v", "\"Q\"") << " p::before{content: var(--v25)} :root{--ok: \"Kept-\"} "
                       << "h1::before{content: var(--ok)}";
    Reply r = s.curl("-F " + quote("markdown=<" + doc.string()) + " -F " + quote("custom_css=<" + css.string()));
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(r.body.starts_with("%PDF-")) << r.body;
    fs::path pdf = s.dir() / "out.pdf";
    std::ofstream(pdf, std::ios::binary) << r.body;
    const std::string text = shell("pdftotext " + quote(pdf) + " -").first;
    EXPECT_NE(text.find("Kept-Heading"), std::string::npos) << text;
    EXPECT_NE(text.find("Body text."), std::string::npos) << text;
    EXPECT_EQ(text.find("Q"), std::string::npos) << text;
    EXPECT_EQ(text.find("D"), std::string::npos) << text;
}

// A font whose tables all claim the rest of its file is refused at start-up
// like any damaged font, naming the table; the family's real faces serve.
TEST(QuenzaWebE2E, FontWithTablesRunningToItsEndIsRefused) {
    char tmpl[] = "/tmp/quenza-web-fonts-XXXXXX";
    const fs::path fonts = mkdtemp(tmpl);
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
    for (const char* face : {"DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf"}) fs::copy_file(dejavu + face, fonts / face);
    std::string bytes = slurp(dejavu + "DejaVuSans.ttf");
    const auto field = [&](std::size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    for (std::size_t i = 0, tables = field(4) >> 16; i < tables; ++i) {
        const uint32_t length = static_cast<uint32_t>(bytes.size()) - field(12 + 16 * i + 8);
        for (int b = 0; b < 4; ++b) bytes[12 + 16 * i + 12 + b] = static_cast<char>(length >> (24 - 8 * b));
    }
    std::ofstream(fonts / "DejaVuSans.ttf", std::ios::binary) << bytes;
    {
        Server s(Env{}, {"--fontdir", fonts.string()});
        ASSERT_NE(s.port(), 0) << s.err_log();
        EXPECT_NE(s.err_log().find("quenza-web: font skipped: '" + (fonts / "DejaVuSans.ttf").string() +
                                   "' is not a usable TrueType font: its head table is not the size its contents take"),
                  std::string::npos)
            << s.err_log();
        EXPECT_EQ(s.err_log().find("Bold.ttf"), std::string::npos) << s.err_log();
        Reply r = s.curl("-d markdown=plain+**bold**+*oblique*");
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body.starts_with("%PDF-"));
    }
    fs::remove_all(fonts);
}

}  // namespace
