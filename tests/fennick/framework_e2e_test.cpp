// End-to-end tests of the framework's operator side over real HTTP against
// fennick-demo: error pages and statuses, log lines, static files, TLS,
// signals, the command line, and clients that try to starve the server.
#include <regex>

#include "demo_harness.hpp"
#include "symbolizer_probe.hpp"

namespace {

using namespace FennickE2E;

// Finds a header in curl's "-D-" output by a case-insensitive match on "name:" and returns the
// rest of the line after the name and two more characters. For "Etag: W/\"12\"" and name "Etag",
// that is substr(6), which gives W/"12". It returns an empty string when no line matches, so a
// missing header and an empty one look alike.
std::string header_of(const std::string& curl_output, const std::string& name) {
    std::istringstream in(curl_output);
    std::string line;
    std::string lower_name = name + ":";
    for (auto& ch : lower_name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    while (std::getline(in, line)) {
        // curl's header lines end in "\r\n", and getline leaves the "\r" in place.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string lower = line;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower.starts_with(lower_name)) return line.substr(name.size() + 2);
    }
    return "";
}

// Runs the demo binary to its end with `args`; output and exit status.
struct Finished {
    // Everything the demo wrote to standard output.
    std::string out;
    std::string err;
    // Stays -1 when the process did not exit normally, for example when a signal killed it.
    int status = -1;
};
// Runs the demo through the shell with stdin from /dev/null, so it cannot wait on input. Its
// stdout and stderr go to files in a temporary directory, and both are read before that directory
// goes out of scope.
Finished run_demo(const std::string& args) {
    TempDir dir;
    std::string bin = std::string(QUENZA_BIN_DIR) + "/fennick-demo";
    int rc = std::system(
        (bin + " " + args + " >" + (dir.path() / "o").string() + " 2>" + (dir.path() / "e").string() + " </dev/null")
            .c_str());
    return {slurp(dir.path() / "o"), slurp(dir.path() / "e"), WIFEXITED(rc) ? WEXITSTATUS(rc) : -1};
}

TEST(FrameworkPages, ErrorStatusesAndLogLines) {
    TempDir pub;
    // The public folder is empty, so /nowhere falls through to the routes and gets the 404 page.
    Demo demo({"--public", pub.path().string()});
    Reply missing = get(demo.port(), "/nowhere");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.headers.get("Content-Type"), "text/html");
    EXPECT_NE(missing.body.find("<h2>Fennick doesn't know this way.</h2>"), std::string::npos);
    EXPECT_NE(missing.body.find("<svg"), std::string::npos);

    Reply boom = get(demo.port(), "/boom?x=%3Cy%3E");
    EXPECT_EQ(boom.status, 500);
    EXPECT_EQ(boom.headers.get("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(boom.headers.get("Content-Security-Policy").value_or("").find("default-src 'none'"), std::string::npos);
    EXPECT_NE(boom.body.find("An Error Occurred: Internal Server Error"), std::string::npos);
    // The query's "<y>" never reaches the body raw: the handler's message appears only escaped,
    // and no literal script tag appears anywhere.
    EXPECT_NE(boom.body.find("boom &lt;script&gt;"), std::string::npos);
    EXPECT_EQ(boom.body.find("<script>"), std::string::npos);
    EXPECT_NE(boom.body.find("stack-trace-item"), std::string::npos);  // the stack is shown
    EXPECT_NE(boom.body.find("Params"), std::string::npos);

    Client big(demo.port());
    // The declared length alone is over the limit, so 413 arrives without any body being sent.
    big.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 99999999\r\n\r\n");
    EXPECT_EQ(big.reply().status, 413);
    Client nul(demo.port());
    // A percent-encoded NUL in the target is refused with a plain-text 400.
    nul.send("GET /a%00b HTTP/1.1\r\nHost: x\r\n\r\n");
    Reply bad = nul.reply();
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "400 Bad Request\n");

    // One line per request: status, method, target, elapsed time in ms or µs.
    // A line is written after its reply went out, and the connections were
    // served side by side: wait for every one.
    const auto logged = [&] {
        const std::string log = demo.log();
        for (const char* line : {"404 GET /nowhere", "500 GET /boom", "413 POST /echo", "400 GET /a%00b"})
            if (log.find(line) == std::string::npos) return false;
        return true;
    };
    // Polls for up to 6000 × 10 ms, that is 60 s, because the log lines are written after their
    // replies and in any order.
    for (int i = 0; i < 6000 && !logged(); ++i) std::this_thread::sleep_for(10ms);
    std::string log = demo.log();
    // The query is part of the logged target, so "?" is escaped for the regex. The trailing space
    // ensures the elapsed time follows right after the target.
    for (const char* line : {"404 GET /nowhere ", "500 GET /boom\\?x=%3Cy%3E ", "413 POST /echo ", "400 GET /a%00b "}) {
        std::regex pattern(std::string(" INFO - fennick: ") + line + "[0-9]+\\.[0-9]+(ms|\u00b5s)\n");
        EXPECT_TRUE(std::regex_search(log, pattern)) << line << "\n" << log;
    }
    // An error is logged as its message, then the message again with its type in parentheses, then
    // frames each starting with "  from ".
    EXPECT_TRUE(std::regex_search(log, std::regex("Z  ERROR - fennick: boom <script>\nboom <script> "
                                                  "\\(std::runtime_error\\)\n  from ")))
        << log;
    // The start-up line carries a UTC timestamp with microseconds, the environment in brackets and
    // the bound address.
    EXPECT_TRUE(std::regex_search(
        log, std::regex("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{6}Z   INFO - fennick: \\[development\\] Fennick "
                        "is ready to lead at http://127\\.0\\.0\\.1:[0-9]+\n")))
        << log;
}

// Development error pages at once cost what one does: the stacks are
// resolved once, outside the serving process, instead of by every worker
// thread reading the program's debugging information for itself (which
// took some 150 MB and most of a second each, and was never given back).
TEST(FrameworkPages, ConcurrentErrorPagesCostWhatOneDoes) {
    // Sixteen workers let all sixteen failing requests below be served at once.
    Demo demo({"--worker-threads", "16"});
    // One successful request first, so the resting size is measured after start-up work.
    ASSERT_EQ(get(demo.port(), "/").status, 200);
    // VmRSS and VmHWM are the current and peak resident sizes. Read in kB, the limit 100 * 1024
    // below means 100 MiB of growth.
    const std::size_t rest = demo.memory_kb("VmRSS");
    ASSERT_GT(rest, 0u);
    std::vector<Reply> replies(16);
    std::vector<std::thread> clients;
    for (auto& r : replies) clients.emplace_back([&demo, &r] { r = get(demo.port(), "/boom"); });
    for (auto& t : clients) t.join();
    for (const auto& r : replies) {
        EXPECT_EQ(r.status, 500);
        EXPECT_NE(r.body.find("stack-trace-item"), std::string::npos);
        // The handler's function name appearing shows that the stack was symbolized, not just
        // listed as addresses.
        EXPECT_NE(r.body.find("declare_routes"), std::string::npos) << "the handler's frame is named";
    }
    const std::size_t peak = demo.memory_kb("VmHWM");
    EXPECT_LT(peak - rest, 100u * 1024) << "at rest " << rest << " kB, at the peak " << peak << " kB";
}

// A development server starts its stack symbolizer with itself, before any
// error: the first error page does not wait seconds for the reading of the
// program's debugging information. Every page after uses that one helper.
TEST(FrameworkPages, DevelopmentStartsTheSymbolizerWithTheServer) {
    Demo demo;
    // Waits until the log names a started helper and returns its process id, or a value not above
    // zero if none shows up.
    const pid_t helper = SymbolizerProbe::wait_for_start([&demo] { return demo.log(); });
    ASSERT_GT(helper, 0) << "no symbolizer was started with the server:\n" << demo.log();
    // The helper must be a child of the server, started before any error page was requested.
    EXPECT_EQ(SymbolizerProbe::parent_of(helper), demo.pid());
    for (int i = 0; i < 3; ++i) {
        Reply boom = get(demo.port(), "/boom");
        EXPECT_EQ(boom.status, 500);
        EXPECT_NE(boom.body.find("declare_routes"), std::string::npos) << "the handler's frame is named";
    }
    EXPECT_EQ(SymbolizerProbe::parent_of(helper), demo.pid()) << "the helper of the start-up still runs";
    // Exactly one helper appears in the log after three error pages.
    EXPECT_EQ(SymbolizerProbe::started(demo.log()), std::vector<pid_t>{helper}) << "and no other was started";
}

TEST(FrameworkPages, ProductionHidesDetails) {
    // FENNICK_ENV=production switches to the plain error page.
    Demo demo({}, {{"FENNICK_ENV", "production"}});
    Reply boom = get(demo.port(), "/boom");
    EXPECT_EQ(boom.status, 500);
    EXPECT_NE(boom.body.find("<h2>Fennick has encountered an error. (500)</h2>"), std::string::npos);
    // Neither the message nor the stack reaches the client, and no CSP header is added.
    EXPECT_EQ(boom.body.find("boom"), std::string::npos);
    EXPECT_FALSE(boom.headers.has("Content-Security-Policy"));
    EXPECT_NE(demo.log().find("[production] Fennick is ready to lead"), std::string::npos);
    EXPECT_EQ(demo.log().find("trace symbolizer"), std::string::npos) << "production shows no stacks";
}

TEST(FrameworkPages, NoPublicFolderMeansRoutesOnly) {
    // With no public folder the target is not normalized or redirected, so "//users/../users/4"
    // reaches the routes as written and matches none.
    Demo demo({"--public", "/nonexistent/public"});
    EXPECT_EQ(get(demo.port(), "//users/../users/4").status, 404);  // no redirect: the routes answer
    EXPECT_EQ(get(demo.port(), "/users/4").body, "user 4\n");
}

TEST(FrameworkPages, BodilessStatusesAndInvalidCodes) {
    Demo demo;
    Client c(demo.port());
    for (const char* code : {"204", "304"}) {
        c.send(std::string("GET /status/") + code + " HTTP/1.1\r\nHost: x\r\n\r\n");
        Reply r = c.reply();
        EXPECT_EQ(r.status, std::stoi(code));
        // 204 and 304 replies carry neither length nor chunking, since they have no body.
        EXPECT_FALSE(r.headers.has("Content-Length")) << code;
        EXPECT_FALSE(r.headers.has("Transfer-Encoding")) << code;
    }
    // The route's text was not sent: the next reply on the connection is intact.
    c.send("GET /users/5 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.reply().body, "user 5\n");
    // Codes outside 100–599, negative ones and the int32 maximum all end in a 500.
    for (const char* code : {"99", "600", "-1", "2147483647"})
        EXPECT_EQ(get(demo.port(), std::string("/status/") + code).status, 500) << code;
}

// Lays out the public folder for the static file tests. The css sizes 860 and 861 sit on either
// side of the compression threshold, and STYLE.CSS tests case. It adds dot files, a file and a
// folder linked from outside, and one link that stays inside.
class StaticFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_curl()) GTEST_SKIP() << "curl not installed";
        pub_.write("hello.txt", "hello\n");
        pub_.write("bin1000", random_bytes(1000, 7));
        pub_.write("small.css", std::string(860, 'a'));
        pub_.write("big.css", std::string(861, 'b'));
        pub_.write("STYLE.CSS", std::string(2000, 'c'));
        pub_.write("docs/a&b.txt", "ab\n");
        pub_.write("docs/.hidden", "hidden\n");
        pub_.write(".env", "SECRET=1\n");
        pub_.write(".git/config", "secret\n");
        pub_.write("app.js", std::string(3000, 'j'));
        // The precompressed sibling holds different bytes, so its use shows.
        pub_.write("app.js.gz", "precompressed");
        // The .gz sibling is one second newer than app.js, so it counts as current.
        fs::last_write_time(pub_.path() / "app.js.gz", fs::last_write_time(pub_.path() / "app.js") + 1s);
        outside_.write("secret.txt", "outside\n");
        fs::create_symlink(outside_.path() / "secret.txt", pub_.path() / "link.txt");
        fs::create_directory_symlink(outside_.path(), pub_.path() / "linkdir");
        fs::create_symlink(pub_.path() / "hello.txt", pub_.path() / "inner.txt");
        // Directory listing is switched on for /docs/.
        demo_ = std::make_unique<Demo>(std::vector<std::string>{"--public", pub_.path().string(), "--dir-listing"});
    }
    // --path-as-is stops curl from removing "../" and "//" itself, so the server sees the target
    // as written.
    std::string curl(const std::string& args) { return sh("curl -s --path-as-is " + args); }
    std::string url(const std::string& path) { return "'" + demo_->url(path) + "'"; }
    // Status line and headers only.
    std::string head(const std::string& args) { return curl("-D- -o /dev/null " + args); }
    // Reads the three digits after "HTTP/1.1 " at offsets 9–11, and returns 0 for output too short
    // to hold a status line, such as a failed curl run.
    int status(const std::string& headers) { return headers.size() > 12 ? std::stoi(headers.substr(9, 3)) : 0; }

