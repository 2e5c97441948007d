/*
 * Serves files from a public folder for GET and HEAD requests, and hands anything it does not
 * answer to the next handler through pass_on. call decodes and normalizes the request path,
 * redirects paths that are not in normal form and directories without a trailing slash, and
 * refuses dot-files and anything whose real location leaves the root. It then gives directories to
 * serve_directory and regular files to serve_file, and both check the weak Etag and Last-Modified
 * validators before any file is opened. send_file opens the file once and answers with one byte
 * range, a multipart set of ranges, a gzip or deflate stream made on the fly, or the whole file.
 * The content-type table is built on first use and shared by all threads, and the switches
 * dir_index, dir_listing and gzip are read from config().serve_static.
 */
#include "fennick/static_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

#include "fennick/config.hpp"
#include "fennick/params.hpp"
#include "util/file.hpp"
#include "util/path.hpp"
#include "util/strings.hpp"
#include "util/uri.hpp"

namespace Fennick {

namespace {

// Size of the read buffer in copy_range and copy_all, and of the output buffer of each deflate
// call.
constexpr std::size_t kPiece = 32768;
// A precompressed ".gz" sibling is used only when the original is newer than it by less than this.
// Original at 100.000 s and sibling at 99.995 s differ by 5 ms, so the sibling is sent.
constexpr std::int64_t kSiblingSlackNs = 10'000'000;  // 10 ms

FileTime mtime_of(const struct stat& st) { return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}; }

// Status following symbolic links: none for names that do not exist (or
// have a non-directory component, or are too long); other failures raise.
std::optional<struct stat> stat_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st;
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return std::nullopt;
    throw FileError("Unable to get file info", path, errno);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Decimal digits as a signed 64-bit number; none when they do not fit.
std::optional<std::int64_t> to_int64(std::string_view digits) {
    std::int64_t v = 0;
    for (char c : digits) {
        // Checks for overflow before multiplying: v*10+d exceeds INT64_MAX exactly when v >
        // (INT64_MAX-d)/10. An empty string gives 0.
        if (v > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The content-type table, built once: the built-in entries, then the host's
// mime.types files.
struct ContentTypes {
    // Extension exactly as written, with its leading dot, mapped to a type; "lower" holds the same
    // entries keyed in lower case, so ".PNG" still finds the ".png" type.
    std::map<std::string, std::string> exact;
    std::map<std::string, std::string> lower;

    // Later calls overwrite earlier ones, so mime.types entries replace the built-in ones, and the
    // last file that lists an extension wins.
    void add(const std::string& ext, const std::string& type) {
        exact[ext] = type;
        lower[Util::to_lower_ascii(ext)] = type;
    }

    ContentTypes() {
        static const std::pair<const char*, const char*> builtin[] = {
            {".css", "text/css; charset=utf-8"},
            {".gif", "image/gif"},
            {".htm", "text/html; charset=utf-8"},
            {".html", "text/html; charset=utf-8"},
            {".jpg", "image/jpeg"},
            {".jpeg", "image/jpeg"},
            {".js", "text/javascript; charset=utf-8"},
            {".json", "application/json"},
            {".pdf", "application/pdf"},
            {".png", "image/png"},
            {".svg", "image/svg+xml"},
            {".txt", "text/plain; charset=utf-8"},
            {".xml", "text/xml; charset=utf-8"},
            {".wasm", "application/wasm"},
            {".webp", "image/webp"},
        };
        // The built-ins go in first so that a host without any mime.types file still has these
        // types.
        for (auto [ext, type] : builtin) add(ext, type);
        static const char* files[] = {"/etc/mime.types",
                                      "/etc/httpd/mime.types",
                                      "/usr/local/etc/mime.types",
                                      "/usr/share/misc/mime.types",
                                      "/etc/httpd/conf/mime.types",
                                      "/etc/apache/mime.types",
                                      "/etc/apache2/mime.types",
                                      "/usr/local/lib/netscape/mime.types",
                                      "/usr/local/etc/httpd/conf/mime.types"};
        // Each line is a type followed by its extensions, written without dots. Files that cannot
        // be opened are skipped, and a '#' starts a comment.
        for (const char* file : files) {
            std::ifstream in(file);
            std::string line;
            while (in && std::getline(in, line)) {
                std::istringstream words(line);
                std::string type, word;
                if (!(words >> type) || type.starts_with('#')) continue;
                // A type that could break the header line is not taken.
                if (type.find_first_of("\r\n") != std::string::npos) continue;
                while (words >> word) {
                    if (word.starts_with('#')) break;
                    add("." + word, type);
                }
            }
        }
    }
};

// A function-local static, so the files are read once, on the first lookup, and not at program
// start.
const ContentTypes& content_types() {
    static const ContentTypes table;  // thread-safe once-only initialisation
    return table;
}

// Gzip or raw DEFLATE output, produced while the file is sent.
class Compressor {
public:
    explicit Compressor(bool gzip) {
        // 15 window bits plus 16 asks zlib for a gzip wrapper; -15 asks for raw DEFLATE with no
        // header or trailer.
        int bits = gzip ? 15 + 16 : -15;
        if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("Cannot start compression");
        if (gzip) {
            header_.time = static_cast<uLong>(std::time(nullptr));
            // 255 is the gzip header value for an unknown operating system.
            header_.os = 255;
            deflateSetHeader(&z_, &header_);
        }
    }
    ~Compressor() { deflateEnd(&z_); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Compresses `in` and writes whatever output zlib has ready. `last` finishes the stream, so it
    // must be passed exactly once, after all input.
    void feed(std::string_view in, bool last, HTTP::Server::Response& out) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        char buf[kPiece];
        // A completely filled buffer means zlib may hold more output, so the loop runs again; when
        // finishing, it also runs until all input is used.
        do {
            z_.next_out = reinterpret_cast<Bytef*>(buf);
            z_.avail_out = sizeof buf;
            int rc = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) throw std::runtime_error("Compression failed");
            std::size_t have = sizeof buf - z_.avail_out;
            if (have) out.write(std::string_view(buf, have));
        } while (z_.avail_out == 0 || (last && z_.avail_in > 0));
    }

private:
    z_stream z_{};
    gz_header header_{};
};

// Reads exactly `length` bytes from `offset` and hands them on piece by
// piece. A file that shrank meanwhile cannot fill the announced length: the
// connection is then given up rather than left with a short body.
template <typename Sink>
void copy_range(int fd, const std::string& path, std::int64_t offset, std::int64_t length, Sink sink) {
    // Seeks first because the same descriptor is reused for each part of a multipart reply.
    if (::lseek(fd, offset, SEEK_SET) < 0) throw FileError("Unable to seek", path, errno);
    char buf[kPiece];
    while (length > 0) {
        ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<std::int64_t>(length, sizeof buf)));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError("Unable to read file", path, errno);
        }
        // End of file before `length` bytes means the Content-Range already sent cannot be met;
        // ClientGone ends the connection instead of sending a short part.
        if (n == 0) throw HTTP::Server::ClientGone("File '" + path + "' shrank while it was sent");
        sink(std::string_view(buf, static_cast<std::size_t>(n)));
        length -= n;
    }
}

