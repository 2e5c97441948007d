/*
 * The shared command-line layer of the print-html and print-pdf tools. parse turns the arguments
 * into Options and reads any custom CSS file as it goes. main_of runs a tool's body and turns
 * whatever it throws into a message and exit status 1. write_pdf renders Markdown into PDF bytes
 * and sends them to standard output or writes them atomically to a file. read_input caps every
 * input at a byte limit, body_of cuts the body out of a rendered document, and geometry_text
 * describes the page in millimetres.
 */
#include <print/tool.hpp>

#include <iostream>

#include <print/page.hpp>
#include <print/pdf.hpp>

#include <lorimel/theme.hpp>
#include <util/file.hpp>
#include <util/temp_dir.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace Sorrel::Pdf::Tool {

namespace {

// 1 << 20 is 1048576 bytes; read_input reports a larger CSS file as "larger than 1024 KiB".
constexpr std::size_t kMaxCustomCss = std::size_t(1) << 20;

const char* const kPrintHtmlUsage =
    "usage: print-html [options] < IN.md > OUT.html\n"
    "       print-html --geometry [--page-size S] [--margin M]\n"
    "       print-html --theme-names\n"
    "       print-html --math TEX [--display]\n"
    "\n"
    "Markdown on standard input, the print HTML document on standard output.\n"
    "\n"
    "options:\n"
    "  --style S          document style: default, book, dark or sepia [default: default]\n"
    "  --page-size S      a0-a6, b0-b6, letter, legal, or WxH like 6x9 or 100x200mm [default: a4]\n"
    "  --margin M         margins in mm: 1, 2, 4 or 5 comma-separated values [default: 20]\n"
    "  --theme T          base16 scheme that colours the document\n"
    "  --code-theme T     code theme of highlighted code; auto: monokai for the dark style\n"
    "                     without --theme, else the theme, else friendly [default: auto]\n"
    "  --hyphenate        soft hyphens at the dictionary's break points\n"
    "  --language L       hyphenation language, en or es [default: en]\n"
    "  --custom-css FILE  CSS added after the style's own\n"
    "  --fragment         print the body only\n"
    "  --geometry         print the page size and margins in mm\n"
    "  --theme-names      print the code theme names\n"
    "  --math TEX         print the HTML of one formula (inline, or display with --display)\n"
    "  -h, --help         print this text\n";

const char* const kPrintPdfUsage =
    "usage: print-pdf [options] IN.md OUT.pdf\n"
    "\n"
    "Markdown to PDF through the print path; - names standard input or output.\n"
    "\n"
    "options:\n"
    "  --style S             document style: default, book, dark or sepia [default: default]\n"
    "  --page-size S         a0-a6, b0-b6, letter, legal, or WxH like 6x9 or 100x200mm [default: a4]\n"
    "  --margin M            margins in mm: 1, 2, 4 or 5 comma-separated values [default: 20]\n"
    "  --theme T             base16 scheme that colours the document\n"
    "  --code-theme T        code theme of highlighted code; auto: monokai for the dark style\n"
    "                        without --theme, else the theme, else friendly [default: auto]\n"
    "  --hyphenate           soft hyphens at the dictionary's break points\n"
    "  --language L          hyphenation language, en or es [default: en]\n"
    "  --custom-css FILE     CSS added after the style's own\n"
    "  --header T            running header text\n"
    "  --footer T            running footer text\n"
    "  --pageless            one tall page\n"
    "  --allow-local-images  read image files named by local paths (inside IN.md's directory)\n"
    "  --remote-images       download images named by http and https addresses\n"
    "  -h, --help            print this text\n";

// Writes next to the target and renames, so that OUT never holds half a PDF.
// A target that is not a regular file (/dev/null, a pipe, a terminal) is
// written through instead: renaming over it would replace the device itself.
// A symbolic link keeps pointing where it did: the file it names is replaced.
void write_file_atomically(const std::string& path, const unsigned char* data, std::size_t size) {
    namespace fs = std::filesystem;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // An existing device or pipe is opened without O_CREAT or O_TRUNC and written in place;
        // O_NOCTTY keeps a terminal from becoming the controlling one. A path that stat cannot
        // find falls through to the temporary-file path below.
        Util::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        const int err = fd.get() < 0 ? errno : Util::write_all(fd.get(), data, size);
        if (err) throw std::runtime_error(path + ": " + std::strerror(err));
        return;
    }
    std::error_code ec;
    fs::path target(path);
    // When canonical fails (a dangling link), the error is ignored and target stays the link
    // itself, so the rename replaces the link.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        const fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved;
    }
    // The temporary file sits in the target's own directory so the rename stays on one filesystem;
    // "doc/out.pdf" gives "doc/.out.pdf.XXXXXX", a bare "out.pdf" gives "./.out.pdf.XXXXXX".
    fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string templ = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkstemp overwrites the XXXXXX in templ, so templ afterwards names the created file, which
    // the later rename and unlink both use.
    Util::FileDescriptor fd(::mkstemp(templ.data()));
    if (fd.get() < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
    const int write_error = Util::write_all(fd.get(), data, size);
    bool ok = write_error == 0;
    // umask has no getter, so it is set and at once restored to learn it; with umask 022 the file
    // gets 0666 & ~022 = 0644, the mode a freshly created file would have.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // fsync runs before the rename so the name never points at data not yet on disk.
    ok = ok && ::fchmod(fd.get(), 0666 & ~mask) == 0 && ::fsync(fd.get()) == 0;
    // The reported error is the write's own code when writing failed, otherwise the errno left by
    // a failing fchmod or fsync.
    int saved = write_error ? write_error : errno;
    if (ok && ::rename(templ.c_str(), target.c_str()) == 0) return;
    // Only a failed rename reaches here with ok still true, so errno is the rename's.
    if (ok) saved = errno;
    ::unlink(templ.c_str());
    throw std::runtime_error(path + ": " + std::strerror(saved));
}

}  // namespace

