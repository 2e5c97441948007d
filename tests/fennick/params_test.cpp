/*
 * Tests the parameter parser against in-memory exchanges: form decoding into an order-keeping map
 * of repeated names, query and route parameters, declared and actual body limits, multipart
 * uploads written to temporary files, and HTTP date parsing. Each case builds its own Exchange and
 * ParamParser, sets limits on the parser before reading the body, and then inspects the parsed
 * maps and how many bytes the body stream gave up. The multipart fixture points TMPDIR at a fresh
 * directory for each test, so every upload file can be counted and its removal checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fennick/exceptions.hpp"
#include "fennick/params.hpp"
#include "harness.hpp"

namespace {

using namespace Fennick;
namespace fs = std::filesystem;

TEST(FormDecoding, PairsRepeatsAndEscapes) {
    ParamMap m;
    // Pairs split on both & and ;, + becomes a space and %21 decodes, the empty segment between &&
    // is skipped, c without = gets an empty value, only the first = splits d, and bad escapes are
    // kept literally; that leaves five names, a holding two values.
    decode_form("a=1&a=2;b=x+y%21&&c&d=e=f&bad=%zz%4", m);
    EXPECT_EQ(m.get_all("a"), (std::vector<std::string>{"1", "2"}));
    // value gives the first of a name's values.
    EXPECT_EQ(m.value("a"), "1");
    EXPECT_EQ(m.value("b"), "x y!");
    // The default is not used because c exists, with an empty value.
    EXPECT_EQ(m.value("c", "none"), "");
    EXPECT_EQ(m.value("d"), "e=f");
    EXPECT_EQ(m.value("bad"), "%zz%4");
    EXPECT_EQ(m.size(), 5u);
}

// A form of many distinct names: each name keeps its place of first arrival
// and all its values, wherever its repeats come.
TEST(FormDecoding, ManyNamesKeepTheirOrderAndValues) {
    std::string text;
    // 20000 names f0 to f19999 followed by repeats of f7 and f19999 and one new name, so 20001
    // distinct names result.
    for (int i = 0; i < 20000; ++i) text += "f" + std::to_string(i) + "=" + std::to_string(i) + "&";
    text += "f7=again&f19999=last&new=1";
    ParamMap m;
    decode_form(text, m);
    ASSERT_EQ(m.size(), 20001u);
    EXPECT_EQ(m.get_all("f7"), (std::vector<std::string>{"7", "again"}));
    EXPECT_EQ(m.get_all("f19999"), (std::vector<std::string>{"19999", "last"}));
    EXPECT_EQ(m.value("new"), "1");
    EXPECT_FALSE(m.has("f20000"));
    std::vector<std::string> order;
    // Iteration follows first arrival, so the repeats do not move f7 or f19999 and new sits last,
    // at index 20000.
    for (const auto& [name, values] : m) order.push_back(name);
    EXPECT_EQ(order[0], "f0");
    EXPECT_EQ(order[7], "f7");
    EXPECT_EQ(order[19999], "f19999");
    EXPECT_EQ(order[20000], "new");
}

TEST(Params, QueryAndUrlParameters) {
    Exchange e("GET", "/x?q=1+2&q=3&z");
    Arbor::Params url;
    url.set("id", "7");
    // Route parameters are passed in as given; query parameters are decoded from the target's text
    // after the question mark, with + becoming a space.
    ParamParser p(e.request, url);
    EXPECT_EQ(p.url.get("id"), "7");
    EXPECT_EQ(p.read_query_params().get_all("q"), (std::vector<std::string>{"1 2", "3"}));
    EXPECT_TRUE(p.query.has("z"));
}

TEST(Params, DeclaredLengthCheck) {
    struct Case {
        const char* value;
        bool refused;
    } cases[] = {{"8388609", true}, {"8388608", false},     {" +8388609 ", true}, {"-5", false},
                 {"abc", false},    {"99999999999", false}, {"", false}};
    // 8388608 equals the limit and passes; 8388609 is one over and is refused, also with spaces
    // and a plus sign around it. The remaining values are not refused by this check.
    for (const auto& c : cases) {
        Exchange e("POST", "/");
        e.request.headers.add("Content-Length", c.value);
        ParamParser p(e.request, {});
        p.max_request_body_size = 8388608;
        if (c.refused)
            EXPECT_THROW(p.check_content_length(e.request.headers), Exceptions::PayloadTooLarge) << c.value;
        else
            EXPECT_NO_THROW(p.check_content_length(e.request.headers)) << c.value;
    }
}

// A body of exactly the limit is read in full even without Content-Length; one byte more is
// refused while reading.
TEST(Params, UrlEncodedBodyLimit) {
    const std::size_t limit = 1000;
    // 'a=' plus 998 x's makes exactly 1000 bytes.
    std::string exact = "a=" + std::string(limit - 2, 'x');
    {
        Exchange e("POST", "/");
        // A charset parameter after the media type still lets the body decode as a form.
        e.with_body(exact, "application/x-www-form-urlencoded; charset=utf-8", false);
        ParamParser p(e.request, {});
        p.max_request_body_size = limit;
        EXPECT_EQ(p.read_body_params().value("a").size(), limit - 2);
    }
    {
        Exchange e("POST", "/");
        e.with_body(exact + "y", "application/x-www-form-urlencoded", false);  // no Content-Length
        ParamParser p(e.request, {});
        p.max_request_body_size = limit;
        EXPECT_THROW(p.read_body_params(), Exceptions::PayloadTooLarge);
        // A refused read leaves the body marked unparsed.
        EXPECT_FALSE(p.body_parsed);
        EXPECT_EQ(e.body->consumed(), limit + 1);  // never more than the limit and one byte
    }
}

// Only the lowercase form media type is decoded: a JSON type, a differently cased form type and no
// type all give an empty map and read no bytes from the stream.
TEST(Params, OtherBodiesAreLeftAlone) {
    struct Case {
        const char* type;
    } cases[] = {{"application/json"}, {"Application/X-WWW-Form-Urlencoded"}, {""}};
    for (const auto& c : cases) {
        Exchange e("POST", "/");
        e.with_body("{\"a\":1}", c.type);
        ParamParser p(e.request, {});
        EXPECT_TRUE(p.read_body_params().empty()) << c.type;
        EXPECT_EQ(e.body->consumed(), 0u) << c.type;
    }
}

TEST(Params, BodyParsedOnce) {
    Exchange e("POST", "/");
    e.with_body("a=1", "application/x-www-form-urlencoded");
    ParamParser p(e.request, {});
    const ParamMap* first = &p.read_body_params();
    // The second call returns the same map object without decoding again, so a still has one
    // value.
    EXPECT_EQ(first, &p.read_body_params());
    EXPECT_EQ(p.body.get_all("a").size(), 1u);
}

TEST(LimitedBodyIO, CountsAndRefuses) {
    HTTP::Server::StringBodyStream in(std::string(10, 'x'));
    // The wrapper allows 6 bytes of the 10-byte stream: the first read of 4 succeeds, a second
    // read of 4 would pass 6 and throws, and writing through it is an IO error.
    ParamParser::LimitedBodyIO io(in, 6);
    char buf[4];
    EXPECT_EQ(io.read(buf, 4), 4u);
    EXPECT_THROW(io.read(buf, 4), Exceptions::PayloadTooLarge);
    EXPECT_THROW(io.write("x"), HTTP::IOError);
}

// Multipart bodies, with TMPDIR pointed at a private directory so that
// every temporary file can be accounted for.
class Multipart : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/fennick-mp-XXXXXX";
        // mkdtemp replaces the X's to make a new, unique directory.
        dir_ = mkdtemp(tmpl);
        // An empty saved value means TMPDIR was unset, and TearDown then unsets it again.
        old_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        // The trailing slash is kept in TMPDIR; upload paths are checked to begin with the
        // directory plus a slash.
        setenv("TMPDIR", (dir_ + "/").c_str(), 1);
    }
    void TearDown() override {
        if (old_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old_.c_str(), 1);
        // Removing the whole directory also clears files a failed test left behind.
        fs::remove_all(dir_);
    }
    std::size_t files_left() const {
        // Counts directory entries, so each upload file still on disk counts once.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    static std::string part(const std::string& disposition, const std::string& content,
                            const std::string& boundary = "XyZ") {
        // One part: delimiter line, Content-Disposition header, blank line, content, and the CRLF
        // that must precede the next delimiter.
        return "--" + boundary + "\r\nContent-Disposition: " + disposition + "\r\n\r\n" + content + "\r\n";
    }
    static std::string end(const std::string& boundary = "XyZ") { return "--" + boundary + "--\r\n"; }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string dir_, old_;
};

TEST_F(Multipart, FieldsAndSeveralFiles) {
    std::string big(100000, '\0');
    // Bytes i*7 mod 251 give a mix of values including zero; the appended text holds near misses
    // (a wrong boundary, a bare LF before --XyZ) that must stay file content.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    big += "\r\n--XyY--XyZ\n--XyZ";  // near misses of the delimiter
    big += "tail";
    // The preamble before the first delimiter is ignored. Five parts follow: one plain field, two
    // files sharing f[], a file with an empty filename, and a file with extra disposition
    // parameters.
    std::string body = "preamble\r\n" + part("form-data; name=\"a\"", "text a") +
                       part("form-data; name=\"f[]\"; filename=\"one.bin\"", big) +
                       part("form-data; name=\"f[]\"; filename=\"two.txt\"", "second") +
                       part("form-data; name=\"g\"; filename=\"\"", "empty name is a file") +
                       part("form-data; name=\"h\"; filename=\"x\"; creation-date=\"bogus\"; size=12", "h") + end();
    Exchange e("POST", "/");
    e.with_body(body, "multipart/form-data; boundary=XyZ");
    std::vector<std::string> paths;
    {
        ParamParser p(e.request, {});
        const auto& fields = p.read_body_params();
        EXPECT_EQ(fields.value("a"), "text a");
        // Only parts without a filename parameter become fields, so the map holds just a.
        EXPECT_EQ(fields.size(), 1u);
        // all_files keeps every upload under its name in order, while files keeps one per name.
        ASSERT_EQ(p.all_files.count("f[]"), 1u);
        const auto& list = p.all_files.at("f[]");
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].filename, "one.bin");
        EXPECT_EQ(slurp(list[0].path()), big);
        EXPECT_EQ(slurp(list[1].path()), "second");
        ASSERT_EQ(p.files.count("g"), 1u);
        EXPECT_EQ(p.files.at("g").filename, "");
        // An unparseable creation-date is dropped without failing the request, and size comes from
        // the disposition (12), not from the one byte of content.
        EXPECT_FALSE(p.files.at("h").creation_time.has_value());
        EXPECT_EQ(p.files.at("h").size, 12u);
        struct stat st {};
        ASSERT_EQ(stat(list[0].path().c_str(), &st), 0);
        // Upload files are readable and writable by their owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(list[0].path().find(dir_ + "/"), 0u);
        // Each upload file in TMPDIR has an 8-character name.
        EXPECT_EQ(fs::path(list[0].path()).filename().string().size(), 8u);
        // Four files: two under f[], then g and h.
        EXPECT_EQ(files_left(), 4u);
        p.remove_uploads();
        EXPECT_EQ(files_left(), 0u);
    }
}

TEST_F(Multipart, ReplacedAndFailedUploadsAreRemoved) {
    std::string body = part("form-data; name=\"f\"; filename=\"1\"", "first") +
                       part("form-data; name=\"f\"; filename=\"2\"", "second") +
                       part("form-data; name=\"big\"; filename=\"3\"", std::string(100000, 'z')) + end();
    Exchange e("POST", "/");
    e.with_body(body, "multipart/form-data; boundary=XyZ", false);
    ParamParser p(e.request, {});
    // Both f files are written before the third part runs over the limit.
    p.max_request_body_size = 50000;  // the third file runs over the limit mid-copy
    EXPECT_THROW(p.read_body_params(), Exceptions::PayloadTooLarge);
    ASSERT_EQ(p.files.count("f"), 1u);
    EXPECT_EQ(slurp(p.files.at("f").path()), "second");  // the later one wins
    // Three files are tracked: the replaced first f, the second f, and the partial copy of big.
    EXPECT_EQ(p.temp_files().size(), 3u);
    EXPECT_EQ(files_left(), 3u);
    p.remove_uploads();
    EXPECT_EQ(files_left(), 0u);
}

// Destroying the parser deletes its uploads without any call to remove_uploads.
TEST_F(Multipart, ParserGoneMeansFilesGone) {
    Exchange e("POST", "/");
    e.with_body(part("form-data; name=\"f\"; filename=\"1\"", "data") + end(), "multipart/form-data; boundary=XyZ");
    {
        ParamParser p(e.request, {});
        p.read_body_params();
        EXPECT_EQ(files_left(), 1u);
    }
    EXPECT_EQ(files_left(), 0u);
}

TEST_F(Multipart, FieldLimit) {
    // 100 bytes equals the field limit and is accepted; 101 is refused.
    for (std::size_t size : {100u, 101u}) {
        Exchange e("POST", "/");
        e.with_body(part("form-data; name=\"a\"", std::string(size, 'q')) + end(), "multipart/form-data; boundary=XyZ");
        ParamParser p(e.request, {});
        p.max_form_field_size = 100;
        if (size > 100)
            EXPECT_THROW(p.read_body_params(), Exceptions::PayloadTooLarge);
        else
            EXPECT_EQ(p.read_body_params().value("a").size(), 100u);
    }
}

TEST_F(Multipart, MalformedBodiesAreBadRequests) {
    struct Case {
        const char* name;
        std::string type;
        std::string body;
        const char* cause;  // substring of the replaced error
    } cases[] = {
        {"blank boundary", "multipart/form-data; boundary=\"   \"", part("form-data; name=a", "x") + end(),
         "could not find boundary in Content-Type"},
        {"no boundary", "multipart/form-data", part("form-data; name=a", "x") + end(), "could not find boundary"},
        {"no parts", "multipart/form-data; boundary=XyZ", end(), "Failed to parse multipart message"},
        {"no delimiter", "multipart/form-data; boundary=XyZ", "just text", "Failed to parse multipart message"},
        {"unterminated", "multipart/form-data; boundary=XyZ",
         "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nabc", "Failed to parse multipart message"},
        {"junk after delimiter", "multipart/form-data; boundary=XyZ", "--XyZjunk\r\n\r\n" + end(),
         "Failed to parse multipart message"},
        {"no disposition", "multipart/form-data; boundary=XyZ", "--XyZ\r\nX-A: b\r\n\r\nv\r\n" + end(),
         "Content-Disposition not found"},
        {"not form-data", "multipart/form-data; boundary=XyZ", part("attachment; name=a", "x") + end(),
         "not form-data"},
        {"no name", "multipart/form-data; boundary=XyZ", part("form-data; filename=a", "x") + end(), "no name field"},
        // The client's claim of a file's size must be a number like any other
        // part of the form; it used to fail the request as a server error.
        {"size not a number", "multipart/form-data; boundary=XyZ",
         part("form-data; name=f; filename=a; size=lots", "x") + end(), "Invalid UInt64: lots"},
        {"negative size", "multipart/form-data; boundary=XyZ",
         part("form-data; name=f; filename=a; size=-1", "x") + end(), "Invalid UInt64: -1"},
        {"size past 64 bits", "multipart/form-data; boundary=XyZ",
         part("form-data; name=f; filename=a; size=18446744073709551616", "x") + end(), "Invalid UInt64"},
    };
    // Each malformed body must surface as BadRequest with the generic text, carrying the parser's
    // own error as its cause, which is matched by substring.
    for (const auto& c : cases) {
        Exchange e("POST", "/");
        e.with_body(c.body, c.type);
        ParamParser p(e.request, {});
        try {
            p.read_body_params();
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const Exceptions::BadRequest& err) {
            EXPECT_STREQ(err.what(), "Bad Request");
            try {
                // Rethrowing the stored cause is how its message is reached.
                std::rethrow_exception(err.cause());
            } catch (const std::exception& cause) {
                EXPECT_NE(std::string(cause.what()).find(c.cause), std::string::npos) << c.name << ": " << cause.what();
            }
        }
    }
    // A multipart Content-Type with no body stream is a bad request too, and leaves no file
    // behind.
    Exchange e("POST", "/");
    e.request.headers.add("Content-Type", "multipart/form-data; boundary=XyZ");
    ParamParser p(e.request, {});
    EXPECT_THROW(p.read_body_params(), Exceptions::BadRequest);  // no body at all
    EXPECT_EQ(files_left(), 0u);
}

// Each upload's file is closed once written: a form of many file parts does
// not hold a descriptor for each (it used to run the process out of them,
// failing every other connection), and the files are all still there.
TEST_F(Multipart, ManyFilePartsHoldNoDescriptors) {
    auto open_descriptors = [] {
        // /proc/self/fd lists the process's open descriptors, one entry each, on Linux.
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    std::string body;
    for (int i = 0; i < 500; ++i) body += part("form-data; name=\"f" + std::to_string(i) + "\"; filename=\"x\"", "c");
    body += end();
    Exchange e("POST", "/");
    e.with_body(body, "multipart/form-data; boundary=XyZ");
    ParamParser p(e.request, {});
    const auto before = open_descriptors();
    p.read_body_params();
    // Fewer than 10 new descriptors after 500 file parts shows files are not kept open per part.
    EXPECT_LT(open_descriptors(), before + 10);
    ASSERT_EQ(p.files.size(), 500u);
    EXPECT_EQ(slurp(p.files.at("f499").path()), "c");
    EXPECT_EQ(files_left(), 500u);
    p.remove_uploads();
    EXPECT_EQ(files_left(), 0u);
}

TEST(HttpDate, Forms) {
    // The day-name, day, month, year, time and GMT form parses to a time point; text that is not a
    // date gives an empty result.
    auto a = parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT");
    ASSERT_TRUE(a);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*a), 784111777);
    EXPECT_FALSE(parse_http_date("yesterday"));
}

}  // namespace
