// Placeholder until the WebP writer is built: delete this file when adding
// the real Rastra::WEBP::write_file (see rastra/registry.hpp).
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::WEBP {

void write_file(const std::string&, const Image&) {
  throw UnsupportedError("WebP images cannot be written yet");
}

}  // namespace Rastra::WEBP
