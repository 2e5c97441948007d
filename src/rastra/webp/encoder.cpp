/*
 * Encodes an image as a lossless WebP file held in memory. encode_bitstream converts every pixel
 * to straight-alpha RGBA and writes the VP8L header. It then applies the subtract-green transform
 * and a predictor transform whose per-block modes come from predictor_residuals, and encodes the
 * mode image and the residual image with encode_image. encode_image turns pixels into tokens
 * (literals, colour-cache hits and backward references found through hash chains), and
 * write_tokens builds five prefix codes from the token counts before writing the tokens. BitWriter
 * packs all of this least significant bit first, and container wraps the result in a RIFF header.
 */
#include <rastra/webp/encoder.hpp>

#include <cxxabi.h>

#include <algorithm>
#include <memory>
#include <typeinfo>

#include <rastra/checked.hpp>
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>
#include <rastra/webp/vp8l_common.hpp>

namespace Rastra::WEBP {

namespace {

// The colour cache has 1 << 4 = 16 entries, so the green alphabet is 256 literals + 24 length
// prefixes + 16 cache codes = 296 symbols.
constexpr int32_t kCacheBits = 4;
constexpr int32_t kGreenAlphabet = 256 + 24 + (1 << kCacheBits);
constexpr int32_t kDistanceAlphabet = 40;

// The inverse of the distance map, indexed by yi * 16 + (8 - xi); 255
// where no offset maps.
struct PlaneToCode {
    std::array<int32_t, 128> v;
    PlaneToCode() {
        v.fill(255);
        for (int32_t i = 0; i < 120; ++i) {
            v[size_t(kDistanceMap[i][1] * 16 + (8 - kDistanceMap[i][0]))] = i;
        }
    }
};
// Built once at static initialisation; distance_to_code reads it.
const PlaneToCode PLANE_TO_CODE;

// Pixels are stored R, G, B, A in memory and packed as A<<24 | R<<16 | G<<8 | B, e.g. bytes
// {1,2,3,4} give 0x04010203.
inline uint32_t argb_of(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Keeps the top `bits` bits of the 32-bit product, so the result is below 1 << bits.
inline uint32_t hash_word(uint32_t argb, int32_t bits) { return (argb * 0x1E35A7BDu) >> (32 - bits); }

// ---- Prefix codes -----------------------------------------------------------

struct Node {
    int32_t weight;
    // Leaves carry their symbol; internal nodes index their children in the same nodes vector.
    int32_t symbol;  // -1 for an internal node
    int32_t left = -1, right = -1;
};

// Makes the lengths a complete prefix code of at most max_depth bits:
// lengthens the least used codes while the set is over-subscribed, then
// shortens the most used ones that fit while it is under-subscribed.
void repair_lengths(std::vector<int32_t>& depth, std::span<const int32_t> histogram, int32_t max_depth) {
    // A complete code has a Kraft sum of exactly 2^max_depth when each length d counts
    // 2^(max_depth - d).
    const int64_t full = int64_t(1) << max_depth;
    auto kraft = [&] {
        int64_t s = 0;
        for (int32_t d : depth)
            if (d > 0) s += int64_t(1) << (max_depth - d);
        return s;
    };
    int64_t sum = kraft();
    // Lengthening the least used code (ties: the deepest) from d to d+1 halves its share, so the
    // sum drops by 2^(max_depth-d-1); e.g. max_depth 3, d 1 drops 4 to 2.
    while (sum > full) {
        size_t pick = SIZE_MAX;
        for (size_t i = 0; i < depth.size(); ++i) {
            if (depth[i] <= 0 || depth[i] >= max_depth) continue;
            if (pick == SIZE_MAX || histogram[i] < histogram[pick] ||
                (histogram[i] == histogram[pick] && depth[i] > depth[pick])) {
                pick = i;
            }
        }
        // No code below max_depth is left to lengthen, so the loop stops with the sum unchanged.
        if (pick == SIZE_MAX) break;
        sum -= int64_t(1) << (max_depth - depth[pick] - 1);
        depth[pick] += 1;
    }
    // Shortening the deepest code (ties: the most used) whose share fits the gap doubles that
    // share; e.g. max_depth 3 and lengths {1,2,3} sum 7, gap 1, so the length 3 becomes 2 and the
    // sum reaches 8.
    while (sum < full) {
        const int64_t gap = full - sum;
        size_t pick = SIZE_MAX;
        for (size_t i = 0; i < depth.size(); ++i) {
            // Lengths of 1 are never shortened, so no used symbol drops to length 0, which means
            // unused.
            if (depth[i] <= 1 || (int64_t(1) << (max_depth - depth[i])) > gap) continue;
            if (pick == SIZE_MAX || depth[i] > depth[pick] ||
                (depth[i] == depth[pick] && histogram[i] > histogram[pick])) {
                pick = i;
            }
        }
        if (pick == SIZE_MAX) break;
        sum += int64_t(1) << (max_depth - depth[pick]);
        depth[pick] -= 1;
    }
}

// The written length of a code: the only used symbol of a code is listed
// with length 1 so that a reader sees a one-symbol code.
inline int32_t listed_length(const HuffmanCode& c) { return c.length < 0 ? 1 : c.length; }

// ---- Pixels -------------------------------------------------------------------

inline uint8_t clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

using Px = std::array<uint8_t, 4>;

inline Px load(const uint8_t* p) { return {p[0], p[1], p[2], p[3]}; }

// Per-channel average rounded down, e.g. 3 and 6 give 4.
inline Px average2(const Px& a, const Px& b) {
    return {uint8_t((a[0] + b[0]) >> 1), uint8_t((a[1] + b[1]) >> 1), uint8_t((a[2] + b[2]) >> 1),
            uint8_t((a[3] + b[3]) >> 1)};
}

// Measures how far the gradient estimate L + T - TL lies from L and from T, summed over channels,
// and returns L only when it is strictly closer; e.g. one channel differing with L 10, T 20, TL 15
// gives estimate 15 and a tie, so T.
inline Px select(const Px& l, const Px& t, const Px& tl) {
    int32_t pl = 0, pt = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t estimate = int32_t(l[size_t(k)]) + t[size_t(k)] - tl[size_t(k)];
        pl += std::abs(estimate - l[size_t(k)]);
        pt += std::abs(estimate - t[size_t(k)]);
    }
    return pl < pt ? l : t;
}

// L + T - TL clamped per channel, e.g. 200 + 100 - 50 = 250, but 200 + 100 - 20 = 280 becomes 255.
inline Px clamp_add_subtract_full(const Px& a, const Px& b, const Px& c) {
    Px r;
    for (size_t k = 0; k < 4; ++k) r[k] = clamp255(int32_t(a[k]) + b[k] - c[k]);
    return r;
}

// a + (a - b) / 2 with division truncating toward zero, e.g. a 10, b 15 gives 10 + (-2) = 8.
inline Px clamp_add_subtract_half(const Px& a, const Px& b) {
    Px r;
    for (size_t k = 0; k < 4; ++k) r[k] = clamp255(int32_t(a[k]) + (int32_t(a[k]) - b[k]) / 2);
    return r;
}

// Caller keeps (x, y) inside the image. The first pixel is always predicted as opaque black, the
// rest of the top row from the left and the rest of the left column from above, whatever the mode;
// modes 0 and unknown values give opaque black.
inline Px predict_at(const uint8_t* px, int32_t width, int32_t x, int32_t y, int32_t mode) {
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
    if (x == 0 && y == 0) return {0, 0, 0, 255};
    if (y == 0) return load(px + i - 4);
    if (x == 0) return load(px + i - size_t(width) * 4);
    const Px L = load(px + i - 4);
    const Px T = load(px + i - size_t(width) * 4);
    const Px TL = load(px + i - size_t(width) * 4 - 4);
    // Top-right of the last column is the first pixel of the current row,
    // which is where the next pixel of the row above would be.
    const Px TR = load(px + i - size_t(width) * 4 + 4);
    switch (mode) {
        case 0:
            return {0, 0, 0, 255};
        case 1:
            return L;
        case 2:
            return T;
        case 3:
            return TR;
        case 4:
            return TL;
        case 5:
            return average2(average2(L, TR), T);
        case 6:
            return average2(L, TL);
        case 7:
            return average2(L, T);
        case 8:
            return average2(TL, T);
        case 9:
            return average2(T, TR);
        case 10:
            return average2(average2(L, TL), average2(T, TR));
        case 11:
            return select(L, T, TL);
        case 12:
            return clamp_add_subtract_full(L, T, TL);
        case 13:
            return clamp_add_subtract_half(average2(L, T), TL);
        default:
            return {0, 0, 0, 255};
    }
}

// Chooses a predictor mode per 16 x 16 block and returns the residuals;
// `modes` receives one block-image pixel per block.
std::vector<uint8_t> predictor_residuals(const std::vector<uint8_t>& px, int32_t width, int32_t height,
                                         std::vector<uint8_t>& modes) {
    // Block counts round up, e.g. width 33 gives 3 block columns.
    const int32_t bw = (width + 15) / 16, bh = (height + 15) / 16;
    // One RGBA pixel per block, with the mode in green and alpha 255.
    modes.assign(size_t(bw) * size_t(bh) * 4, 0);
    std::vector<uint8_t> residuals(px.size());
    // Histograms of every residual decided so far, their totals and their
    // sums of squares.
    std::array<std::array<int64_t, 256>, 4> hist{};
    // squares[k] is the sum over values of hist[k][v] squared, kept up to date as residuals are
    // committed.
    std::array<int64_t, 4> total{}, squares{};
    // Per-mode trial counts of one block, cleared through the touched list.
    std::array<std::array<int32_t, 256>, 4> delta{};
    // Records the bins a trial touched so only those are reset, instead of all 4 x 256.
    std::vector<std::pair<uint8_t, uint8_t>> touched;
    touched.reserve(1024);
    std::vector<uint8_t> trial(16 * 16 * 4);

    // Blocks go row by row; predictions read the transformed pixels, not residuals, so only the
    // histograms carry earlier choices forward.
    for (int32_t by = 0; by < bh; ++by) {
        for (int32_t bx = 0; bx < bw; ++bx) {
            const int32_t x0 = bx * 16, y0 = by * 16;
            const int32_t x1 = std::min(x0 + 16, width), y1 = std::min(y0 + 16, height);
            const int64_t count = int64_t(x1 - x0) * (y1 - y0);
            double best_cost = 0;
            int32_t best_mode = -1;
            for (int32_t mode = 0; mode < 14; ++mode) {
                for (int32_t y = y0; y < y1; ++y) {
                    for (int32_t x = x0; x < x1; ++x) {
                        const uint8_t* p = px.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
                        const Px pred = predict_at(px.data(), width, x, y, mode);
                        for (size_t k = 0; k < 4; ++k) {
                            // Residuals are byte differences modulo 256, e.g. 5 - 250 gives 11.
                            const uint8_t r = uint8_t(p[k] - pred[k]);
                            if (delta[k][r]++ == 0) touched.emplace_back(uint8_t(k), r);
                        }
                    }
                }
                double cost = 0;
                std::array<int64_t, 4> sq = squares;
                for (auto [k, v] : touched) {
                    const int64_t h = hist[k][v], d = delta[k][v];
                    // Adding d to a bin holding h raises its square by (h+d)^2 - h^2 = 2hd + d^2.
                    sq[k] += 2 * h * d + d * d;
                    delta[k][v] = 0;
                }
                touched.clear();
                // Per channel the cost is 1 - sum of squares / total^2, the chance two residuals
                // differ; all residuals in one value gives 0. count is at least 1, so t is
                // positive.
                for (size_t k = 0; k < 4; ++k) {
                    const double t = double(total[k] + count);
                    if (t > 0) cost += 1.0 - double(sq[k]) / (t * t);
                }
                // Strict comparison keeps the lowest mode among equal costs.
                if (best_mode < 0 || cost < best_cost) {
                    best_cost = cost;
                    best_mode = mode;
                }
            }
            uint8_t* m = modes.data() + (size_t(by) * size_t(bw) + size_t(bx)) * 4;
            m[0] = 0, m[1] = uint8_t(best_mode), m[2] = 0, m[3] = 255;
            // Commits the chosen mode's residuals; one more in a bin holding h raises its square
            // by 2h + 1.
            for (int32_t y = y0; y < y1; ++y) {
                for (int32_t x = x0; x < x1; ++x) {
                    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
                    const Px pred = predict_at(px.data(), width, x, y, best_mode);
                    for (size_t k = 0; k < 4; ++k) {
                        const uint8_t r = uint8_t(px[i + k] - pred[k]);
                        residuals[i + k] = r;
                        squares[k] += 2 * hist[k][r] + 1;
                        hist[k][r] += 1;
                    }
                }
            }
            for (size_t k = 0; k < 4; ++k) total[k] += count;
        }
    }
    return residuals;
}

// ---- Tokeniser ------------------------------------------------------------------

std::vector<int32_t> tokenise_pixels(std::span<const uint8_t> pixels, int32_t xsize) {
    // Trailing bytes beyond a whole pixel are ignored.
    const size_t n = pixels.size() / 4;
    std::vector<uint32_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = argb_of(pixels.data() + 4 * i);
    // head maps a hash of three pixels to the latest position + 1 (0 empty); prev links each
    // position to the earlier one with the same hash.
    std::vector<int32_t> head(16384, 0), prev(n, 0);
    std::array<uint32_t, 1 << kCacheBits> cache{};
    std::vector<int32_t> tokens;
    tokens.reserve(n);

    size_t i = 0;
    while (i < n) {
        size_t best_len = 0, best_d = 0;
        // Hashing needs three pixels, so the last two pixels are never matched.
        if (i + 2 < n) {
            const uint32_t hash = (hash_word(p[i], 14) ^ (hash_word(p[i + 1], 14) * 0x9E3779B9u) ^
                                   (hash_word(p[i + 2], 14) * 0x85EBCA6Bu)) &
                                  16383u;
            // The position enters its chain before the search, so the walk starts at the previous
            // occurrence.
            prev[i] = head[hash];
            head[hash] = int32_t(i + 1);
            int64_t cand = int64_t(prev[i]) - 1;
            // At most 8 candidates are tried; chains go backward, so once one is too distant all
            // later ones are too.
            for (int visits = 0; cand >= 0 && visits < 8; ++visits) {
                const size_t c = size_t(cand);
                const size_t d = i - c;
                if (d > 1048455) break;
                size_t len = 0;
                while (i + len < n && len < 4096 && p[i + len] == p[c + len]) ++len;
                if (len > best_len) {
                    best_len = len;
                    best_d = d;
                }
                cand = int64_t(prev[c]) - 1;
            }
        }
        // Matches shorter than 3 pixels are written as literals or cache hits instead.
        if (best_len >= 3) {
            // Every copied pixel enters the cache, as a decoder's cache would see it.
            for (size_t k = 0; k < best_len; ++k) cache[hash_word(p[i + k], kCacheBits)] = p[i + k];
            // A reference is four tokens: 256 + length prefix, length extra bits, distance prefix,
            // distance extra bits.
            const PrefixPair length = prefix_encode(int32_t(best_len));
            const PrefixPair dist = prefix_encode(distance_to_code(int32_t(best_d), xsize));
            tokens.push_back(256 + length.symbol);
            tokens.push_back(length.extra);
            tokens.push_back(dist.symbol);
            tokens.push_back(dist.extra);
            i += best_len;
            continue;
        }
        const uint32_t key = hash_word(p[i], kCacheBits);
        if (i > 0 && cache[key] == p[i]) {
            // A cache hit is one token, 280 + the cache slot.
            tokens.push_back(280 + int32_t(key));
        } else {
            cache[key] = p[i];
            const uint32_t w = p[i];
            // Literals go green, red, blue, alpha, matching the order of the per-channel codes.
            tokens.push_back(int32_t((w >> 8) & 255));
            tokens.push_back(int32_t((w >> 16) & 255));
            tokens.push_back(int32_t(w & 255));
            tokens.push_back(int32_t(w >> 24));
        }
        i += 1;
    }
    return tokens;
}

std::vector<uint8_t> container(const Image& image) {
    std::vector<uint8_t> data = encode_bitstream(image);
    // Odd data is padded to even length, and the padded length is what the chunk header records.
    if (data.size() % 2 == 1) data.push_back(0);
    const uint64_t l = data.size();
    if (l + 12 > UINT32_MAX) throw OverflowError();
    std::vector<uint8_t> out;
    out.reserve(data.size() + 20);
    auto put32 = [&](uint32_t v) {
        for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(v >> s));
    };
    auto put4 = [&](const char* s) { out.insert(out.end(), s, s + 4); };
    put4("RIFF");
    // The RIFF size counts "WEBP" (4) and the chunk header (8) plus the data, e.g. 101 bytes
    // padded to 102 give 114.
    put32(uint32_t(l + 12));
    put4("WEBP");
    put4("VP8L");
    put32(uint32_t(l));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Demangles the dynamic type name, falling back to the raw name; the buffer is released with
// std::free.
std::string class_name(const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? name.get() : typeid(e).name();
}

}  // namespace

// ---- Bit writer -------------------------------------------------------------

void BitWriter::write_bits(uint64_t value, int32_t n) {
    // n of 0 writes nothing; n must stay below 64 and value below 2^n.
    if (n < 0 || n > 64) throw ArgumentError("Invalid bit count: must be between 1 and 64");
    if (n == 64 || (value >> n) != 0) throw ArgumentError("too many bits for the given value");
    if (n == 0) return;
    bits_ |= value << nbits_;
    nbits_ += n;
    // Whole bytes leave as soon as 8 bits gather, so fewer than 8 stay buffered between calls.
    while (nbits_ >= 8) {
        io_.push_back(uint8_t(bits_));
        bits_ >>= 8;
        nbits_ -= 8;
    }
}

void BitWriter::flush() {
    // The last partial byte is padded with zero bits.
    while (nbits_ > 0) {
        io_.push_back(uint8_t(bits_));
        bits_ >>= 8;
        nbits_ = std::max(0, nbits_ - 8);
    }
    bits_ = 0;
}

void write_code(BitWriter& writer, const HuffmanCode& code) {
    // Lengths of 0 (unused) and -1 (the only used symbol) cost no bits.
    if (code.length <= 0) return;
    if (code.length > 64) {
        throw ArgumentError("Code depth must be between 1 and 64, got " + std::to_string(code.length));
    }
    // Codes are built first bit highest, but the writer goes lowest first, so the bits are
    // reversed; e.g. 110 of length 3 becomes 011 and is written 1, 1, 0.
    uint64_t reversed = 0;
    for (int32_t i = 0; i < code.length; ++i) {
        reversed = reversed << 1 | ((uint64_t(uint32_t(code.code)) >> i) & 1);
    }
    writer.write_bits(reversed, code.length);
}

// ---- Prefix codes -------------------------------------------------------------

std::vector<HuffmanCode> build_huffman_codes(std::span<const int32_t> histogram, int32_t max_depth) {
    const size_t n = histogram.size();
    std::vector<HuffmanCode> codes(n);
    // Each entry keeps its symbol so write_prefix_code can list them.
    for (size_t i = 0; i < n; ++i) codes[i].symbol = int32_t(i);
    std::vector<int32_t> used;
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        if (histogram[i] > 0) {
            used.push_back(int32_t(i));
            total += histogram[i];
        }
    }
    if (used.empty()) return codes;
    // A lone symbol gets the -1 marker; listed_length lists it as 1.
    if (used.size() == 1) {
        codes[size_t(used[0])].length = -1;
        return codes;
    }

