/*
 * Decompresses LZW code streams on demand. read() drains the bytes of the last decoded code from
 * pending_ and calls decode_code() when they run out. decode_code() takes codes from next_code(),
 * handles clear and end codes, expands table codes through the prefix_/suffix_ chains and adds one
 * table entry per code. After each code it widens the code size once hi_ reaches the next power of
 * two, one code early when early_ is set.
 */
#include <rastra/lzw_reader.hpp>

#include <cstring>
#include <stdexcept>
#include <string>

namespace Rastra::LZW {

Reader::Reader(std::span<const uint8_t> data, int literal_width, BitOrder order, bool early_change)
    : data_(data), literal_width_(uint32_t(literal_width)), order_(order), early_(early_change ? 1 : 0) {
    if (literal_width < 0 || literal_width > kMaxLiteralWidth) {
        throw std::invalid_argument("LZW: literal width out of range");
    }
    // Clear and end codes sit just above the literals: a literal width of 8 gives 256 and 257.
    clear_ = 1u << literal_width_;
    end_ = clear_ + 1;
    reset_table();
}

void Reader::reset_table() {
    width_ = literal_width_ + 1;
    // The first code after a clear defines nothing, but decode_code still increments hi_, so the
    // next entry lands at end_ + 1, the first free code.
    hi_ = end_;
    overflow_ = 1u << width_;
    last_ = -1;
}

bool Reader::next_code(uint32_t& code) {
    if (order_ == BitOrder::LsbFirst) {
        while (nbits_ < width_) {
            if (data_pos_ >= data_.size()) return false;
            // New bytes go above the pending bits; at most 11 pending plus 8 new is 19 bits, which
            // fits the 32-bit word.
            bits_ |= uint32_t(data_[data_pos_++]) << nbits_;
            nbits_ += 8;
        }
        code = bits_ & ((1u << width_) - 1);
        bits_ >>= width_;
        nbits_ -= width_;
        return true;
    }
    while (nbits_ < width_) {
        if (data_pos_ >= data_.size()) return false;
        bits_ = bits_ << 8 | data_[data_pos_++];
        nbits_ += 8;
    }
    code = (bits_ >> (nbits_ - width_)) & ((1u << width_) - 1);
    nbits_ -= width_;
    // Only unread bits are kept, so shifting in the next byte never pushes them out.
    bits_ &= (1u << nbits_) - 1;
    return true;
}

bool Reader::decode_code() {
    for (;;) {
        uint32_t code;
        if (!next_code(code)) return false;
        if (code == clear_) {
            reset_table();
            continue;
        }
        if (code == end_) return false;
        // The expansion is built backwards from the end of pending_; out ends as its first index.
        size_t out = pending_.size();
        if (code < clear_) {
            pending_[--out] = uint8_t(code);
            // The new entry is the previous code's expansion followed by this code's first byte.
            if (last_ >= 0) {
                suffix_[hi_] = uint8_t(code);
                prefix_[hi_] = uint16_t(last_);
            }
        } else if (code <= hi_) {
            uint32_t c = code;
            if (code == hi_ && last_ >= 0) {
                // The code being defined right now: the last expansion plus its own
                // first byte, which is written once the walk has found it.
                c = uint32_t(last_);
                --out;
            }
            // Table entries always point to lower codes, so the walk ends; the
            // buffer holds the longest possible chain.
            while (c >= clear_) {
                if (out == 0) throw std::runtime_error("LZW: invalid code " + std::to_string(code));
                pending_[--out] = suffix_[c];
                c = prefix_[c];
            }
            if (out == 0) throw std::runtime_error("LZW: invalid code " + std::to_string(code));
            pending_[--out] = uint8_t(c);
            if (code == hi_ && last_ >= 0) pending_[pending_.size() - 1] = uint8_t(c);
            if (last_ >= 0) {
                suffix_[hi_] = uint8_t(c);
                prefix_[hi_] = uint16_t(last_);
            }
        } else {
            throw std::runtime_error("LZW: invalid code " + std::to_string(code));
        }
        last_ = int32_t(code);
        ++hi_;
        // For a literal width of 8 the codes start at 9 bits with overflow_ 512. GIF widens when
        // hi_ reaches 512, and TIFF (early_ 1) widens at 511.
        if (hi_ + early_ >= overflow_) {
            if (width_ == 12) {
                // The table is full: no new entries until the next clear code.
                last_ = -1;
                --hi_;
            } else {
                ++width_;
                overflow_ <<= 1;
            }
        }
        pending_pos_ = out;
        return true;
    }
}

size_t Reader::read(std::span<uint8_t> out) {
    size_t n = 0;
    while (n < out.size()) {
        if (pending_pos_ == pending_.size()) {
            // done_ stays set, so later calls return 0 without reading more codes.
            if (done_ || !decode_code()) {
                done_ = true;
                break;
            }
        }
        size_t k = std::min(out.size() - n, pending_.size() - pending_pos_);
        std::memcpy(out.data() + n, pending_.data() + pending_pos_, k);
        pending_pos_ += k;
        n += k;
    }
    return n;
}

}  // namespace Rastra::LZW
