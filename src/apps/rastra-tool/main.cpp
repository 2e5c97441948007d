// rastra-tool: developer tool over the image library.
//   rastra-tool info FILE        format, image kind, width and height
//   rastra-tool convert IN OUT   read IN, write OUT (writer chosen by OUT's extension)
//   rastra-tool pixels FILE      raw straight (not premultiplied) 8-bit RGBA,
//                                row by row, to standard output
#include <cstdio>
#include <string>

#include <rastra/rastra.hpp>

namespace {

const char* kUsage =
    "usage: rastra-tool info FILE\n"
    "       rastra-tool convert IN OUT\n"
    "       rastra-tool pixels FILE\n";

int info(const std::string& path) {
    Rastra::FileInput in(path);
    const Rastra::Format& f = Rastra::detect(in);
    // Only the header where the format allows: a JPEG's pixels are not
    // decoded to print one line.
    const Rastra::ImageConfig c = f.config_decoder(in);
    // (Through stdio: a run is a millisecond, and setting up C++ streams
    // was a fifth of it.)
    const std::string line = f.name + " " + Rastra::Image::name_of(c.kind) + " " +
                             std::to_string(c.bounds.width()) + " " + std::to_string(c.bounds.height()) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
        throw Rastra::IOError("cannot write to standard output");
    }
    return 0;
}

int convert(const std::string& in, const std::string& out) {
    Rastra::convert_file(in, out);
    return 0;
}

int pixels(const std::string& path) {
    Rastra::FileInput in(path);
    Rastra::read_nrgba8_rows(in, [](std::span<const uint8_t> rows) {
        if (std::fwrite(rows.data(), 1, rows.size(), stdout) != rows.size()) {
            throw Rastra::IOError("cannot write to standard output");
        }
    });
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    try {
        if (cmd == "info" && argc == 3) return info(argv[2]);
        if (cmd == "convert" && argc == 4) return convert(argv[2], argv[3]);
        if (cmd == "pixels" && argc == 3) return pixels(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rastra-tool: %s\n", e.what());
        return 1;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