    // Rare symbols weigh at least a fraction of the total, which keeps the
    // tree shallow.
    const int64_t floor = total >> (max_depth - 2);
    std::vector<Node> nodes;
    nodes.reserve(used.size() * 2);
    for (int32_t s : used) {
        nodes.push_back({int32_t(std::max<int64_t>(histogram[size_t(s)], floor)), s});
    }
    // Node ids sorted by weight; the stable sort keeps equal weights in symbol order.
    std::vector<int32_t> queue(used.size());
    for (size_t i = 0; i < queue.size(); ++i) queue[i] = int32_t(i);
    std::stable_sort(queue.begin(), queue.end(),
                     [&](int32_t a, int32_t b) { return nodes[size_t(a)].weight < nodes[size_t(b)].weight; });
    // Merges the two lightest nodes; the new node goes before the first strictly heavier one, so
    // after equal weights.
    while (queue.size() > 1) {
        const int32_t a = queue[0], b = queue[1];
        queue.erase(queue.begin(), queue.begin() + 2);
        const int32_t w = nodes[size_t(a)].weight + nodes[size_t(b)].weight;
        nodes.push_back({w, -1, a, b});
        const int32_t id = int32_t(nodes.size() - 1);
        auto at = std::find_if(queue.begin(), queue.end(), [&](int32_t q) { return nodes[size_t(q)].weight > w; });
        queue.insert(at, id);
    }

