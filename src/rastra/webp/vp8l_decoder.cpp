/*
 * Decodes a VP8L lossless bitstream into RGBA bytes. Bits come least significant first from a
 * buffered byte source and are read through BitReader. Prefix codes are held as HTree, a binary
 * node array with a 7-bit lookup table in front. decode() reads the header and the transform list,
 * and each transform's side image is itself decoded by decode_pixels(). decode() then decodes the
 * main image and undoes the transforms in reverse order. decode_pixels() turns literals, LZ77
 * references and colour-cache hits into pixels, switching prefix-code groups per block when an
 * entropy image is present. Memory is bounded up front through the decompression guard and by
 * counting the size of kept trees.
 */
#include <rastra/webp/vp8l_decoder.hpp>

#include <algorithm>
#include <string>

#include <rastra/errors.hpp>
#include <rastra/webp/vp8l_common.hpp>

namespace Rastra::WEBP::VP8L {

namespace {

[[noreturn]] void fail(const std::string& message) { throw FormatError(message); }

// The order in which the code-length code lengths are stored.

// (Made by the compiler: nothing to work out when a program starts.)
struct Tables {
    // Each entry packs one of the 120 short distance codes as row offset * 16 + (8 - column
    // offset), so both offsets fit in a byte.
    uint8_t distance_map[120]{};
    // Maps each byte to its bit-reversed value.
    uint8_t reversed[256]{};
    constexpr Tables() {
        for (int i = 0; i < 120; ++i) {
            distance_map[i] = uint8_t(kDistanceMap[i][1] * 16 + (8 - kDistanceMap[i][0]));
        }
        for (int i = 0; i < 256; ++i) {
            uint8_t r = 0;
            for (int b = 0; b < 8; ++b) r = uint8_t(r | ((i >> b) & 1) << (7 - b));
            reversed[i] = r;
        }
    }
};
constexpr Tables kTables;

// Reverses the low len bits (len at most 8). For example, c = 0b011 and len = 3: reversed[3] is
// 0b11000000, and shifting right by 5 gives 0b110. Codes are built most significant bit first but
// arrive least significant bit first.
uint32_t rev(uint32_t c, uint32_t len) { return len == 0 ? 0 : kTables.reversed[c & 255] >> (8 - len); }

// The value of a length or distance prefix symbol.
uint32_t prefix_value(uint32_t p, BitReader& r) {
    // Symbols 0 to 3 stand for the values 1 to 4 directly. From symbol 4 on, extra bits follow.
    // For example, p = 5: extra = 1 and the base is 3 << 1 = 6, so the value is 7 or 8.
    if (p < 4) return p + 1;
    uint32_t extra = (p - 2) >> 1;
    return ((2 + (p & 1)) << extra) + r.read_bits(extra) + 1;
}

// Division by 2^bits rounded up, in 64 bits so it cannot overflow. For example, v = 10 and bits =
// 2 gives 13 >> 2 = 3.
int32_t ceil_shift(int32_t v, int32_t bits) { return int32_t((int64_t(v) + (int64_t(1) << bits) - 1) >> bits); }

uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// ---- Byte and bit readers ----------------------------------------------------

bool BufferedReader::read_byte(uint8_t& out) {
    // Refills the whole buffer only when it is exhausted; a refill of 0 bytes is the end of input.
    if (pos_ >= filled_) {
        pos_ = 0;
        filled_ = int32_t(io_.read(buffer_));
        if (filled_ == 0) return false;
    }
    out = buffer_[size_t(pos_++)];
    return true;
}

bool BitReader::fill_byte() {
    uint8_t b;
    if (!source_.read_byte(b)) return false;
    // New bytes go above the bits already held, which keeps the stream in least-significant-first
    // order.
    bits |= uint32_t(b) << nbits;
    nbits += 8;
    return true;
}

uint32_t BitReader::read_bits(uint32_t n) {
    while (nbits < n) {
        if (!fill_byte()) fail("Unexpected EOF in read(" + std::to_string(n) + ")");
    }
    // Handles n = 32 separately, because shifting a 32-bit value by 32 is undefined.
    uint32_t v = n == 32 ? bits : bits & ((1u << n) - 1);
    bits = n >= 32 ? 0 : bits >> n;
    nbits -= n;
    return v;
}

// ---- Prefix-code tree ----------------------------------------------------------

HTree::HTree() { reset(1); }

void HTree::reset(int32_t max_nodes) {
    // Node 0 is the root. A children value of 0 means no children yet, -1 marks a leaf, and any
    // other value is the index of the first of two adjacent children.
    nodes_.assign(1, HNode{});
    // A lookup entry of 0 means no code of up to 7 bits matches and no subtree start is recorded.
    lut_.fill(0);
    max_nodes_ = max_nodes;
}

void HTree::insert(uint32_t symbol, uint32_t code, uint32_t length) {
    // Limits the symbol to 16 bits and the length to below 255, because the lookup entry keeps the
    // symbol above one byte and length + 1 in that byte.
    if (symbol > 65535 || length >= 255) fail("Invalid Huffman tree");
    uint32_t base = 0;
    if (length <= 7) {
        uint32_t b = rev(code, length);
        // A code of up to 7 bits fills every entry whose low length bits equal its reversed code.
        // For example, a 2-bit code fills 2^5 = 32 entries. Each entry stores symbol << 8 |
        // (length + 1), so a nonzero low byte means a full match.
        for (uint32_t j = 0; j < (1u << (7 - length)); ++j) lut_[b + (j << length)] = symbol << 8 | (length + 1);
    } else {
        // For a longer code, base is the lookup index of its first 7 bits, reversed to match the
        // read order.
        base = rev((code >> (length - 7)) & 127, 7);
    }
    uint32_t node = 0;
    for (uint32_t i = 0; i < length; ++i) {
        HNode& n = nodes_[node];
        if (n.children == -1) fail("Invalid Huffman tree");
        if (n.children == 0) {
            // max_nodes is the node count of a complete tree with the given number of leaves.
            // Needing more nodes means the lengths over-subscribe the code space.
            if (int32_t(nodes_.size()) >= max_nodes_) fail("Invalid Huffman tree");
            int32_t first = int32_t(nodes_.size());
            nodes_[node].children = first;
            nodes_.resize(nodes_.size() + 2);
        }
        uint32_t bit = (code >> (length - 1 - i)) & 1;
        node = uint32_t(nodes_[node].children) + bit;
        // After seven bits the walk stands on the root of this code's subtree. The node index is
        // stored with a zero low byte so next() can consume 7 bits and continue from there; the
        // first long code in that subtree sets the entry.
        if (length > 7 && i == 6 && lut_[base] == 0) lut_[base] = node << 8;
    }
    HNode& target = nodes_[node];
    // A code that ends on an inner node is a prefix of an earlier code.
    if (target.children > 0) {
        fail("Invalid Huffman tree: node " + std::to_string(node) + " already has children " +
             std::to_string(target.children));
    }
    target.children = -1;
    target.symbol = symbol;
}

void HTree::build_simple(uint32_t count, uint32_t symbol0, uint32_t symbol1, uint32_t alphabet_size) {
    // One symbol gets a zero-length code, which costs no bits. Two symbols get the 1-bit codes 0
    // and 1.
    reset(int32_t(2 * count - 1));
    if (symbol0 >= alphabet_size) fail("Invalid Huffman tree");
    insert(symbol0, 0, count - 1);
    if (count == 2) {
        if (symbol1 >= alphabet_size) fail("Invalid Huffman tree");
        insert(symbol1, 1, 1);
    }
}

void HTree::build(const std::vector<uint32_t>& lengths) {
    uint32_t k = 0, only = 0;
    for (uint32_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) {
            ++k;
            only = s;
        }
    }
    // A code with no used symbol cannot be decoded.
    if (k == 0) fail("Invalid Huffman tree");
    reset(int32_t(2 * k - 1));
    if (k == 1) {
        // A single used symbol gets a zero-length code: every lookup entry returns it and consumes
        // nothing.
        insert(only, 0, 0);
        return;
    }
    uint32_t count[16] = {};
    for (uint32_t l : lengths) {
        if (l > 15) fail("Invalid Huffman tree");
        if (l) ++count[l];
    }
    uint32_t next_code[16] = {};
    // Canonical assignment: the first code of each length follows the last code of the length
    // below, shifted left by one. For example, lengths {1, 2, 2} give the codes 0, 10 and 11.
    for (int l = 2; l <= 15; ++l) next_code[l] = (next_code[l - 1] + count[l - 1]) << 1;
    for (uint32_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s]) insert(s, next_code[lengths[s]]++, lengths[s]);
    }
}