// Reads to the end of the file.
template <typename Sink>
void copy_all(int fd, const std::string& path, Sink sink) {
    char buf[kPiece];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError("Unable to read file", path, errno);
        }
        // Read returning 0 is the end of the file. The compressed stream is then finished by the
        // caller.
        if (n == 0) return;
        sink(std::string_view(buf, static_cast<std::size_t>(n)));
    }
}

// 16 random bytes, each written as two hex digits, give a 40-character boundary such as "fennick-"
// followed by 32 hex digits.
std::string random_boundary() {
    std::random_device rd;
    static const char hex[] = "0123456789abcdef";
    std::string out = "fennick-";
    for (int i = 0; i < 16; ++i) {
        unsigned byte = rd() & 0xff;
        out += hex[byte >> 4];
        out += hex[byte & 0xf];
    }
    return out;
}

// A switch is on only when the serve_static table exists, has the name, and its value is true.
bool flag(const char* name) {
    const auto& table = config().serve_static;
    if (!table) return false;
    auto it = table->find(name);
    return it != table->end() && it->second;
}

std::string html_escape_all(std::string_view s) { return Util::html_escape(s, true); }

}  // namespace

FileError::FileError(const std::string& what, const std::string& path, int error_number)
    : std::runtime_error(what + ": '" + path + "': " + std::strerror(error_number)) {}