    // With at least two used symbols the root is internal, so every leaf gets depth 1 or more.
    std::vector<int32_t> depth(n, 0);
    std::vector<std::pair<int32_t, int32_t>> stack = {{queue[0], 0}};
    while (!stack.empty()) {
        auto [id, d] = stack.back();
        stack.pop_back();
        const Node& node = nodes[size_t(id)];
        if (node.symbol >= 0) {
            depth[size_t(node.symbol)] = d;
        } else {
            stack.push_back({node.left, d + 1});
            stack.push_back({node.right, d + 1});
        }
    }

    const int32_t deepest = *std::max_element(depth.begin(), depth.end());
    // Deeper codes are clamped, the least used short code is lengthened once, and repair_lengths
    // restores a complete code.
    if (deepest > max_depth) {
        for (int32_t& d : depth) d = std::min(d, max_depth);
        int32_t pick = -1;
        for (int32_t s : used) {
            const int32_t d = depth[size_t(s)];
            if (d > 0 && d < max_depth && (pick < 0 || histogram[size_t(s)] < histogram[size_t(pick)])) {
                pick = s;
            }
        }
        if (pick >= 0) depth[size_t(pick)] += 1;
        // Clamping leaves too many short codes more often than not; make the
        // lengths a complete code again, as readers require.
        repair_lengths(depth, histogram, max_depth);
    }