    TempDir pub_;
    TempDir outside_;
    std::unique_ptr<Demo> demo_;
};

TEST_F(StaticFiles, ValidatorsAndConditionalRequests) {
    std::string h = head(url("/hello.txt"));
    EXPECT_EQ(status(h), 200);
    std::string etag = header_of(h, "Etag");
    std::string modified = header_of(h, "Last-Modified");
    // A weak ETag of digits only.
    EXPECT_TRUE(std::regex_match(etag, std::regex("W/\"[0-9]+\"")));
    EXPECT_EQ(header_of(h, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header_of(h, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header_of(h, "Content-Length"), "6");
    EXPECT_EQ(curl(url("/hello.txt")), "hello\n");
    struct Case {
        std::string header;
        int status;
    } cases[] = {
        {"If-None-Match: " + etag, 304},
        {"If-None-Match: *", 304},
        {"If-None-Match: " + etag.substr(2), 200},  // without W/
        {"If-Modified-Since: " + modified, 304},
        {"If-Modified-Since: not a date", 200},
        {"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT", 200},
    };
    for (const auto& c : cases) {
        std::string reply = head("-H '" + c.header + "' " + url("/hello.txt"));
        EXPECT_EQ(status(reply), c.status) << c.header;
        if (c.status == 304) {
            // A 304 still carries the same ETag.
            EXPECT_EQ(header_of(reply, "Etag"), etag);
        }
    }
}

TEST_F(StaticFiles, RangesAndMultipartRanges) {
    std::string whole = curl(url("/bin1000"));
    ASSERT_EQ(whole.size(), 1000u);
    std::string h = head("-H 'Range: bytes=0-99' " + url("/bin1000"));
    EXPECT_EQ(status(h), 206);
    EXPECT_EQ(header_of(h, "Content-Range"), "bytes 0-99/1000");
    EXPECT_EQ(header_of(h, "Content-Length"), "100");
    EXPECT_EQ(curl("-H 'Range: bytes=500-' " + url("/bin1000")), whole.substr(500));
    // A range of only the first byte is answered with the whole file's range.
    EXPECT_EQ(header_of(head("-H 'Range: bytes=0-0' " + url("/bin1000")), "Content-Range"), "bytes 0-999/1000");
    // Each of these gets the whole file with 200: a single byte past the start, a suffix range, an
    // end past the file, a reversed pair, a capitalized unit, overlapping ranges and seventeen
    // ranges.
    for (const char* whole_file :
         {"bytes=5-5", "bytes=-100", "bytes=900-1000", "bytes=200-100", "Bytes=0-99", "bytes=0-600,100-600",
          "bytes=0-1,2-3,4-5,6-7,8-9,10-11,12-13,14-15,16-17,"
          "18-19,20-21,22-23,24-25,26-27,28-29,30-31,32-33"})
        EXPECT_EQ(status(head("-H 'Range: " + std::string(whole_file) + "' " + url("/bin1000"))), 200) << whole_file;
    std::string multi = curl("-D- -H 'Range: bytes=0-1,4-7' " + url("/bin1000"));
    std::string type = header_of(multi, "Content-Type");
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=fennick-")) << type;
    // The boundary is "fennick-" followed by 32 hex digits.
    std::string boundary = type.substr(type.find('=') + 1);
    EXPECT_TRUE(std::regex_match(boundary, std::regex("fennick-[0-9a-f]{32}")));
    std::string body = multi.substr(multi.find("\r\n\r\n") + 4);
    // Each part holds its own type and Content-Range, then its bytes and a CRLF, and the closing
    // boundary ends with "--".
    std::string expected = "--" + boundary +
                           "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-1/1000\r\n\r\n" +
                           whole.substr(0, 2) + "\r\n--" + boundary +
                           "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 4-7/1000\r\n\r\n" +
                           whole.substr(4, 4) + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(body, expected);
    // HEAD with a range gets the whole file's headers and no body.
    std::string head_reply = curl("-I -H 'Range: bytes=0-99' " + url("/bin1000"));
    EXPECT_EQ(status(head_reply), 200);
    // The length is the whole file's 1000, not the 100 of the range.
    EXPECT_EQ(header_of(head_reply, "Content-Length"), "1000");
}

TEST_F(StaticFiles, Compression) {
    // 860 bytes is below the threshold, so it is not compressed even when asked.
    EXPECT_EQ(header_of(head("-H 'Accept-Encoding: gzip' " + url("/small.css")), "Content-Encoding"), "");
    // A q of zero for gzip still gets gzip here.
    std::string gz = head("-H 'Accept-Encoding: gzip;q=0' " + url("/big.css"));
    EXPECT_EQ(header_of(gz, "Content-Encoding"), "gzip");
    EXPECT_EQ(curl("--compressed " + url("/big.css")), std::string(861, 'b'));
    // With both offered gzip is chosen, and deflate only when it is the sole choice.
    EXPECT_EQ(header_of(head("-H 'Accept-Encoding: deflate, gzip' " + url("/big.css")), "Content-Encoding"), "gzip");
    EXPECT_EQ(header_of(head("-H 'Accept-Encoding: deflate' " + url("/big.css")), "Content-Encoding"), "deflate");
    // Raw DEFLATE, checked by inflating it independently.
    std::string inflated =
        sh("curl -s -H 'Accept-Encoding: deflate' " + url("/big.css") +
           " | python3 -c 'import sys,zlib; sys.stdout.write(zlib.decompress(sys.stdin.buffer.read(), -15).decode())'");
    EXPECT_EQ(inflated, std::string(861, 'b'));
    // The extension list is case-sensitive; the content-type lookup is not.
    std::string upper = head("-H 'Accept-Encoding: gzip' " + url("/STYLE.CSS"));
    EXPECT_EQ(header_of(upper, "Content-Encoding"), "");
    EXPECT_TRUE(header_of(upper, "Content-Type").starts_with("text/css"));
    // A newer precompressed sibling is sent as it is.
    std::string pre = curl("-D- -H 'Accept-Encoding: gzip' " + url("/app.js"));
    EXPECT_EQ(header_of(pre, "Content-Encoding"), "gzip");
    // 13 is the length of the text "precompressed", so the sibling's bytes were sent unchanged.
    EXPECT_EQ(header_of(pre, "Content-Length"), "13");
    EXPECT_TRUE(header_of(pre, "Content-Type").find("javascript") != std::string::npos);
    EXPECT_TRUE(pre.ends_with("\r\n\r\nprecompressed"));
}

TEST_F(StaticFiles, RedirectsAndListings) {
    struct Case {
        const char* target;
        const char* location;
    } cases[] = {
        {"//", "/"},
        {"/a/../b", "/b"},
        {"/%2e%2e/x", "/x"},
        {"/docs?x=1", "/docs/?x=1"},
        {"/docs/../hello.txt?q=%20", "/hello.txt?q=%20"},
    };
    for (const auto& c : cases) {
        std::string h = head(url(c.target));
        EXPECT_EQ(status(h), 302) << c.target;
        EXPECT_EQ(header_of(h, "Location"), c.location) << c.target;
    }
    // An absolute-form target never makes the redirect leave the host.
    Client abs(demo_->port());
    // The absolute-form target's host is dropped, and only its path and query are kept in
    // Location.
    abs.send("GET http://evil.example/docs?x=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    Reply r = abs.reply();
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.headers.get("Location"), "/docs/?x=1");
    std::string listing = curl(url("/docs/"));
    // The file name is percent-encoded in the href and HTML-escaped in the text, and the dot file
    // is left out.
    EXPECT_NE(listing.find("<a href=\"/docs/a%26b.txt\">a&amp;b.txt</a>"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("hidden"), std::string::npos);
    // Only GET and HEAD are served from the folder.
    EXPECT_EQ(status(head("-X POST " + url("/hello.txt"))), 404);  // other methods go to the routes
}

TEST_F(StaticFiles, NothingOutsideThePublicFolderAndNoDotFiles) {
    // Dot files, links leading outside, and parent steps in plain and percent-encoded form must
    // neither return 200 nor leak the contents of files outside.
    for (const char* target : {"/.env", "/.git/config", "/docs/.hidden", "/link.txt", "/linkdir/secret.txt",
                               "/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc/passwd", "/%2e%65nv"}) {
        Client c(demo_->port());
        c.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        Reply r = c.reply();
        EXPECT_NE(r.status, 200) << target;
        EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << target;
        EXPECT_EQ(r.body.find("outside"), std::string::npos) << target;
        EXPECT_EQ(r.body.find("root:"), std::string::npos) << target;
        if (r.status == 302) {
            // Following the redirect stays inside too.
            Reply next = get(demo_->port(), *r.headers.get("Location"));
            EXPECT_NE(next.status, 200) << target;
        }
    }
    // A link whose target stays inside the folder is served.
    EXPECT_EQ(curl(url("/inner.txt")), "hello\n");  // links inside the folder are fine
}

TEST(FrameworkCommandLine, HelpAndOptionErrors) {
    Finished help = run_demo("--help");
    EXPECT_EQ(help.status, 0);
    std::istringstream lines(help.out);
    std::string first, line;
    std::getline(lines, first);
    // The first help line is the bind option, with its columns aligned.
    EXPECT_EQ(first, "    -b HOST, --bind HOST             Host to bind (defaults to 127.0.0.1)");
    bool key_line = false;
    // The last line naming --ssl-key-file must start with eight spaces, so that option has no
    // short form.
    while (std::getline(lines, line))
        if (line.find("--ssl-key-file FILE") != std::string::npos)
            key_line = line.starts_with("        --ssl-key-file FILE ");
    EXPECT_TRUE(key_line) << help.out;
    EXPECT_NE(help.out.find("    -h, --help                       Shows this help\n"), std::string::npos);

    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"--bogus", "Unhandled exception: Invalid option: --bogus"},
        {"--port", "Unhandled exception: Missing option: --port"},
        {"--port=abc", "Unhandled exception: Invalid Int32: \"abc\""},
        {"-p 70000", "Could not bind to '127.0.0.1:70000'"},
        {"--ssl",
         "SSL configuration error: SSL key file not specified. Use --ssl-key-file FILE to specify the key file.\n"},
        {"--ssl --ssl-key-file k.pem", "SSL configuration error: SSL certificate file not specified."},
        {"--ssl --ssl-key-file /nonexistent --ssl-cert-file /nonexistent", "SSL_CTX_use_PrivateKey_file: "},
        {"-b 256.1.1.1", "Could not bind to '256.1.1.1:0'"},
    };
    for (const auto& c : cases) {
        Finished f = run_demo(c.args);
        EXPECT_EQ(f.status, 1) << c.args;
        EXPECT_NE(f.err.find(c.message), std::string::npos) << c.args << ": " << f.err;
    }
}

TEST(FrameworkLifecycle, SignalsStopWithStatusZero) {
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        Demo demo;
        ASSERT_EQ(get(demo.port(), "/").status, 200);
        // Waits up to 60 s for the exit and returns the wait status, or nothing on timeout.
        auto status = demo.stop(sig, 60000ms);
        ASSERT_TRUE(status) << sig;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << sig;
        EXPECT_NE(demo.log().find("INFO - fennick: Fennick is going to take a rest!\n"), std::string::npos);
    }
}

