/*
 * Writes the given PDF bytes to a temporary file, runs qpdf or pdftotext on it, and turns their
 * output into plain structs for tests. Json and JsonReader form a small recursive-descent reader
 * that builds a value tree from qpdf's report. pdf_facts walks that tree: it first maps each page
 * object reference to its page number, then resolves each page's annotation references through the
 * report's object map to collect link rectangles and targets, and finally rebuilds the outline
 * tree through outline_of. page_text and page_words run pdftotext on a single page, and page_words
 * pulls word boxes out of its -bbox output with a regular expression.
 */
#include "pdf_facts.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>

namespace PdfTest {
namespace {

// Just enough JSON for qpdf's report.
struct Json {
    // One JSON value; only the member that matches kind is filled, and the others keep their
    // defaults, so reading the wrong member yields false, 0, an empty string or an empty
    // container.
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<Json> a;
    std::map<std::string, Json> o;

    // A missing key returns one shared static null value instead of throwing, so chains such as
    // j["a"]["b"].s give an empty string; this also works on non-objects, whose map is empty.
    const Json& operator[](const std::string& key) const {
        static const Json none;
        auto it = o.find(key);
        return it == o.end() ? none : it->second;
    }
};

// Keeps a reference to the text, so the string must outlive the reader; at_ is the read position
// shared by every method.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : t_(text) {}
    // Reads one value starting at at_ and leaves at_ just past it, recursing for array elements
    // and object members; text after the top-level value is not checked.
    Json read() {
        space();
        Json v;
        if (at_ >= t_.size()) throw std::runtime_error("json: unexpected end");
        char c = t_[at_];
        if (c == '{') {
            v.kind = Json::Kind::object;
            ++at_;
            space();
            if (t_[at_] == '}') return ++at_, v;
            while (true) {
                space();
                std::string key = string();
                space();
                expect(':');
                // With duplicate keys, the later value overwrites the earlier one.
                v.o[key] = read();
                space();
                if (t_[at_] == ',') {
                    ++at_;
                    continue;
                }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Json::Kind::array;
            ++at_;
            space();
            if (t_[at_] == ']') return ++at_, v;
            while (true) {
                v.a.push_back(read());
                space();
                if (t_[at_] == ',') {
                    ++at_;
                    continue;
                }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::Kind::string;
            v.s = string();
            return v;
        }
        // Each literal branch advances past the word, sets the kind and returns v through the
        // comma operator; compare on a shorter tail than the word does not match.
        if (t_.compare(at_, 4, "true") == 0) return at_ += 4, v.kind = Json::Kind::boolean, v.b = true, v;
        if (t_.compare(at_, 5, "false") == 0) return at_ += 5, v.kind = Json::Kind::boolean, v;
        if (t_.compare(at_, 4, "null") == 0) return at_ += 4, v;
        char* end = nullptr;
        v.kind = Json::Kind::number;
        // strtod parses from the current position, and its end pointer gives the new position; if
        // no character was consumed, the value is rejected.
        v.n = std::strtod(t_.c_str() + at_, &end);
        if (end == t_.c_str() + at_) throw std::runtime_error("json: bad value");
        at_ = static_cast<std::size_t>(end - t_.c_str());
        return v;
    }

private:
    void space() {
        while (at_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[at_]))) ++at_;
    }
    void expect(char c) {
        if (at_ >= t_.size() || t_[at_] != c) throw std::runtime_error(std::string("json: expected ") + c);
        ++at_;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (at_ < t_.size() && t_[at_] != '"') {
            char c = t_[at_++];
            if (c == '\\') {
                char e = t_[at_++];
                if (e == 'u') {
                    unsigned cp = static_cast<unsigned>(std::stoul(t_.substr(at_, 4), nullptr, 16));
                    at_ += 4;
                    // A surrogate pair escaped as two units is one character.
                    if (cp >= 0xD800 && cp < 0xDC00 && t_.compare(at_, 2, "\\u") == 0) {
                        const unsigned low = static_cast<unsigned>(std::stoul(t_.substr(at_ + 2, 4), nullptr, 16));
                        if (low >= 0xDC00 && low < 0xE000) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                            at_ += 6;
                        }
                    }
                    // UTF-8 by code point width: for example, 0xE9 becomes C3 A9, and 0x1F600
                    // becomes F0 9F 98 80.
                    if (cp < 0x80) {
                        out += static_cast<char>(cp);
                    } else if (cp < 0x800) {
                        out += static_cast<char>(0xC0 | (cp >> 6));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    } else if (cp < 0x10000) {
                        out += static_cast<char>(0xE0 | (cp >> 12));
                        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    } else {
                        out += static_cast<char>(0xF0 | (cp >> 18));
                        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    }
                } else {
                    out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
            } else {
                out += c;
            }
        }
        expect('"');
        return out;
    }
    const std::string& t_;
    std::size_t at_ = 0;
};

// Missing fields come from the null value, so an entry without a destination page gets page 0;
// kids recurse to any depth.
OutlineFact outline_of(const Json& j) {
    OutlineFact f;
    f.title = j["title"].s;
    f.page = static_cast<int>(j["destpageposfrom1"].n);
    f.open = j["open"].b;
    for (const Json& k : j["kids"].a) f.kids.push_back(outline_of(k));
    return f;
}

}  // namespace

