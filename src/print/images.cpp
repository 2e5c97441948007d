// Placeholder until image preparation is built: sources are left as written.
#include <print/images.hpp>

namespace Sorrel::Pdf {

bool fetch_remote_images = true;

std::string prepare_images(const std::string& html, const std::string&, const std::string&,
                           std::vector<std::string>&, const ImagePolicy&) {
    return html;
}

}  // namespace Sorrel::Pdf