uint32_t HTree::walk(BitReader& r, uint32_t node) const {
    for (;;) {
        if (node >= nodes_.size()) throw IndexError();
        const HNode& n = nodes_[node];
        // Bits are taken one at a time from the bottom of the buffer, refilling a byte only when
        // it is empty.
        if (n.children == -1) return n.symbol;
        if (n.children < -1) fail("Invalid Huffman tree: negative children index " + std::to_string(n.children));
        if (r.nbits == 0 && !r.fill_byte()) fail("Unexpected EOF");
        uint32_t bit = r.bits & 1;
        r.bits >>= 1;
        r.nbits -= 1;
        node = uint32_t(n.children) + bit;
    }
}

uint32_t HTree::next(BitReader& r) const {
    // With fewer than 7 bits left at the end of the input, the table cannot be used, so decoding
    // falls back to walking from the root bit by bit.
    while (r.nbits < 7) {
        if (!r.fill_byte()) return walk(r, 0);
    }
    uint32_t e = lut_[r.bits & 127];
    // A nonzero low byte is a complete code of length (low byte - 1). Otherwise the 7 bits are
    // consumed and the walk continues from the node kept in the high bits.
    if (e & 255) {
        uint32_t len = (e & 255) - 1;
        r.bits >>= len;
        r.nbits -= len;
        return e >> 8;
    }
    r.bits >>= 7;
    r.nbits -= 7;
    return walk(r, e >> 8);
}

