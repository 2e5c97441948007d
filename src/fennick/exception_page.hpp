#pragma once
// The development error page: the error's message, the stack frames of the
// failure with the source lines around each frame where the source can be
// read, and the request's parameters and the response's headers. Shown for
// internal errors outside the "production" environment.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fennick/handler.hpp"
#include "fennick/params.hpp"

namespace Fennick::Backtracer {

struct Configuration {
    std::optional<std::string> src_path;  // the working directory when made
    std::optional<std::int32_t> context_lines = 5;
    std::string lib_path_pattern = "^lib/(?<name>[^/]+)/(?:.+)";
    std::vector<std::function<std::optional<std::string>(const std::string&)>> line_filters;
};

// The process's configuration, made on first use.
Configuration& configuration();
// Drops the lines of the run-time's own throw and stack machinery.
std::optional<std::string> runtime_line_filter(const std::string& line);

class Frame {
public:
    struct Context {
        std::int32_t lineno = 0;
        std::vector<std::string> pre_context;
        std::string context_line;
        std::vector<std::string> post_context;
    };

    std::string method;
    std::optional<std::string> path;
    std::optional<std::int32_t> lineno;
    std::optional<std::int32_t> column;
    const Configuration* configuration = nullptr;

    std::optional<std::string> relative_path() const;
    // The library directory name, "???" without a file, the run-time's
    // name for its own files, else "app".
    std::string classify() const;
    // `n` lines around the frame's line; none when the file cannot be read.
    std::optional<Context> context(std::int32_t n);

private:
    std::map<std::int32_t, std::optional<Context>> cache_;
};

using Backtrace = std::vector<Frame>;

// Fails with std::invalid_argument "Error parsing line: \"...\"" for a line
// without a method.
Backtrace parse_frames(const std::vector<std::string>& lines, const Configuration& configuration);

}  // namespace Fennick::Backtracer

namespace Fennick {

class ExceptionPage {
public:
    struct Styles {
        std::string accent_color = "red";
        std::string highlight_color = "#e5e5e5";
        std::string flash_color = "#ffdc93";
        std::string logo_uri;
    };

    // The model of one failed request; `error_object` is the thrown object
    // whose recorded stack is shown (none: no frames).
    ExceptionPage(Context& context, const std::exception& error);
    void to_s(std::string& out);
    std::string to_s();

    std::string method;
    std::string path;
    std::int32_t status_code = 500;
    std::string title;
    ParamMap params;
    HTTP::Headers headers;
    std::vector<std::pair<std::string, std::string>> cookies;
    std::string message;
    std::string url;
    Backtracer::Backtrace backtrace;
    Styles styles;
};

// Source text as HTML with token spans of the classes c, n, t, s, i, k, o, m.
std::string highlight_source(std::string_view line);
// name=value pairs joined with "&", form-encoded.
std::string encode_query(const ParamMap& params);

}  // namespace Fennick