// The outline and per-page links of a PDF, taken from qpdf's JSON report.
PdfFacts pdf_facts(const std::string& pdf_bytes) {
    TempDir dir;
    write_file(dir.file("x.pdf"), pdf_bytes);
    CommandResult r =
        run("qpdf --json=2 --json-key=pages --json-key=outlines --json-key=qpdf '" + dir.file("x.pdf") + "'");
    // EXPECT rather than ASSERT, so a failed run still reaches the parse and the test sees both
    // failures.
    EXPECT_EQ(r.status, 0) << r.output;
    Json root = JsonReader(r.output).read();
    // The second element of the qpdf array holds the objects, keyed as "obj:" plus the reference;
    // .at throws if it is absent.
    const Json& objects = root["qpdf"].a.at(1);
    auto object = [&](const std::string& ref) -> const Json& { return objects["obj:" + ref]["value"]; };

    PdfFacts facts;
    // Filled before the link loop so that a link destination, which names a page object, can be
    // turned into a page number.
    std::map<std::string, int> page_of;  // page object -> page number
    for (const Json& p : root["pages"].a) page_of[p["object"].s] = static_cast<int>(p["pageposfrom1"].n);
    // The count comes from the map, so a page object listed twice counts once.
    facts.pages = static_cast<int>(page_of.size());
    for (const Json& p : root["pages"].a) {
        std::vector<LinkFact> links;
        // A page without /Annots yields an empty array here and therefore no links, but its empty
        // vector is still pushed below to keep one entry per page.
        for (const Json& ref : object(p["object"].s)["/Annots"].a) {
            const Json& annot = object(ref.s);
            if (annot["/Subtype"].s != "/Link") continue;
            LinkFact l;
            // .at throws if /Rect has fewer than four numbers.
            for (int i = 0; i < 4; ++i) l.rect[i] = annot["/Rect"].a.at(static_cast<std::size_t>(i)).n;
            // qpdf writes string values with a "u:" prefix, which substr(2) drops.
            if (annot["/A"]["/S"].s == "/URI") l.uri = annot["/A"]["/URI"].s.substr(2);  // "u:" prefix
            // A string /Dest is an object reference to be looked up, while an inline /Dest is
            // already the destination array.
            const Json& dest = annot["/Dest"].kind == Json::Kind::string ? object(annot["/Dest"].s) : annot["/Dest"];
            if (dest.kind == Json::Kind::array && !dest.a.empty()) {
                // operator[] gives 0 for a page object that is not in the map, which matches
                // dest_page's "none".
                l.dest_page = page_of[dest.a[0].s];
                if (dest.a.size() > 2) l.dest_top = dest.a[2].n;
            }
            links.push_back(l);
        }
        facts.links.push_back(links);
    }
    // The outline is rebuilt recursively from its top-level entries.
    for (const Json& o : root["outlines"].a) facts.outline.push_back(outline_of(o));
    return facts;
}

// -f and -l set to the same number extract one page; "-" sends the text to standard output, and
// the exit status is not checked.
std::string page_text(const std::string& pdf_bytes, int page) {
    TempDir dir;
    write_file(dir.file("x.pdf"), pdf_bytes);
    std::string n = std::to_string(page);
    return run("pdftotext -enc UTF-8 -layout -f " + n + " -l " + n + " '" + dir.file("x.pdf") + "' -").output;
}

std::vector<WordBox> page_words(const std::string& pdf_bytes, int page) {
    TempDir dir;
    write_file(dir.file("x.pdf"), pdf_bytes);
    std::string n = std::to_string(page);
    std::string html = run("pdftotext -enc UTF-8 -bbox -f " + n + " -l " + n + " '" + dir.file("x.pdf") + "' -").output;
    // Compiled once for all calls; groups 1 to 4 are the coordinates and group 5 is the word,
    // reordered below to match WordBox's field order.
    static const std::regex word(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    std::vector<WordBox> out;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
        out.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return out;
}

}  // namespace PdfTest