// ---- Entropy-coded images ------------------------------------------------------

void Decoder::count_tree_memory(const HTree& t) {
    // Prefix codes are cheap to describe and costly to hold: a few bytes of
    // input can ask for thousands of trees.
    tree_bytes_ += int64_t(t.memory());
    // The total runs over every kept tree of this decoder, side images included, and is held to
    // the same limit as the decoded pixels.
    if (tree_bytes_ > config_.max_decompressed_bytes) {
        throw MemoryError("Image too large for WebP: prefix codes need more than " +
                          std::to_string(config_.max_decompressed_bytes) + " bytes");
    }
}

HTree Decoder::read_code(uint32_t alphabet_size) {
    HTree tree;
    BitReader& r = reader_;
    // Simple form: one or two symbols. The first symbol has either 1 or 8 bits, and a second
    // symbol always has 8.
    if (r.read_bits(1) == 1) {
        uint32_t count = r.read_bits(1) + 1;
        uint32_t first_bits = r.read_bits(1) == 1 ? 8 : 1;
        uint32_t s0 = r.read_bits(first_bits);
        uint32_t s1 = count == 2 ? r.read_bits(8) : 0;
        tree.build_simple(count, s0, s1, alphabet_size);
        return tree;
    }
    // Normal form: between 4 and 19 code-length code lengths, 3 bits each, stored in the fixed
    // order of kCodeLengthOrder. The remaining lengths stay 0.
    uint32_t n = r.read_bits(4) + 4;
    std::vector<uint32_t> cl_lengths(19, 0);
    for (uint32_t i = 0; i < n; ++i) cl_lengths[kCodeLengthOrder[i]] = r.read_bits(3);
    HTree cl;
    cl.build(cl_lengths);
    std::vector<uint32_t> lengths(alphabet_size, 0);
    uint32_t max_symbol = alphabet_size;
    // max_symbol limits how many code-length tokens are read, not how many lengths. Later symbols
    // keep length 0.
    if (r.read_bits(1) == 1) {
        uint32_t nb = 2 + 2 * r.read_bits(3);
        max_symbol = 2 + r.read_bits(nb);
        if (max_symbol > alphabet_size) fail("Invalid code lengths");
    }
    // Code 16 repeats the last nonzero length, which starts out as 8.
    uint32_t prev = 8;
    uint32_t i = 0;
    while (i < alphabet_size && max_symbol > 0) {
        --max_symbol;
        uint32_t c = cl.next(r);
        if (c < 16) {
            lengths[i++] = c;
            if (c) prev = c;
            continue;
        }
        static constexpr uint32_t kExtra[3] = {2, 3, 7}, kBase[3] = {3, 3, 11};
        // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes 11 to
        // 138 zeros.
        uint32_t repeat = r.read_bits(kExtra[c - 16]) + kBase[c - 16];
        if (i + repeat > alphabet_size) fail("Invalid code lengths");
        uint32_t v = c == 16 ? prev : 0;
        for (uint32_t k = 0; k < repeat; ++k) lengths[i++] = v;
    }
    tree.build(lengths);
    return tree;
}