namespace StaticFiles {

const std::vector<std::string_view> COMPRESSIBLE_EXTENSIONS = {".htm",  ".html", ".txt", ".css", ".js",   ".svg",
                                                               ".json", ".xml",  ".otf", ".ttf", ".woff", ".woff2"};

std::string percent_encode(std::string_view path) {
    // Besides the bytes Util::PercentKeep keeps by default, '-', '.', '/', '_' and '~' stay as
    // they are, so slashes still separate path segments in a Location or href.
    static constexpr Util::PercentKeep PATH_KEEP("-./_~");
    return Util::percent_encode(path, PATH_KEEP);
}

std::optional<std::string> extension(std::string_view name) {
    auto slash = name.rfind('/');
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = base.rfind('.');
    // Only the last path segment counts. "a.tar.gz" gives ".gz", while ".bashrc" (dot at 0) and
    // "a." (nothing after the dot) have no extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == base.size()) return std::nullopt;
    return std::string(base.substr(dot));
}

std::string content_type_for(std::string_view name) {
    auto ext = extension(name);
    if (!ext) return "application/octet-stream";
    const auto& t = content_types();
    // An exact match wins over a case-insensitive one, so ".Z" and ".z" can have different types.
    if (auto it = t.exact.find(*ext); it != t.exact.end()) return it->second;
    if (auto it = t.lower.find(Util::to_lower_ascii(*ext)); it != t.lower.end()) return it->second;
    return "application/octet-stream";
}

// Reads a comma-separated list of entity tags, each quoted and optionally prefixed with W/. It
// stops at the first malformed part and keeps the tags read so far: "\"a\", W/\"b\"" gives both
// tags with their quotes.
std::vector<std::string> parse_etags(std::string_view v) {
    std::vector<std::string> tags;
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    };
    bool need_comma = false;
    while (true) {
        skip_blanks();
        if (i >= v.size()) break;
        if (need_comma) {
            if (v[i] != ',') break;
            ++i;
            need_comma = false;
            continue;
        }
        // A leading comma or a run of commas is accepted and skipped.
        if (v[i] == ',') {  // empty list elements
            ++i;
            continue;
        }
        std::size_t start = i;
        // A 'W' must begin "W/\"", and the stored tag keeps the prefix so it can be compared with
        // a weak Etag as a whole string.
        if (v[i] == 'W') {
            if (v.substr(i, 3) != "W/\"") break;
            i += 2;
        }
        if (i >= v.size() || v[i] != '"') break;
        ++i;
        while (i < v.size()) {
            auto c = static_cast<unsigned char>(v[i]);
            // Allowed tag characters: '!', 0x23 to 0x7e (every printable byte except '"'), and any
            // byte from 0x80 up.
            if (c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)
                ++i;
            else
                break;
        }
        // A tag without a closing quote ends parsing, and the unfinished tag is not kept.
        if (i >= v.size() || v[i] != '"') break;
        ++i;
        tags.emplace_back(v.substr(start, i - start));
        need_comma = true;
    }
    return tags;
}

