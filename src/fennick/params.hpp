#pragma once
// Request parameters: url parameters of the matched route, the query, and
// url-encoded or multipart bodies, with the body limit. File parts go to
// temporary files that live until the end of the request.
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arbor/tree.hpp"
#include "fennick/http.hpp"

namespace Fennick {

// Insertion-ordered map from a name to its values in arrival order. Names
// are also indexed: a form of many thousand distinct fields is read in
// linear time.
class ParamMap {
public:
    void add(std::string name, std::string value);
    // The first value of a name.
    const std::string* get(std::string_view name) const;
    std::string value(std::string_view name, std::string_view fallback = {}) const;
    std::vector<std::string> get_all(std::string_view name) const;
    bool has(std::string_view name) const { return get(name) != nullptr; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    const std::vector<std::string>* find(std::string_view name) const;

    std::vector<std::pair<std::string, std::vector<std::string>>> items_;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;  // name -> position in items_
};

// Decodes "a=1&b=x+y%21" (pairs split at "&" and ";") into `out`.
void decode_form(std::string_view text, ParamMap& out);

// An exclusively created temporary file (mode 0600) under TMPDIR. It closes
// its descriptor when destroyed; removing the file is its owner's job.
class TempFile {
public:
    static std::shared_ptr<TempFile> create();
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    void write(std::string_view data);
    void close();
    bool is_open() const { return fd_ >= 0; }

private:
    TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
};

struct FileUpload {
    std::shared_ptr<TempFile> tempfile;
    std::string filename;
    HTTP::Headers headers;
    std::optional<std::chrono::system_clock::time_point> creation_time;
    std::optional<std::chrono::system_clock::time_point> modification_time;
    std::optional<std::chrono::system_clock::time_point> read_time;
    std::optional<std::uint64_t> size;

    const std::string& path() const { return tempfile->path(); }
};

// Parses an HTTP date (IMF-fixdate, RFC 850 or asctime form).
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text);

class ParamParser {
public:
    // Counts the body bytes read through it and fails with PayloadTooLarge
    // as soon as the count passes the limit.
    class LimitedBodyIO : public HTTP::Server::BodyStream {
    public:
        LimitedBodyIO(HTTP::Server::BodyStream& io, std::int64_t max_bytes) : io_(io), max_bytes_(max_bytes) {}
        std::size_t read(char* buf, std::size_t n) override;
        std::int64_t bytes_read() const { return bytes_read_; }
        void write(std::string_view);  // always fails

    private:
        void count(std::size_t n);
        std::int64_t bytes_read_ = 0;
        HTTP::Server::BodyStream& io_;
        std::int64_t max_bytes_;
    };

    ParamParser(HTTP::Server::Request& request, const Arbor::Params& url);
    ~ParamParser();
    ParamParser(const ParamParser&) = delete;
    ParamParser& operator=(const ParamParser&) = delete;

    // Body parameters of a url-encoded or multipart body; computed once.
    const ParamMap& read_body_params();
    // Query parameters of the target; computed once.
    const ParamMap& read_query_params();
    void check_content_length(const HTTP::Headers& headers) const;
    void parse_multipart();
    // Closes and deletes every temporary file this request made (also those
    // of replaced uploads and of failed copies).
    void remove_uploads();
    // New url parameters after the route changed.
    void replace_url(const Arbor::Params& params);

    std::int32_t max_request_body_size;
    std::int32_t max_form_field_size;

    HTTP::Server::Request& request;
    Arbor::Params url;
    ParamMap query;
    ParamMap body;
    std::map<std::string, FileUpload> files;
    std::map<std::string, std::vector<FileUpload>> all_files;
    bool url_parsed = false;
    bool body_parsed = false;
    bool query_parsed = false;
    bool files_parsed = false;
    std::optional<std::string> raw_body;

    // Every temporary file made for this request, still present or not.
    const std::vector<std::string>& temp_files() const { return temp_files_; }

private:
    void parse_multipart_body();
    std::vector<std::string> temp_files_;
    std::vector<std::shared_ptr<TempFile>> open_files_;
};

}  // namespace Fennick
