// Placeholder until the BMP reader is built: delete this file when adding
// the real Rastra::BMP::decode (see rastra/registry.hpp).
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::BMP {

std::unique_ptr<Image> decode(InputStream&) {
  throw UnsupportedError("BMP images cannot be read yet");
}

}  // namespace Rastra::BMP