// Returns inclusive byte pairs. The result is empty when the value lacks "bytes=", when it has
// more pieces than max_ranges, or when the ranges together cover more bytes than the file holds.
std::vector<std::pair<std::int64_t, std::int64_t>> parse_ranges(std::string_view value, std::int64_t size,
                                                                std::int32_t max_ranges) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    if (!value.starts_with("bytes=")) return out;
    auto pieces = Util::split(value.substr(6), ',');
    // The piece count is checked before any parsing, so an over-long list is refused at once.
    if (static_cast<std::int64_t>(pieces.size()) > max_ranges) return {};
    std::int64_t total = 0;
    for (auto piece : pieces) {
        // The first run of digits that is followed by "-", then the digits after it.
        std::size_t i = 0;
        std::optional<std::pair<std::string_view, std::string_view>> match;
        // Characters before the first run of digits followed by '-' are skipped. A piece such as
        // "-500" has no such run, so it gives no match and is ignored.
        while (i < piece.size()) {
            if (!is_digit(piece[i])) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < piece.size() && is_digit(piece[j])) ++j;
            if (j < piece.size() && piece[j] == '-') {
                std::size_t k = j + 1;
                while (k < piece.size() && is_digit(piece[k])) ++k;
                match.emplace(piece.substr(i, j - i), piece.substr(j + 1, k - j - 1));
                break;
            }
            i = j;
        }
        if (!match) continue;
        // Digits too long for 64 bits give 0 as the start.
        std::int64_t first = to_int64(match->first).value_or(0);
        auto last_read = match->second.empty() ? std::nullopt : to_int64(match->second);
        // An empty or zero end means up to the last byte. With size 1000, "500-" gives 500 to 999.
        std::int64_t last = (!last_read || *last_read == 0) ? size - 1 : *last_read;
        // The start must be below the end and the end inside the file. With size 1000, "0-99" is
        // kept, and "5-5" and "0-1000" are dropped.
        if (!(first < last && last < size)) continue;
        total += last - first + 1;
        // With size 1000, "0-599,100-699" totals 1200 bytes, so the whole header is refused.
        if (total > size) return {};
        out.emplace_back(first, last);
    }
    return out;
}

std::string content_range(std::int64_t first, std::int64_t last, std::int64_t size) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
}

// Searches case-insensitively for `word` standing alone, meaning no letter or digit touches it on
// either side. "GZIP, br" matches "gzip", and "gzipx" does not.
bool accepts_word(const std::optional<std::string>& header, std::string_view word) {
    if (!header) return false;
    std::string text = Util::to_lower_ascii(*header);
    std::string w = Util::to_lower_ascii(word);
    for (std::size_t at = text.find(w); at != std::string::npos; at = text.find(w, at + 1)) {
        bool before = at > 0 && is_alnum(text[at - 1]);
        bool after = at + w.size() < text.size() && is_alnum(text[at + w.size()]);
        if (!before && !after) return true;
    }
    return false;
}

}  // namespace StaticFiles

using namespace StaticFiles;

// The root is kept absolute and lexically normal without a trailing slash, except that "/" stays
// "/", so public_root_ + normal forms a full path.
StaticFileHandler::StaticFileHandler(const std::string& public_folder)
    : public_root_(std::filesystem::absolute(public_folder).lexically_normal().string()) {
    while (public_root_.size() > 1 && public_root_.ends_with('/')) public_root_.pop_back();
}

// Follows all symbolic links on both sides and needs both paths to exist; a failed realpath counts
// as outside.
bool StaticFileHandler::inside_root(const std::string& path) const {
    char root[PATH_MAX];
    char real[PATH_MAX];
    if (!::realpath(public_root_.c_str(), root) || !::realpath(path.c_str(), real)) return false;
    std::string_view r(root), p(real);
    if (r == "/") return true;
    // The character after the prefix must be '/', so with root /srv/pub the file /srv/public/x is
    // outside.
    return p == r || (p.starts_with(r) && p.size() > r.size() && p[r.size()] == '/');
}

