// Placeholder until the WebP reader is built: delete this file when adding
// the real Rastra::WEBP::decode (see rastra/registry.hpp).
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::WEBP {

std::unique_ptr<Image> decode(InputStream&) {
  throw UnsupportedError("WebP images cannot be read yet");
}

}  // namespace Rastra::WEBP