    // Canonical codes: sorted by (length, symbol), each code is the previous plus one, shifted
    // left by the length increase; e.g. lengths 1, 2, 2 give 0, 10, 11.
    std::vector<std::pair<int32_t, int32_t>> order;
    for (size_t i = 0; i < n; ++i) {
        if (depth[i] > 0) order.push_back({depth[i], int32_t(i)});
    }
    std::sort(order.begin(), order.end());
    int32_t code = 0, previous = 0;
    for (auto [d, s] : order) {
        code <<= (d - previous);
        codes[size_t(s)].code = code;
        codes[size_t(s)].length = d;
        code += 1;
        previous = d;
    }
    return codes;
}

void write_prefix_code(BitWriter& writer, std::span<const HuffmanCode> codes) {
    std::vector<int32_t> used;
    for (const auto& c : codes) {
        if (c.length != 0) used.push_back(c.symbol);
    }
    // No used symbol: a simple code of one symbol, 0, with a 1-bit symbol field.
    if (used.empty()) {
        writer.write_bits(1, 1);
        writer.write_bits(0, 3);
        return;
    }
    // Symbols are in ascending order, so back() is the largest; up to two symbols below 256 use
    // the simple form, the first in 1 bit when it is 0 or 1, else 8 bits.
    if (used.size() <= 2 && used.back() < 256) {
        writer.write_bits(1, 1);
        writer.write_bits(used.size() - 1, 1);
        if (used[0] <= 1) {
            writer.write_bits(0, 1);
            writer.write_bits(uint64_t(used[0]), 1);
        } else {
            writer.write_bits(1, 1);
            writer.write_bits(uint64_t(used[0]), 8);
        }
        if (used.size() == 2) writer.write_bits(uint64_t(used[1]), 8);
        return;
    }

    writer.write_bits(0, 1);
    std::array<int32_t, 19> histogram{};
    // Listed lengths 0 to 15 fill the 19-slot histogram; the repeat slots stay empty because every
    // length is sent one by one.
    for (const auto& c : codes) histogram[size_t(listed_length(c))] += 1;
    // Code-length lengths are sent in 3 bits, hence at most 7.
    const std::vector<HuffmanCode> length_codes = build_huffman_codes(histogram, 7);
    int32_t count = 4;
    // Lengths go in kCodeLengthOrder; unused trailing entries are dropped, but at least 4 are
    // sent.
    for (int32_t i = 0; i < 19; ++i) {
        if (length_codes[size_t(kCodeLengthOrder[i])].length != 0) count = std::max(count, i + 1);
    }
    writer.write_bits(uint64_t(count - 4), 4);
    for (int32_t i = 0; i < count; ++i) {
        writer.write_bits(uint64_t(listed_length(length_codes[size_t(kCodeLengthOrder[i])])), 3);
    }
    writer.write_bits(0, 1);  // no max_symbol: every symbol's length follows
    for (const auto& c : codes) write_code(writer, length_codes[size_t(listed_length(c))]);
}

