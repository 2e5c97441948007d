/*
 * Tests for the service's start-up settings and for how a request's client key is chosen: text
 * parsed as a 32-bit integer, Settings::from_environment with its defaults and refusals, the
 * temporary root and private directory helpers, trusted proxy lists, and client_address over the
 * peer and forwarding headers. EnvironmentTest clears its QUENZA_WEB_ variables around each test,
 * so a value set by one test, or by the shell running the suite, never shapes another's outcome.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "quenza_web/client_address.hpp"
#include "quenza_web/errors.hpp"
#include "quenza_web/settings.hpp"

namespace {

using QuenzaWeb::parse_int32;

// Surrounding whitespace is allowed, including a Unicode line separator and no-break space, but
// the body must be an optional sign and decimal digits only; one past either end of int32 gives
// nullopt.
TEST(EnvInt, AcceptsExactlyDecimalIntegersWithinThirtyTwoBits) {
    struct Case {
        const char* text;
        // nullopt marks text that must be refused.
        std::optional<std::int32_t> value;
    } cases[] = {
        {"12", 12},
        {" 12 ", 12},
        {"\t+7\n", 7},
        {"-1", -1},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648LL},
        {"\xE2\x80\xA8"
         "5\xC2\xA0",
         5},  // line separator and no-break space
        {"2147483648", std::nullopt},
        {"99999999999", std::nullopt},
        {"12 word", std::nullopt},
        {"0x10", std::nullopt},
        {"1_000", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"+", std::nullopt},
        {"--1", std::nullopt},
    };
    // The text is quoted in the failure message so that padding is visible.
    for (const auto& c : cases) EXPECT_EQ(parse_int32(c.text), c.value) << "'" << c.text << "'";
}

class EnvironmentTest : public ::testing::Test {
protected:
    static constexpr const char* kNames[] = {"QUENZA_WEB_MAX_MARKDOWN_KB",        "QUENZA_WEB_MAX_QUEUE",
                                             "QUENZA_WEB_MAX_RENDERS_PER_MINUTE", "QUENZA_WEB_MAX_RENDER_SECONDS",
                                             "QUENZA_WEB_FETCH_IMAGES",           "QUENZA_WEB_FONTDIR",
                                             "QUENZA_WEB_TRUSTED_PROXIES"};
    void SetUp() override {
        for (const char* n : kNames) unsetenv(n);
    }
    // Cleaning up is the same unset as preparing.
    void TearDown() override { SetUp(); }
};

TEST_F(EnvironmentTest, DefaultsWithNothingSet) {
    auto s = QuenzaWeb::Settings::from_environment();
    EXPECT_EQ(s.max_markdown_kb, 512);
    // Bytes are kilobytes times 1024: 512 * 1024 = 524288.
    EXPECT_EQ(s.max_markdown_bytes, 512 * 1024);
    EXPECT_EQ(s.max_queue, 8);
    EXPECT_EQ(s.max_renders_per_minute, 30);
    EXPECT_EQ(s.render_timeout.count(), 30);
    EXPECT_FALSE(s.fetch_remote_images);
    EXPECT_FALSE(s.fontdir);
    EXPECT_TRUE(s.trusted_proxies.empty());
}

// "12 workers" is not a whole number, so the queue keeps its default of 8; " 2097151 " is accepted
// with its padding, and 2097151 * 1024 = 2147482624 is the largest kilobyte count whose byte size
// still fits in int32 (2147483647).
TEST_F(EnvironmentTest, UnparsableValuesGiveTheDefault) {
    setenv("QUENZA_WEB_MAX_QUEUE", "12 workers", 1);
    setenv("QUENZA_WEB_MAX_MARKDOWN_KB", " 2097151 ", 1);
    auto s = QuenzaWeb::Settings::from_environment();
    EXPECT_EQ(s.max_queue, 8);
    EXPECT_EQ(s.max_markdown_bytes, 2147482624);
}

TEST_F(EnvironmentTest, RefusesSettingsThatWouldRefuseEveryRender) {
    // Zero or a negative value in any of these four throws SettingsError naming the variable and
    // the value; each is unset after its check so only one bad value is set at a time.
    for (const char* name : {"QUENZA_WEB_MAX_QUEUE", "QUENZA_WEB_MAX_RENDER_SECONDS",
                             "QUENZA_WEB_MAX_RENDERS_PER_MINUTE", "QUENZA_WEB_MAX_MARKDOWN_KB"}) {
        for (const char* value : {"0", "-1"}) {
            setenv(name, value, 1);
            try {
                QuenzaWeb::Settings::from_environment();
                ADD_FAILURE() << name << "=" << value << " was accepted";
            } catch (const QuenzaWeb::SettingsError& e) {
                EXPECT_EQ(std::string(e.what()), std::string(name) + " must be at least 1 (got " + value + ")");
            }
            unsetenv(name);
        }
    }
    // 2097152 * 1024 = 2147483648, one past the int32 maximum, so this size is refused as well.
    setenv("QUENZA_WEB_MAX_MARKDOWN_KB", "2097152", 1);
    EXPECT_THROW(QuenzaWeb::Settings::from_environment(), QuenzaWeb::SettingsError);
}

// Only the exact text "1" turns fetching on; padded, zero-prefixed, word and empty values leave it
// off.
TEST_F(EnvironmentTest, RemoteImagesOnlyForExactlyOne) {
    for (const char* v : {"true", "yes", " 1", "01", ""}) {
        setenv("QUENZA_WEB_FETCH_IMAGES", v, 1);
        EXPECT_FALSE(QuenzaWeb::Settings::from_environment().fetch_remote_images) << v;
    }
    setenv("QUENZA_WEB_FETCH_IMAGES", "1", 1);
    EXPECT_TRUE(QuenzaWeb::Settings::from_environment().fetch_remote_images);
}

// Unlike the numbers, a bad proxy entry does not fall back to a default but throws.
TEST_F(EnvironmentTest, MalformedTrustedProxyStopsStartUp) {
    setenv("QUENZA_WEB_TRUSTED_PROXIES", "10.0.0.1, not-an-address", 1);
    EXPECT_THROW(QuenzaWeb::Settings::from_environment(), QuenzaWeb::SettingsError);
}

// One trailing slash is cut, so "/" becomes the empty string; with TMPDIR unset the root is
// "/tmp".
TEST(TempRoot, DropsOneTrailingSlash) {
    const char* old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_EQ(QuenzaWeb::temp_root(), "/var/tmp");
    setenv("TMPDIR", "/", 1);
    EXPECT_EQ(QuenzaWeb::temp_root(), "");
    unsetenv("TMPDIR");
    EXPECT_EQ(QuenzaWeb::temp_root(), "/tmp");
    if (old) setenv("TMPDIR", saved.c_str(), 1);
}

// Two calls with the same prefix give two different directories, each with mode 0700; a parent
// that does not exist makes it throw std::system_error.
TEST(PrivateDir, IsNewAndOnlyForItsOwner) {
    std::string a = QuenzaWeb::make_private_dir("/tmp", "qw-test-");
    std::string b = QuenzaWeb::make_private_dir("/tmp", "qw-test-");
    EXPECT_NE(a, b);
    struct stat st {};
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    rmdir(a.c_str());
    rmdir(b.c_str());
    EXPECT_THROW(QuenzaWeb::make_private_dir("/nonexistent-dir-for-test", "x-"), std::system_error);
}

TEST(TrustedProxies, MatchesAddressesAndNetworks) {
    // Entries may be split by commas, spaces or tabs, and may be single addresses or CIDR
    // networks.
    auto t = QuenzaWeb::TrustedProxies::parse("10.1.2.3, 192.168.0.0/16 ::1\tfd00::/8");
    struct Case {
        const char* address;
        bool trusted;
    } cases[] = {
        {"10.1.2.3", true}, {"10.1.2.4", false}, {"192.168.44.5", true}, {"192.169.0.1", false},    {"::1", true},
        {"::2", false},     {"fd12::7", true},   {"fe80::1", false},     {"::ffff:10.1.2.3", true}, {"garbage", false},
        {"", false},
    };
    // An IPv4-mapped IPv6 address matches its IPv4 entry; text that is no address is never
    // trusted.
    for (const auto& c : cases) EXPECT_EQ(t.contains(c.address), c.trusted) << c.address;
    EXPECT_TRUE(QuenzaWeb::TrustedProxies::parse("").empty());
    // A prefix longer than the family allows, a prefix that is not a number, or a host name is
    // refused.
    for (const char* bad : {"10.0.0.0/33", "10.0.0.1/x", "::/129", "host.example"})
        EXPECT_THROW(QuenzaWeb::TrustedProxies::parse(bad), std::invalid_argument) << bad;
}

// Going by the cases: CF-Connecting-IP wins over Fly-Client-IP, which wins over X-Forwarded-For;
// an empty header is passed over, and a header holding a port or no address leaves the peer as the
// client.
TEST(ClientAddress, ForwardingHeadersCountOnlyFromTrustedPeers) {
    const auto trusted = QuenzaWeb::TrustedProxies::parse("127.0.0.1");
    const QuenzaWeb::TrustedProxies nobody;
    struct Case {
        const char* peer;
        std::vector<std::pair<const char*, const char*>> headers;
        // The proxy list the case runs against.
        const QuenzaWeb::TrustedProxies* trust;
        // The key expected back: an IPv4 address, an IPv6 /64 network, or "unknown" when the peer
        // is empty.
        const char* expected;
    } cases[] = {
        // The client is the rightmost entry no trusted proxy wrote: what
        // stands left of it is the client's own (a forged first entry
        // would be a fresh allowance for every request).
        {"127.0.0.1", {{"X-Forwarded-For", " 203.0.113.7 , 198.51.100.4 "}}, &trusted, "198.51.100.4"},
        {"127.0.0.1", {{"X-Forwarded-For", "10.3.0.9, 198.51.100.4, 127.0.0.1"}}, &trusted, "198.51.100.4"},
        {"127.0.0.1", {{"X-Forwarded-For", "10.3.0.9"}, {"X-Forwarded-For", "198.51.100.4"}}, &trusted, "198.51.100.4"},
        {"127.0.0.1", {{"X-Forwarded-For", "127.0.0.1"}}, &trusted, "127.0.0.1"},
        {"127.0.0.1", {{"x-forwarded-for", ""}}, &trusted, "127.0.0.1"},
        // Values that are no address never make a client of their own.
        {"127.0.0.1", {{"X-Forwarded-For", "1.2.3.4, garbage"}}, &trusted, "127.0.0.1"},
        {"127.0.0.1", {{"X-Forwarded-For", "1.2.3.4, 198.51.100.4:5555"}}, &trusted, "127.0.0.1"},
        {"127.0.0.1", {{"CF-Connecting-IP", ""}, {"X-Forwarded-For", "1.2.3.4"}}, &trusted, "1.2.3.4"},
        {"127.0.0.1", {{"CF-Connecting-IP", "9.9.9.9:4444"}}, &trusted, "127.0.0.1"},
        {"127.0.0.1", {{"CF-Connecting-IP", "not an address"}}, &trusted, "127.0.0.1"},
        {"127.0.0.1", {{"Fly-Client-IP", "5.6.7.8"}, {"X-Forwarded-For", "1.2.3.4"}}, &trusted, "5.6.7.8"},
        {"127.0.0.1", {{"CF-Connecting-IP", "9.9.9.9"}, {"Fly-Client-IP", "5.6.7.8"}}, &trusted, "9.9.9.9"},
        // A client talking directly cannot choose its own key.
        {"198.51.100.2", {{"X-Forwarded-For", "1.2.3.4"}, {"CF-Connecting-IP", "5.5.5.5"}}, &trusted, "198.51.100.2"},
        {"127.0.0.1", {{"X-Forwarded-For", "1.2.3.4"}}, &nobody, "127.0.0.1"},
        {"", {{"X-Forwarded-For", "1.2.3.4"}}, &nobody, "unknown"},
        // An IPv6 client counts by its /64, however many of its addresses
        // it uses; an IPv4-mapped peer by its IPv4 address.
        {"2001:db8:1:2:aaaa::1", {}, &nobody, "2001:db8:1:2::/64"},
        {"2001:db8:1:2:bbbb:cccc:dddd:eeee", {}, &nobody, "2001:db8:1:2::/64"},
        {"::ffff:198.51.100.2", {}, &nobody, "198.51.100.2"},
        {"127.0.0.1", {{"X-Forwarded-For", "10.0.0.1, 2001:db8::5"}}, &trusted, "2001:db8::/64"},
    };
    for (const auto& c : cases) {
        HTTP::Server::Request request;
        request.remote_address = c.peer;
        // Headers are added in the listed order; repeated X-Forwarded-For headers read as one list
        // in that order.
        for (const auto& [name, value] : c.headers) request.headers.add(name, value);
        // The peer labels the failure, since several cases share 127.0.0.1.
        EXPECT_EQ(QuenzaWeb::client_address(request, *c.trust), c.expected) << c.peer;
    }
}

}  // namespace
