// Placeholder until the GIF reader is built: delete this file when adding
// the real Rastra::GIF::decode (see rastra/registry.hpp).
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::GIF {

std::unique_ptr<Image> decode(InputStream&) {
  throw UnsupportedError("GIF images cannot be read yet");
}

}  // namespace Rastra::GIF