void write_tokens(BitWriter& writer, std::span<const int32_t> tokens) {
    // First pass counts symbols per alphabet: green takes literal green, length prefixes and cache
    // codes; distance prefixes go to their own code.
    std::vector<int32_t> green(kGreenAlphabet), red(256), blue(256), alpha(256), distance(kDistanceAlphabet);
    for (size_t i = 0; i < tokens.size();) {
        const int32_t g = tokens[i];
        green.at(size_t(g)) += 1;
        if (g < 256) {
            red.at(size_t(tokens[i + 1])) += 1;
            blue.at(size_t(tokens[i + 2])) += 1;
            alpha.at(size_t(tokens[i + 3])) += 1;
            i += 4;
        } else if (g < 280) {
            distance.at(size_t(tokens[i + 2])) += 1;
            i += 4;
        } else {
            i += 1;
        }
    }
    const auto gc = build_huffman_codes(green, 15);
    const auto rc = build_huffman_codes(red, 15);
    const auto bc = build_huffman_codes(blue, 15);
    const auto ac = build_huffman_codes(alpha, 15);
    const auto dc = build_huffman_codes(distance, 15);
    // The five codes go in the order green, red, blue, alpha, distance.
    for (const auto* c : {&gc, &rc, &bc, &ac, &dc}) write_prefix_code(writer, *c);

    for (size_t i = 0; i < tokens.size();) {
        const int32_t g = tokens[i];
        write_code(writer, gc[size_t(g)]);
        if (g < 256) {
            write_code(writer, rc[size_t(tokens[i + 1])]);
            write_code(writer, bc[size_t(tokens[i + 2])]);
            write_code(writer, ac[size_t(tokens[i + 3])]);
            i += 4;
        } else if (g < 280) {
            const int32_t p = g - 256;
            // Prefixes 4 and above carry (p - 2) >> 1 extra bits, e.g. prefix 6 carries 2.
            if (p >= 4) writer.write_bits(uint64_t(tokens[i + 1]), (p - 2) >> 1);
            const int32_t d = tokens[i + 2];
            write_code(writer, dc[size_t(d)]);
            if (d >= 4) writer.write_bits(uint64_t(tokens[i + 3]), (d - 2) >> 1);
            i += 4;
        } else {
            i += 1;
        }
    }
}

