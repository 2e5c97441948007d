/*
 * Reads the service's settings from environment variables. parse_int32 turns stripped decimal text
 * into a 32-bit integer or nothing, env_int falls back to a default when a variable is absent or
 * unreadable, and positive_setting turns zero or a negative value into a SettingsError.
 * from_environment builds the Settings from these and derives the byte limit from the kilobyte
 * one.
 */
#include "quenza_web/settings.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>
#include <system_error>

#include "quenza_web/errors.hpp"
#include "util/strings.hpp"

namespace QuenzaWeb {

const std::vector<std::string> LANGUAGES = {"en", "es"};

std::optional<std::int32_t> parse_int32(std::string_view text) {
    std::string_view s = Util::strip(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Empty text or a lone sign gives nothing.
    if (i == s.size()) return std::nullopt;
    // Accumulate as a negative number so that the minimum fits.
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 - (s[i] - '0');
        // Checking after every digit keeps the int64 from overflowing: before each step the value
        // is at least the int32 minimum, so times ten still fits.
        if (value < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
    }
    if (!negative) {
        // Example: "2147483648" accumulates to -2147483648, which passes the check above, then
        // negates past the maximum and gives nothing; "-2147483648" is returned as is.
        value = -value;
        if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t env_int(const char* name, std::int32_t fallback) {
    const char* v = std::getenv(name);
    if (!v) return fallback;
    // Unreadable text such as "abc" or "1.5" silently gives the fallback.
    return parse_int32(v).value_or(fallback);
}

std::string temp_root() {
    const char* t = std::getenv("TMPDIR");
    std::string root = t ? t : "/tmp";
    // Only one trailing slash is dropped, so joining with "/" does not double it.
    if (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

namespace {

std::int32_t positive_setting(const char* name, std::int32_t fallback) {
    std::int32_t v = env_int(name, fallback);
    if (v <= 0) throw SettingsError(std::string(name) + " must be at least 1 (got " + std::to_string(v) + ")");
    return v;
}

}  // namespace

Settings Settings::from_environment() {
    Settings s;
    s.max_markdown_kb = positive_setting("QUENZA_WEB_MAX_MARKDOWN_KB", 512);
    // Keeps the multiplication by 1024 within int32, so at most 2097151 kilobytes.
    if (s.max_markdown_kb > std::numeric_limits<std::int32_t>::max() / 1024)
        throw SettingsError("QUENZA_WEB_MAX_MARKDOWN_KB is too large (at most " +
                            std::to_string(std::numeric_limits<std::int32_t>::max() / 1024) + ")");
    s.max_markdown_bytes = s.max_markdown_kb * 1024;
    s.max_queue = positive_setting("QUENZA_WEB_MAX_QUEUE", 8);
    s.max_renders_per_minute = positive_setting("QUENZA_WEB_MAX_RENDERS_PER_MINUTE", 30);
    s.render_timeout = std::chrono::seconds(positive_setting("QUENZA_WEB_MAX_RENDER_SECONDS", 30));
    const char* fetch = std::getenv("QUENZA_WEB_FETCH_IMAGES");
    // Only exactly "1" turns fetching on; "true" or "yes" leaves it off.
    s.fetch_remote_images = fetch && std::string_view(fetch) == "1";
    if (const char* dir = std::getenv("QUENZA_WEB_FONTDIR")) s.fontdir = dir;
    if (const char* proxies = std::getenv("QUENZA_WEB_TRUSTED_PROXIES")) {
        try {
            s.trusted_proxies = TrustedProxies::parse(proxies);
        } catch (const std::invalid_argument& e) {
            throw SettingsError(std::string("QUENZA_WEB_TRUSTED_PROXIES: ") + e.what());
        }
    }
    return s;
}

std::string make_private_dir(const std::string& parent, const std::string& prefix) {
    std::string tmpl = parent + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X's in place, so tmpl becomes the created path.
    if (!::mkdtemp(tmpl.data()))
        throw std::system_error(errno, std::generic_category(), "Unable to create directory '" + tmpl + "'");
    return tmpl;
}

}  // namespace QuenzaWeb
