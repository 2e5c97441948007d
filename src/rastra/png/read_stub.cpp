// Placeholder until the PNG reader is built: delete this file when adding
// the real Rastra::PNG::decode (see rastra/registry.hpp).
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::PNG {

std::unique_ptr<Image> decode(InputStream&) {
  throw UnsupportedError("PNG images cannot be read yet");
}

}  // namespace Rastra::PNG
