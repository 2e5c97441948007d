// dezediz-cli: renders an HTML file to PDF through the engine's C interface.
#include <pdf_engine/dezediz.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Printed to standard error before the error line whenever the command is missing or an option is
// not recognised.
const char* const kUsage =
    "usage: dezediz-cli render IN.html OUT.pdf [--size WxH] [--margins T,R,B,L] [--inner N]\n"
    "         [--header T] [--footer T] [--color #RRGGBB] [--base DIR] [--pageless] [--kdp]\n"
    "         [--mirror] [--font PATH]... [--headings]\n";

// Writes to standard output, not standard error, and returns 1 so that main can return the call
// directly as its exit status.
int error(const std::string& message) {
    std::cout << "error: " << message << "\n";
    return 1;
}

// Splits text at each sep and requires every piece to be a whole float, appending each value to
// out; "210x297" with 'x' gives {210, 297}, while "1,,2" fails on its empty piece. Callers check
// the count afterwards, because a trailing separator adds no empty piece: "210x" returns true with
// one value.
bool parse_floats(const std::string& text, char sep, std::vector<float>& out) {
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, sep)) {
        char* end = nullptr;
        float v = std::strtof(item.c_str(), &end);
        // An empty piece leaves end at its terminating NUL, so it would pass the end test alone;
        // the empty check rejects it.
        if (item.empty() || *end != '\0') return false;
        out.push_back(v);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || args[0] != "render") {
        std::cerr << kUsage;
        return error("expected: render IN.html OUT.pdf [options]");
    }
    std::string in_path = args[1], out_path = args[2];
    // Values used when no option replaces them; inner stays -1 unless --inner is given, and the
    // engine receives it unchanged.
    float width = 210, height = 297, top = 72, right = 72, bottom = 72, left = 72, inner = -1;
    std::string header, footer, color, base;
    bool pageless = false, kdp = false, mirror = false, headings = false;
    std::vector<std::string> fonts;
    for (std::size_t i = 3; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Advances i past the value so that the loop does not read it again as an option; gives
        // null when the option is the last argument.
        auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        if (a == "--pageless")
            pageless = true;
        else if (a == "--kdp")
            kdp = true;
        else if (a == "--mirror")
            mirror = true;
        else if (a == "--headings")
            headings = true;
        else if (a == "--size" || a == "--margins" || a == "--inner" || a == "--header" || a == "--footer" ||
                 a == "--color" || a == "--base" || a == "--font") {
            const std::string* v = value();
            if (!v) return error("missing value for " + a);
            // Fresh for each option, so the count checks below see only this option's numbers.
            std::vector<float> nums;
            if (a == "--size") {
                if (!parse_floats(*v, 'x', nums) || nums.size() != 2) return error("bad --size: " + *v);
                width = nums[0], height = nums[1];
            } else if (a == "--margins") {
                if (!parse_floats(*v, ',', nums) || nums.size() != 4) return error("bad --margins: " + *v);
                top = nums[0], right = nums[1], bottom = nums[2], left = nums[3];
            } else if (a == "--inner") {
                if (!parse_floats(*v, ',', nums) || nums.size() != 1) return error("bad --inner: " + *v);
                inner = nums[0];
            } else if (a == "--header")
                header = *v;
            else if (a == "--footer")
                footer = *v;
            else if (a == "--color")
                color = *v;
            else if (a == "--base")
                base = *v;
            else
                fonts.push_back(*v);
        } else {
            std::cerr << kUsage;
            return error("unknown option " + a);
        }
    }
    std::ifstream in(in_path, std::ios::binary);
    if (!in) return error("cannot read " + in_path);
    std::stringstream buf;
    buf << in.rdbuf();
    std::string html = buf.str();

    // One buffer for the engine's messages from font registration and rendering; zeroed so that it
    // is a terminated string even if nothing is written.
    char err[512] = {0};
    // Fonts are registered in command-line order before rendering, and the first failure stops the
    // run with the engine's message.
    for (const std::string& f : fonts)
        if (!dezediz_register_font(f.c_str(), err, sizeof err)) return error(err);

    // The heading list is requested only with --headings; otherwise both out-pointers are passed
    // as null.
    char* heading_list = nullptr;
    size_t heading_len = 0;
    int pages =
        dezediz_render(html.c_str(), nullptr, out_path.c_str(), base.empty() ? nullptr : base.c_str(), header.c_str(),
                       footer.c_str(), color.c_str(), width, height, top, right, bottom, left, inner, err, sizeof err,
                       pageless, kdp, mirror, headings ? &heading_list : nullptr, headings ? &heading_len : nullptr);
    // A negative page count means failure, and the heading buffer is handed back to the engine on
    // this path too.
    if (pages < 0) {
        dezediz_free_buffer(heading_list);
        return error(err);
    }
    std::cout << "pages=" << pages << "\n";
    // Written as heading_len bytes rather than read up to a NUL.
    if (heading_list) std::cout << std::string(heading_list, heading_len);
    dezediz_free_buffer(heading_list);
    return 0;
}
