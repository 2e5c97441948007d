/*
 * Writes and reads render messages as a bare run of values with no names or type tags.
 * encode_request puts the image directory first, then each RENDER_SETTINGS field in
 * for_each_field's order, and decode_request reads them back in that same order, so both sides
 * must walk the same list. finish then rejects any bytes left over.
 */
#include "quenza_web/render_codec.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace QuenzaWeb {

namespace {

// Fields cross as length-prefixed texts and little-endian 64-bit numbers;
// an optional text is a flag, then the text when there is one.
class Writer {
public:
    void put(std::uint64_t v) {
        // Low byte first: 1 becomes 01 followed by seven zero bytes.
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    void put(std::string_view s) {
        // A length, then the raw bytes: "ab" takes 8 + 2 = 10 bytes.
        put(std::uint64_t{s.size()});
        out += s;
    }
    void put(const std::string& s) { put(std::string_view(s)); }
    void put(const std::optional<std::string>& s) {
        put(std::uint64_t{s.has_value()});
        if (s) put(*s);
    }
    void put(bool b) { put(std::uint64_t{b}); }
    // The cast goes through uint32 so the number is zero-extended: -1 goes out as 0xFFFFFFFF, and
    // the reader's cast back gives -1 again.
    void put(std::int32_t n) { put(std::uint64_t{static_cast<std::uint32_t>(n)}); }
    std::string out;
};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    void get(std::uint64_t& v) {
        // The remaining bytes are compared, not pos_ + 8, so the check cannot overflow; pos_ never
        // passes the end.
        if (in_.size() - pos_ < 8) truncated();
        v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
        pos_ += 8;
    }
    void get(std::string& s) {
        const std::uint64_t n = number();
        // A length larger than what is left, however huge, throws instead of reading past the end.
        if (n > in_.size() - pos_) truncated();
        s.assign(in_.substr(pos_, n));
        pos_ += n;
    }
    void get(std::optional<std::string>& s) {
        // Any nonzero flag reads as present; the optional is cleared first, so an absent value
        // leaves it empty.
        s.reset();
        if (number()) get(s.emplace());
    }
    void get(bool& b) { b = number() != 0; }
    void get(std::int32_t& n) { n = static_cast<std::int32_t>(static_cast<std::uint32_t>(number())); }
    // Bytes left over mean the two sides disagree on the fields.
    void finish() const {
        if (pos_ != in_.size()) throw std::runtime_error("a render message has more fields than its reader knows");
    }

private:
    std::uint64_t number() {
        std::uint64_t v = 0;
        get(v);
        return v;
    }
    [[noreturn]] static void truncated() { throw std::runtime_error("a render message was cut short"); }
    std::string_view in_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string encode_request(const RenderParams& params, const std::string& image_dir) {
    Writer w;
    w.put(image_dir);
    for_each_field(RENDER_SETTINGS, params, [&](std::string_view, const auto& value) { w.put(value); });
    return std::move(w.out);
}

RenderRequest decode_request(std::string_view message) {
    Reader r(message);
    RenderRequest request;
    r.get(request.image_dir);
    for_each_field(RENDER_SETTINGS, request.params, [&](std::string_view, auto& value) { r.get(value); });
    r.finish();
    return request;
}

std::string encode_reply(const RenderedPdf& rendered) {
    Writer w;
    for_each_field(RENDERED_FIELDS, rendered, [&](std::string_view, const auto& value) { w.put(value); });
    return std::move(w.out);
}

RenderedPdf decode_reply(std::string_view message) {
    Reader r(message);
    RenderedPdf rendered;
    for_each_field(RENDERED_FIELDS, rendered, [&](std::string_view, auto& value) { r.get(value); });
    r.finish();
    return rendered;
}

}  // namespace QuenzaWeb
