/*
 * Builds the HTML error page that shows a failed request in development. The constructor gathers
 * the request's method, path and query parameters, the response's status and headers, and the
 * error's message. It also turns the error's recorded stack lines into frames with parse_frames,
 * which runs each line through the configured line filters and then a fixed sequence of patterns.
 * to_s writes one self-contained document with inline styles, the message, a frame list with the
 * source lines around each frame, and the parameters, headers and cookies. Radio inputs, a
 * checkbox and CSS selectors choose the frame that is shown and reveal hidden frames. Every frame
 * reads the process-wide Configuration through its pointer.
 */
#include "fennick/exception_page.hpp"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <mutex>

#include "fennick/trace.hpp"
#include "util/c_quote.hpp"
#include "util/regex.hpp"
#include "util/strings.hpp"

namespace Fennick::ExceptionPageData {
// Declared here only; the constructor appends it to a data-URI prefix to form the logo image.
extern const char* const LOGO_PNG_BASE64;
}

namespace Fennick::Backtracer {

namespace {

// Yields nothing for an empty string, for text that parse_int rejects, or for a value outside the
// int32 range. An oversized line number such as "99999999999" therefore leaves the frame without a
// line, rather than with a wrapped value.
std::optional<std::int32_t> to_int32(std::string_view digits) {
    long long v = 0;
    if (digits.empty() || !Util::parse_int(digits, v) || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

}  // namespace

// The pattern may match anywhere in the line, so a frame whose method only mentions CallStack or
// "caller:" is dropped as well. A kept line is returned unchanged, so any later filter sees the
// original text.
std::optional<std::string> runtime_line_filter(const std::string& line) {
    // The signal trampoline, the C++ run-time's throw entry points, our
    // throw hook and the stack capture itself.
    static const Util::Regex internals(
        "_sigtramp|__cxa_throw|__cxa_rethrow|_Unwind_|std::rethrow_exception|Fennick::Trace::|"
        "boost::stacktrace::|CallStack|caller:");
    if (internals.contains(line)) return std::nullopt;
    return line;
}

Configuration& configuration() {
    // The lambda runs once on first use, so the working directory is read only then; a later chdir
    // does not change src_path.
    static Configuration* made = [] {
        static Configuration c;
        char cwd[PATH_MAX];
        // If getcwd fails, src_path stays unset, and absolute frame paths then get no relative
        // form.
        if (::getcwd(cwd, sizeof cwd)) c.src_path = std::string(cwd);
        // The run-time filter is added first, so it runs before any filter added to the returned
        // configuration later.
        c.line_filters.push_back(runtime_line_filter);
        return &c;
    }();
    return *made;
}

Backtrace parse_frames(const std::vector<std::string>& lines, const Configuration& config) {
    static const Util::Regex with_file(
        "^(?<file>[^:]+)(?:\\:(?<line>\\d+)(?:\\:(?<col>\\d+))?)? in '\\*?(?<method>.*?)'(?: at "
        "(?i:(?<addr>0x[a-f0-9]+)))?$",
        Util::kNoUcp);
    static const Util::Regex tilde(
        "^(?<method>~[^@]+)@(?<file>[^:]+)(?:\\:(?<line>\\d+))(?: at "
        "(?i:(?<addr>0x[a-f0-9]+)))?$",
        Util::kNoUcp);
    static const Util::Regex bracketed(
        "^\\[(?i:(?<addr>0x[a-f0-9]+))\\] \\*?(?<method>.*?) \\+\\d+(?: \\((?<times>\\d+) times\\))?$", Util::kNoUcp);
    // Catch-all: any non-empty line becomes a method with no file. An empty line matches no
    // pattern, so the whole parse throws.
    static const Util::Regex anything("^(?<method>.+?)$");
    Backtrace frames;
    for (const auto& raw : lines) {
        // Copied into an optional so that each filter can replace the line or drop it.
        std::optional<std::string> line = raw;
        for (const auto& filter : config.line_filters) {
            line = filter(*line);
            if (!line) break;
        }
        if (!line) continue;
        std::optional<Util::Match> m;
        // The catch-all must stay last, because it would match every line ahead of the more
        // specific forms.
        for (const Util::Regex* pattern : {&with_file, &tilde, &bracketed, &anything})
            if ((m = pattern->search(*line))) break;
        // A method made only of blanks is treated the same as no match.
        if (!m || !m->matched("method") || Util::trim_ascii(m->group("method")).empty())
            throw std::invalid_argument("Error parsing line: " + Util::c_quote(*line));
        Frame f;
        f.method = std::string(m->group("method"));
        if (m->matched("file") && !Util::trim_ascii(m->group("file")).empty()) f.path = std::string(m->group("file"));
        // An out-of-range number leaves lineno unset, and that alone keeps context from reading
        // the file.
        if (m->matched("line")) f.lineno = to_int32(m->group("line"));
        if (m->matched("col")) f.column = to_int32(m->group("col"));
        // Frames keep only a pointer, so the configuration must outlive them. The static from
        // configuration() does.
        f.configuration = &config;
        frames.push_back(std::move(f));
    }
    return frames;
}

// A relative path is returned as it is. An absolute path gets a form only when it starts with
// src_path. For example, src_path "/srv/app" and path "/srv/app/lib/db/q.cpp" give "lib/db/q.cpp".
std::optional<std::string> Frame::relative_path() const {
    if (!path) return std::nullopt;
    if (!path->starts_with('/')) return *path;
    if (!configuration || !configuration->src_path || !path->starts_with(*configuration->src_path)) return std::nullopt;
    std::string src = *configuration->src_path;
    // A trailing slash is dropped first, so "/srv/app/" strips the same prefix as "/srv/app".
    if (src.ends_with('/')) src.pop_back();
    // A path equal to the source directory itself gives an empty string rather than a failed
    // substr.
    if (path->size() < src.size() + 1) return std::string();
    return path->substr(src.size() + 1);
}

// The library pattern's name group is tried first on the relative path; for example,
// "lib/db/q.cpp" gives "db". Absolute paths outside src_path have no relative form, so they go on
// to the system check.
std::string Frame::classify() const {
    if (auto rel = relative_path()) {
        // The pattern is compiled on every call. Without a configuration, it falls back to a
        // pattern identical to Configuration's default.
        Util::Regex lib(configuration ? configuration->lib_path_pattern : "^lib/(?<name>[^/]+)/(?:.+)");
        if (auto m = lib.search(*rel); m && m->matched("name")) return std::string(m->group("name"));
    }
    if (!path) return "???";
    // The C++ library's headers, the system's other headers and the C
    // library's own sources.
    for (const char* fragment : {"/include/c++/", "/usr/include/", "sysdeps/", "nptl/"})
        if (path->find(fragment) != std::string::npos) return "system";
    return "app";
}

std::optional<Frame::Context> Frame::context(std::int32_t n) {
    if (n < 1 || !lineno || !path) return std::nullopt;
    if (auto it = cache_.find(n); it != cache_.end()) return it->second;
    std::ifstream in(*path);
    if (!in) return std::nullopt;
    Context c;
    c.lineno = *lineno;
    std::string text;
    std::int64_t number = 0;
    bool found = false;
    while (std::getline(in, text)) {
        ++number;
        // Strips the carriage return of CRLF files, so that it does not show up in the rendered
        // rows.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // Comparing in 64 bits keeps lineno plus or minus n from overflowing when lineno is near
        // the int32 limits.
        if (number >= static_cast<std::int64_t>(*lineno) - n && number < *lineno) c.pre_context.push_back(text);
        if (number == *lineno) {
            c.context_line = text;
            found = true;
        }
        if (number > *lineno && number <= static_cast<std::int64_t>(*lineno) + n) c.post_context.push_back(text);
        // Stops reading once past the last wanted line, so a large file is not read to its end.
        if (number > static_cast<std::int64_t>(*lineno) + n) break;
    }
    std::optional<Context> result;
    if (found) result = std::move(c);
    cache_[n] = result;
    return result;
}

}  // namespace Fennick::Backtracer

namespace Fennick {

namespace {

// Every piece of text inserted into the page passes through this helper.
std::string escape(std::string_view s) { return Util::html_escape(s, true); }

// A compact reset stylesheet. It comes before the page's own rules, so that those rules override
// it.
const char* const kNormalize =
    "html{line-height:1.15;-webkit-text-size-adjust:100%}body{margin:0}main{display:block}"
    "h1{font-size:2em;margin:.67em 0}hr{box-sizing:content-box;height:0;overflow:visible}"
    "pre,code{font-family:monospace,monospace;font-size:1em}a{background-color:transparent}"
    "b,strong{font-weight:bolder}small{font-size:80%}img{border-style:none}"
    "input{font-family:inherit;font-size:100%;line-height:1.15;margin:0;overflow:visible}"
    "details{display:block}summary{display:list-item}[hidden]{display:none}";

// The Styles values are spliced into the CSS as they are, so they must be valid CSS values. The
// "-all" and "-unknown" items stay hidden until #show-all is checked. That rule relies on the
// checkbox being a sibling before .code-explorer. A frame's panel shows only when its radio is
// checked, which relies on the input, label, div order that to_s writes.
std::string page_styles(const ExceptionPage::Styles& s) {
    return std::string(kNormalize) +
           "body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Helvetica,Arial,sans-serif;"
           "color:#333;background:#fafafa}"
           ".top-details{padding:24px 32px;background:#fff;border-bottom:1px solid #ddd}"
           ".logo{display:inline-block;width:48px;height:48px;background-image:url(" +
           s.logo_uri +
           ");background-size:contain;background-repeat:no-repeat;vertical-align:middle}"
           ".exception-info h2{font-size:14px;font-weight:normal;color:" +
           s.accent_color + "}.exception-info .title{font-size:26px;margin:8px 0;color:" + s.accent_color +
           "}.code-explorer{display:flex;flex-wrap:wrap}"
           ".frames{width:55%;order:2;box-sizing:border-box;padding:12px}"
           ".frame-panel{width:45%;order:1;box-sizing:border-box;padding:12px}"
           "@media (max-width:960px){.frames,.frame-panel{width:100%}}"
           ".stack-trace-item{display:flex;justify-content:space-between;padding:6px 10px;cursor:pointer;"
           "border-bottom:1px solid #eee;font-family:monospace}"
           ".stack-trace-item .cls{color:" +
           s.accent_color +
           ";margin-right:8px}"
           ".stack-trace-item.-all,.stack-trace-item.-unknown{display:none}"
           "#show-all:checked~.code-explorer .stack-trace-item.-all,"
           "#show-all:checked~.code-explorer .stack-trace-item.-unknown{display:flex}"
           "input[name=stack-trace-list]{display:none}.frame-info{display:none}"
           "input[name=stack-trace-list]:checked+label{background:" +
           s.highlight_color +
           "}input[name=stack-trace-list]:checked+label+.frame-info{display:block}"
           ".code{font-family:monospace;font-size:13px;white-space:pre;overflow:auto;background:#fff;"
           "border:1px solid #ddd}.code .row{display:flex}.code .ln{color:#999;width:4em;text-align:right;"
           "padding-right:1em}.code .row.highlight{background:" +
           s.highlight_color + ";animation:flash 750ms linear}@keyframes flash{from{background:" + s.flash_color +
           "}to{background:" + s.highlight_color +
           "}}"
           ".connection{padding:12px 32px}.connection dt{color:" +
           s.accent_color +
           ";font-weight:bold}.connection dd{font-family:monospace;margin-left:1em}"
           ".c{color:#969896}.n{color:#0086b3}.t{color:#0086b3}.s{color:#183691}.i{color:#7f5030}"
           ".k{color:#a71d5d}.o{color:#a71d5d}.m{color:#795da3}";
}

// These tests are ASCII only, so the bytes of non-ASCII letters never count as identifier
// characters.
bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

std::string quoted(std::string_view s) { return Util::c_quote(s); }

}  // namespace

// Scans one line in a single pass. Each token is wrapped in a span whose one-letter class matches
// a colour rule in page_styles. For example, "return f(1);" gives k "return", m "f", i "1", and
// plain "(", ")" and ";". Everything from "//" onwards is a single comment span.
std::string highlight_source(std::string_view line) {
    static const char* const keywords[] = {
        "alignas",  "auto",      "break",    "case",      "catch",  "class",     "const",  "constexpr", "continue",
        "co_await", "co_return", "default",  "delete",    "do",     "else",      "enum",   "explicit",  "extern",
        "false",    "for",       "friend",   "if",        "inline", "namespace", "new",    "noexcept",  "nullptr",
        "operator", "override",  "private",  "protected", "public", "return",    "sizeof", "static",    "static_cast",
        "struct",   "switch",    "template", "this",      "throw",  "true",      "try",    "typename",  "using",
        "virtual",  "while",     "#include", "#pragma"};
    static const char* const types[] = {"bool",   "char",     "double", "float", "int",    "long",  "short",
                                        "signed", "unsigned", "void",   "std",   "size_t", "string"};
    auto span = [](const char* cls, std::string_view text) {
        return std::string("<span class=\"") + cls + "\">" + escape(text) + "</span>";
    };
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (line.substr(i).starts_with("//")) {
            out += span("c", line.substr(i));
            break;
        }
        if (c == '"' || c == '\'') {
            // A backslash skips the next character, so an escaped quote does not end the literal.
            std::size_t j = i + 1;
            while (j < line.size() && line[j] != c) j += line[j] == '\\' ? 2 : 1;
            // Clamps the end to the line's length, so an unterminated literal, or one ending in a
            // backslash, runs to the end of the line.
            j = std::min(j + 1, line.size());
            out += span("s", line.substr(i, j - i));
            i = j;
        } else if (c >= '0' && c <= '9') {
            std::size_t j = i;
            while (j < line.size() && (ident_char(line[j]) || line[j] == '.')) ++j;
            out += span("i", line.substr(i, j - i));
            i = j;
        } else if (ident_start(c) || (c == '#' && i + 1 < line.size() && ident_start(line[i + 1]))) {
            std::size_t j = i + 1;
            while (j < line.size() && ident_char(line[j])) ++j;
            std::string_view word = line.substr(i, j - i);
            const char* cls = "n";
            for (const char* k : keywords)
                if (word == k) cls = "k";
            // The type list is checked after the keywords, so a word in both lists would end up as
            // a type.
            for (const char* t : types)
                if (word == t) cls = "t";
            // Only a plain name directly before '(' becomes a method, so "if(" stays a keyword and
            // "f (" stays a name.
            if (cls[0] == 'n' && j < line.size() && line[j] == '(') cls = "m";
            out += span(cls, word);
            i = j;
        } else if (std::string_view("+-*/%=<>!&|^~?:").find(c) != std::string_view::npos) {
            out += span("o", line.substr(i, 1));
            ++i;
        } else {
            out += escape(line.substr(i, 1));
            ++i;
        }
    }
    return out;
}

// Letters, digits and _ - . ~ * are kept, a space becomes '+', and every other byte becomes %XX in
// upper-case hex. Each value of a name yields its own pair, in the map's iteration order. For
// example, {q: ["a b"], x: ["1", "2"]} gives "q=a+b&x=1&x=2". An empty map gives "".
std::string encode_query(const ParamMap& params) {
    auto enc = [](std::string_view s) {
        static const char hex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : s) {
            if (ident_char(static_cast<char>(c)) || c == '-' || c == '.' || c == '~' || c == '*') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                // Iterating as unsigned char avoids sign extension, so the two bytes of "é" give
                // %C3%A9.
                out += hex[c >> 4];
                out += hex[c & 0xf];
            }
        }
        return out;
    };
    std::string out;
    for (const auto& [name, values] : params)
        for (const auto& v : values) {
            if (!out.empty()) out += '&';
            out += enc(name) + "=" + enc(v);
        }
    return out;
}

