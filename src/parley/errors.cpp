/*
 * Holds the line helper and ParleyExit::emit, which writes a final exit's text to standard output
 * or error and turns a failed write into exit status 1 with a short error line.
 */
#include "parley/errors.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Parley {

std::string as_line(std::string text) {
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
}

int ParleyExit::emit() const noexcept {
    std::FILE* out = stream_ == Stream::Out ? stdout : stderr;
    // Cleared first so that a failure which sets no errno leaves the report as a bare "Error: ".
    errno = 0;
    bool ok = std::fwrite(text_.data(), 1, text_.size(), out) == text_.size();
    ok = (std::fflush(out) == 0) && ok && !std::ferror(out);
    if (ok) return status_;
    int err = errno;
    std::string line = "Error: ";
    if (err != 0) line += std::strerror(err);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
}

}  // namespace Parley
