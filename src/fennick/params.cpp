/*
 * Turns a request's query string and body into parameter maps and uploaded files. ParamParser
 * reads lazily: read_query_params and read_body_params each parse once and cache the result in
 * query or body, guarded by the *_parsed flags. A url-encoded body is read whole, bounded by
 * max_request_body_size, and given to decode_form. A multipart body is streamed through
 * LimitedBodyIO, which enforces the same limit, into MultipartReader, whose parts become body
 * fields or FileUploads backed by TempFile. Each temporary file is recorded in temp_files_ before
 * it is written, and remove_uploads, also run by the destructor, closes and unlinks them.
 */
#include "fennick/params.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <system_error>

#include "fennick/config.hpp"
#include "fennick/exceptions.hpp"
#include "util/strings.hpp"
#include "util/uri.hpp"

namespace Fennick {

// ---------------------------------------------------------------- ParamMap

void ParamMap::add(std::string name, std::string value) {
    // try_emplace stores the position the new entry will take at the back of items_; for a known
    // name it leaves the index as it is and returns the old position. Example: add(a,1), add(b,2),
    // add(a,3) gives items_ [(a,[1,3]),(b,[2])] and index_ {a:0,b:1}.
    auto [it, fresh] = index_.try_emplace(name, items_.size());
    if (!fresh) {
        items_[it->second].second.push_back(std::move(value));
        return;
    }
    items_.emplace_back(std::move(name), std::vector<std::string>{std::move(value)});
}

const std::vector<std::string>* ParamMap::find(std::string_view name) const {
    auto it = index_.find(name);
    // The transparent NameHash and std::equal_to<> let a string_view be looked up without building
    // a std::string.
    return it == index_.end() ? nullptr : &items_[it->second].second;
}

const std::string* ParamMap::get(std::string_view name) const {
    const auto* values = find(name);
    // Each stored vector is created with one value and only grows, so front() always exists.
    return values ? &values->front() : nullptr;
}

std::string ParamMap::value(std::string_view name, std::string_view fallback) const {
    const std::string* v = get(name);
    return v ? *v : std::string(fallback);
}

std::vector<std::string> ParamMap::get_all(std::string_view name) const {
    const auto* values = find(name);
    return values ? *values : std::vector<std::string>{};
}

void decode_form(std::string_view text, ParamMap& out) {
    // Bad escapes stay as they are.
    const auto field = [](std::string_view s) { return Util::percent_decode(s, {.plus_as_space = true}); };
    // The loop runs while start <= size, so empty text or text ending in a separator still yields
    // a final empty piece, which the empty check drops. Example: "a=1&&b" gives the pieces "a=1",
    // "" and "b", adding a with value 1 and b with an empty value.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("&;", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view pair = text.substr(start, end - start);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            // A piece with no '=' becomes a name with an empty value.
            if (eq == std::string_view::npos)
                out.add(field(pair), "");
            else
                out.add(field(pair.substr(0, eq)), field(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
}

// ---------------------------------------------------------------- dates

std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
    // The copy is needed because strptime takes a NUL-terminated string, and the whole of it must
    // be consumed.
    std::string s(Util::trim_ascii(text));
    static const char* formats[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"};
    for (const char* fmt : formats) {
        std::tm tm{};
        const char* end = strptime(s.c_str(), fmt, &tm);
        // A format counts only if it consumed every character; timegm then reads the fields as
        // UTC, matching the GMT of the HTTP forms.
        if (end && *end == '\0') return std::chrono::system_clock::from_time_t(timegm(&tm));
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- TempFile

std::shared_ptr<TempFile> TempFile::create() {
    const char* env = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; trailing slashes are then dropped so the path
    // gets a single separator, though a bare "/" is kept.
    std::string dir = env && *env ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // One generator per thread, seeded once, so threads never share its state.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 35);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(8, '0');
        for (char& c : name) c = alphabet[pick(rng)];
        std::string path = dir + "/" + name;
        // O_EXCL makes creation fail if the name exists, so an existing file is never opened;
        // O_CLOEXEC keeps the descriptor out of child processes.
        int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return std::shared_ptr<TempFile>(new TempFile(path, fd));
        // A name clash just tries another random name, up to 100 times; any other error is thrown
        // at once with its errno.
        if (errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "Error creating temporary file " + path);
    }
    throw std::runtime_error("Error creating temporary file: no free name in " + dir);
}

TempFile::~TempFile() { close(); }

void TempFile::write(std::string_view data) {
    while (!data.empty()) {
        // write may accept fewer bytes than asked, so the loop drops what was written and repeats;
        // a call interrupted by a signal is retried.
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Error writing temporary file " + path_);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TempFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting to -1 makes close idempotent, so the close after copying and the destructor's
        // later call do not close the descriptor twice.
        fd_ = -1;
    }
}

// ---------------------------------------------------------------- LimitedBodyIO

void ParamParser::LimitedBodyIO::count(std::size_t n) {
    // The count is cumulative over all reads. With a limit of 10, reads of 6 and then 5 bytes
    // bring it to 11, and the second read throws although its bytes are already in the buffer.
    bytes_read_ += static_cast<std::int64_t>(n);
    if (bytes_read_ > max_bytes_) throw Exceptions::PayloadTooLarge();
}

std::size_t ParamParser::LimitedBodyIO::read(char* buf, std::size_t n) {
    std::size_t got = io_.read(buf, n);
    if (got > 0) count(got);
    return got;
}

void ParamParser::LimitedBodyIO::write(std::string_view) { throw HTTP::IOError("Can't write to LimitedBodyIO"); }

// ---------------------------------------------------------------- ParamParser

ParamParser::ParamParser(HTTP::Server::Request& req, const Arbor::Params& url_params)
    : max_request_body_size(config().max_request_body_size),
      max_form_field_size(config().max_form_field_size),
      request(req),
      url(url_params) {}

ParamParser::~ParamParser() {
    // Exceptions must not leave a destructor, so a failed removal is dropped here.
    try {
        remove_uploads();
    } catch (...) {}
}

void ParamParser::replace_url(const Arbor::Params& params) {
    url = params;
    url_parsed = false;
}

void ParamParser::remove_uploads() {
    // Descriptors are closed before unlinking; open_files_ holds shared pointers, so a TempFile
    // still referenced by an upload survives with its descriptor closed.
    for (auto& f : open_files_) f->close();
    open_files_.clear();
    std::string failed;
    for (const auto& path : temp_files_) {
        // ENOENT counts as success, as the file is already gone. The loop continues past failures
        // and keeps only the last one for the message.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) failed = path + ": " + std::strerror(errno);
    }
    // Both lists are cleared before throwing, so a later call does not try the same paths again.
    temp_files_.clear();
    if (!failed.empty()) throw std::runtime_error("Could not remove " + failed);
}

void ParamParser::check_content_length(const HTTP::Headers& headers) const {
    auto cl = headers.get("Content-Length");
    if (!cl) return;
    long long n = 0;
    std::string_view v = Util::trim_ascii(*cl);
    bool negative = false;
    // At most one sign is accepted: "+5" and "-5" pass, while "--5" still starts with a sign after
    // stripping and is ignored by the next check.
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        negative = v[0] == '-';
        v.remove_prefix(1);
    }
    // A value that is malformed or outside the int32 range does not fail here; the limits applied
    // while reading the body still hold.
    if (v.empty() || v[0] == '+' || v[0] == '-' || !Util::parse_int(v, n)) return;
    if (negative) n = -n;
    if (n < INT32_MIN || n > INT32_MAX) return;
    // Only a declared length above the limit throws; a negative one such as -3 passes.
    if (max_request_body_size < n) throw Exceptions::PayloadTooLarge();
}

const ParamMap& ParamParser::read_query_params() {
    if (!query_parsed) {
        // A request without a query leaves the map empty but still marks it parsed.
        if (auto q = request.query()) decode_form(*q, query);
        query_parsed = true;
    }
    return query;
}

const ParamMap& ParamParser::read_body_params() {
    if (body_parsed) return body;
    auto type = request.headers.get("Content-Type");
    // Without a Content-Type the body is not read at all and the parameters stay empty.
    if (!type) {
        body_parsed = true;
        return body;
    }
    check_content_length(request.headers);
    if (type->starts_with("application/x-www-form-urlencoded")) {
        // A raw_body already set is used as it is, so the stream is not read a second time.
        if (!raw_body) {
            if (!request.body) {
                raw_body = std::string();
            } else {
                std::string text = request.body->read_all(static_cast<std::size_t>(max_request_body_size));
                // The size check after read_all rejects text longer than the limit with
                // PayloadTooLarge.
                if (text.size() > static_cast<std::size_t>(max_request_body_size)) throw Exceptions::PayloadTooLarge();
                raw_body = std::move(text);
            }
        }
        decode_form(*raw_body, body);
    } else if (type->starts_with("multipart/form-data")) {
        // The multipart parser adds text fields to body itself; any other content type leaves body
        // empty.
        parse_multipart();
    }
    body_parsed = true;
    return body;
}

// ---------------------------------------------------------------- multipart

namespace {

using Exceptions::FormDataError;

struct MediaType {
    std::string type, subtype;
    std::vector<std::pair<std::string, std::string>> params;
};

bool is_token_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c); }

// Example: 'Multipart/Form-Data; Boundary="a\"b"' yields type multipart, subtype form-data and the
// parameter boundary with value a"b; names are lowercased, values are not.
std::optional<MediaType> parse_media_type(std::string_view s) {
    MediaType mt;
    std::size_t i = 0;
    auto skip_ws = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    auto token = [&] {
        std::size_t b = i;
        while (i < s.size() && is_token_char(s[i])) ++i;
        return std::string(s.substr(b, i - b));
    };
    skip_ws();
    mt.type = Util::to_lower_ascii(token());
    // A missing type, a missing '/' or an empty subtype makes the whole header unparsable.
    if (mt.type.empty() || i >= s.size() || s[i] != '/') return std::nullopt;
    ++i;
    mt.subtype = Util::to_lower_ascii(token());
    if (mt.subtype.empty()) return std::nullopt;
    while (true) {
        skip_ws();
        if (i >= s.size()) break;
        if (s[i] != ';') return std::nullopt;
        ++i;
        skip_ws();
        // A trailing ';' with nothing after it is accepted.
        if (i >= s.size()) break;
        std::string name = Util::to_lower_ascii(token());
        if (name.empty() || i >= s.size() || s[i] != '=') return std::nullopt;
        ++i;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char c = s[i++];
                // Inside quotes a backslash takes the next character literally; a quoted string
                // that never closes rejects the header.
                if (c == '\\' && i < s.size()) {
                    value += s[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            if (!closed) return std::nullopt;
        } else {
            value = token();
        }
        mt.params.emplace_back(std::move(name), std::move(value));
    }
    return mt;
}

// Reads the parts of a multipart body from a stream, keeping only a small
// window of it in memory.
class MultipartReader {
public:
    // Size of each read from the body stream; fill uses a stack buffer of this size.
    static constexpr std::size_t kChunk = 32768;
    // Upper bound on the bytes of one part's header block, blank line included.
    static constexpr std::size_t kMaxPartHeader = 16384;

    // dash_boundary_ finds the first delimiter, which may open the body; delimiter_ includes the
    // CRLF ending the preceding content, so that CRLF never reaches the sink.
    MultipartReader(HTTP::Server::BodyStream& in, std::string boundary)
        : in_(in), dash_boundary_("--" + boundary), delimiter_("\r\n--" + boundary) {}

    // Skips the preamble; false when the body ended without a delimiter.
    void start() {
        while (true) {
            std::size_t pos = 0;
            while ((pos = buf_.find(dash_boundary_, pos)) != std::string::npos) {
                // A boundary counts only at the start of the buffer or of a line; other matches
                // are passed over by moving one byte on.
                if (pos == 0 || buf_[pos - 1] == '\n') {
                    buf_.erase(0, pos + dash_boundary_.size());
                    return;
                }
                ++pos;
            }
            // Keeps only a tail that could begin a boundary cut by the read, so the preamble does
            // not pile up in memory.
            if (buf_.size() > dash_boundary_.size()) buf_.erase(0, buf_.size() - dash_boundary_.size());
            if (!fill()) fail("no delimiter found");
        }
    }

    // After a delimiter: true when a part follows, false at the closing one.
    bool after_delimiter() {
        ensure(2);
        // Two dashes right after the boundary mark the closing delimiter; nothing after it is
        // read.
        if (buf_.compare(0, 2, "--") == 0) {
            return false;
        }
        std::size_t i = 0;
        while (true) {
            if (i >= buf_.size() && !fill()) fail("unexpected end after delimiter");
            char c = buf_[i];
            // Spaces and tabs may sit between the boundary and its line end; "  \r\n" is consumed
            // whole, 4 bytes.
            if (c == ' ' || c == '\t') {
                ++i;
                continue;
            }
            if (c == '\n') {
                buf_.erase(0, i + 1);
                return true;
            }
            if (c == '\r') {
                if (i + 1 >= buf_.size() && !fill()) fail("unexpected end after delimiter");
                // A CR must be followed by LF; a bare LF is accepted by the branch above.
                if (buf_[i + 1] != '\n') fail("invalid characters after delimiter");
                buf_.erase(0, i + 2);
                return true;
            }
            fail("invalid characters after delimiter");
        }
    }

    HTTP::Headers read_headers() {
        HTTP::Headers headers;
        std::size_t total = 0;
        while (true) {
            std::size_t eol;
            while ((eol = buf_.find('\n')) == std::string::npos) {
                // Checked while waiting for a line end, so one endless header line cannot grow the
                // buffer without bound.
                if (buf_.size() > kMaxPartHeader) fail("part header too large");
                if (!fill()) fail("unexpected end in part header");
            }
            std::string line = buf_.substr(0, eol);
            buf_.erase(0, eol + 1);
            // total covers every consumed line, so the limit applies to the header block as a
            // whole, not to each line.
            total += eol + 1;
            if (total > kMaxPartHeader) fail("part header too large");
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) return headers;
            auto colon = line.find(':');
            // A line needs a non-empty name before its colon; the value is trimmed of surrounding
            // whitespace.
            if (colon == std::string::npos || colon == 0) fail("invalid part header line");
            headers.add(line.substr(0, colon), std::string(Util::trim_ascii(std::string_view(line).substr(colon + 1))));
        }
    }

    // Streams the part's content to `sink`, up to the next delimiter.
    void read_content(const std::function<void(std::string_view)>& sink) {
        while (true) {
            std::size_t pos = buf_.find(delimiter_);
            if (pos != std::string::npos) {
                // The delimiter itself is erased, leaving what follows it for after_delimiter.
                if (pos > 0) sink(std::string_view(buf_).substr(0, pos));
                buf_.erase(0, pos + delimiter_.size());
                return;
            }
            // The last delimiter_.size() - 1 bytes are held back, as they may start a delimiter
            // split across reads. Example: boundary "xyz" gives a 7-byte delimiter, so 6 bytes
            // stay behind.
            std::size_t keep = delimiter_.size() - 1;
            if (buf_.size() > keep) {
                std::size_t n = buf_.size() - keep;
                sink(std::string_view(buf_).substr(0, n));
                buf_.erase(0, n);
            }
            if (!fill()) fail("unexpected end of part");
        }
    }

private:
    [[noreturn]] static void fail(const std::string& reason) {
        throw FormDataError("Failed to parse multipart message: " + reason);
    }
    bool fill() {
        char tmp[kChunk];
        std::size_t n = in_.read(tmp, sizeof tmp);
        // A read of 0 means the body has ended; every caller turns that into a parse failure.
        if (n == 0) return false;
        buf_.append(tmp, n);
        return true;
    }
    void ensure(std::size_t n) {
        while (buf_.size() < n)
            if (!fill()) fail("unexpected end after delimiter");
    }

    HTTP::Server::BodyStream& in_;
    std::string dash_boundary_, delimiter_, buf_;
};

struct Disposition {
    // Raw text of the recognised disposition parameters; absent ones stay empty optionals, and the
    // caller converts the rest.
    std::optional<std::string> name, filename, creation, modification, read, size;
};

Disposition parse_disposition(const std::string& value) {
    Disposition d;
    std::vector<std::string> items;
    // Split at ";" outside quotes.
    std::string cur;
    bool quoted = false;
    for (char c : value) {
        // Quotes only toggle the state, with no escape handling, so a ';' between quotes stays
        // part of the item.
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) {
            items.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    items.push_back(cur);
    // The first item must be form-data in any letter case.
    if (Util::to_lower_ascii(Util::trim_ascii(items[0])) != "form-data")
        throw FormDataError("Invalid Content-Disposition: not form-data");
    for (std::size_t i = 1; i < items.size(); ++i) {
        std::string_view item = Util::trim_ascii(items[i]);
        auto eq = item.find('=');
        // Items without '=' are ignored; keys are lowercased and one pair of surrounding quotes is
        // removed from values. Example: 'form-data; name="a;b"; filename=x.txt' gives name a;b and
        // filename x.txt.
        if (eq == std::string_view::npos) continue;
        std::string key = Util::to_lower_ascii(Util::trim_ascii(item.substr(0, eq)));
        std::string val(Util::trim_ascii(item.substr(eq + 1)));
        if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
        // Unknown keys are ignored, and a repeated key keeps its last value.
        if (key == "name")
            d.name = val;
        else if (key == "filename")
            d.filename = val;
        else if (key == "creation-date")
            d.creation = val;
        else if (key == "modification-date")
            d.modification = val;
        else if (key == "read-date")
            d.read = val;
        else if (key == "size")
            d.size = val;
    }
    return d;
}

}  // namespace

void ParamParser::parse_multipart() {
    // files_parsed is set only after a successful parse, so a call after a failure parses again.
    if (files_parsed) return;
    try {
        parse_multipart_body();
    } catch (const FormDataError&) {
        // A malformed body becomes a BadRequest carrying the original error; other exceptions,
        // such as PayloadTooLarge, pass through unchanged.
        throw Exceptions::BadRequest(std::current_exception());
    }
    files_parsed = true;
}

void ParamParser::parse_multipart_body() {
    // The declared length is checked before any read; LimitedBodyIO then counts the bytes actually
    // received, which also covers a missing or wrong Content-Length.
    check_content_length(request.headers);
    if (!request.body) throw FormDataError("Cannot extract form-data from HTTP request: body is empty");
    LimitedBodyIO io(*request.body, max_request_body_size);
    auto type = request.headers.get("Content-Type");
    std::optional<MediaType> mt;
    if (type) mt = parse_media_type(*type);
    std::string boundary;
    // The boundary comes only from a parsable multipart media type; if the parameter appears more
    // than once, the last wins.
    if (mt && mt->type == "multipart")
        for (auto& [k, v] : mt->params)
            if (k == "boundary") boundary = v;
    if (Util::trim_ascii(boundary).empty())
        throw FormDataError("Cannot extract form-data from HTTP request: could not find boundary in Content-Type");

    MultipartReader reader(io, boundary);
    reader.start();
    bool any = false;
    // start leaves the buffer just after the first boundary; for each part, after_delimiter
    // consumes the rest of that line, read_headers reads through the blank line and read_content
    // stops after the next delimiter, the order the reader's buffer expects.
    while (reader.after_delimiter()) {
        any = true;
        HTTP::Headers headers = reader.read_headers();
        auto cd = headers.get("Content-Disposition");
        if (!cd) throw FormDataError("Failed to parse form-data: Content-Disposition not found");
        Disposition d = parse_disposition(*cd);
        if (!d.name) throw FormDataError("Invalid Content-Disposition: no name field");
        if (!d.filename) {
            std::string text;
            reader.read_content([&](std::string_view chunk) {
                text.append(chunk);
                // A text field is held in memory, so it has its own limit, checked as each chunk
                // arrives.
                if (text.size() > static_cast<std::size_t>(max_form_field_size)) throw Exceptions::PayloadTooLarge();
            });
            // Multipart text fields share the body map with url-encoded ones.
            body.add(*d.name, std::move(text));
            continue;
        }
        FileUpload upload;
        upload.filename = *d.filename;
        upload.headers = headers;
        // A date that does not parse leaves its time unset instead of failing the request.
        if (d.creation) upload.creation_time = parse_http_date(*d.creation);
        if (d.modification) upload.modification_time = parse_http_date(*d.modification);
        if (d.read) upload.read_time = parse_http_date(*d.read);
        if (d.size) {
            std::uint64_t n = 0;
            const std::string& sv = *d.size;
            auto [end, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), n);
            // The client's mistake like any other malformed part: a 400,
            // not a failure of the server.
            if (sv.empty() || ec != std::errc() || end != sv.data() + sv.size())
                throw FormDataError("Invalid UInt64: " + sv);
            upload.size = n;
        }
        // Recorded before the copy, so a failed copy's file is removed too.
        upload.tempfile = TempFile::create();
        temp_files_.push_back(upload.tempfile->path());
        open_files_.push_back(upload.tempfile);
        reader.read_content([&](std::string_view chunk) { upload.tempfile->write(chunk); });
        // Closed once written: a form of many file parts must not hold a
        // descriptor for each until the request ends.
        upload.tempfile->close();
        // A name ending in "[]" collects every file of that name in all_files under the full name;
        // any other name keeps only its last file, while a replaced file stays in temp_files_ and
        // is removed with the rest.
        const std::string& name = *d.name;
        if (name.size() >= 2 && name.ends_with("[]"))
            all_files[name].push_back(std::move(upload));
        else
            files[name] = std::move(upload);
    }
    // A body whose first delimiter is the closing one has no parts and is rejected.
    if (!any) throw FormDataError("Failed to parse multipart message: no parts");
}

}  // namespace Fennick
