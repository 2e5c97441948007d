#pragma once
// Call stacks of errors. Every C++ throw records the stack at the throw
// point, keyed by the thrown object; the development error page asks for the
// stack of the error it shows. Frames are resolved to function, file and
// line (GCC's libbacktrace reading the program's debug information) only
// when asked, by a helper process that reads that information once, and
// kept by address.
#include <sys/types.h>

#include <string>
#include <vector>

namespace Fennick::Trace {

// One text line per frame of the stack recorded for the thrown object at
// `object` ("file:line in 'function'", or the function alone when the file
// is unknown); empty when no stack was recorded for it.
std::vector<std::string> lines_for(const void* object);
// Records the current stack for the object being thrown (the throw hook).
void record(const void* object);
// Recording costs a few microseconds per throw; the "production"
// environment, which shows no stacks, switches it off.
void set_enabled(bool on);
// Starts the helper process now (the server's start in development) rather
// than on the first error page; logs "trace symbolizer started (pid N)".
// Its process id, or -1 when it could not be started (frames are then
// shown unresolved). A helper that fails later is replaced on demand.
pid_t start_symbolizer();

}  // namespace Fennick::Trace
