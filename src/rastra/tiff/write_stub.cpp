// Placeholder until the TIFF writer is built: delete this file when adding
// the real Rastra::TIFF::write_file (see rastra/registry.hpp).
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::TIFF {

void write_file(const std::string&, const Image&) {
  throw UnsupportedError("TIFF images cannot be written yet");
}

}  // namespace Rastra::TIFF