PrefixPair prefix_encode(int32_t value) {
    // Values up to 5 are their own prefix minus one with no extra bits; e.g. 10 gives v 9, h 3, s
    // 0, so prefix 6 with extra 9 & 3 = 1.
    if (value <= 5) return {value - 1, 0};
    const uint32_t v = uint32_t(value - 1);
    const int32_t h = 31 - __builtin_clz(v);
    const int32_t s = int32_t((v >> (h - 1)) & 1);
    return {2 * h + s, int32_t(v & ((1u << (h - 1)) - 1))};
}

// Splits the distance into rows and columns; nearby offsets get the short codes from PLANE_TO_CODE
// (plus one), others distance + 120. E.g. xsize 100, distance 99 is one row up and one column
// right, index 16 + 9 = 25. xsize must be positive.
int32_t distance_to_code(int32_t distance, int32_t xsize) {
    const int32_t yo = distance / xsize;
    const int32_t xo = distance - yo * xsize;
    if (xo <= 8 && yo < 8) return PLANE_TO_CODE.v[size_t(yo * 16 + 8 - xo)] + 1;
    if (xo > xsize - 8 && yo < 7) {
        return PLANE_TO_CODE.v[size_t((yo + 1) * 16 + 8 + (xsize - xo))] + 1;
    }
    return Checked::add(distance, int32_t(120));
}

