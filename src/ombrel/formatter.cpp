#include "ombrel/formatter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <ombrel/mark_renderer.hpp>
#include <ombrel/usage.hpp>
#include <ombrel/usage_read_ahead.hpp>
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

// A byte that tidying never takes off a line's end and that ends a
// character: a visible ASCII character.
bool visible(char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; }

// Where the blank lines (white space, then a line feed, again and again)
// that open `text` end; 0 when none does. Scanned by hand while the text is
// ASCII, where white space is a tab, a vertical tab, a form feed, a carriage
// return or a space: the pattern, which knows the white space beyond ASCII,
// is compiled only for a text that holds some.
std::size_t blank_lines_end(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            end = i + 1;
        } else if (c >= 0x80) {
            const std::optional<Util::Match> m = leading_blank_lines().match_at(text);
            return m ? m->end() : 0;
        } else if (c != ' ' && c != '\t' && c != '\v' && c != '\f' && c != '\r') {
            break;
        }
    }
    return end;
}

}  // namespace

bool Tidier::opening_blank_lines(std::string_view text, bool end, std::size_t& start) {
    // The blank lines can only reach as far as the first visible character
    // (white space beyond ASCII is made of bytes above it): the match need
    // not look at, nor check the encoding of, the rest. Before it is seen,
    // the lines that are whole are matched and let go, so that what is held
    // is only the line being read.
    const std::size_t head = static_cast<std::size_t>(
        std::find_if(text.begin() + static_cast<std::ptrdiff_t>(scanned_), text.end(), visible) - text.begin());
    const bool decided = head < text.size() || end;
    std::size_t upto = head;
    if (!decided) {
        // (What was scanned before holds no line feed.)
        const void* feed = memrchr(text.data() + scanned_, '\n', head - scanned_);
        upto = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1 : 0;
    }
    start = 0;
    // (Most documents open with a visible character: nothing to match, and
    // the pattern need not even be compiled.)
    if (upto > 0) start = blank_lines_end(text.substr(0, upto));
    line_ += static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    if (decided || start < upto) return true;
    scanned_ = text.size() - start;
    return false;
}

void Tidier::feed(std::string_view piece, const std::vector<std::size_t>& verbatim, std::size_t offset) {
    if (!head_) return go_on(piece, verbatim, offset, false);
    std::string_view text = piece;
    if (!held_.empty()) {
        held_.append(piece);
        spare_.swap(held_);
        held_.clear();
        text = spare_;
    }
    std::size_t start = 0;
    if (!opening_blank_lines(text, false, start)) {
        held_.assign(text.substr(start));
        return;
    }
    head_ = false;
    go_on(text.substr(start), verbatim, offset, false);
}

void Tidier::finish(const std::vector<std::size_t>& verbatim, std::size_t offset) {
    if (head_) {
        std::size_t start = 0;
        spare_.swap(held_);
        held_.clear();
        opening_blank_lines(spare_, true, start);
        head_ = false;
        pass(std::string_view(spare_).substr(start), verbatim, offset, true);
        return;
    }
    go_on({}, verbatim, offset, true);
}

void Tidier::go_on(std::string_view text, const std::vector<std::size_t>& verbatim, std::size_t offset, bool end) {
    if (!held_.empty()) {
        const std::size_t feed = Util::ByteScan::find(text, '\n');
        // A line that goes on without anything that surely stays waits
        // whole (looking only at what came).
        if (feed == text.size() && !end && std::none_of(text.begin(), text.end(), visible)) {
            held_.append(text);
            return;
        }
        const std::size_t cut = feed == text.size() ? feed : feed + 1;
        held_.append(text.substr(0, cut));
        spare_.swap(held_);
        held_.clear();
        text.remove_prefix(cut);
        pass(spare_, verbatim, offset, end && text.empty());
        if (text.empty()) return;
    }
    pass(text, verbatim, offset, end);
}

bool Tidier::verbatim_line(const std::vector<std::size_t>& verbatim, std::size_t offset) {
    const std::size_t line = line_ + offset;
    next_mark_ = std::min(next_mark_, verbatim.size());
    while (next_mark_ < verbatim.size() && verbatim[next_mark_] < line) ++next_mark_;
    return next_mark_ < verbatim.size() && verbatim[next_mark_] == line;
}

