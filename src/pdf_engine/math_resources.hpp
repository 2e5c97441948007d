#pragma once
// The math kit's resource directory: found among the installed candidates or
// written out from the copy embedded in the program, then the kit is
// initialised, once per process.
#include <cstdint>
#include <string>
#include <string_view>

extern "C" {
struct MathResFile {
    const char* path;           // relative to the root, "/" as separator
    const unsigned char* data;  // followed by one zero byte
    std::uint32_t size;         // not counting that byte
};
extern const MathResFile math_res_files[];
extern const unsigned math_res_files_count;
}

namespace PdfEngine {

// The candidate when it holds the root marker as a regular file (symbolic
// links followed), else "". An empty candidate is "" without a look.
std::string marked_resource_root(const std::string& candidate);

// Writes the embedded tree under base (TMPDIR or "/tmp") into the private
// directory "quenza-mathres-" + the hash of its content, or reuses that
// directory when it is already there, is ours, is private and holds the
// same files. Returns the directory, or "" when it cannot be made safe.
std::string extract_math_resources(const std::string& base);

// Runs the search and the kit's initialisation once per process; true when
// formulas can be typeset.
bool math_available();

namespace Testing {
// The source tree's resource directory: a candidate only in test builds,
// which set it before the first math call (to text that outlives the run).
extern std::string_view build_resource_root;
}  // namespace Testing

}  // namespace PdfEngine