const char* usage(Program program) { return program == Program::PrintHtml ? kPrintHtmlUsage : kPrintPdfUsage; }

// argv[0] is dropped and run's return value becomes the exit status. UsageError must be caught
// before std::exception, since it derives from std::runtime_error.
int main_of(Program program, int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& run) {
    const char* name = program == Program::PrintHtml ? "print-html" : "print-pdf";
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << name << ": " << e.what() << "\n" << usage(program);
    } catch (const std::exception& e) {
        std::cerr << name << ": " << e.what() << "\n";
    }
    return 1;
}

Options parse(Program program, const std::vector<std::string>& args) {
    Options o;
    // GitHub-flavoured Markdown is on for both tools; no option turns it off.
    o.renderer.options.gfm = true;
    bool pdf = program == Program::PrintPdf;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and anything not starting with "-" are positional, as is every argument after
        // "--".
        if (options_done || a == "-" || !a.starts_with("-")) {
            o.arguments.push_back(a);
            continue;
        }
        // value() advances i past the value so the loop skips it. The value is taken as is, so
        // "--header -x" sets the header to "-x".
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError("missing value for " + a);
            return args[++i];
        };
        Renderer& r = o.renderer;
        if (a == "--")
            options_done = true;
        else if (a == "-h" || a == "--help")
            o.help = true;
        else if (a == "--style")
            r.style = value();
        else if (a == "--page-size")
            r.page_size = value();
        else if (a == "--margin")
            r.margins = value();
        else if (a == "--theme")
            r.theme = value();
        else if (a == "--code-theme")
            r.code_theme = value();
        else if (a == "--hyphenate")
            r.hyphenate = true;
        else if (a == "--language")
            r.language = value();
        else if (a == "--custom-css") {
            // Standard input already carries the Markdown, so "-" is refused. Each --custom-css is
            // read during parsing and appended in order, so an unreadable file fails before the
            // argument count is checked.
            const std::string& path = value();
            if (path == "-") throw UsageError("--custom-css needs a file name");
            r.extra_css.push_back(read_input(path, kMaxCustomCss));
        } else if (!pdf && a == "--fragment")
            o.fragment = true;
        else if (!pdf && a == "--geometry")
            o.geometry = true;
        else if (!pdf && a == "--theme-names")
            o.theme_names = true;
        else if (!pdf && a == "--math")
            o.math = value();
        else if (!pdf && a == "--display")
            o.display = true;
        else if (pdf && a == "--allow-local-images")
            o.allow_local_images = true;
        else if (pdf && a == "--remote-images")
            o.remote_images = true;
        else if (pdf && a == "--pageless")
            o.pageless = true;
        else if (pdf && a == "--header")
            o.header = value();
        else if (pdf && a == "--footer")
            o.footer = value();
        else
            throw UsageError("unknown option " + a);
    }
    // Help returns before the argument checks, so "-h" with stray or missing arguments still
    // prints the usage text.
    if (o.help) return o;
    // As the web service does: dark pages get a dark code theme unless the
    // user chose colours.
    Renderer& r = o.renderer;
    if (r.style == "dark" && !r.theme && !Lorimel::explicit_code_theme(r.code_theme)) r.code_theme = "monokai";
    // print-pdf needs exactly IN and OUT; print-html takes none. front() is reached only when
    // print-html got at least one argument.
    std::size_t wanted = pdf ? 2 : 0;
    if (o.arguments.size() != wanted)
        throw UsageError(pdf ? "expected IN.md and OUT.pdf" : "unexpected argument " + o.arguments.front());
    if (o.display && !o.math) throw UsageError("--display goes with --math");
    return o;
}