int32_t color_hash(const std::array<uint8_t, 4>& rgba, int32_t bits) {
    // Bit counts outside 1 to 31 give 0.
    if (bits < 1 || bits > 31) return 0;
    return int32_t(hash_word(argb_of(rgba.data()), bits));
}

std::array<uint8_t, 4> predict(std::span<const uint8_t> pixels, int32_t width, int32_t x, int32_t y, int32_t mode) {
    // Raises IndexError when (x, y) lies outside the width or past the end of the buffer.
    if (width <= 0 || x < 0 || y < 0 || x >= width || (size_t(y) * size_t(width) + size_t(x) + 1) * 4 > pixels.size()) {
        throw IndexError();
    }
    return predict_at(pixels.data(), width, x, y, mode);
}

std::vector<int32_t> tokenise(std::span<const uint8_t> pixels, int32_t xsize) { return tokenise_pixels(pixels, xsize); }

void encode_image(BitWriter& writer, std::span<const uint8_t> pixels, int32_t xsize, bool is_main) {
    // Colour cache present, with 4 bits of size.
    writer.write_bits(1, 1);
    writer.write_bits(kCacheBits, 4);
    // Only the main image carries this bit, here 0 for no meta prefix codes.
    if (is_main) writer.write_bits(0, 1);
    const std::vector<int32_t> tokens = tokenise_pixels(pixels, xsize);
    write_tokens(writer, tokens);
}

