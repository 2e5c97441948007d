#include "tavrin/cli.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iterator>

#include "hyphen/dictionary.hpp"
#include "parley/config.hpp"
#include "parley/errors.hpp"
#include "parley/program.hpp"
#include "parley/value.hpp"
#include "tavrin/capabilities.hpp"
#include "tavrin/pager.hpp"
#include "tavrin/render.hpp"
#include "tavrin/style.hpp"
#include "tavrin/usage.hpp"
#include "tavrin/usage_read_ahead.hpp"
#include "util/file.hpp"
#include "util/heap.hpp"
#include "util/strings.hpp"

namespace Tavrin {

namespace {

std::optional<std::string> as_text(const Parley::Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* i = std::get_if<std::int32_t>(&v)) return std::to_string(*i);
    if (auto* l = std::get_if<std::int64_t>(&v)) return std::to_string(*l);
    if (auto* d = std::get_if<double>(&v)) return Parley::double_text(*d);
    return std::nullopt;
}

bool as_flag(const Parley::Value& v) {
    auto* b = std::get_if<bool>(&v);
    return b && *b;
}

// Documents larger than this are refused rather than read into memory.
constexpr std::size_t kMaxInputBytes = std::size_t(256) << 20;

// The document: a regular file mapped (the render copies it once, where
// reading it would first clear and fill as much fresh memory as it is long),
// or the text read from standard input or a file that cannot be mapped.
struct Input {
    Util::MappedFile mapped;
    std::string text;
};

// From this size on a document's run is set up for its size.
constexpr std::size_t kLargeDocument = std::size_t{512} << 10;

// Maps a regular file open at `fd` from its start, of the size it has now;
// false for anything else (or a file that cannot be mapped), to be read.
// `too_large`: the message for a file over the limit.
bool map_regular_file(int fd, const std::string& too_large, Input& input) {
    struct stat st {};
    // The size of what was opened, which may have changed since a look at
    // its name.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxInputBytes) throw std::runtime_error(too_large);
    input.mapped = Util::MappedFile::map(fd, static_cast<std::size_t>(st.st_size));
    if (input.mapped.empty()) return false;
    Util::exit_when_mapped_input_cut_short("tavrin: the input file was cut short while it was read\n");
    return true;
}

Input read_input(const std::string& name) {
    Input input;
    bool over = false;
    if (name == "-") {
        // Standard input redirected from a file is mapped like a named one
        // (no copy into fresh pages), when nothing has read from it yet; it
        // is left read to its end, as reading it would.
        if (::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0 &&
            map_regular_file(STDIN_FILENO, "standard input is larger than 256 MiB", input)) {
            (void)::lseek(STDIN_FILENO, 0, SEEK_END);
            return input;
        }
        if (Util::read_all(STDIN_FILENO, input.text, kMaxInputBytes, over) != 0)
            throw std::runtime_error("error reading standard input");
        if (over) throw std::runtime_error("standard input is larger than 256 MiB");
        return input;
    }
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw Cli::Error("file not found: " + name);
    Util::FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw std::runtime_error(name + ": " + std::strerror(errno));
    if (map_regular_file(fd.get(), name + ": larger than 256 MiB", input)) return input;
    if (Util::read_all(fd.get(), input.text, kMaxInputBytes, over) != 0 || over)
        throw std::runtime_error(name + ": read error");
    return input;
}

bool decide_color(bool forced) {
    if (forced) return true;
    if (!::isatty(1)) return false;
    if (!Term::Color::Support::supported()) return false;
    const char* no_color = std::getenv("NO_COLOR");
    return !no_color || !*no_color;
}

void write_stdout(std::string_view text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        throw std::runtime_error("write error: " + std::string(std::strerror(errno)));
}

}  // namespace

std::optional<std::int32_t> parse_width(std::string_view text) {
    std::string_view t = Util::trim_ascii(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty() || t.size() > 12) return std::nullopt;
    long long v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > 2147483647LL) return std::nullopt;
    if (negative && v != 0) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