std::string geometry_text(const Renderer& renderer) {
    auto [width, height] = parse_page_size(renderer.page_size);
    PageMargins margins = renderer.page_margins();
    // A negative gutter means there is none, and it prints as "none".
    return "page: " + mm_text(width) + " x " + mm_text(height) + " mm\nmargins: top " + mm_text(margins.top) +
           ", right " + mm_text(margins.right) + ", bottom " + mm_text(margins.bottom) + ", left " +
           mm_text(margins.left) + ", gutter " + (margins.gutter < 0 ? "none" : mm_text(margins.gutter)) + "\n";
}

std::string body_of(const std::string& document) {
    // 8 is the length of "\n<body>\n". The end is searched from the back, and the newline before
    // "</body>" is left out: "x\n<body>\nhi\n</body>" gives start 1, end 11 and the body "hi".
    std::size_t start = document.find("\n<body>\n");
    std::size_t end = document.rfind("\n</body>");
    // Missing markers, or an end inside the opening marker, give an empty body.
    if (start == std::string::npos || end == std::string::npos || end < start + 8) return std::string();
    return document.substr(start + 8, end - start - 8);
}

std::string read_input(const std::string& path, std::size_t limit) {
    std::string text;
    bool over = false;
    int error = 0;
    // Standard input is read as is, even from a pipe; a named path must be a regular file, checked
    // below.
    if (path == "-") {
        error = Util::read_all(STDIN_FILENO, text, limit, over);
    } else {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
        if (!S_ISREG(st.st_mode)) throw std::runtime_error(path + ": not a regular file");
        Util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
        error = Util::read_all(fd.get(), text, limit, over);
    }
    std::string name = path == "-" ? "standard input" : path;
    if (error != 0) throw std::runtime_error(name + ": " + std::strerror(error));
    // limit >> 10 converts bytes to KiB for the message.
    if (over) throw std::runtime_error(name + ": larger than " + std::to_string(limit >> 10) + " KiB");
    return text;
}

void write_pdf(const Options& options, const std::string& source, const std::string& out_path) {
    // Prepared images go to a private directory under TMPDIR, the only one
    // the PDF engine reads: local images are copied there by image
    // preparation when allowed, within its limits, never read where they lie.
    Util::TempDir images("print-pdf-");
    if (!images.ok())
        throw std::runtime_error(std::string("cannot create a temporary directory: ") + std::strerror(errno));
    Renderer renderer = options.renderer;
    renderer.image_policy.allow_local_images = options.allow_local_images;
    renderer.header = options.header;
    renderer.footer = options.footer;
    renderer.pageless = options.pageless;
    // Remote fetching is a namespace-level flag rather than a renderer field, so it is set here
    // before render_pdf runs.
    fetch_remote_images = options.remote_images;
    std::vector<std::string> temp_files;
    const PdfDocument pdf = render_pdf(renderer, source, images.path(), temp_files);
    const auto* data = reinterpret_cast<const unsigned char*>(pdf.bytes.data());
    // Standard output is written directly, with no atomic step; a short write or a failed flush is
    // an error.
    if (out_path == "-") {
        if (std::fwrite(data, 1, pdf.bytes.size(), stdout) != pdf.bytes.size() || std::fflush(stdout) != 0)
            throw std::runtime_error("cannot write standard output");
        return;
    }
    // A file path goes through the temporary file and rename, so OUT is replaced only by a
    // complete PDF.
    write_file_atomically(out_path, data, pdf.bytes.size());
}

}  // namespace Sorrel::Pdf::Tool