void Tidier::send_feeds() {
    constexpr std::string_view kFeeds = "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n";
    for (std::size_t left = feeds_; left > 0;) {
        const std::size_t n = std::min(left, kFeeds.size());
        sink_(kFeeds.substr(0, n));
        left -= n;
    }
}

// The lines of `text`, the last one whole only at the `end`. What goes on
// is sent as long runs of `text` as it stands: the line feeds owed before
// a line are part of the run when they are the bytes right before it.
void Tidier::pass(std::string_view text, const std::vector<std::size_t>& verbatim, std::size_t offset, bool end) {
    std::size_t run_from = 0, run_to = 0;
    // Where the owed line feeds start in `text`, when they are all there,
    // one after the other, right after the run.
    constexpr std::size_t kNowhere = std::string_view::npos;
    std::size_t feeds_from = kNowhere;
    auto send_run = [&] {
        if (run_to > run_from) sink_(text.substr(run_from, run_to - run_from));
    };
    // [from, to) of a line stays.
    auto keep = [&](std::size_t from, std::size_t to) {
        if (!wrote_ || (feeds_ == 0 && run_to != from)) {
            // (Line feeds before the first text go.)
            send_run();
            run_from = from;
        } else if (feeds_ > 0 && !(feeds_from != kNowhere && feeds_from + feeds_ == from)) {
            send_run();
            send_feeds();
            run_from = from;
        }
        run_to = to;
        wrote_ = true;
        feeds_ = 0;
        feeds_from = kNowhere;
    };
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t feed = Util::ByteScan::find(text, '\n', start);
        if (feed == text.size() && !end) {
            // The line goes on in the next piece: what surely stays of it
            // goes now, the rest waits.
            std::size_t last = text.size();
            while (last > start && !visible(text[last - 1])) --last;
            if (last > start) keep(start, last);
            held_.assign(text.substr(last));
            break;
        }
        std::string_view line = text.substr(start, feed - start);
        if (!verbatim_line(verbatim, offset)) line = rstrip_line(line);
        if (!line.empty()) keep(start, start + line.size());
        if (feed == text.size()) break;
        if (wrote_) {
            if (feeds_ == 0)
                feeds_from = feed == run_to ? feed : kNowhere;
            else if (feeds_from != kNowhere && feeds_from + feeds_ != feed)
                feeds_from = kNowhere;
            ++feeds_;
        }
        ++line_;
        start = feed + 1;
    }
    send_run();
}

std::string tidy(std::string text, const std::vector<std::size_t>& verbatim) {
    std::string out;
    Tidier tidier([&out](std::string_view piece) { out.append(piece); });
    tidier.feed(text, verbatim);
    tidier.finish(verbatim);
    return out;
}

std::string format(std::string_view markdown) { return format(std::string(markdown)); }

std::string format(std::string&& markdown, Kept* keep) {
    std::string result;
    format_to(std::move(markdown), [&result](std::string_view piece) { result.append(piece); }, keep);
    return result;
}

void format_to(std::string&& markdown, const Sink& sink, Kept* keep) {
    if (markdown.empty()) return;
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
        sink(out);
        bool first = true;
        format_to(markdown.substr(header.length), [&](std::string_view piece) {
            if (first) sink("\n\n");
            first = false;
            sink(piece);
        }, keep);
        return;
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
    auto walker = document->walker();
    while (auto ev = walker.next()) {
        const Sorrel::Node* n = ev->node;
        if (n->type == Type::Text && n->text.empty() && n->next() && n->next()->type == Type::SoftBreak)
            empty_texts.push_back(ev->node);
    }
    for (Sorrel::Node* node : empty_texts) node->unlink();
    // The written text goes through tidying a piece at a time: deep quotes
    // make it many times the size of the source, and held whole it cost
    // as much again in memory. A piece may still be as large as the
    // source (one long line, a block that may be written again): room for
    // that is made up front rather than as it fills.
    Tidier tidier(sink);
    writer.render_to(
        *document,
        [&](std::string_view piece) { tidier.feed(piece, writer.verbatim_so_far(), writer.verbatim_offset()); },
        size + size / 8);
    tidier.finish(writer.verbatim_so_far(), writer.verbatim_offset());
    if (keep) {
        keep->document = std::move(document);
        keep->references = std::move(parser.refmap());
    }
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
        const Parley::ConfigOptions options = Parley::configure(kProgram, USAGE, args, USAGE_READ_AHEAD);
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
        format_to(read_input(*path), [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); },
                  end_process ? &kept : nullptr);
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