void StaticFileHandler::call(Context& context) {
    auto& request = context.request;
    // Every check below either answers or passes on, so another handler can still serve the
    // request.
    if (request.method != "GET" && request.method != "HEAD") return pass_on(context);
    // Without a public folder there is nothing here to answer for.
    if (auto root = stat_path(public_root_); !root || !S_ISDIR(root->st_mode)) return pass_on(context);
    std::string decoded = Util::percent_decode(request.path());
    // A decoded NUL byte would cut the path at the system call, so the request is refused with 400
    // before any lookup.
    if (decoded.find('\0') != std::string::npos) {
        auto& r = context.response;
        r.reset();
        r.set_status(400);
        r.headers().set("Content-Type", "text/plain");
        r.write("400 Bad Request\n");
        r.close();
        return;
    }
    // Normalizing resolves "." and ".." against the root, so "/a/../b" becomes "/b", and the stat
    // below looks at the normalized name.
    std::string normal = Util::normalize_path(decoded, Util::TrailingSlash::keep);
    std::string file = public_root_ + normal;
    auto st = stat_path(file);

    std::optional<std::string> target;
    // A directory asked for without a trailing slash is sent to the slashed form, so relative
    // links in a listing resolve inside it. Any path that normalization changed is sent to its
    // normal form, so every file has one URL.
    if (st && S_ISDIR(st->st_mode) && serve_directories && !decoded.ends_with('/'))
        target = normal.ends_with('/') ? normal : normal + "/";
    else if (normal != decoded)
        target = normal;
    if (target) {
        // Path and query only: an absolute-form request target must not
        // turn the redirect into one to another host.
        auto& r = context.response;
        r.set_status(302);
        std::string location = percent_encode(*target);
        if (auto q = request.query()) location += "?" + *q;
        r.headers().set("Location", location);
        r.close();
        return;
    }
    // Names that do not exist go to the next handler. Dot segments and paths that leave the root
    // through symbolic links are checked only after the redirects, against the normalized name.
    if (!st) return pass_on(context);
    // Dot-files are never served, and nothing whose real location is
    // outside the public folder.
    for (auto segment : Util::split(normal, '/'))
        if (segment.starts_with('.')) return pass_on(context);
    if (!inside_root(file)) return pass_on(context);

    // Reaching here with a directory means the path already ends in '/', because the redirect
    // above handled the other case.
    if (S_ISDIR(st->st_mode) && serve_directories) return serve_directory(context, decoded, file);
    if (S_ISREG(st->st_mode)) return serve_file(context, file, mtime_of(*st));
    pass_on(context);
}

void StaticFileHandler::serve_directory(Context& context, const std::string& decoded, const std::string& directory) {
    // index.html is served only when it is a regular file inside the root. Otherwise a listing is
    // tried, then the next handler.
    if (flag("dir_index")) {
        std::string index = directory + (directory.ends_with('/') ? "" : "/") + "index.html";
        if (auto st = stat_path(index); st && S_ISREG(st->st_mode) && inside_root(index)) {
            auto& r = context.response;
            auto modified = mtime_of(*st);
            // The validators are set before the conditional check, so a 304 reply still carries
            // the Etag and Last-Modified.
            r.set_header("Etag", etag_for(modified));
            r.set_header("Last-Modified", http_date(static_cast<std::time_t>(modified.seconds)));
            if (not_modified(context, modified)) {
                r.set_status(304);
                return;
            }
            // The index's own name is passed as the type name, so it is served as text/html.
            return send_file(context, index, index);
        }
    }
    if (flag("dir_listing")) {
        context.response.set_header("Content-Type", "text/html; charset=utf-8");
        return directory_listing(decoded, directory, context.response);
    }
    pass_on(context);
}

