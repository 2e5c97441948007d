#pragma once
// The embedded file store: data files compiled into the program, each kept
// gzip-compressed and decompressed only while it is read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace EmbedStore {

// A lookup that finds no file.
class NoSuchFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Damaged stored data, writing, an empty set.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GzipReader;

// One embedded file, read as a stream of its decompressed bytes.
class StoredFile {
public:
    // Puts "/" in front of a path that lacks it and reads the gzip header.
    StoredFile(std::string path, std::int32_t size, std::span<const unsigned char> stored);
    ~StoredFile();
    StoredFile(const StoredFile&) = delete;
    StoredFile& operator=(const StoredFile&) = delete;

    const std::string& path() const { return path_; }
    std::int32_t size() const { return size_; }
    std::span<const unsigned char> stored() const { return stored_; }

    // Fills `buffer` with decompressed bytes; 0 at the end.
    std::size_t read(char* buffer, std::size_t length);
    // The rest of the decompressed content.
    std::string gets_to_end();
    // Embedded files are read-only: always throws Error.
    [[noreturn]] void write(std::string_view data);

    // Back to the first byte with a fresh decompressor.
    void rewind();

private:
    std::string path_;
    std::int32_t size_;
    std::span<const unsigned char> stored_;
    std::unique_ptr<GzipReader> reader_;
};

// An ordered list of embedded files, filled once and read-only afterwards.
class FileSet {
public:
    explicit FileSet(std::string source_dir) : source_dir_(std::move(source_dir)) {}
    void add(std::unique_ptr<StoredFile> file) { files_.push_back(std::move(file)); }
    const std::vector<std::unique_ptr<StoredFile>>& files() const { return files_; }
    const std::string& source_dir() const { return source_dir_; }
    // Throws Error "EmbedStore empty: no files in <dir>" for an empty set.
    void check_not_empty() const;

private:
    std::string source_dir_;
    std::vector<std::unique_ptr<StoredFile>> files_;
};

// The file of `set` at `path` (blanks around it ignored, "/" put in front
// when missing), rewound to its first byte. Paths are case-sensitive. The
// returned object is shared by every lookup of the path, so lookups must not
// overlap with reads of the same file on another thread.
StoredFile& get(FileSet& set, std::string_view path);

// Whether `set` has a file at `path` (read as get() reads it): for lookups
// where a missing file is an everyday outcome rather than a failure.
bool contains(const FileSet& set, std::string_view path);

// The whole decompressed content of the file of `set` at `path`. Lookup
// and read happen under one process-wide lock, so callers on different
// threads never disturb each other's reading position.
std::string read_all(FileSet& set, std::string_view path);

// The names of the files of `set` that `keep` accepts, `keep` being given
// the last "/"-separated component of a path: that component up to its
// first "." (all of it when it has none), sorted by byte order, each once.
std::vector<std::string> file_names(const FileSet& set, bool (*keep)(std::string_view last_component));

}  // namespace EmbedStore

namespace Lorimel {
// The lexer definitions.
struct LexerFiles {
    static EmbedStore::FileSet& set();
};
// The XML code themes.
struct ThemeFiles {
    static EmbedStore::FileSet& set();
};
}  // namespace Lorimel

namespace Palvet {
// The base16 schemes.
struct DataFiles {
    static EmbedStore::FileSet& set();
    // The whole content of one file (as EmbedStore::read_all reads it from
    // set()), read straight from the embedded tables: a program that
    // reads one scheme need not make the set of all of them.
    static std::string read(std::string_view path);
};
}  // namespace Palvet
