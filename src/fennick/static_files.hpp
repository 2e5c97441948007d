#pragma once
// Files of the public folder, answered for GET and HEAD before the filters
// and routes: normalised paths with redirects, validators and conditional
// replies, byte ranges (single and multipart), gzip and raw DEFLATE
// compression, precompressed ".gz" siblings, a directory's index.html and
// directory listings. Whatever it does not serve goes on to the next handler.
//
// Nothing outside the public folder is ever served: paths are normalised
// after percent-decoding, and a name whose real location (symbolic links
// resolved) lies outside the folder counts as not found. Names beginning
// with "." (dot-files and dot-directories) are never served nor listed.
#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fennick/handler.hpp"

struct stat;

namespace Fennick {

// A file-system failure other than "not found", with the path.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& what, const std::string& path, int error_number);
};

// Modification time with nanoseconds.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::int64_t total_ns() const { return seconds * 1000000000 + nanoseconds; }
};

class StaticFileHandler : public Handler {
public:
    // `public_folder` is made absolute against the working directory now.
    explicit StaticFileHandler(const std::string& public_folder);
    void call(Context& context) override;

    const std::string& public_root() const { return public_root_; }

    void serve_directory(Context& context, const std::string& decoded_path, const std::string& directory);
    void serve_file(Context& context, const std::string& path, const FileTime& modified);
    static bool not_modified(Context& context, const FileTime& modified);
    static std::string etag_for(const FileTime& modified);
    void directory_listing(const std::string& decoded_path, const std::string& directory,
                           HTTP::Server::Response& response);

    bool pass_through = true;
    bool serve_directories = true;

private:
    // Whether `path` (symbolic links resolved) lies inside the public folder.
    bool inside_root(const std::string& path) const;
    std::string public_root_;
};

// Sends one file as the reply body with its headers; `type_name` decides the
// content type (the file itself, or the file a precompressed sibling stands
// for).
void send_file(Context& context, const std::string& path, const std::string& type_name);

namespace StaticFiles {

extern const std::vector<std::string_view> COMPRESSIBLE_EXTENSIONS;

// Keeps letters, digits and "-._~/"; everything else as %XX.
std::string percent_encode(std::string_view path);
// ".c" of "a.b.c"; none for ".profile", "notes." or "README".
std::optional<std::string> extension(std::string_view name);
std::string content_type_for(std::string_view name);
// The If-None-Match list, each tag as written.
std::vector<std::string> parse_etags(std::string_view value);
// Accepted (first, last) pairs of a Range value; empty means the whole file.
std::vector<std::pair<std::int64_t, std::int64_t>> parse_ranges(std::string_view value, std::int64_t size,
                                                                std::int32_t max_ranges);
std::string content_range(std::int64_t first, std::int64_t last, std::int64_t size);
// Whether any value of the header holds `word` not touching letters or digits.
bool accepts_word(const std::optional<std::string>& header, std::string_view word);

}  // namespace StaticFiles

}  // namespace Fennick
