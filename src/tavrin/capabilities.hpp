#pragma once
// What tavrin asks of the terminal it writes to: its size, whether it
// supports colour, whether its background is light, and whether it shows
// OSC 8 hyperlinks.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Terminal {

// (rows, columns), both non-zero: the window-size request on standard
// input, output and error, then "tput lines"/"tput cols" and "stty size"
// (when standard error is a terminal), then COLUMNS with LINES or ROWS, then
// the "(ROWSxCOLS)" part of ANSICON, else 27 rows and 80 columns.
std::pair<int, int> screen_size();

// The terminal's replies to the background ("11") and foreground ("10")
// OSC colour queries, each from its ESC "]" up to its terminator; empty when
// nothing usable came (including a reply that is not valid UTF-8).
struct ColorReplies {
    std::string background, foreground;
    // The replies within what the terminal sent.
    static ColorReplies parse(std::string_view input);
    // Whether `input` holds the reply to the device attributes query that
    // follows the colour queries, so that nothing more is to come.
    static bool complete(std::string_view input);
};
// Sends both colour queries and a device attributes query, and reads in raw
// mode until the terminal has answered the last one (2 s at most).
ColorReplies query_colors();

// The first "r/g/b" hex triple of a reply, each component from its first two
// hex digits; none when the reply holds no colour.
std::optional<std::array<int, 3>> parse_rgb_reply(std::string_view reply);

// Whether the background is light. The terminal is asked at most once per
// run; later calls answer from the first.
bool light_background();
// The answer itself, without the cache (for tests).
bool light_background_uncached();
// Decides lightness from the two replies (background first).
bool is_light(const std::optional<std::array<int, 3>>& background, const std::optional<std::array<int, 3>>& foreground);

}  // namespace Terminal

namespace Term::Color::Support {

// Whether the terminal type (TERM, WT_SESSION, tput, COLORTERM, ANSICON)
// claims colour. Standard output and NO_COLOR are the caller's business.
bool supported();
// The name test alone (step one of supported()).
bool term_name_supported(std::string_view term);

}  // namespace Term::Color::Support
