#include "ombrel/formatter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <ombrel/mark_renderer.hpp>
#include <ombrel/usage.hpp>
#include <parley/program.hpp>
#include <sorrel/front_matter.hpp>
#include <sorrel/parser/block.hpp>
#include <util/byte_scan.hpp>
#include <util/file.hpp>
#include <util/regex.hpp>
#include <util/strings.hpp>

namespace Ombrel {

namespace {

const Util::Regex& leading_blank_lines() {
    static const Util::Regex re(R"(\A(?:[^\S\n]*\n)+)");
    return re;
}

// Util::rstrip, without decoding while the line ends in ASCII (nearly
// every line does).
std::string_view rstrip_line(std::string_view line) {
    while (!line.empty()) {
        const auto last = static_cast<unsigned char>(line.back());
        if (last >= 0x80) return Util::rstrip(line);
        if (!Util::is_unicode_space(last)) break;
        line.remove_suffix(1);
    }
    return line;
}

std::string system_error(int err) { return std::strerror(err); }

std::string too_large(std::string_view what, std::size_t limit) {
    return std::string(what) + " is larger than " + std::to_string(limit >> 20) + " MiB";
}

}  // namespace

std::string tidy(std::string text, const std::vector<std::size_t>& verbatim) {
    std::size_t skipped_lines = 0;
    std::size_t start = 0;
    // The blank lines can only reach as far as the first visible ASCII
    // character (white space beyond ASCII is made of bytes above it): the
    // match need not look at, nor check the encoding of, the rest.
    const std::size_t head = static_cast<std::size_t>(
        std::find_if(text.begin(), text.end(), [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; }) -
        text.begin());
    if (auto m = leading_blank_lines().match_at(std::string_view(text).substr(0, head))) {
        start = m->end();
        skipped_lines =
            static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    }
    // Lines are compacted in place: what is kept only ever moves towards
    // the front, so the writer's buffer is the result.
    std::size_t write = 0;
    auto keep = verbatim.begin();
    std::size_t line = skipped_lines;
    // (Only bytes before the line being read are ever moved or written.)
    Util::ByteScan::Occurrences feeds(text, '\n');
    while (true) {
        std::size_t nl = feeds.next(start);
        if (nl == text.size()) nl = std::string::npos;
        std::string_view piece(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
        while (keep != verbatim.end() && *keep < line) ++keep;
        const bool verbatim_line = keep != verbatim.end() && *keep == line;
        if (!verbatim_line) piece = rstrip_line(piece);
        if (write != start && !piece.empty()) std::memmove(text.data() + write, piece.data(), piece.size());
        write += piece.size();
        if (nl == std::string::npos) break;
        text[write++] = '\n';
        start = nl + 1;
        ++line;
    }
    text.resize(write);
    const std::size_t first = text.find_first_not_of('\n');
    if (first == std::string::npos) return {};
    text.resize(text.find_last_not_of('\n') + 1);
    // Only a document of nothing but blank lines and verbatim lines can
    // start with a line feed here.
    if (first > 0) text.erase(0, first);
    return text;
}

std::string format(std::string_view markdown) { return format(std::string(markdown)); }

std::string format(std::string&& markdown, Kept* keep) {
    if (markdown.empty()) return {};
    // A YAML header is the site generator's, not Markdown: it is copied as
    // it stands (its "---" lines without trailing blanks, its line ends line
    // feeds), and only the rest is formatted. Written as a rule and a
    // heading, its keys would be escaped and its lines joined.
    if (const Sorrel::FrontMatter header = Sorrel::front_matter(markdown); header.length) {
        std::string out = "---\n";
        // Line ends as the rest of the output has them: line feeds alone.
        out += Util::replace_all(header.yaml, "\r\n", "\n");
        if (!out.ends_with('\n')) out += '\n';
        out += "---";
        const std::string rest = format(markdown.substr(header.length), keep);
        if (!rest.empty()) out += "\n\n" + rest;
        return out;
    }
    const std::size_t size = markdown.size();
    Sorrel::Options options;
    options.gfm = true;
    Sorrel::Parser::Block parser(options);
    std::unique_ptr<Sorrel::Node> document = parser.parse(std::move(markdown));
    Sorrel::MarkRenderer writer(options);
    // The document keeps the text it took; where it could not take it
    // whole (nodes from the global allocator, as in sanitizer builds), the
    // text is still here.
    const std::string_view kept = parser.kept_source();
    writer.note_source(kept.empty() && markdown.size() == size ? std::string_view(markdown) : kept);
    writer.note_references(&parser.refmap());
    // The reader gathers footnote definitions at the end. A raw HTML block
    // of the kinds that run until their end marker, written last before
    // them, would take them in when that marker is missing: it goes after
    // them instead (reading back gathers the definitions after it again).
    using Type = Sorrel::Node::Type;
    Sorrel::Node* last = document->last_child();
    while (last && last->type == Type::FootnoteDefinition) last = last->prev();
    if (last && last != document->last_child() && last->type == Type::HTMLBlock &&
        last->get_int("html_block_type").value_or(6) < 5)
        document->append_child(last->unlink());
    // The blanks at the end of a line before a soft break leave an empty
    // text node where they were cut off. It says nothing, but the writer
    // would see a neighbour there that the written text will not have: read
    // back, the same runs could be written another way, and a second pass
    // would change the text.
    std::vector<Sorrel::Node*> empty_texts;
    // Every line inside a block quote is written with its "> " (where the
    // source may have had a bare ">"): the output is given room for them up
    // front, since deep quotes make it many times the size of the source,
    // and regrown as it filled it was copied whole each time.
    std::size_t quote_marks = 0;
    auto walker = document->walker();
    while (auto ev = walker.next()) {
        const Sorrel::Node* n = ev->node;
        if (n->type == Type::Text && n->text.empty() && n->next() && n->next()->type == Type::SoftBreak)
            empty_texts.push_back(ev->node);
        if (ev->entering && (n->type == Type::BlockQuote || n->type == Type::Alert) &&
            n->source_pos.end_line >= n->source_pos.start_line)
            quote_marks += 2 * static_cast<std::size_t>(n->source_pos.end_line - n->source_pos.start_line + 1);
    }
    for (Sorrel::Node* node : empty_texts) node->unlink();
    std::string written = writer.render(*document, size + size / 8 + quote_marks);
    const auto& verbatim = writer.verbatim_lines();
    std::string result = tidy(std::move(written), verbatim);
    if (keep) {
        keep->document = std::move(document);
        keep->references = std::move(parser.refmap());
    }
    return result;
}

std::string read_input(const std::string& path, std::size_t limit) {
    std::string out;
    bool over = false;
    if (path == "-") {
        if (int err = Util::read_all(STDIN_FILENO, out, limit, over))
            throw std::runtime_error("Unable to read standard input: " + system_error(err));
        if (over) throw std::runtime_error(too_large("standard input", limit));
        return out;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) throw Cli::Error("file not found: " + path);
        throw std::runtime_error("Unable to get file info: '" + path + "': " + system_error(err));
    }
    if (S_ISDIR(st.st_mode)) throw Cli::Error("is a directory, not a file: " + path);
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit)
        throw std::runtime_error(too_large(path, limit));
    Util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw std::runtime_error("Unable to open file '" + path + "': " + system_error(errno));
    if (int err = Util::read_all(fd.get(), out, limit, over))
        throw std::runtime_error("Unable to read file '" + path + "': " + system_error(err));
    if (over) throw std::runtime_error(too_large(path, limit));
    return out;
}

int main(const std::vector<std::string>& args, bool end_process) {
    // Outlives run_main, which flushes and checks standard output last.
    Kept kept;
    const int status = Parley::run_main(kProgram, [&] {
        const Parley::ConfigOptions options = Parley::configure(kProgram, USAGE, args);
        const Parley::Value version = options.lookup("--version");
        const bool* flag = std::get_if<bool>(&version);
        if (!Parley::is_none(version) && !(flag && !*flag)) {
            std::fwrite(kVersionLine.data(), 1, kVersionLine.size(), stdout);
            std::fputc('\n', stdout);
            return 0;
        }
        const Parley::Value file = options.lookup("<file>");
        const std::string* path = std::get_if<std::string>(&file);
        if (!path) throw std::runtime_error("no input file given");
        const std::string result = format(read_input(*path), end_process ? &kept : nullptr);
        std::fwrite(result.data(), 1, result.size(), stdout);
        std::fputc('\n', stdout);
        return 0;
    });
    // Nothing is left to do: the system takes back the tree and the
    // references whole instead of their being freed one by one (a tenth of a
    // run on a large document, more with many link references).
    if (end_process) std::_Exit(status);
    return status;
}

}  // namespace Ombrel