std::vector<uint8_t> Decoder::decode_pixels(int32_t xsize, int32_t ysize, int32_t min_capacity, bool is_main) {
    // Checks the size against the limits before any pixel buffer is allocated.
    DecompressionGuard::precheck_image_size(config_, "WebP", xsize, ysize, 4);
    BitReader& r = reader_;
    uint32_t cache_bits = 0;
    std::vector<uint32_t> cache;
    if (r.read_bits(1) == 1) {
        // The cache has 2^cache_bits entries, with cache_bits between 1 and 11.
        cache_bits = r.read_bits(4);
        if (cache_bits < 1 || cache_bits > 11) fail("vp8l: invalid color cache parameters");
        cache.assign(size_t(1) << cache_bits, 0);
    }

    int32_t prefix_bits = 0, ew = 0;
    std::vector<uint8_t> entropy;
    // Group numbers as stored in the entropy image, mapped to the groups kept.
    std::vector<int32_t> group_of;
    uint32_t group_count = 1;
    // Only the main image may have an entropy image. Each of its pixels chooses a prefix-code
    // group for one 2^prefix_bits square block; the group number is red * 256 + green.
    if (is_main && r.read_bits(1) == 1) {
        prefix_bits = int32_t(r.read_bits(3)) + 2;
        ew = ceil_shift(xsize, prefix_bits);
        int32_t eh = ceil_shift(ysize, prefix_bits);
        // The entropy image is decoded by the same function, as a side image without an entropy
        // image of its own.
        entropy = decode_pixels(ew, eh, 0, false);
        uint32_t max_group = 0;
        for (size_t i = 0; i < entropy.size(); i += 4) {
            max_group = std::max(max_group, uint32_t(entropy[i]) << 8 | entropy[i + 1]);
        }
        group_count = max_group + 1;
        // Every group must be read, but there cannot be more groups in use than
        // blocks that choose one.
        if (group_count > entropy.size() / 4) fail("vp8l: too many prefix-code groups");
    }
    group_of.assign(group_count, -1);
    if (prefix_bits == 0) {
        group_of[0] = 0;
    } else {
        // Marks only the group numbers that some block actually chooses.
        for (size_t i = 0; i < entropy.size(); i += 4) group_of[uint32_t(entropy[i]) << 8 | entropy[i + 1]] = 0;
    }
    std::vector<HuffmanGroup> groups;
    // The green alphabet holds 256 literals, 24 length prefixes and one symbol per cache entry.
    uint32_t green_size = 280 + (cache_bits ? (1u << cache_bits) : 0);
    for (uint32_t g = 0; g < group_count; ++g) {
        HuffmanGroup hg{read_code(green_size), read_code(256), read_code(256), read_code(256), read_code(40)};
        // All five codes of every group have to be read to stay in step with the bitstream, but
        // unchosen groups are neither kept nor charged against the memory limit.
        if (group_of[g] < 0) continue;  // never chosen: read past, not kept
        for (const HTree* t : {&hg.green, &hg.red, &hg.blue, &hg.alpha, &hg.distance}) count_tree_memory(*t);
        group_of[g] = int32_t(groups.size());
        groups.push_back(std::move(hg));
    }

    size_t total = size_t(xsize) * size_t(ysize) * 4;
    // The capacity can exceed the pixel count through min_capacity. A backward reference may write
    // up to the capacity, and the resize at the end cuts any excess off.
    size_t capacity = std::max(size_t(std::max(min_capacity, 0)), total);
    std::vector<uint8_t> buf;
    allocate_zeroed(buf, capacity);
    size_t pos = 0, last_cached = 0;
    int32_t x = 0, y = 0;
    if (groups.empty()) throw IndexError();
    const HuffmanGroup* group = &groups[0];
    bool after_reference = false;
    uint32_t block_mask = prefix_bits ? (1u << prefix_bits) - 1 : 0;
    // Moves the position by n pixels, wrapping rows. For example, xsize = 10, x = 8 and n = 25
    // gives nx = 33, so y increases by 3 and x becomes 3.
    auto advance = [&](int64_t n) {
        int64_t nx = int64_t(x) + n;
        if (nx >= xsize) {
            y += int32_t(nx / xsize);
            nx %= xsize;
        }
        x = int32_t(nx);
    };
    while (pos < total) {
        // The group is looked up again at each block's first column and after every backward
        // reference, because a reference can cross into another block.
        if (prefix_bits > 0 && ((uint32_t(x) & block_mask) == 0 || after_reference)) {
            size_t e = (size_t(y >> prefix_bits) * size_t(ew) + size_t(x >> prefix_bits)) * 4;
            if (e + 1 >= entropy.size()) throw IndexError();
            uint32_t g = uint32_t(entropy[e]) << 8 | entropy[e + 1];
            if (g >= group_of.size() || group_of[g] < 0) throw IndexError();
            group = &groups[size_t(group_of[g])];
        }
        after_reference = false;
        uint32_t g = group->green.next(r);
        if (g < 256) {
            uint8_t red = uint8_t(group->red.next(r));
            uint8_t blue = uint8_t(group->blue.next(r));
            uint8_t alpha = uint8_t(group->alpha.next(r));
            if (pos + 4 > capacity) fail("vp8l: pixel buffer overflow");
            // A literal arrives as green, red, blue, alpha and is stored as R, G, B, A.
            buf[pos] = red, buf[pos + 1] = uint8_t(g), buf[pos + 2] = blue, buf[pos + 3] = alpha;
            pos += 4;
            advance(1);
        } else if (g < 280) {
            uint64_t length = prefix_value(g - 256, r);
            uint32_t d_code = prefix_value(group->distance.next(r), r);
            int64_t d;
            // Distance codes above 120 are plain distances offset by 120. Codes 1 to 120 name a
            // nearby pixel by its row and column offset. The result is at least 1 pixel back.
            if (d_code > 120) {
                d = int64_t(d_code) - 120;
            } else {
                uint8_t e = kTables.distance_map[d_code - 1];
                int64_t yi = e >> 4, xi = 8 - int64_t(e & 15);
                d = yi * xsize + xi;
                if (d < 1) d = 1;
            }
            // The copy must fit the buffer and may not start before the first pixel.
            if (pos + length * 4 > capacity || uint64_t(d) * 4 > pos) fail("vp8l: invalid LZ77 parameters");
            size_t from = pos - size_t(d) * 4;
            // Copying byte by byte lets a reference overlap the bytes it writes, which repeats a
            // short run.
            for (size_t k = 0; k < length * 4; ++k) buf[pos + k] = buf[from + k];
            pos += size_t(length) * 4;
            advance(int64_t(length));
            after_reference = true;
        } else {
            if (cache.empty()) fail("vp8l: color cache not initialized");
            // Pixels are added to the cache only when a cache symbol appears. Every pixel written
            // since the last such symbol, references included, is hashed first, using the top
            // cache_bits bits of a multiplicative hash of the A, R, G, B word.
            for (; last_cached < pos && last_cached + 4 <= capacity; last_cached += 4) {
                const uint8_t* p = &buf[last_cached];
                uint32_t w = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                cache[(w * 0x1E35A7BDu) >> (32 - cache_bits)] = w;
            }
            last_cached = pos;
            uint32_t index = g - 280;
            if (index >= cache.size()) fail("vp8l: invalid color cache index");
            uint32_t w = cache[index];
            if (pos + 4 > capacity) fail("vp8l: pixel buffer overflow");
            buf[pos] = uint8_t(w >> 16), buf[pos + 1] = uint8_t(w >> 8), buf[pos + 2] = uint8_t(w),
            buf[pos + 3] = uint8_t(w >> 24);
            pos += 4;
            advance(1);
        }
    }
    buf.resize(total);
    return buf;
}

