// Remote image downloads: the address check, the proxy choice, redirects,
// the size cap and the deadline, against an origin and a proxy served from
// this process on loopback.
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <thread>

#include <print/image_job.hpp>

#include "http_test_server.hpp"
#include "image_support.hpp"

using namespace ImageTest;
using Sorrel::Pdf::fetch_image;
using Sorrel::Pdf::FetchOptions;

namespace {

std::string gzip(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string as_text(const std::optional<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<none>"; }

// The path of a request head's first line.
std::string path_of(const std::string& head) {
    const auto sp = head.find(' ');
    return head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
}

// Every proxy variable unset for the test's duration.
class NoProxyEnv {
public:
    NoProxyEnv() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            vars_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

const std::string kBody = "PNG-ish image body";

std::string origin_answer(const std::string& head) {
    const std::string path = path_of(head);
    if (path == "/img.png") return TestServer::reply("200 OK", kBody);
    if (path == "/r1") return TestServer::reply("302 Found", "", "Location: /r2\r\n");
    if (path == "/r2") return TestServer::reply("301 Moved Permanently", "", "Location: /img.png\r\n");
    if (path == "/a") return TestServer::reply("302 Found", "", "Location: /b\r\n");
    if (path == "/b") return TestServer::reply("302 Found", "", "Location: /c\r\n");
    if (path == "/c") return TestServer::reply("302 Found", "", "Location: /img.png\r\n");
    if (path == "/ftp") return TestServer::reply("302 Found", "", "Location: ftp://127.0.0.1/x\r\n");
    if (path == "/nolocation") return TestServer::reply("302 Found", "");
    if (path == "/empty") return "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    if (path.rfind("/size/", 0) == 0) return TestServer::reply("200 OK", std::string(std::stoul(path.substr(6)), 'x'));
    if (path.rfind("/gzip/", 0) == 0) {
        return TestServer::reply("200 OK", gzip(std::string(std::stoul(path.substr(6)), 'x')),
                                 "Content-Encoding: gzip\r\n");
    }
    if (path == "/slow") {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return TestServer::reply("200 OK", kBody);
    }
    return TestServer::reply("404 Not Found", "no");
}

class Fetch : public ::testing::Test {
protected:
    NoProxyEnv env;
    TestServer origin{origin_answer};
    FetchOptions options = [this] {
        FetchOptions o;
        o.allow_private_addresses = true;  // the origin is on loopback
        o.allowed_ports = {origin.port()};
        o.max_bytes = 1000;
        return o;
    }();

    std::string get(const std::string& path) { return as_text(fetch_image(origin.origin() + path, options)); }
};

TEST_F(Fetch, AnswersRedirectsAndStatuses) {
    EXPECT_EQ(get("/img.png"), kBody);
    EXPECT_EQ(get("/r1"), kBody);      // two redirects are followed
    EXPECT_EQ(get("/a"), "<none>");    // the third is not
    EXPECT_EQ(get("/ftp"), "<none>");  // nor one to another scheme
    EXPECT_EQ(get("/nolocation"), "<none>");
    EXPECT_EQ(get("/missing"), "<none>");
    EXPECT_EQ(get("/empty"), "<none>");
    std::vector<std::string> paths;
    for (const auto& r : origin.requests()) paths.push_back(path_of(r));
    EXPECT_EQ(paths, (std::vector<std::string>{"/img.png", "/r1", "/r2", "/img.png", "/a", "/b", "/c", "/ftp",
                                               "/nolocation", "/missing", "/empty"}));
}

TEST_F(Fetch, DebugTraceNamesTheStatus) {
    options.debug = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get("/missing"), "<none>");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fetch status=NOT_FOUND\n");
}

TEST_F(Fetch, SizeCapCountsDecompressedBytes) {
    EXPECT_EQ(get("/size/1000").size(), 1000u);
    EXPECT_EQ(get("/size/1001"), "<none>");
    EXPECT_EQ(get("/gzip/1000").size(), 1000u);
    EXPECT_EQ(get("/gzip/50000"), "<none>");  // a few hundred bytes on the wire
    options.max_bytes = -1;
    EXPECT_EQ(get("/img.png"), "<none>");
}

TEST_F(Fetch, OneDeadlineForTheWholeDownload) {
    options.timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(get("/slow"), "<none>");
    // Bytes that keep trickling in do not put the deadline off.
    TrickleServer trickle;
    options.allowed_ports = {trickle.port()};
    options.max_bytes = 1 << 20;
    EXPECT_EQ(as_text(fetch_image(trickle.origin() + "/img.png", options)), "<none>");
    EXPECT_EQ(trickle.requests(), 1);
}

TEST_F(Fetch, SpecialAddressesAndOtherPortsAreNeverContacted) {
    options.allow_private_addresses = false;
    EXPECT_EQ(get("/img.png"), "<none>");
    EXPECT_EQ(as_text(fetch_image("http://localhost:" + std::to_string(origin.port()) + "/img.png", options)),
              "<none>");
    options.allow_private_addresses = true;
    options.allowed_ports = {80, 443};
    EXPECT_EQ(get("/img.png"), "<none>");
    EXPECT_TRUE(origin.requests().empty());
}

TEST_F(Fetch, RefusesUrlsThatAreNotHttp) {
    for (const std::string url :
         {"ftp://127.0.0.1/x.png", "http://", "file:///etc/passwd", "not a url", "gopher://127.0.0.1:70/"})
        EXPECT_EQ(as_text(fetch_image(url, options)), "<none>") << url;
    EXPECT_TRUE(origin.requests().empty());
}

TEST(ReservedAddress, CoversTheSpecialPurposeRegistries) {
    const char* reserved[] = {
        "127.0.0.1",
        "10.1.2.3",
        "172.31.0.1",
        "192.168.1.1",
        "169.254.169.254",
        "100.64.0.1",
        "0.0.0.0",
        "224.0.0.1",
        "255.255.255.255",
        "240.0.0.1",
        "192.0.0.8",
        "192.0.2.1",
        "198.18.0.1",
        "198.51.100.7",
        "203.0.113.9",
        "192.88.99.1",
        "::",
        "::1",
        "fd00::1",
        "fe80::1",
        "fe80::1%eth0",
        "ff02::1",
        "fec0::1",
        "::ffff:1.2.3.4",
        "::ffff:127.0.0.1",
        "::127.0.0.1",  // IPv4-mapped and -compatible
        "64:ff9b::127.0.0.1",
        "64:ff9b::a00:1",
        "64:ff9b:1::1.2.3.4",  // NAT64
        "2002:7f00:1::",
        "2002:c0a8:101::1",  // 6to4 of private addresses
        "2001:db8::1",
        "2001::1",
        "100::1",
        "[::1]",
        "1.2.3",
        "1.2.3.4.5",
        "example.com",
        "",  // not addresses at all
    };
    for (const char* a : reserved) EXPECT_TRUE(Sorrel::Pdf::reserved_address(a)) << a;
    const char* allowed[] = {"172.32.0.1",       "100.128.0.1",     "8.8.8.8",
                             "93.184.216.34",    "223.255.255.255", "2606:4700::1111",
                             "64:ff9b::808:808", "2002:808:808::1", "2a00:1450::1"};
    for (const char* a : allowed) EXPECT_FALSE(Sorrel::Pdf::reserved_address(a)) << a;
}

TEST(ProxyFor, FollowsTheEnvironment) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        std::string url;
        std::string proxy;  // "" for none
    };
    const Case cases[] = {
        {{{"http_proxy", "proxy.test:3128"}}, "http://img.test/a.png", "http://proxy.test:3128"},
        {{{"HTTP_PROXY", "http://upper.test:1"}}, "http://img.test/a.png", "http://upper.test:1"},
        {{{"http_proxy", "http://lower.test:1"}, {"HTTP_PROXY", "http://upper.test:1"}},
         "http://img.test/",
         "http://lower.test:1"},
        {{{"http_proxy", "http://p.test:1"}}, "https://img.test/a.png", ""},
        {{{"https_proxy", "   "}, {"all_proxy", "http://all.test:9"}}, "https://img.test/", "http://all.test:9"},
        {{{"http_proxy", "socks5://p.test:1"}}, "http://img.test/", ""},
        {{{"http_proxy", "http://p.test:1"}, {"no_proxy", "img.test"}}, "http://IMG.test/a", ""},
        {{{"http_proxy", "http://p.test:1"}, {"no_proxy", ".img.test"}}, "http://a.img.test/a", ""},
        {{{"http_proxy", "http://p.test:1"}, {"no_proxy", "img.test"}}, "http://badimg.test/a", "http://p.test:1"},
        {{{"http_proxy", "http://p.test:1"}, {"no_proxy", "img.test:8080"}}, "http://img.test/a", "http://p.test:1"},
        {{{"http_proxy", "http://p.test:1"}, {"no_proxy", "img.test:80"}}, "http://img.test/a", ""},
        {{{"http_proxy", "http://p.test:1"}, {"no_proxy", "x.test, *"}}, "http://img.test/a", ""},
        {{{"http_proxy", "http://p.test:1"}, {"no_proxy", ""}, {"NO_PROXY", "*"}},
         "http://img.test/a",
         "http://p.test:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " -> " + c.proxy);
        NoProxyEnv clean;
        std::vector<std::unique_ptr<ScopedEnv>> set;
        for (const auto& [k, v] : c.env) set.push_back(std::make_unique<ScopedEnv>(k, v));
        EXPECT_EQ(Sorrel::Pdf::proxy_for(c.url).value_or(""), c.proxy);
    }
}

// ---- Through a proxy ----------------------------------------------------------

class ThroughProxy : public ::testing::Test {
protected:
    NoProxyEnv env;
    TestServer proxy{[](const std::string& head) {
        if (head.rfind("CONNECT ", 0) == 0)
            return TestServer::reply("407 Proxy Authentication Required", "", "Proxy-Authenticate: Basic\r\n");
        if (path_of(head) == "http://93.184.216.34/moved")
            return TestServer::reply("302 Found", "", "Location: http://10.0.0.1/inside.png\r\n");
        return TestServer::reply("200 OK", kBody);
    }};
    FetchOptions options;  // the defaults: no special addresses, ports 80 and 443
};

TEST_F(ThroughProxy, HttpTargetsAreAskedOfTheProxyWithCredentials) {
    ScopedEnv p("http_proxy", "http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(as_text(fetch_image("http://93.184.216.34/a.png", options)), kBody);
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET http://93.184.216.34/a.png HTTP/1.1\r\n", 0), 0u) << requests[0];
    // "us@er:p:ss", percent-decoded, in Base64.
    EXPECT_NE(requests[0].find("Proxy-Authorization: Basic dXNAZXI6cDpzcw=="), std::string::npos) << requests[0];
}

TEST_F(ThroughProxy, HttpsTargetsOpenATunnelAndARefusalEndsTheDownload) {
    ScopedEnv p("https_proxy", "user:pw@127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(as_text(fetch_image("https://93.184.216.34/a.png", options)), "<none>");
    const auto requests = proxy.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].rfind("CONNECT 93.184.216.34:443 HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("Proxy-Authorization: Basic dXNlcjpwdw=="), std::string::npos);
}

TEST_F(ThroughProxy, TunnelsGoToTheCheckedAddressNotTheName) {
    ScopedEnv p("https_proxy", "127.0.0.1:" + std::to_string(proxy.port()));
    options.allow_private_addresses = true;  // "localhost" is all this test can resolve
    EXPECT_EQ(as_text(fetch_image("https://localhost/a.png", options)), "<none>");
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string line = requests[0].substr(0, requests[0].find("\r\n"));
    EXPECT_TRUE(line == "CONNECT 127.0.0.1:443 HTTP/1.1" || line == "CONNECT [::1]:443 HTTP/1.1") << line;
}

TEST_F(ThroughProxy, TargetsAreCheckedBeforeTheProxyIsAsked) {
    ScopedEnv p("http_proxy", "127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(as_text(fetch_image("http://10.1.2.3/a.png", options)), "<none>");
    EXPECT_EQ(as_text(fetch_image("http://[::ffff:192.168.0.1]/a.png", options)), "<none>");
    EXPECT_TRUE(proxy.requests().empty());
    // A redirect to a private address: the second hop is refused too.
    EXPECT_EQ(as_text(fetch_image("http://93.184.216.34/moved", options)), "<none>");
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(ThroughProxy, NoProxyEntriesGoDirect) {
    TestServer origin{origin_answer};
    ScopedEnv p("http_proxy", "127.0.0.1:" + std::to_string(proxy.port()));
    ScopedEnv n("no_proxy", "localhost,127.0.0.1");
    options.allow_private_addresses = true;
    options.allowed_ports = {origin.port()};
    EXPECT_EQ(as_text(fetch_image(origin.origin() + "/img.png", options)), kBody);
    EXPECT_TRUE(proxy.requests().empty());
    EXPECT_EQ(origin.requests().size(), 1u);
}

// ---- prepare_images with remote sources -------------------------------------------

TEST(PrepareRemote, DownloadsOnlyWhenSwitchedOnAndConvertsWhatComesBack) {
    NoProxyEnv env;
    const Bytes gif = encoded(ramp(4, 2), ".gif");
    TestServer origin{[&](const std::string& head) {
        if (path_of(head).rfind("/pic.svg", 0) == 0) return TestServer::reply("200 OK", "<svg/>");
        if (path_of(head) == "/pic") return TestServer::reply("200 OK", std::string(gif.begin(), gif.end()));
        return TestServer::reply("404 Not Found", "");
    }};
    StubConverters stubs;
    stubs.add_writing("rsvg-convert", encoded(ramp(3, 3), ".png"));
    Util::TempDir images("images-");
    std::vector<std::string> temp_files;
    Sorrel::Pdf::ImagePolicy policy;
    policy.allow_private_addresses = true;
    policy.allowed_ports = {origin.port()};
    const std::string html =
        "<img src=\"" + origin.origin() + "/pic\"><img src=\"" + origin.origin() + "/pic.svg?v=1&amp;w=2\">";

    ASSERT_FALSE(Sorrel::Pdf::fetch_remote_images);  // off unless the program turns it on
    testing::internal::CaptureStderr();
    EXPECT_EQ(Sorrel::Pdf::prepare_images(html, "/nonexistent", images.path(), temp_files, policy), html);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("could not load image 'http://127.0.0.1"), std::string::npos);
    EXPECT_TRUE(origin.requests().empty());

    Sorrel::Pdf::fetch_remote_images = true;
    const std::string out = Sorrel::Pdf::prepare_images(html, "/nonexistent", images.path(), temp_files, policy);
    Sorrel::Pdf::fetch_remote_images = false;
    const std::string dir = images.path();
    EXPECT_EQ(out, "<img src=\"" + dir + "/img1.png\"><img src=\"" + dir + "/img3.png\">");
    EXPECT_EQ(temp_files,
              (std::vector<std::string>{dir + "/img0.gif", dir + "/img1.png", dir + "/img2.svg", dir + "/img3.png"}));
    // The address the HTML stands for is fetched: "&amp;" is "&".
    EXPECT_EQ(path_of(origin.requests().back()), "/pic.svg?v=1&w=2");
    EXPECT_EQ(Rastra::read_file(dir + "/img1.png")->bounds(), Rastra::Rectangle(0, 0, 4, 2));
}

}  // namespace

namespace {

// ---- HTTPS ------------------------------------------------------------------------

// A self-signed certificate for the given subject alternative name.
struct Certificate {
    Util::TempDir dir{"tls-"};
    std::string cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
    explicit Certificate(const std::string& san) {
        const std::string cmd =
            "/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=test "
            "-addext subjectAltName=" +
            san + " -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
        ok = std::system(cmd.c_str()) == 0;
    }
    bool ok = false;
};

TEST(FetchHttps, CertificatesAreVerifiedAgainstTheTrustStoreAndTheHost) {
    if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
    NoProxyEnv env;
    Certificate right("IP:127.0.0.1"), wrong("DNS:elsewhere.test");
    ASSERT_TRUE(right.ok && wrong.ok);
    auto answer = [](const std::string&) { return TestServer::reply("200 OK", kBody); };
    TestServer server(answer, right.cert, right.key);
    TestServer other(answer, wrong.cert, wrong.key);
    FetchOptions options;
    options.allow_private_addresses = true;
    options.allowed_ports = {server.port(), other.port()};

    // Not in the system's trust store: refused after the handshake began.
    EXPECT_EQ(as_text(fetch_image(server.origin() + "/img.png", options)), "<none>");
    EXPECT_EQ(server.connections(), 1);
    EXPECT_TRUE(server.requests().empty());
    // Trusted: the image arrives.
    options.ca_file = right.cert;
    EXPECT_EQ(as_text(fetch_image(server.origin() + "/img.png", options)), kBody);
    // Trusted, but made out for another name.
    options.ca_file = wrong.cert;
    EXPECT_EQ(as_text(fetch_image(other.origin() + "/img.png", options)), "<none>");
    EXPECT_TRUE(other.requests().empty());
}

}  // namespace

namespace {

TEST(MaxImageBytes, MegabytesFitThirtyTwoBitsOrStopStartUp) {
    const std::int32_t saved = Sorrel::Pdf::MAX_IMAGE_BYTES;
    Sorrel::Pdf::set_max_image_megabytes(8);
    EXPECT_EQ(Sorrel::Pdf::MAX_IMAGE_BYTES, 8388608);
    Sorrel::Pdf::set_max_image_megabytes(2047);
    EXPECT_EQ(Sorrel::Pdf::MAX_IMAGE_BYTES, 2047 * 1048576);
    Sorrel::Pdf::set_max_image_megabytes(-2048);
    EXPECT_EQ(Sorrel::Pdf::MAX_IMAGE_BYTES, -2147483647 - 1);
    EXPECT_THROW(Sorrel::Pdf::set_max_image_megabytes(2048), std::overflow_error);
    EXPECT_THROW(Sorrel::Pdf::set_max_image_megabytes(-2049), std::overflow_error);
    Sorrel::Pdf::MAX_IMAGE_BYTES = saved;
}

}  // namespace
