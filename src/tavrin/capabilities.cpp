/*
 * Finds out what the terminal offers: its size, whether its background is light, and whether its
 * type claims colour. The size comes from the window-size request, then tput, stty and environment
 * variables in turn. The background is judged by writing OSC colour queries and a device
 * attributes query in raw mode and reading the replies back; light_background keeps that answer
 * for the rest of the run. Nothing is written to the terminal unless TERM is set and standard
 * input and output are both terminals.
 */
#include "tavrin/capabilities.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tavrin/process.hpp"
#include "util/regex.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace Terminal {

namespace {

// Returns an owned copy of the variable, null only when it is unset; a variable set to the empty
// string gives an empty string.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Trims ASCII blanks and drops one leading "+" before parsing; anything Util::parse_int rejects,
// or anything outside the 32-bit range, gives none. For example " +42" followed by a newline gives
// 42.
std::optional<int> read_int(std::string_view text) {
    long long v = 0;
    std::string_view t = Util::trim_ascii(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || !Util::parse_int(t, v) || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int>(v);
}

// Tries standard input, output and error in that order, so a redirected input can still find the
// size through output or error. A descriptor whose request fails, or that reports zero rows or
// columns, is skipped.
std::optional<std::pair<int, int>> from_winsize() {
    for (int fd : {0, 1, 2}) {
        winsize ws{};
        if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
            return std::pair<int, int>(ws.ws_row, ws.ws_col);
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> from_tput() {
    if (!::isatty(2)) return std::nullopt;
    try {
        // Either run_shell can throw ProcessError, which is caught below so that this source
        // simply gives none.
        auto lines = read_int(Tavrin::run_shell("tput lines").output);
        auto cols = read_int(Tavrin::run_shell("tput cols").output);
        if (lines && cols && *lines != 0 && *cols != 0) return std::pair<int, int>(*lines, *cols);
    } catch (const Tavrin::ProcessError&) {}
    return std::nullopt;
}

std::optional<std::pair<int, int>> from_stty() {
    if (!::isatty(2)) return std::nullopt;
    try {
        static const Util::Regex space(R"(\s+)");
        std::vector<std::string> fields;
        for (auto& f : space.split(Util::strip(Tavrin::run_shell("stty size").output)))
            if (!f.empty()) fields.push_back(f);
        // stty prints rows then columns, so "24 80" gives (24, 80); empty pieces from blanks are
        // dropped first, and fewer than two fields gives none.
        if (fields.size() < 2) return std::nullopt;
        auto rows = read_int(fields[0]);
        auto cols = read_int(fields[1]);
        if (rows && cols && *rows != 0 && *cols != 0) return std::pair<int, int>(*rows, *cols);
    } catch (const Tavrin::ProcessError&) {}
    return std::nullopt;
}

std::optional<std::pair<int, int>> from_environment() {
    static const Util::Regex digits(R"(^\d+$)");
    auto columns = env("COLUMNS");
    // COLUMNS must be digits only, so a value such as "80x" or "-1" is refused here rather than at
    // read_int.
    if (!columns || !digits.contains(*columns)) return std::nullopt;
    auto lines = env("LINES");
    // ROWS is read only when LINES is unset; a LINES set to empty text is kept and then fails
    // read_int, giving none. For example COLUMNS=120 with LINES=40 gives (40, 120).
    if (!lines) lines = env("ROWS");
    if (!lines) return std::nullopt;
    auto rows = read_int(*lines);
    auto cols = read_int(*columns);
    if (rows && cols && *rows != 0 && *cols != 0) return std::pair<int, int>(*rows, *cols);
    return std::nullopt;
}

std::optional<std::pair<int, int>> from_ansicon() {
    // The match views the value: it is kept for as long as the match is read.
    // Mostly there is none, and the pattern is not even made: no value
    // could match it.
    const std::optional<std::string> value = env("ANSICON");
    if (!value || value->size() < 3) return std::nullopt;
    // The search takes the first "(" and fills the groups greedily: "(24x80)" gives 24 rows and 80
    // columns.
    static const Util::Regex pattern(R"(\((.*)x(.*)\))");
    auto m = pattern.search(*value);
    if (!m) return std::nullopt;
    // Unlike read_int, a group that is not a 32-bit integer throws std::invalid_argument instead
    // of giving none.
    auto as_int = [](std::string_view s) {
        long long v = 0;
        if (!Util::parse_int(s, v) || v < INT32_MIN || v > INT32_MAX)
            throw std::invalid_argument("Invalid Int32: " + std::string(s));
        return static_cast<int>(v);
    };
    const int rows = as_int(m->group(1)), cols = as_int(m->group(2));
    if (rows == 0 || cols == 0) return std::nullopt;
    return std::pair<int, int>(rows, cols);
}

// Restores the terminal settings of standard input when it goes.
class RawMode {
public:
    // Saves the current settings first, so that the destructor can put them back; it throws when
    // standard input has no terminal settings, before anything has been changed.
    RawMode() {
        if (::tcgetattr(0, &saved_) != 0) throw std::runtime_error("tcgetattr: " + std::string(std::strerror(errno)));
        termios raw = saved_;
        ::cfmakeraw(&raw);
        raw.c_cc[VMIN] = 0;  // reads return what is there; poll waits
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(0, TCSANOW, &raw) != 0)
            throw std::runtime_error("tcsetattr: " + std::string(std::strerror(errno)));
    }
    // Restores the settings on every exit from the owning scope, including early returns and
    // exceptions; copying is deleted so that the restore happens once.
    ~RawMode() { ::tcsetattr(0, TCSANOW, &saved_); }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

private:
    termios saved_{};
};

// The reply to the OSC query `code` within `input`: from its ESC "]" to its
// terminator (BEL, or ESC "\"), both left out; empty when there is none or
// it is not valid UTF-8.
std::string osc_reply(std::string_view input, std::string_view code) {
    const std::string start = "\x1b]" + std::string(code) + ";";
    const std::size_t at = input.find(start);
    if (at == std::string_view::npos) return "";
    // Both terminators are searched from the reply's start, and the nearer one wins; std::min
    // still works when one is missing, since npos is the largest value. Only when neither is found
    // is there no reply.
    const std::size_t bel = input.find('\x07', at), st = input.find("\x1b\\", at);
    const std::size_t end = std::min(bel, st);
    if (end == std::string_view::npos) return "";
    // The kept text begins with ESC "]" and the code; parse_rgb_reply searches past that prefix
    // for the triple.
    std::string reply(input.substr(at, end - at));
    return Util::Utf8::is_valid(reply) ? reply : "";
}

}  // namespace

bool ColorReplies::complete(std::string_view input) {
    // The device attributes reply: ESC "[?", digits and semicolons, "c".
    for (std::size_t at = input.find("\x1b[?"); at != std::string_view::npos; at = input.find("\x1b[?", at + 1)) {
        // Each ESC "[?" is tried in turn: ESC "[?62;22c" completes the reply, while a cut-off ESC
        // "[?62;" does not yet, so the caller keeps reading.
        std::size_t i = at + 3;
        while (i < input.size() && ((input[i] >= '0' && input[i] <= '9') || input[i] == ';')) ++i;
        if (i < input.size() && input[i] == 'c') return true;
    }
    return false;
}

ColorReplies ColorReplies::parse(std::string_view input) {
    // The background is code 11 and the foreground code 10, in the order of ColorReplies' fields.
    return ColorReplies{osc_reply(input, "11"), osc_reply(input, "10")};
}

ColorReplies query_colors() {
    // The device attributes query goes last: every terminal answers it, and
    // in order, so once its reply is in, any colour reply has come before
    // it. A slow link's late reply is still read instead of being left to
    // the shell and the screen, and a terminal that does not know the
    // colour queries costs no wait at all.
    static constexpr std::string_view kQueries = "\x1b]11;?\x1b\\\x1b]10;?\x1b\\\x1b[c";
    constexpr auto kLimit = std::chrono::seconds(2);  // a terminal that answers nothing
    constexpr std::size_t kMostInput = 4096;           // a terminal that keeps talking is not answering
    // Buffered output is flushed before the queries are written straight to descriptor 1, so
    // earlier text reaches the terminal ahead of them.
    std::fflush(stdout);
    std::string input;
    {
        RawMode raw;  // before the queries go out: a quick reply is never echoed
        // A short or failed write gives empty replies; leaving the block restores the terminal
        // settings through RawMode.
        if (::write(1, kQueries.data(), kQueries.size()) != static_cast<ssize_t>(kQueries.size())) return {};
        const auto until = std::chrono::steady_clock::now() + kLimit;
        while (!ColorReplies::complete(input) && input.size() < kMostInput) {
            // The time left is recomputed each round, so interrupted polls and many single-byte
            // reads all share one two-second deadline. It is rounded down to whole milliseconds,
            // and at zero the loop stops.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{0, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            // An interrupted poll retries with the time still left; a timeout (0) or any other
            // error ends the reading.
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            // A character at a time: what the user types after the replies
            // stays for the shell.
            char c = 0;
            const ssize_t n = ::read(0, &c, 1);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;  // end of input
            input += c;
        }
    }
    // The replies are parsed after RawMode's scope has closed, so the terminal is already back in
    // its saved mode.
    return ColorReplies::parse(input);
}

// The first source that yields a size wins; each later source runs only when all the earlier ones
// gave none.
std::pair<int, int> screen_size() {
    if (auto s = from_winsize()) return *s;
    if (auto s = from_tput()) return *s;
    if (auto s = from_stty()) return *s;
    if (auto s = from_environment()) return *s;
    if (auto s = from_ansicon()) return *s;
    return {27, 80};
}

std::optional<std::array<int, 3>> parse_rgb_reply(std::string_view reply) {
    // Takes the first triple of hex runs and the first two digits of each: "rgb:1e1e/2020/2222"
    // gives 30, 32 and 34, while a one-digit component "f" gives 15.
    static const Util::Regex pattern("([0-9a-fA-F]+)/([0-9a-fA-F]+)/([0-9a-fA-F]+)");
    auto m = pattern.search(reply);
    if (!m) return std::nullopt;
    std::array<int, 3> rgb{};
    for (int i = 0; i < 3; ++i) {
        std::string part(m->group(static_cast<std::size_t>(i + 1)).substr(0, 2));
        rgb[static_cast<std::size_t>(i)] = static_cast<int>(std::strtol(part.c_str(), nullptr, 16));
    }
    return rgb;
}

bool is_light(const std::optional<std::array<int, 3>>& bg, const std::optional<std::array<int, 3>>& fg) {
    // Without a background reply the answer is dark.
    if (!bg) return false;
    const int bg_sum = (*bg)[0] + (*bg)[1] + (*bg)[2];
    // A foreground that differs from the background decides by comparison: black text on white (0
    // against 765) is light. An equal or missing foreground falls back to the background sum
    // alone, so 255, 255, 255 (765) is light and 30, 32, 34 (96) is not.
    if (fg && *fg != *bg) return (*fg)[0] + (*fg)[1] + (*fg)[2] < bg_sum;
    return bg_sum >= 385;
}

bool light_background_uncached() {
    // These cheap checks come first, so no query is written when the answer is already known or
    // there is no terminal to ask; the two COLORFGBG values listed answer dark at once.
    if (auto v = env("COLORFGBG"); v && (*v == "15;0" || *v == "15;default;0")) return false;
    if (auto t = env("TERM"); !t || t->empty()) return false;
    // Both ends must be terminals: the queries go out on standard output and the replies come back
    // on standard input.
    if (!::isatty(1) || !::isatty(0)) return false;
    const ColorReplies replies = query_colors();
    return is_light(parse_rgb_reply(replies.background), parse_rgb_reply(replies.foreground));
}

bool light_background() {
    // As a function-local static, this is computed on the first call and reused by later calls, so
    // the terminal is queried at most once per run.
    static const bool answer = light_background_uncached();
    return answer;
}

}  // namespace Terminal

namespace Term::Color::Support {

namespace {

const Util::Regex& support_pattern() {
    // The pattern is built once from text. Its outer alternatives match anywhere in the name and
    // in any case, so "xterm-256color" matches through both "color" and "^xterm".
    static const Util::Regex pattern = [] {
        const char* lists[] = {
            "^(alacritty|iTerm\\s?\\d*\\.app|kitty|mintty|ms-terminal|\n"
            "    nsterm|nsterm-build\\d+|terminator|terminology(-[0-9.]+)?|\n"
            "    termite|vscode)$",
            "^(hpterm-color|wy370|wy370-105k|wy370-EPC|wy370-nk|\n"
            "    wy370-rv|wy370-tek|wy370-vb|wy370-w|wy370-wvb)$",
            "^(dg+ccc|dgunix+ccc|d430.*?[-+](dg|unix).*?[-+]ccc)$",
            "^(amiga-vnc|d430-dg|d430-unix|d430-unix-25|d430-unix-s|\n"
            "    d430-unix-sr|d430-unix-w|d430c-dg|d430c-unix|d430c-unix-25|\n"
            "    d430c-unix-s|d430c-unix-sr|d430c-unix-w|d470|d470-7b|d470-dg|\n"
            "    d470c|d470c-7b|d470c-dg|dg+color|dg\\+fixed|dgunix\\+fixed|\n"
            "    dgmode\\+color|hp\\+color|ncr260wy325pp|ncr260wy325wpp|\n"
            "    ncr260wy350pp|ncr260wy350wpp|nsterm-c|nsterm-c-acs|\n"
            "    nsterm-c-s|nsterm-c-s-7|nsterm-c-s-acs|nsterm\\+c|\n"
            "    nsterm-7-c|nsterm-bce)$",
            "vt100|xnuppc|wy350",
        };
        std::string text =
            "\n    color|                 # claims color support in the name\n"
            "    direct|                # claims 24-bit direct color support\n    ";
        // Each of the five lists goes in its own (?x-ims:...) group, joined by "|"; inside a list,
        // letters must match in the case written, and extended mode ignores its line breaks and
        // indentation.
        for (int i = 0; i < 5; ++i) {
            if (i) text += "|\n    ";
            text += "(?x-ims:";
            text += lists[i];
            text += ")";
        }
        text +=
            "|\n    ^ansi(\\.sys.*)?$|\n    ^cygwin|\n    ^linux|\n    ^putty|\n    ^rxvt|\n"
            "    ^screen|\n    ^tmux|\n    ^xterm|\n    ^ms\\-terminal\n  ";
        // With kExtended, the spaces, line breaks and "#" comments of the text are ignored, so
        // only the alternatives themselves are matched.
        return Util::Regex(text, Util::kCaseless | Util::kExtended);
    }();
    return pattern;
}

}  // namespace

bool term_name_supported(std::string_view term) {
    return !term.empty() && term != "dumb" && support_pattern().contains(term);
}

bool supported() {
    if (const char* term = std::getenv("TERM"); term && term_name_supported(term)) return true;
    if (std::getenv("WT_SESSION")) return true;
    try {
        Tavrin::RunOptions quiet;
        quiet.capture_stdout = false;
        quiet.stderr_to_null = true;
        // The first run only checks that "tput colors" succeeds, with its output not captured and
        // its errors discarded; the second run, through the shell, captures the count.
        auto probe = Tavrin::run_process({"tput", "colors"}, quiet);
        if (probe.exited && probe.status == 0) {
            auto r = Tavrin::run_shell("tput colors 2>/dev/null");
            long long n = 0;
            // At least 3 colours counts as support: an output of "256" returns true, while "-1"
            // does not.
            if (Util::parse_int(Util::trim_ascii(r.output), n) && n >= 3) return true;
        }
    } catch (const Tavrin::ProcessError&) {}
    // Reached only when every earlier test has failed; COLORTERM or ANSICON set to any value, even
    // an empty one, claims colour.
    return std::getenv("COLORTERM") || std::getenv("ANSICON");
}

}  // namespace Term::Color::Support