// ---- Header and transforms -----------------------------------------------------

void inverse_predictor(const Transform& t, std::vector<uint8_t>& px, int32_t height) {
    const size_t w = size_t(t.xsize);
    // Modes are read from the green byte of the block image, low 4 bits. The first pixel adds
    // opaque black, the rest of row 0 adds its left neighbour and the first pixel of each later
    // row adds the pixel above.
    if (w == 0 || height == 0) return;
    if (px.size() < w * size_t(height) * 4) throw IndexError();
    const int32_t bw = ceil_shift(t.xsize, t.size_bits);
    auto add = [&](size_t at, const uint8_t* pred) {
        for (int c = 0; c < 4; ++c) px[at + size_t(c)] = uint8_t(px[at + size_t(c)] + pred[c]);
    };
    static const uint8_t kBlack[4] = {0, 0, 0, 255};
    add(0, kBlack);
    for (size_t x = 1; x < w; ++x) {
        uint8_t l[4] = {px[4 * x - 4], px[4 * x - 3], px[4 * x - 2], px[4 * x - 1]};
        add(4 * x, l);
    }
    for (int32_t y = 1; y < height; ++y) {
        size_t row = size_t(y) * w * 4;
        uint8_t tp[4] = {px[row - w * 4], px[row - w * 4 + 1], px[row - w * 4 + 2], px[row - w * 4 + 3]};
        add(row, tp);
        size_t block_row = size_t(y >> t.size_bits) * size_t(bw);
        for (size_t x = 1; x < w; ++x) {
            size_t bi = (block_row + (x >> t.size_bits)) * 4 + 1;
            if (bi >= t.data.size()) throw IndexError();
            int mode = t.data[bi] & 15;
            size_t at = row + 4 * x;
            // Neighbours are read from px after their own reconstruction in this pass. For the
            // last column, TR lands on the first pixel of the current row.
            const uint8_t* L = &px[at - 4];
            const uint8_t* T = &px[at - w * 4];
            const uint8_t* TL = &px[at - w * 4 - 4];
            const uint8_t* TR = &px[at - w * 4 + 4];
            uint8_t p[4];
            for (int c = 0; c < 4; ++c) {
                // Averages round down.
                auto avg = [](int a, int b) { return (a + b) >> 1; };
                int v;
                switch (mode) {
                    case 0:
                        v = c == 3 ? 255 : 0;
                        break;
                    case 1:
                        v = L[c];
                        break;
                    case 2:
                        v = T[c];
                        break;
                    case 3:
                        v = TR[c];
                        break;
                    case 4:
                        v = TL[c];
                        break;
                    case 5:
                        v = avg(avg(L[c], TR[c]), T[c]);
                        break;
                    case 6:
                        v = avg(L[c], TL[c]);
                        break;
                    case 7:
                        v = avg(L[c], T[c]);
                        break;
                    case 8:
                        v = avg(TL[c], T[c]);
                        break;
                    case 9:
                        v = avg(T[c], TR[c]);
                        break;
                    case 10:
                        v = avg(avg(L[c], TL[c]), avg(T[c], TR[c]));
                        break;
                    case 11: {
                        int pl = 0, pt = 0;
                        for (int k = 0; k < 4; ++k) {
                            pl += std::abs(int(T[k]) - TL[k]);
                            pt += std::abs(int(L[k]) - TL[k]);
                        }
                        // Picks the left pixel when the gradient from TL to T is smaller than the
                        // gradient from TL to L, summed over all four channels.
                        v = pl < pt ? L[c] : T[c];
                        break;
                    }
                    case 12:
                        v = clamp255(int(L[c]) + T[c] - TL[c]);
                        break;
                    case 13: {
                        int a = avg(L[c], T[c]);
                        v = clamp255(a + (a - int(TL[c])) / 2);
                        break;
                    }
                    default:
                        v = 0;
                        break;  // 14, 15: the pixel stays as decoded
                }
                p[c] = uint8_t(v);
            }
            // Each channel is added modulo 256 to the stored residual.
            if (mode < 14) add(at, p);
        }
    }
}

