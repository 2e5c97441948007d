#pragma once
// The service's settings, read from the environment once at start-up and
// only read afterwards.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenza_web/client_address.hpp"

namespace QuenzaWeb {

// A decimal integer setting: optional white space, an optional sign, digits,
// optional white space, within the signed 32-bit range. Anything else
// (absent, empty, trailing letters, hexadecimal, a decimal point, out of
// range) gives `fallback`.
std::int32_t env_int(const char* name, std::int32_t fallback);
// The same rules applied to a text; none when it is not such a number.
std::optional<std::int32_t> parse_int32(std::string_view text);

// TMPDIR (or "/tmp") without one trailing "/".
std::string temp_root();

struct Settings {
    std::int32_t max_markdown_kb = 512;
    std::int32_t max_markdown_bytes = 512 * 1024;
    std::int32_t max_queue = 8;
    std::int32_t max_renders_per_minute = 30;
    std::chrono::seconds render_timeout{30};
    bool fetch_remote_images = false;
    std::optional<std::string> fontdir;
    // Peers whose forwarding headers name the client; none by default.
    TrustedProxies trusted_proxies;
    // Whether replies go out over TLS (adds Strict-Transport-Security).
    bool tls = false;

    // Reads QUENZA_WEB_MAX_MARKDOWN_KB, QUENZA_WEB_MAX_QUEUE,
    // QUENZA_WEB_MAX_RENDERS_PER_MINUTE, QUENZA_WEB_MAX_RENDER_SECONDS,
    // QUENZA_WEB_FETCH_IMAGES, QUENZA_WEB_FONTDIR and
    // QUENZA_WEB_TRUSTED_PROXIES. A limit of zero or below, or a Markdown
    // limit whose byte count does not fit 32 bits, is refused with
    // SettingsError: a service that refuses every render is a mistake.
    static Settings from_environment();
};

extern const std::vector<std::string> LANGUAGES;

// A new private directory (mode 0700, unpredictable name) below `parent`,
// whose name starts with `prefix`. Throws std::system_error.
std::string make_private_dir(const std::string& parent, const std::string& prefix);

}  // namespace QuenzaWeb
