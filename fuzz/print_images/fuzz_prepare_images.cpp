// libFuzzer target: image preparation on hostile documents. The input is
// either HTML as it is (first byte even) or the bytes of one embedded image
// (first byte odd), which then go through Base64, the signature checks, the
// image library within the render limits and the PNG writer. No converter
// runs (PATH is empty) and nothing is read from disk or the network. Every
// file written must be listed, lie in the image directory and be removed
// with it; an HTML text whose images all fail (and that has no formula
// sources, which are rewritten in place) comes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <print/image_job.hpp>
#include <print/images.hpp>
#include <util/base64.hpp>
#include <util/temp_dir.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const bool env_ready = [] {
        ::setenv("PATH", "", 1);
        ::unsetenv("DEZEDIZ_DEBUG");
        return true;
    }();
    (void)env_ready;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string html;
    if (data[0] % 2 == 0) {
        html = rest;
    } else {
        html = "<p><img src=\"data:image/png;base64," + Util::base64_encode(rest) + "\"></p>";
    }
    // Converter sniffing must never misbehave on the same bytes either.
    (void)Sorrel::Pdf::converter_format(std::vector<std::uint8_t>(rest.begin(), rest.end()));

    Sorrel::Pdf::ImagePolicy policy;
    policy.max_pixels_per_image = 1 << 20;
    policy.max_total_pixels = 1 << 21;
    policy.max_conversion_bytes = 64u << 20;
    std::vector<std::string> temp_files;
    std::string out;
    {
        Util::TempDir dir("fuzz-img-");
        out = Sorrel::Pdf::prepare_images(html, "/nonexistent", dir.path(), temp_files, policy);
        for (const auto& f : temp_files)
            if (f.rfind(dir.path() + "/img", 0) != 0) std::abort();
    }
    if (temp_files.empty() && out != html && html.find("math:") == std::string::npos) std::abort();
    return 0;
}