void Decoder::undo(const Transform& t, std::vector<uint8_t>& px) {
    const size_t w = size_t(t.xsize), h = size_t(height_);
    switch (t.type) {
        case Transform::Type::Predictor:
            inverse_predictor(t, px, height_);
            return;
        case Transform::Type::SubtractGreen:
            for (size_t i = 0; i + 3 < px.size(); i += 4) {
                // Green is added back to red and blue modulo 256.
                px[i] = uint8_t(px[i] + px[i + 1]);
                px[i + 2] = uint8_t(px[i + 2] + px[i + 1]);
            }
            return;
        case Transform::Type::CrossColor: {
            if (px.size() < w * h * 4) throw IndexError();
            const size_t bw = size_t(ceil_shift(t.xsize, t.size_bits));
            for (size_t y = 0; y < h; ++y) {
                for (size_t x = 0; x < w; ++x) {
                    size_t bi = ((y >> t.size_bits) * bw + (x >> t.size_bits)) * 4;
                    if (bi + 2 >= t.data.size()) throw IndexError();
                    // The block pixel's R, G and B bytes hold the signed factors red_to_blue,
                    // green_to_blue and green_to_red, each applied as factor * value >> 5.
                    int red_to_blue = int8_t(t.data[bi]), green_to_blue = int8_t(t.data[bi + 1]),
                        green_to_red = int8_t(t.data[bi + 2]);
                    uint8_t* p = &px[(y * w + x) * 4];
                    int g = int8_t(p[1]);
                    p[0] = uint8_t(p[0] + ((green_to_red * g) >> 5));
                    // Blue uses the red value that was just restored.
                    int red = int8_t(p[0]);
                    p[2] = uint8_t(p[2] + ((green_to_blue * g) >> 5) + ((red_to_blue * red) >> 5));
                }
            }
            return;
        }
        case Transform::Type::ColorIndexing: {
            const uint8_t* pal = t.data.data();
            if (t.width_bits == 0) {
                for (size_t i = 0; i + 3 < px.size(); i += 4) {
                    // Without packing, the green byte indexes the 256-entry palette directly. The
                    // palette is zero-filled past its colours, so every index stays inside it.
                    const uint8_t* c = pal + size_t(px[i + 1]) * 4;
                    px[i] = c[0], px[i + 1] = c[1], px[i + 2] = c[2], px[i + 3] = c[3];
                }
                return;
            }
            DecompressionGuard::precheck_image_size(config_, "WebP", t.xsize, height_, 4);
            const int32_t packed_w = ceil_shift(t.xsize, t.width_bits);
            if (px.size() < size_t(packed_w) * h * 4) throw IndexError();
            std::vector<uint8_t> out;
            allocate_zeroed(out, w * h * 4);
            // Packed pixels have 8 >> width_bits bits each, least significant first. For example,
            // width_bits = 2 gives 2-bit indices, 4 per byte, and the green value 0b11100100
            // yields the indices 0, 1, 2, 3.
            const uint32_t bits = 8u >> t.width_bits, mask = (1u << bits) - 1;
            for (size_t y = 0; y < h; ++y) {
                const uint8_t* in = &px[y * size_t(packed_w) * 4];
                uint8_t* o = &out[y * w * 4];
                uint32_t g = 0;
                for (size_t x = 0; x < w; ++x) {
                    if ((x & ((size_t(1) << t.width_bits) - 1)) == 0) g = in[(x >> t.width_bits) * 4 + 1];
                    const uint8_t* c = pal + size_t(g & mask) * 4;
                    g >>= bits;
                    o[4 * x] = c[0], o[4 * x + 1] = c[1], o[4 * x + 2] = c[2], o[4 * x + 3] = c[3];
                }
            }
            px.swap(out);
            return;
        }
    }
}

