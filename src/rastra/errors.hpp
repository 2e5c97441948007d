#pragma once
// The image library's error family.
//
// Rastra::Error and everything below it describe what went wrong with an
// image: malformed or unsupported data (FormatError and its per-format
// subclasses), sizes the library refuses (DimensionError, MemoryError).
// A few failures are "platform" errors shared with the rest of the program
// (arithmetic overflow, index out of range, end of stream, a bad enum value);
// they are separate classes so that a handler for Rastra::FormatError does
// not swallow them by accident, but every one of them derives from
// std::exception, so `catch (const std::exception&)` sees everything a
// decoder can throw.
#include <stdexcept>
#include <string>

namespace Rastra {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

class FormatError : public Error {
public:
    using Error::Error;
};

// No registered signature matches, or the stream is too short to tell.
class UnknownFormat : public FormatError {
public:
    using FormatError::FormatError;
};

class UnsupportedError : public Error {
public:
    using Error::Error;
};

// Negative image width or height.
class DimensionError : public Error {
public:
    using Error::Error;
};

// A pixel buffer or a decompressed size above the library's limits.
class MemoryError : public Error {
public:
    using Error::Error;
};

class IOError : public Error {
public:
    using Error::Error;
};

// Declared so that callers can name the whole family; no operation of the
// library raises these yet.
class BoundsError : public Error {
public:
    using Error::Error;
};
class InvalidArgumentError : public Error {
public:
    using Error::Error;
};
class InvalidGradientError : public Error {
public:
    using Error::Error;
};
class InsufficientPointsError : public Error {
public:
    using Error::Error;
};

#define RASTRA_FORMAT_ERROR(NS)                        \
    namespace NS {                                     \
    class FormatError : public ::Rastra::FormatError { \
    public:                                            \
        using ::Rastra::FormatError::FormatError;      \
    };                                                 \
    }

RASTRA_FORMAT_ERROR(BMP)
RASTRA_FORMAT_ERROR(EXIF)  // declared; nothing reads EXIF data yet
RASTRA_FORMAT_ERROR(GIF)
RASTRA_FORMAT_ERROR(JPEG)
RASTRA_FORMAT_ERROR(PNG)
RASTRA_FORMAT_ERROR(TIFF)
RASTRA_FORMAT_ERROR(WEBP)
#undef RASTRA_FORMAT_ERROR

namespace TIFF {
class UnsupportedError : public ::Rastra::UnsupportedError {
public:
    using ::Rastra::UnsupportedError::UnsupportedError;
};
}  // namespace TIFF

namespace ICO {
// A broken icon file is a format error like any other, so that callers
// which skip unreadable images (catching Rastra::Error) skip it too.
class FormatError : public ::Rastra::FormatError {
public:
    using ::Rastra::FormatError::FormatError;
};
}  // namespace ICO

// ---- Platform errors ------------------------------------------------------

// An integer result that does not fit its type.
class OverflowError : public std::overflow_error {
public:
    OverflowError() : std::overflow_error("Arithmetic overflow") {}
};

// An index outside a buffer, plane or palette.
class IndexError : public std::out_of_range {
public:
    IndexError() : std::out_of_range("Index out of bounds") {}
};

class DivisionByZeroError : public std::domain_error {
public:
    DivisionByZeroError() : std::domain_error("Division by 0") {}
};

// A stream that ends where more data is required.
class EndOfFile : public std::runtime_error {
public:
    EndOfFile() : std::runtime_error("End of file reached") {}
};

// Stream failures other than end of data ("Unable to seek", write failures).
class StreamError : public std::runtime_error {
public:
    explicit StreamError(const std::string& message) : std::runtime_error(message) {}
};

// A value that is not a member of an enumeration, e.g. PNG colour type 5:
// "Unknown enum Rastra::PNG::ColorType value: 5".
class ArgumentError : public std::invalid_argument {
public:
    explicit ArgumentError(const std::string& message) : std::invalid_argument(message) {}
    static ArgumentError unknown_enum(const std::string& enum_name, long long value) {
        return ArgumentError("Unknown enum " + enum_name + " value: " + std::to_string(value));
    }
};

// zlib stream failures (bad header, preset dictionary, checksum mismatch,
// corrupt deflate data, truncated stream).
class ZlibError : public Error {
public:
    using Error::Error;
};

}  // namespace Rastra