// The tag holds whole seconds only, so two versions saved within the same second share a tag.
std::string StaticFileHandler::etag_for(const FileTime& modified) {
    return "W/\"" + std::to_string(modified.seconds) + "\"";
}

bool StaticFileHandler::not_modified(Context& context, const FileTime& modified) {
    const auto& h = context.request.headers;
    if (auto inm = h.get("If-None-Match")) {
        // A "*" value matches any existing file. If-None-Match, when present, decides alone, and
        // If-Modified-Since is then ignored.
        std::vector<std::string> tags = *inm == "*" ? std::vector<std::string>{"*"} : parse_etags(*inm);
        auto etag = context.response.headers().get("Etag");
        for (const auto& tag : tags)
            if (tag == "*" || (etag && tag == *etag)) return true;
        return false;
    }
    if (auto ims = h.get("If-Modified-Since")) {
        auto when = parse_http_date(*ims);
        if (!when) return false;
        std::int64_t since_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when->time_since_epoch()).count();
        // Allows one second, since HTTP dates have whole seconds. A file modified at 10.4 s still
        // counts as unchanged for a date of 10 s.
        return modified.total_ns() <= since_ns + 1000000000;
    }
    return false;
}

void StaticFileHandler::serve_file(Context& context, const std::string& path, const FileTime& modified) {
    auto& r = context.response;
    // The validators come from the uncompressed file, so the tag stays the same whether or not the
    // ".gz" sibling is sent.
    r.set_header("Etag", etag_for(modified));
    r.set_header("Last-Modified", http_date(static_cast<std::time_t>(modified.seconds)));
    if (not_modified(context, modified)) {
        r.set_status(304);
        return;
    }
    if (accepts_word(context.request.headers.get("Accept-Encoding"), "gzip")) {
        std::string sibling = path + ".gz";
        // The sibling must be a regular file, at most 10 ms older than the original, and inside
        // the root after links are followed.
        if (auto st = stat_path(sibling); st && S_ISREG(st->st_mode) &&
                                          modified.total_ns() - mtime_of(*st).total_ns() < kSiblingSlackNs &&
                                          inside_root(sibling)) {
            r.set_header("Content-Encoding", "gzip");
            // The original path is the type name, so "app.js.gz" is sent with the JavaScript
            // content type.
            return send_file(context, sibling, path);
        }
    }
    send_file(context, path, path);
}

void StaticFileHandler::directory_listing(const std::string& decoded, const std::string& directory,
                                          HTTP::Server::Response& response) {
    // The unique_ptr closes the directory handle on every exit, including the throws below.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) throw FileError("Error reading directory entries", directory, errno);
    std::string title = html_escape_all(decoded);
    response.write("<!DOCTYPE html>\n<html lang=\"en\">\n  <head>\n    <title>Directory listing for ");
    response.write(title);
    response.write("</title>\n  </head>\n  <body>\n    <h2>Directory listing for ");
    response.write(title);
    response.write("</h2>\n    <hr/>\n    <ul>\n      \n      ");
    // The decoded path ends in '/' here, so appending an encoded entry name gives the entry's own
    // URL.
    std::string link_base = percent_encode(decoded);
    while (true) {
        // readdir returns null both at the end and on error, so errno is cleared first to tell the
        // two apart.
        errno = 0;
        dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno) throw FileError("Error reading directory entries", directory, errno);
            break;
        }
        std::string_view name = entry->d_name;
        // Dot entries are never listed, just as call never serves them.
        if (name.starts_with('.')) continue;  // ".", ".." and dot-files alike
        response.write("\n        <li>\n          <a href=\"" + link_base + percent_encode(name) + "\">" +
                       html_escape_all(name) + "</a>\n        </li>\n      ");
    }
    response.write("\n    </ul>\n  </body>\n</html>\n");
}

