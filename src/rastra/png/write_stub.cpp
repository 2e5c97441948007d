// Placeholder until the PNG writer is built: delete this file when adding
// the real Rastra::PNG::write_file (see rastra/registry.hpp).
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::PNG {

void write_file(const std::string&, const Image&) {
  throw UnsupportedError("PNG images cannot be written yet");
}

}  // namespace Rastra::PNG
