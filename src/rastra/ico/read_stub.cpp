// Placeholder until the ICO reader is built: delete this file when adding
// the real Rastra::ICO::decode (see rastra/registry.hpp).
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::ICO {

std::unique_ptr<Image> decode(InputStream&) {
  throw UnsupportedError("ICO images cannot be read yet");
}

}  // namespace Rastra::ICO