void send_file(Context& context, const std::string& given_path, const std::string& type_name) {
    // The absolute path is used for opening and in error messages, while `type_name` alone decides
    // the Content-Type.
    std::string path = std::filesystem::absolute(given_path).string();
    auto& r = context.response;
    std::string type = content_type_for(type_name);
    r.set_header("Content-Type", type);
    r.set_header("Accept-Ranges", config().max_ranges > 0 ? "bytes" : "none");
    r.set_header("X-Content-Type-Options", "nosniff");
    // Non-blocking, so that a name swapped for a FIFO since it was examined
    // cannot hang the open; anything but a regular file is refused then.
    Util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw FileError("Unable to open file", path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw FileError("Unable to get file info", path, errno);
    if (!S_ISREG(st.st_mode)) throw FileError("Unable to open file", path, EINVAL);
    const std::int64_t size = st.st_size;
    auto write = [&r](std::string_view piece) { r.write(piece); };

    auto range_header = context.request.headers.get("Range");
    // Ranges apply only to GET, and only when max_ranges is positive. A header that yields no
    // ranges falls through to a full reply.
    if (context.request.method == "GET" && range_header && config().max_ranges > 0) {
        auto ranges = parse_ranges(*range_header, size, config().max_ranges);
        // One range is sent with its exact length, straight from the descriptor.
        if (ranges.size() == 1) {
            auto [first, last] = ranges.front();
            r.set_status(206);
            r.set_header("Content-Length", std::to_string(last - first + 1));
            r.set_header("Accept-Ranges", "bytes");
            r.set_header("Content-Range", content_range(first, last, size));
            r.send_file_body(fd.get(), first, last - first + 1);
            return;
        }
        // Several ranges are written as a multipart body. Its length is not announced, and the
        // file's own type goes into each part header.
        if (ranges.size() > 1) {
            std::string boundary = random_boundary();
            r.set_header("Content-Type", "multipart/byteranges; boundary=" + boundary);
            r.set_status(206);
            r.set_header("Accept-Ranges", "bytes");
            for (auto [first, last] : ranges) {
                // Each part is a boundary line, its type and range headers, a blank line, the
                // bytes, then CRLF; a closing boundary with "--" ends the body.
                r.write("--" + boundary + "\r\nContent-Type: " + type +
                        "\r\nContent-Range: " + content_range(first, last, size) + "\r\n\r\n");
                copy_range(fd.get(), path, first, last - first + 1, write);
                r.write("\r\n");
            }
            r.write("--" + boundary + "--\r\n");
            return;
        }
    }

    // The extension comes from the file actually opened, so a ".gz" sibling is never compressed a
    // second time.
    auto ext = extension(path);
    // Compression needs the gzip switch, more than 860 bytes and a listed text or font extension.
    // gzip is chosen over deflate when the client accepts both.
    bool eligible = flag("gzip") && size > 860 && ext &&
                    std::find(COMPRESSIBLE_EXTENSIONS.begin(), COMPRESSIBLE_EXTENSIONS.end(), *ext) !=
                        COMPRESSIBLE_EXTENSIONS.end();
    auto encodings = context.request.headers.get("Accept-Encoding");
    if (eligible && (accepts_word(encodings, "gzip") || accepts_word(encodings, "deflate"))) {
        bool gzip = accepts_word(encodings, "gzip");
        r.set_header("Content-Encoding", gzip ? "gzip" : "deflate");
        Compressor z(gzip);
        copy_all(fd.get(), path, [&](std::string_view piece) { z.feed(piece, false, r); });
        z.feed({}, true, r);
        return;
    }
    // A compressed reply has no Content-Length because its size is known only after compressing; a
    // plain reply announces the file size, which is all a HEAD reply sends.
    r.set_header("Content-Length", std::to_string(size));
    if (context.request.method == "HEAD") return;  // the length is all a HEAD reply needs
    r.send_file_body(fd.get(), 0, size);
}

}  // namespace Fennick
