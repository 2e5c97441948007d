// Placeholder until the JPEG reader is built: delete this file when adding
// the real Rastra::JPEG::decode (see rastra/registry.hpp).
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::JPEG {

std::unique_ptr<Image> decode(InputStream&) {
  throw UnsupportedError("JPEG images cannot be read yet");
}

}  // namespace Rastra::JPEG
