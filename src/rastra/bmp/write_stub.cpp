// Placeholder until the BMP writer is built: delete this file when adding
// the real Rastra::BMP::write_file (see rastra/registry.hpp).
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::BMP {

void write_file(const std::string&, const Image&) { throw UnsupportedError("BMP images cannot be written yet"); }

}  // namespace Rastra::BMP
