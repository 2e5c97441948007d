#pragma once
// Large buffers that are about to be filled from start to end (a whole input,
// a whole output) are first touched a page at a time, and on a large document
// those page faults cost more than the filling itself. Advising the kernel to
// back such a buffer with huge pages makes that one fault per 2 MiB.
#include <cstddef>

namespace Util {

// Advises huge pages for the whole 2 MiB pages inside [data, data + size).
// Only advice: without huge pages (or for a small buffer) nothing changes,
// and the bytes are never touched.
void advise_huge_pages(void* data, std::size_t size) noexcept;

}  // namespace Util
