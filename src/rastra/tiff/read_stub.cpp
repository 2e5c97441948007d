// Placeholder until the TIFF reader is built: delete this file when adding
// the real Rastra::TIFF::decode (see rastra/registry.hpp).
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::TIFF {

std::unique_ptr<Image> decode(InputStream&) {
  throw UnsupportedError("TIFF images cannot be read yet");
}

}  // namespace Rastra::TIFF