int main(const std::vector<std::string>& args) {
    Parley::ConfigOptions config = Parley::configure("tavrin", USAGE, args, USAGE_READ_AHEAD);

    if (as_flag(config.lookup("--version"))) {
        write_stdout("Tavrin " + std::string(VERSION) + "\n");
        return 0;
    }

    RenderSettings settings;
    if (as_flag(config.lookup("--images")))
        settings.images = true;
    else if (as_flag(config.lookup("--no-images")))
        settings.images = false;
    const Parley::Value file_value = config.lookup("<file>");
    const auto* file = std::get_if<std::string>(&file_value);
    if (!file) throw std::runtime_error("the document argument must be a file name");
    settings.theme = as_text(config.lookup("--theme"));
    settings.code_theme = as_text(config.lookup("--code-theme"));
    settings.links = as_flag(config.lookup("--links"));
    const bool color = as_flag(config.lookup("--color"));
    const auto width_text = as_text(config.lookup("--width"));
    settings.hyphenate = as_flag(config.lookup("--hyphenate"));
    settings.language = as_text(config.lookup("--language")).value_or("en");
    settings.no_links = as_flag(config.lookup("--no-links"));
    const bool no_pager = as_flag(config.lookup("--no-pager"));

    Terminal::set_color_enabled(decide_color(color));

    Input input = read_input(*file);
    // A large document fills tens of MiB of heap: in huge pages (where the
    // heap is set up for it, see main), a fault for every 2 MiB instead of
    // every 4 KiB. A small one keeps small pages, each huge page touched
    // being cleared whole.
    if (const std::size_t size = std::max(input.mapped.view().size(), input.text.size()); size >= kLargeDocument)
        Util::reserve_heap_in_huge_pages(std::min(16 * size, std::size_t{1} << 30));
    if (*file != "-") {
        // Images are written relative to the document, not to where the
        // reader happens to be.
        const std::size_t slash = file->rfind('/');
        if (slash != std::string::npos) settings.base_directory = slash == 0 ? "/" : file->substr(0, slash);
    }

    if (width_text) {
        auto w = parse_width(*width_text);
        if (!w) {
            std::fflush(stdout);
            std::fputs(("tavrin: invalid width '" + *width_text + "'\n").c_str(), stderr);
            return 1;
        }
        if (*w > 0) settings.width = *w;
    } else if (::isatty(1)) {
        settings.width = Terminal::screen_size().second;
    }

    if (settings.hyphenate) (void)Hyphen::Dictionary::for_language(settings.language);

    Sorrel::Options options;
    options.gfm = true;
    const char* pager = std::getenv("PAGER");
    const bool may_page = !no_pager && ::isatty(1) && pager && *pager;
    auto render_input = [&](const OutputSink& sink) {
        return input.mapped.empty() ? render(std::move(input.text), options, settings, sink)
                                    : render(std::move(input.mapped), options, settings, sink);
    };
    // Kept to the end (see below).
    Rendering rendering;
    if (!may_page) {
        // Written as it is made: the output is never held whole.
        char last = '\n';
        bool any = false;
        rendering = render_input([&](std::string_view piece) {
            if (piece.empty()) return;
            write_stdout(piece);
            last = piece.back();
            any = true;
        });
        if (!any || last != '\n') write_stdout("\n");
    } else {
        // Held only while it fits the terminal; past that it streams into
        // the pager as it is made.
        PagedOutput output(pager, static_cast<std::size_t>(std::max(0, Terminal::screen_size().first)), write_stdout);
        try {
            rendering = render_input([&](std::string_view piece) { output.write(piece); });
            output.finish();
        } catch (const PagerQuit&) {
            // The user has seen what they wanted; the rest is not made.
        }
    }
    // Nothing is left to do once the output is flushed and checked: the
    // process ends here and the system takes back the tree and the text
    // whole, instead of their being freed piece by piece.
    std::_Exit(Parley::flush_output("tavrin", 0));
}

}  // namespace Tavrin
