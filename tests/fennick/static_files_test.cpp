// The pieces of the static-file handler and the request-head checks that
// decide on hostile input: paths, ranges, entity tags, encodings.
#include <gtest/gtest.h>

#include "fennick/request_head.hpp"
#include "fennick/static_files.hpp"
#include "util/path.hpp"
#include "util/uri.hpp"

namespace {

using namespace Fennick;
using namespace Fennick::StaticFiles;

// Each case gives a raw path, its percent-decoded form, and the normalised form of that decoded
// form. Decoding comes first, so "%2e%2e" and "%2f" become real dots and slashes before
// normalising removes them. ".." above the root is dropped rather than refused:
// "/../../../etc/passwd" ends as "/etc/passwd". A malformed escape such as "%zz" or a cut "%4"
// stays literal, and "+" is not read as a space.
TEST(StaticPaths, DecodeAndNormalise) {
    struct Case {
        const char* raw;
        const char* decoded;
        const char* normal;
    } cases[] = {
        {"/", "/", "/"},
        {"//", "//", "/"},
        {"/a/../b", "/a/../b", "/b"},
        {"/%2e%2e/x", "/../x", "/x"},
        {"/../../../etc/passwd", "/../../../etc/passwd", "/etc/passwd"},
        {"/a/./b/", "/a/./b/", "/a/b/"},
        {"/%zz%4", "/%zz%4", "/%zz%4"},
        {"/a+b%20c", "/a+b c", "/a+b c"},
        {"/..%2f..%2fx", "/../../x", "/x"},
        {"/a/b/../../..", "/a/b/../../..", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Util::percent_decode(c.raw), c.decoded) << c.raw;
        // With TrailingSlash::keep a final "/" survives ("/a/./b/" gives "/a/b/"), while repeated
        // slashes collapse ("//" gives "/").
        EXPECT_EQ(Util::normalize_path(Util::percent_decode(c.raw), Util::TrailingSlash::keep), c.normal) << c.raw;
    }
    // The expected string is built with an explicit length of 4 because a literal would end at the
    // NUL; "%00" decodes to a real zero byte.
    EXPECT_EQ(Util::percent_decode("/a%00b"), std::string("/a\0b", 4));
    // The slash and the marks "~", "_", "-" and "." pass unchanged; other bytes become upper-case
    // hex escapes.
    EXPECT_EQ(percent_encode("/docs/a&b c~_-.txt"), "/docs/a%26b%20c~_-.txt");
    // Each byte of a multibyte UTF-8 sequence gets its own escape.
    EXPECT_EQ(percent_encode("/\xc3\xa9"), "/%C3%A9");
}

TEST(StaticPaths, ExtensionsAndContentTypes) {
    // The extension is the text from the last dot. There is none when the dot begins the final
    // name, ends it, or appears only in a directory name.
    EXPECT_EQ(extension("a.b.c"), ".c");
    EXPECT_EQ(extension("/x/.profile"), std::nullopt);
    EXPECT_EQ(extension("notes."), std::nullopt);
    EXPECT_EQ(extension("/dir.d/README"), std::nullopt);
    // A missing or unknown extension falls back to application/octet-stream. The lookup ignores
    // case, and starts_with allows the CSS type to carry a parameter.
    EXPECT_EQ(content_type_for("/x/noext"), "application/octet-stream");
    EXPECT_EQ(content_type_for("/x/f.unknownext"), "application/octet-stream");
    EXPECT_TRUE(content_type_for("STYLE.CSS").starts_with("text/css"));
}

// Every case parses against a 1000-byte file with a limit of 16 ranges, and an empty result means
// the header is refused. Positions are inclusive: "500-" ends at 999, and an over-long last
// position is clamped to 999. The unit name is matched case-sensitively, and a range whose last
// position is past the file or before the first is refused. Ranges whose lengths add up past the
// file size refuse the whole header (601 + 501 > 1000).
TEST(StaticRanges, OnAThousandByteFile) {
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char* header;
        Ranges expected;
    } cases[] = {
        {"bytes=0-99", {{0, 99}}},
        {"bytes=500-", {{500, 999}}},
        {"bytes=0-0", {{0, 999}}},
        {"bytes=5-5", {}},
        {"bytes=-100", {}},
        {"bytes=900-1000", {}},
        {"bytes=200-100", {}},
        {"Bytes=0-99", {}},
        {"bytes=0-1,4-7", {{0, 1}, {4, 7}}},
        {"bytes=0-600,100-600", {}},                 // together longer than the file
        {"bytes=x1-2", {{1, 2}}},                    // the first digits followed by "-"
        {"bytes=99999999999999999999-5", {{0, 5}}},  // a first position too large reads as 0
        {"bytes=0-99999999999999999999", {{0, 999}}},
        {"bytes=,,,0-9", {{0, 9}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ranges(c.header, 1000, 16), c.expected) << c.header;
    // This builds 17 ranges, 0-1 and then 2-3 through 32-33, one more than the limit, so the whole
    // header is refused rather than cut down to 16.
    std::string many = "bytes=0-1";
    for (int i = 1; i < 17; ++i) many += "," + std::to_string(2 * i) + "-" + std::to_string(2 * i + 1);
    EXPECT_TRUE(parse_ranges(many, 1000, 16).empty());
    // A limit of zero allows no range at all.
    EXPECT_EQ(parse_ranges("bytes=0-99", 1000, 0), Ranges{});
    // The first and last positions are written inclusive, followed by the full size.
    EXPECT_EQ(content_range(0, 99, 1000), "bytes 0-99/1000");
}

// Items are comma-separated with optional spaces and tabs, and each tag keeps its quotes and any
// W/ prefix. Reading stops at the first item that is not a tag: no comma, "*", W without a slash,
// an unterminated quote, or a blank inside the tag. Tags read before that point are kept.
TEST(StaticValidators, EntityTagLists) {
    using Tags = std::vector<std::string>;
    EXPECT_EQ(parse_etags("W/\"1\", \"2\""), (Tags{"W/\"1\"", "\"2\""}));
    EXPECT_EQ(parse_etags(" \t\"a\"\t,W/\"b\""), (Tags{"\"a\"", "W/\"b\""}));
    EXPECT_EQ(parse_etags("\"a\" \"b\""), (Tags{"\"a\""}));  // no comma: stops
    EXPECT_EQ(parse_etags("\"a\", *"), (Tags{"\"a\""}));
    EXPECT_EQ(parse_etags("W\"a\""), Tags{});
    EXPECT_EQ(parse_etags("\"unterminated"), Tags{});
    EXPECT_EQ(parse_etags("\"sp ace\""), Tags{});
    EXPECT_EQ(parse_etags(""), Tags{});
    // The weak tag holds only the whole seconds of the file time; the nanosecond part 999999999
    // does not appear.
    EXPECT_EQ(StaticFileHandler::etag_for(FileTime{1700000000, 999999999}), "W/\"1700000000\"");
}

TEST(StaticValidators, AcceptEncodingWords) {
    // A coding matches as a whole list word, in any case, with parameters after ";" or as
    // "x-gzip". It does not match inside longer words, and a missing header matches nothing.
    EXPECT_TRUE(accepts_word(std::string("gzip;q=0"), "gzip"));
    EXPECT_TRUE(accepts_word(std::string("deflate, GZIP"), "gzip"));
    EXPECT_TRUE(accepts_word(std::string("x-gzip"), "gzip"));
    EXPECT_FALSE(accepts_word(std::string("gzipped, agzip"), "gzip"));
    EXPECT_FALSE(accepts_word(std::nullopt, "gzip"));
}

// The result is 0 once a whole head is present, -1 while more bytes are needed, or a status to
// refuse with. 414 comes from a request line of 8200 bytes with no end, 431 from a header of 16400
// bytes. Blank lines before the request line are passed over, and a lone LF ends a line just as CR
// LF does.
TEST(RequestHead, ScanLimits) {
    HeadLimits limits;
    std::size_t skipped = 0;
    struct Case {
        std::string data;
        int result;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        {"GET / HTTP/1.1\r\n\r\n", 0},
        {"\r\n\r\nGET / HTTP/1.1\n\n", 0},
        {"GET / HTTP/1.1\r\nHost: x\r\n", -1},
        {"GET /", -1},
        {"\r\n\r\n", -1},
        {"GET /" + std::string(8200, 'a'), 414},
        {"GET / HTTP/1.1\r\nX: " + std::string(16400, 'b'), 431},
        // Folded header lines, with CR LF or lone LF, are refused once the
        // head is whole; a blank inside a value is not a fold.
        {"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n\tchunked\r\n\r\n", 400},
        {"GET / HTTP/1.1\n Host: x\n\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b", -1},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-A: a b\t c\r\n\r\n", 0},
    };
    // substr(0, 40) keeps the failure message short for the very long cases.
    for (const auto& c : cases) EXPECT_EQ(scan_request_head(c.data, limits, skipped), c.result) << c.data.substr(0, 40);
    // "\r\n\nGET" starts with three bytes of blank lines (CR LF, then LF). skipped reports that
    // count even though the head is still incomplete.
    scan_request_head("\r\n\nGET", limits, skipped);
    EXPECT_EQ(skipped, 3u);
}

// Each request gets one Host line, so only the transfer coding decides the result. "chunked" alone
// is accepted in any case and with blanks around it. Any other coding, or a second
// Transfer-Encoding line, gives 501. Chunked together with Content-Length gives 400, and so does
// Transfer-Encoding on HTTP/1.0.
TEST(RequestHead, TransferCodings) {
    struct Case {
        const char* version;
        std::vector<std::pair<const char*, const char*>> headers;
        int result;
    } cases[] = {
        {"HTTP/1.1", {}, 0},
        {"HTTP/1.1", {{"Transfer-Encoding", "chunked"}}, 0},
        {"HTTP/1.1", {{"Transfer-Encoding", " Chunked "}}, 0},
        {"HTTP/1.1", {{"Transfer-Encoding", "gzip"}}, 501},
        {"HTTP/1.1", {{"Transfer-Encoding", "gzip, chunked"}}, 501},
        {"HTTP/1.1", {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, 501},
        {"HTTP/1.1", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, 400},
        {"HTTP/1.0", {{"Transfer-Encoding", "chunked"}}, 400},
    };
    for (const auto& c : cases) {
        HTTP::Server::Request r;
        r.version = c.version;
        r.headers.add("Host", "x");
        for (auto [n, v] : c.headers) r.headers.add(n, v);
        EXPECT_EQ(check_request_head(r), c.result) << c.version << " " << c.headers.size();
    }
}

// HTTP/1.1 needs exactly one Host line, even an empty one, while HTTP/1.0 may have none. Two lines
// are refused in both versions, even when they are equal.
TEST(RequestHead, HostLines) {
    struct Case {
        const char* version;
        std::vector<const char*> hosts;
        int result;
    } cases[] = {
        {"HTTP/1.1", {"x"}, 0},
        {"HTTP/1.1", {""}, 0},
        {"HTTP/1.1", {}, 400},
        {"HTTP/1.1", {"a", "b"}, 400},
        {"HTTP/1.1", {"a", "a"}, 400},
        {"HTTP/1.0", {}, 0},
        {"HTTP/1.0", {"a", "b"}, 400},
    };
    for (const auto& c : cases) {
        HTTP::Server::Request r;
        r.version = c.version;
        // The name is added as "hOsT", so the check must match header names without regard to
        // case.
        for (const char* h : c.hosts) r.headers.add("hOsT", h);
        EXPECT_EQ(check_request_head(r), c.result) << c.version << " " << c.hosts.size();
    }
}

}  // namespace
