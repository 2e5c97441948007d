#pragma once
// Exceptions of the command-line and configuration layer.
//
// The library never calls exit(): when the process has to end (help, the
// configuration dump, a usage error, a broken usage text) it throws a
// ParleyExit that carries the exit status and the text to print, and the
// program's main catches it (see run_main in parley/program.hpp), so output
// is flushed and destructors run.
#include <stdexcept>
#include <string>

namespace Parley {

class ParleyException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The usage text itself is malformed.
class ParleyLanguageError : public ParleyException {
public:
    using ParleyException::ParleyException;
};

// Declared for completeness; nothing raises it.
class ConfigExit : public ParleyException {
public:
    using ParleyException::ParleyException;
};

enum class Stream { Out, Err };

// Two roles. While the command line is parsed it means "the arguments do
// not fit the usage" and carries only a (possibly empty) message. Once the
// configuration layer has decided to end the process it is *final*: it
// carries the exit status, the complete text and the stream to print it on.
class ParleyExit : public ParleyException {
public:
    explicit ParleyExit(const std::string& message = {}) : ParleyException(message) {}
    ParleyExit(int status, Stream stream, std::string text, const std::string& message = {})
        : ParleyException(message), final_(true), status_(status), stream_(stream), text_(std::move(text)) {}

    bool is_final() const { return final_; }
    int status() const { return status_; }
    Stream stream() const { return stream_; }
    const std::string& text() const { return text_; }

    // Writes the text to its stream and flushes it. Returns the exit status;
    // when writing fails, reports "Error: " and the reason on standard error
    // and returns 1 instead.
    int emit() const noexcept;

    // The usage section of the last parley run, printed after usage errors.
    inline static std::string usage;

private:
    bool final_ = false;
    int status_ = 1;
    Stream stream_ = Stream::Err;
    std::string text_;
};

// Appends a line feed unless the text already ends with one.
std::string as_line(std::string text);

}  // namespace Parley