std::vector<uint8_t> encode_bitstream(const Image& image) {
    const Rectangle r = image.bounds();
    const int32_t width = r.width(), height = r.height();
    if (width < 1 || height < 1) throw ArgumentError("Image must have at least 1 pixel");
    // Both dimensions go into 14-bit fields as value - 1, so 16384 is the largest.
    if (width > 16384 || height > 16384) {
        throw ArgumentError("Image dimensions must be between 1 and 16384 pixels, got " + std::to_string(width) + "x" +
                            std::to_string(height));
    }
    // Every pixel becomes straight alpha; work keeps the image's own coordinates, which may not
    // start at 0.
    NRGBA work(r);
    for (int32_t y = r.min.y; y < r.max.y; ++y) {
        for (int32_t x = r.min.x; x < r.max.x; ++x) {
            const Color::NRGBA c = Color::to_nrgba(image.at(x, y));
            work.set_rgba(x, y, c.r, c.g, c.b, c.a);
        }
    }

    BitWriter w;
    // The VP8L signature byte, followed by width - 1 and height - 1.
    w.write_bits(0x2F, 8);
    w.write_bits(uint64_t(width - 1), 14);
    w.write_bits(uint64_t(height - 1), 14);
    // Alpha hint: 0 only when every pixel is opaque.
    w.write_bits(work.is_opaque() ? 0 : 1, 1);
    w.write_bits(0, 3);

    // Rows are copied into a buffer starting at (0, 0), as the transforms index from there.
    std::vector<uint8_t> px(size_t(width) * size_t(height) * 4);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = work.row(r.min.y + y);
        std::copy(row, row + size_t(width) * 4, px.begin() + std::ptrdiff_t(size_t(y) * size_t(width) * 4));
    }

    // Subtract green.
    w.write_bits(1, 1);
    // Transform type 2 is subtract green.
    w.write_bits(2, 2);
    // Red and blue minus green modulo 256, e.g. R 10, G 20 gives 246.
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = uint8_t(px[i] - px[i + 1]);
        px[i + 2] = uint8_t(px[i + 2] - px[i + 1]);
    }

    // Predictor, 16 x 16 blocks.
    w.write_bits(1, 1);
    w.write_bits(0, 2);
    std::vector<uint8_t> modes;
    std::vector<uint8_t> residuals = predictor_residuals(px, width, height, modes);
    // Size field 2 means blocks of 2^(2+2) = 16 pixels, matching predictor_residuals.
    w.write_bits(2, 3);
    // The mode image has one pixel per block, (width + 15) / 16 wide.
    encode_image(w, modes, (width + 15) / 16, false);

    w.write_bits(0, 1);  // no further transform
    // The residuals form the main image.
    encode_image(w, residuals, width, true);
    w.flush();
    return std::move(w.bytes());
}

// The whole file is built in memory and written in one call.
void encode(OutputStream& out, const Image& image) { out.write(container(image)); }

// ArgumentError passes through unchanged; stream, overflow and other failures become IOError, and
// every IOError, including one from opening or closing the file, gains the file prefix.
void write(const std::string& path, const Image& image) {
    try {
        FileOutput file(path);
        try {
            file.write(container(image));
        } catch (const ArgumentError&) {
            throw;
        } catch (const IOError& e) {
            throw IOError(std::string("Failed to write WebP data to stream: ") + e.what());
        } catch (const StreamError& e) {
            throw IOError(std::string("Failed to write WebP data to stream: ") + e.what());
        } catch (const EndOfFile& e) {
            throw IOError(std::string("Failed to write WebP data to stream: ") + e.what());
        } catch (const OverflowError& e) {
            throw IOError(std::string("Arithmetic overflow during WebP encoding: ") + e.what() + "\n");
        } catch (const std::exception& e) {
            throw IOError("Failed to encode WebP: " + class_name(e) + ": " + e.what() + "\n");
        }
        // Reached only when the data was written.
        file.close();
    } catch (const IOError& e) {
        throw IOError(std::string("Failed to write WebP data to file: ") + e.what());
    }
}

void write_file(const std::string& path, const Image& image) { write(path, image); }

}  // namespace Rastra::WEBP
