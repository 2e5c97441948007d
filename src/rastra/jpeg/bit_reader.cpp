#include <rastra/jpeg/bit_reader.hpp>

#include <bit>
#include <cstring>

namespace Rastra::JPEG {

int BitReader::next_raw() {
    if (pos_ >= len_) {
        if (eof_) return -1;
        base_ += len_;
        pos_ = 0;
        len_ = io_.read(std::span<uint8_t>(buf_.data(), buf_.size()));
        if (len_ == 0) {
            eof_ = true;
            return -1;
        }
    }
    return buf_[pos_++];
}

int BitReader::fetch() {
    if (done_) return -1;
    int b = next_raw();
    if (b < 0) {
        done_ = true;
        return -1;
    }
    if (b != 0xFF) return b;
    int c = next_raw();
    if (c < 0) {
        done_ = true;  // a lone FF at the very end is dropped
        return -1;
    }
    if (c == 0x00) return 0xFF;
    done_ = true;
    pending_marker = uint8_t(c);
    return -1;
}

void BitReader::refill() {
    // Most of the data has no 0xFF byte (neither stuffing nor a marker) in
    // the next eight: then as many of them as fit go in at once.
    if (!done_ && nbits_ <= 56 && pos_ + 8 <= len_) {
        uint64_t word;
        std::memcpy(&word, buf_.data() + pos_, 8);
        const uint64_t inverted = ~word;
        if (((inverted - 0x0101010101010101u) & ~inverted & 0x8080808080808080u) == 0) {
            if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
            const int n = (63 - nbits_) >> 3;  // 1..7 bytes
            acc_ = (acc_ << (8 * n)) | (word >> (64 - 8 * n));
            for (int i = 1; i <= n; ++i) ring_[real_count_++ & 15] = base_ + pos_ + uint64_t(i);
            pos_ += size_t(n);
            nbits_ += 8 * n;
        }
    }
    // Whole bytes while there is room for one more in the accumulator.
    while (nbits_ <= 56) {
        if (!done_ && pos_ < len_ && buf_[pos_] != 0xFF) {
            acc_ = (acc_ << 8) | buf_[pos_++];
            note_real_byte();
        } else {
            int b = fetch();
            if (b < 0) {
                b = 0xFF;
                ++fake_count_;
            } else {
                note_real_byte();
            }
            acc_ = (acc_ << 8) | uint32_t(b);
        }
        nbits_ += 8;
    }
}

uint8_t BitReader::decode_slow(const HuffmanTable& t) {
    int32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        code = 2 * code + int32_t(read_bit());
        if (code <= t.maxcode[len]) {
            size_t idx = size_t(t.valptr[len] + code - t.mincode[len]);
            if (idx >= t.values.size()) throw IndexError();
            return t.values[idx];
        }
    }
    throw FormatError("bad Huffman code");
}

bool BitReader::restart() {
    acc_ = 0;
    nbits_ = 0;
    fake_count_ = 0;
    while (!done_) fetch();  // bytes before the marker are dropped
    if (pending_marker && *pending_marker >= 0xD0 && *pending_marker <= 0xD7) {
        pending_marker.reset();
        done_ = false;
        return true;
    }
    return false;
}

void BitReader::finish() {
    // Bytes fetched ahead whose bits were never used go back to the stream,
    // and with them the marker that followed them.
    int64_t whole = nbits_ / 8;
    int64_t unread_real = whole - std::min<int64_t>(whole, fake_count_);
    uint64_t end = base_ + pos_;
    if (unread_real > 0) {
        uint64_t used = real_count_ - uint64_t(unread_real);
        end = used == 0 ? scan_start_ : ring_[(used - 1) & 15];
        pending_marker.reset();
    }
    io_.seek(end);
    acc_ = 0;
    nbits_ = 0;
}

}  // namespace Rastra::JPEG