TEST(FrameworkLifecycle, TerminateLetsRequestsInProgressFinish) {
    Demo demo;
    Client busy(demo.port());
    // The handler creates a marker file named by "started" once it runs, so the stop below comes
    // while the request is in progress.
    busy.send("GET /slow?ms=1500&started=busy HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(demo.made_file("busy"));
    {
        // The stop runs on its own thread because it blocks until exit, while this thread still
        // has to read the reply.
        std::thread stopper([&] {
            auto status = demo.stop(SIGTERM, 60000ms);
            ASSERT_TRUE(status);
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        });
        Reply r = busy.reply();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "slept\n");
        stopper.join();
    }
    // New connections are no longer accepted.
    Client late(demo.port());
    // Passes if the connection fails, or if it connects but the request does not get a 200.
    EXPECT_FALSE(late.connected() && (late.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), late.reply().status == 200));
}

TEST(FrameworkLifecycle, StuckHandlerDoesNotKeepTheProgramAlive) {
    Demo demo;
    Client stuck(demo.port());
    // The handler would sleep 600000 ms, far past the 60 s that the stop waits.
    stuck.send("GET /slow?ms=600000&started=stuck HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(demo.made_file("stuck"));
    auto status = demo.stop(SIGTERM, 60000ms);  // ten seconds of grace, then out
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// Clients that send their bodies a byte at a time, keep WebSockets open
// without a word, or do not read the large file or page they asked for hold
// no handler thread: with four of them, 32 slow uploads, 16 quiet
// WebSockets, 16 stalled downloads and 8 stalled readers of a reply that a
// route wrote in one piece (as a rendered document is written), a plain GET
// is still answered at once. (Such readers used to hold a handler thread
// each until the body timeout.)
TEST(FrameworkLoad, SlowClientsDoNotStarveOthers) {
    TempDir pub;
    // 16 << 20 is 16 MiB of file, more than the client reads.
    pub.write("big.bin", std::string(16 << 20, 'z'));
    Demo demo({"--worker-threads", "4", "--body-timeout", "60000", "--public", pub.path().string()});
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 32; ++i) {
        auto c = std::make_unique<Client>(demo.port());
        // Declares 1000 bytes and sends only one, leaving the upload open.
        c->send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\nx");
        slow.push_back(std::move(c));
    }
    for (int i = 0; i < 16; ++i) {
        auto c = std::make_unique<Client>(demo.port());
        c->send(
            "GET /ws/echo HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: http://x\r\n\r\n");
        EXPECT_EQ(c->reply(true).status, 101);
        slow.push_back(std::move(c));
    }
    for (int i = 0; i < 16; ++i) {
        auto c = std::make_unique<Client>(demo.port());
        c->send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        slow.push_back(std::move(c));
    }
    for (int i = 0; i < 8; ++i) {
        auto c = std::make_unique<Client>(demo.port());
        // The route writes 16 MiB in one piece, and the client never reads it.
        c->send("GET /bytes?n=" + std::to_string(16 << 20) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        slow.push_back(std::move(c));
    }
    // Each of three plain requests must be answered while all 72 slow clients are open.
    for (int round = 0; round < 3; ++round) {
        Client c(demo.port());
        c.send("GET /users/9 HTTP/1.1\r\nHost: x\r\n\r\n");
        Reply r = c.reply();  // the client waits at most a few seconds
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "user 9\n");
    }
    // The slow uploads still complete.
    slow[0]->send(std::string(999, 'y'));
    EXPECT_EQ(slow[0]->reply().body, "x" + std::string(999, 'y'));
}

TEST(FrameworkLoad, QuietWebSocketsAreClosed) {
    Demo demo({"--websocket-idle-timeout", "300"});
    Client c(demo.port());
    c.send(
        "GET /ws/echo HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: http://x\r\n\r\n");
    ASSERT_EQ(c.reply(true).status, 101);
    // The server closes the WebSocket once it has been idle past the timeout.
    EXPECT_TRUE(c.closed_by_peer());
}

class Tls : public ::testing::Test {
protected:
    // Makes a self-signed RSA key and a certificate for CN=localhost, valid for one day, or skips
    // the test if curl or openssl is missing.
    void SetUp() override {
        if (!have_curl() || std::system("openssl version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "curl or openssl not installed";
        key_ = (dir_.path() / "key.pem").string();
        cert_ = (dir_.path() / "cert.pem").string();
        std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key_ + " -out " + cert_ +
                           " -subj /CN=localhost -days 1 >/dev/null 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    TempDir dir_;
    std::string key_, cert_;
};

TEST_F(Tls, ServesOverTlsAndRefusesOldVersions) {
    Demo demo({"-s", "--ssl-key-file", key_, "--ssl-cert-file", cert_});
    ASSERT_NE(demo.port(), 0);
    EXPECT_NE(demo.log().find("is ready to lead at https://127.0.0.1:"), std::string::npos);
    std::string base = "https://127.0.0.1:" + std::to_string(demo.port());
    EXPECT_EQ(sh("curl -s --cacert " + cert_ + " --resolve localhost:" + std::to_string(demo.port()) +
                 ":127.0.0.1 https://localhost:" + std::to_string(demo.port()) + "/users/3"),
              "user 3\n");
    EXPECT_EQ(sh("curl -s -k -o /dev/null -w '%{http_code}' " + base + "/nowhere"), "404");
    // TLS 1.1 is refused even by a client willing to speak it; 1.2 works.
    std::string port = std::to_string(demo.port());
    // SECLEVEL=0 lets the client offer TLS 1.1, so the failure comes from the server.
    EXPECT_NE(std::system(("echo | openssl s_client -connect 127.0.0.1:" + port +
                           " -tls1_1 -cipher DEFAULT:@SECLEVEL=0 >/dev/null 2>&1")
                              .c_str()),
              0);
    EXPECT_EQ(std::system(("echo | openssl s_client -connect 127.0.0.1:" + port + " -tls1_2 >/dev/null 2>&1").c_str()),
              0);
    // Plain HTTP on the TLS port gets nothing.
    Client plain(demo.port());
    plain.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // Plain HTTP sent to the TLS port does not get a 200.
    EXPECT_NE(plain.reply().status, 200);
}

}  // namespace
