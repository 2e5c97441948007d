// Placeholder until the GIF writer is built: delete this file when adding
// the real Rastra::GIF::write_file (see rastra/registry.hpp).
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::GIF {

void write_file(const std::string&, const Image&) {
  throw UnsupportedError("GIF images cannot be written yet");
}

}  // namespace Rastra::GIF
