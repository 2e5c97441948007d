#pragma once
// Reads the entropy-coded data of one scan, most significant bit first:
// removes the FF 00 byte stuffing, stops at the first marker (or the end of
// the stream) and from then on supplies 1-bits. Decodes Huffman symbols
// with the 12-bit lookup of HuffmanTable and the bit-by-bit search for
// longer codes.
//
// The stream is read in chunks into a buffer of the reader's own; finish()
// moves the stream back to just after the last byte whose bits were used
// (or after the marker the data ran into), so the marker loop carries on
// exactly where the data ended.
#include <cstdint>
#include <optional>
#include <vector>

#include <rastra/jpeg/reader.hpp>

namespace Rastra::JPEG {

class BitReader {
public:
    explicit BitReader(InputStream& io) : io_(io), base_(io.tell()), scan_start_(base_) { buf_.resize(kChunk); }

    // True once the data ran into a marker or the end of the stream.
    bool done() const { return done_; }
    // The code of the marker that ended the data, if any.
    std::optional<uint8_t> pending_marker;

    // Makes at least n bits (n <= 57) available.
    void fill(int n) {
        if (nbits_ < n) refill();
    }

    uint32_t read_bit() {
        if (nbits_ == 0) refill();
        --nbits_;
        return uint32_t(acc_ >> nbits_) & 1;
    }

    // The next n bits as an unsigned value. Values above 65535 (n > 16) and
    // n >= 32 are refused as arithmetic overflow.
    uint32_t receive(int n) {
        if (n >= 32) throw OverflowError();
        fill(n);
        nbits_ -= n;
        uint32_t v = uint32_t((acc_ >> nbits_) & ((uint64_t(1) << n) - 1));
        if (v > 65535) throw OverflowError();
        return v;
    }

    // T.81 EXTEND: an n-bit value below 2^(n-1) stands for value - 2^n + 1.
    static int32_t extend(uint32_t v, int n) {
        if (n == 0) return 0;
        if (v < (uint32_t(1) << (n - 1))) return int32_t(int64_t(v) - (int64_t(1) << n) + 1);
        return int32_t(v);
    }

    // receive + extend for a magnitude category (0 reads nothing).
    int32_t receive_extend(int s) {
        if (s == 0) return 0;
        return extend(receive(s), s);
    }

    // The bit buffer, for a hot loop that keeps it in locals (registers)
    // while it stores decoded values: it takes the window, works on it, and
    // puts it back before any other call of the reader.
    struct Window {
        uint64_t acc;
        int nbits;  // the low nbits bits of acc are unread
        // The next n bits (n <= nbits), without consuming them.
        uint32_t peek(int n) const { return uint32_t(acc >> (nbits - n)) & ((1u << n) - 1); }
    };
    Window window() const { return {acc_, nbits_}; }
    void set_window(const Window& w) {
        acc_ = w.acc;
        nbits_ = w.nbits;
    }
    // Makes at least 57 bits available in the window.
    void refill(Window& w) {
        set_window(w);
        refill();
        w = window();
    }

    uint8_t decode_huffman(const HuffmanTable& t) {
        if (nbits_ < 12) refill();
        uint16_t e = t.lookup[(acc_ >> (nbits_ - 12)) & 0xFFF];
        if (e != 0) {
            nbits_ -= e >> 8;
            return uint8_t(e);
        }
        return decode_slow(t);
    }

    // At a restart boundary: drops the bits left of the interval and looks
    // for the next marker. True when it is an RSTn marker, which is consumed;
    // otherwise the data stay ended (1-bits) and the marker stays pending.
    bool restart();

    // Hands the stream back: positioned after the last byte used.
    void finish();

private:
    static constexpr size_t kChunk = 1 << 16;

    void refill();
    int next_raw();  // -1 at the end of the stream
    int fetch();     // one data byte, or -1 when the data has ended
    uint8_t decode_slow(const HuffmanTable& t);
    void note_real_byte() { ring_[real_count_++ & 15] = base_ + pos_; }

    InputStream& io_;
    uint64_t base_;  // stream offset of buf_[0]
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false;

    uint64_t acc_ = 0;
    int nbits_ = 0;
    bool done_ = false;
    // Bytes shifted in since the data ended (each 0xFF), and the stream
    // offset after each of the last sixteen data bytes.
    int64_t fake_count_ = 0;
    uint64_t real_count_ = 0;
    std::array<uint64_t, 16> ring_{};
    uint64_t scan_start_ = 0;
};

}  // namespace Rastra::JPEG
