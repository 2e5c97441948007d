#include "tavrin/image_viewer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <random>

#include "tavrin/process.hpp"
#include "util/file.hpp"
#include "util/temp_dir.hpp"
#include "util/uri.hpp"

namespace Tavrin {

namespace {

std::string base36(std::uint32_t v) {
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    do {
        out.insert(out.begin(), digits[v % 36]);
        v /= 36;
    } while (v);
    return out;
}

std::string output_name() {
    char date[16];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%Y%m%d", &tm);
    std::random_device rd;
    return std::string(date) + "-" + std::to_string(::getpid()) + "-" + base36(rd());
}

constexpr std::size_t kMaxImageText = 64u << 20;

}  // namespace

std::optional<std::string> image_target(const ImageRequest& request) {
    const std::string& dest = request.destination;
    if (dest.empty()) return std::nullopt;
    std::string path;
    // A scheme of two or more characters: "c:" is a drive, not a scheme.
    // (Read without the regex engine: compiling a pattern cost more than
    // showing the image's text.)
    if (const std::size_t scheme = Util::uri_scheme_length(dest); scheme >= 2) {
        const std::size_t end = scheme + 1;  // past the ":"
        std::string name = dest.substr(0, scheme);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "http" || name == "https") {
            // The viewer would fetch it: only when the user asked for images.
            if (!request.images_forced) return std::nullopt;
            return dest;
        }
        if (name != "file" || dest.compare(end, 2, "//") != 0) return std::nullopt;
        path = Util::percent_decode(std::string_view(dest).substr(end + 2));
        // file://host/path: only the local host.
        if (!path.empty() && path.front() != '/') {
            const std::size_t slash = path.find('/');
            if (slash == std::string::npos || path.compare(0, slash, "localhost") != 0) return std::nullopt;
            path.erase(0, slash);
        }
    } else {
        // Strip a query or fragment, which never name part of a file.
        path = Util::percent_decode(dest.substr(0, dest.find_first_of("?#")));
        if (!path.empty() && path.front() != '/' && !request.base_directory.empty())
            path = request.base_directory + "/" + path;
    }
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return path;
}

std::string run_image_viewer(const std::string& tool, const ImageRequest& request) {
    const auto target = image_target(request);
    return target ? run_image_viewer(tool, request, *target) : "";
}

std::string run_image_viewer(const std::string& tool, const ImageRequest& request, const std::string& target) {
    Util::TempDir dir("tavrin-");
    if (!dir.ok()) return "";
    const std::string out_file = dir.path() + "/" + output_name();
    RunOptions options;
    options.capture_stdout = true;  // collected and dropped
    options.stderr_to_null = true;
    options.timeout = request.timeout;
    options.max_output = 4096;
    RunResult r = run_process(
        {tool, "-p", request.kitty ? "k" : "q", "--frames=1",
         "-g" + std::to_string(std::max(request.columns, 1)) + "x" + std::to_string(std::max(request.rows, 1)), "-o",
         out_file, "--", target},
        options);
    if (r.timed_out || !r.exited || r.status != 0) return "";
    // (Read through a descriptor: a file stream would bring the C++ locale
    // machinery and its relocated tables into the program.)
    const int fd = ::open(out_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    const Util::FileDescriptor held(fd);
    std::string content;
    bool over = false;
    if (Util::read_all(fd, content, kMaxImageText, over) != 0 || over) return "";
    return content;
}

}  // namespace Tavrin