std::unique_ptr<NRGBA> Decoder::decode() {
    BitReader& r = reader_;
    // The header is the 0x2F signature byte, then width-1 and height-1 in 14 bits each, a 1-bit
    // alpha hint and a 3-bit version that must be 0.
    if (r.read_bits(8) != 0x2F) fail("Invalid VP8L header");
    width_ = int32_t(r.read_bits(14)) + 1;
    height_ = int32_t(r.read_bits(14)) + 1;
    r.read_bits(1);  // alpha hint: the pixels carry their alpha anyway
    if (r.read_bits(3) != 0) fail("Invalid VP8L version");
    xsize_ = width_;
    // The final image is checked before anything else is decoded.
    DecompressionGuard::precheck_image_size(config_, "WebP", width_, height_, 4);
    // The ratio check runs only when the caller supplied a compressed size greater than 0.
    if (compressed_size_ > 0) {
        DecompressionGuard::Guard guard(config_, "WebP");
        guard.add_compressed(compressed_size_);
        guard.check(int64_t(width_) * height_ * 4);
    }

    std::vector<Transform> transforms;
    bool seen[4] = {};
    while (r.read_bits(1) == 1) {
        uint32_t type = r.read_bits(2);
        if (type > 3) fail("Invalid transform type");
        // Each kind may appear once: a stream that repeats one is malformed
        // (and could narrow the coded width again and again).
        if (seen[type]) fail("Invalid transform type: " + std::to_string(type) + " repeated");
        seen[type] = true;
        Transform t;
        t.type = Transform::Type(type);
        // Each transform keeps the coded width in force when it is read. A colour-indexing
        // transform narrows that width for the transforms after it and for the main image.
        t.xsize = xsize_;
        switch (t.type) {
            case Transform::Type::Predictor:
            case Transform::Type::CrossColor:
                t.size_bits = int32_t(r.read_bits(3)) + 2;
                // The block image has one pixel per 2^size_bits square, with the size rounded up.
                t.data = decode_pixels(ceil_shift(xsize_, t.size_bits), ceil_shift(height_, t.size_bits), 0, false);
                break;
            case Transform::Type::SubtractGreen:
                break;
            case Transform::Type::ColorIndexing: {
                int32_t count = int32_t(r.read_bits(8)) + 1;
                t.colors = count;
                // A palette of up to 2 colours packs 8 pixels into a byte, up to 4 colours packs
                // 4, up to 16 colours packs 2, and more colours are not packed.
                t.width_bits = count <= 2 ? 3 : count <= 4 ? 2 : count <= 16 ? 1 : 0;
                std::vector<uint8_t> colors = decode_pixels(count, 1, 1024, false);
                // Palette entries are stored as differences: each byte adds the same channel of
                // the previous colour, modulo 256.
                for (size_t i = 4; i < colors.size(); ++i) colors[i] = uint8_t(colors[i] + colors[i - 4]);
                t.data.assign(1024, 0);
                std::copy(colors.begin(), colors.end(), t.data.begin());
                xsize_ = ceil_shift(xsize_, t.width_bits);
                break;
            }
        }
        transforms.push_back(std::move(t));
    }

    std::vector<uint8_t> pixels = decode_pixels(xsize_, height_, 0, true);
    // Transforms are undone in the reverse of the order in which they were read.
    for (auto it = transforms.rbegin(); it != transforms.rend(); ++it) undo(*it, pixels);

    auto img = std::make_unique<NRGBA>(0, 0, width_, height_);
    // After undoing, the buffer must hold exactly width * height RGBA pixels.
    if (pixels.size() != img->pix.size()) throw IndexError();
    img->pix.swap(pixels);
    return img;
}

}  // namespace Rastra::WEBP::VP8L