// method and path are stored already escaped, and to_s inserts them directly. url keeps the raw
// path and is escaped when the page is rendered.
ExceptionPage::ExceptionPage(Context& context, const std::exception& error) {
    std::string raw_path = context.request.path();
    method = escape(context.request.method);
    path = escape(raw_path);
    status_code = context.response.status();
    auto reason = HTTP::reason_phrase(status_code);
    title = "An Error Occurred: " + std::string(reason);
    if (reason.empty()) title = "An Error Occurred: ";
    params = context.request_params().read_query_params();
    // These are the response's headers at construction time, not the request's.
    headers = context.response.headers();
    message = error.what();
    // An empty what() text gets a fixed message, so the heading is never blank.
    if (message.empty()) message = "Something went wrong";
    url = raw_path;
    // A stack line that parse_frames cannot read makes the constructor throw
    // std::invalid_argument.
    backtrace = Backtracer::parse_frames(Trace::lines_for(&error), Backtracer::configuration());
    styles.logo_uri = std::string("data:image/png;base64,") + ExceptionPageData::LOGO_PNG_BASE64;
}

std::string ExceptionPage::to_s() {
    std::string out;
    to_s(out);
    return out;
}

// Appends to out without clearing it. cookies is never filled here, so the Session block appears
// only when a caller sets cookies.
void ExceptionPage::to_s(std::string& out) {
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + escape(title) +
           "</title>\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<style>" +
           page_styles(styles) + "</style>\n</head>\n<body>\n";
    // Top block: logo, link, heading, message.
    auto lines = Util::split_lines(message);
    // The first line of the message becomes the heading; "Error" is used when splitting yields no
    // lines.
    std::string first_line = lines.empty() ? "Error" : std::string(lines.front());
    out +=
        "<div class=\"top-details\">\n<a class=\"logo\" href=\"https://fennick.invalid/\" target=\"_blank\" "
        "rel=\"noopener noreferrer\"></a>\n<div class=\"exception-info\">\n<h2>" +
        escape(title) + " at " + method + " " + path + "</h2>\n<h1 class=\"title\">" + escape(first_line) + "</h1>\n";
    // The raw message block appears only for messages of two or more lines, and each line is
    // escaped on its own.
    if (lines.size() >= 2) {
        out += "<details><summary>See raw message</summary><div class=\"code\">";
        for (auto l : lines) out += "<div class=\"row\">" + escape(l) + "</div>";
        out += "</div></details>\n";
    }
    out += "</div>\n</div>\n";
    // Code explorer.
    if (!backtrace.empty()) {
        out +=
            "<input type=\"checkbox\" id=\"show-all\"><label for=\"show-all\">Show all frames</label>\n"
            "<div class=\"code-explorer\"><div class=\"frames\">\n";
        // Uses the process configuration, not each frame's pointer. An unset count means 5 lines.
        std::int32_t n = Backtracer::configuration().context_lines.value_or(5);
        for (std::size_t i = 0; i < backtrace.size(); ++i) {
            auto& f = backtrace[i];
            std::string cls = f.classify();
            std::string kind = cls == "app" ? "-app" : cls == "???" ? "-unknown" : "-all";
            // Falls back from the relative path to the raw path, and then to an empty string.
            std::string shown = f.relative_path().value_or(f.path.value_or(""));
            std::string where;
            if (f.path) {
                where = escape(shown);
                if (f.lineno) where += ":" + std::to_string(*f.lineno);
            } else {
                where = escape(f.method);
            }
            // The last path component, for example "q.cpp" from "lib/db/q.cpp"; a path with no
            // slash is used whole.
            std::string last = shown.substr(shown.rfind('/') == std::string::npos ? 0 : shown.rfind('/') + 1);
            std::string id = "trace" + std::to_string(i);
            // Ids run trace0, trace1, and so on. The first frame is checked so that its panel is
            // visible on load.
            out += "<input type=\"radio\" name=\"stack-trace-list\" id=\"" + id + "\"" + (i == 0 ? " checked" : "") +
                   "><label class=\"stack-trace-item " + kind + "\" for=\"" + id + "\"><span><span class=\"cls\">" +
                   escape(cls) + "</span>" + where + "</span><span>" + escape(last) + "</span></label>";
            out += "<div class=\"frame-info\">";
            if (auto c = f.context(n)) {
                out += "<h3>" + escape(shown) + "</h3><div class=\"code\">";
                std::int32_t number = c->lineno - static_cast<std::int32_t>(c->pre_context.size());
                auto row = [&](const std::string& text, bool mark) {
                    out += std::string("<div class=\"row") + (mark ? " highlight" : "") + "\"><span class=\"ln\">" +
                           std::to_string(number++) + "</span><span>" + highlight_source(text) + "</span></div>";
                };
                for (const auto& l : c->pre_context) row(l, false);
                row(c->context_line, true);
                for (const auto& l : c->post_context) row(l, false);
                out += "</div><details><summary>" + escape(cls) + " " + escape(f.method) + "</summary><code>" +
                       highlight_source(Util::trim_ascii(c->context_line)) + "</code></details>";
            } else {
                out += "<h3>" + escape(f.method) + "</h3><p>No code available.</p>";
            }
            out += "</div>\n";
        }
        out += "</div></div>\n";
    }
    // Connection block.
    out += "<div class=\"connection\">\n";
    if (!params.empty()) {
        out += "<details open><summary>Params</summary><dl>";
        for (const auto& [name, values] : params)
            for (const auto& v : values) out += "<dt>" + escape(name) + "</dt><dd>" + escape(quoted(v)) + "</dd>";
        out += "</dl></details>\n";
    }
    // The query string is rebuilt from the parsed parameters, so it can differ in order and
    // encoding from the text the client sent.
    out += "<details open><summary>Request info</summary><dl><dt>URI:</dt><dd>" + escape(url) +
           "</dd><dt>Query string:</dt><dd>" + escape(encode_query(params)) + "</dd></dl></details>\n";
    out += "<details open><summary>Headers</summary><dl>";
    // Groups repeated headers case-insensitively, keeping the first spelling of each name and the
    // order of first appearance. For example, "Set-Cookie: a" and "set-cookie: b" become one entry
    // named "Set-Cookie" holding both values.
    std::vector<std::pair<std::string, std::vector<std::string>>> grouped;
    for (const auto& header : headers) {
        auto it = std::find_if(grouped.begin(), grouped.end(),
                               [&](const auto& g) { return Util::iequals_ascii(g.first, header.first); });
        if (it == grouped.end())
            grouped.push_back({header.first, {header.second}});
        else
            it->second.push_back(header.second);
    }
    for (const auto& [name, values] : grouped) {
        std::string list = "[";
        // The values are quoted with c_quote and joined with ", " inside square brackets.
        for (std::size_t i = 0; i < values.size(); ++i) list += (i ? ", " : "") + quoted(values[i]);
        list += "]";
        out += "<dt>" + escape(name) + "</dt><dd>" + escape(list) + "</dd>";
    }
    out += "</dl></details>\n";
    if (!cookies.empty()) {
        out += "<details open><summary>Session</summary><dl>";
        for (const auto& [name, value] : cookies)
            out += "<dt>" + escape(name) + "</dt><dd>" + escape(quoted(value)) + "</dd>";
        out += "</dl></details>\n";
    }
    out += "</div>\n</body>\n</html>\n";
}

}  // namespace Fennick
