// Placeholder until the JPEG writer is built: delete this file when adding
// the real Rastra::JPEG::write_file (see rastra/registry.hpp).
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::JPEG {

void write_file(const std::string&, const Image&) {
  throw UnsupportedError("JPEG images cannot be written yet");
}

}  // namespace Rastra::JPEG
