#pragma once
// The JPEG reader: baseline and progressive Huffman-coded 8-bit frames with
// 1, 3 or 4 components, restart intervals, and the Adobe colour transforms.
//
// Decoding runs in one pass over the stream. The marker loop (reader.cpp)
// reads tables and headers and hands every scan to decode_scan (scan.cpp),
// which reads the entropy-coded data through a BitReader (bit_reader.hpp).
// A baseline image is transformed block by block straight into its sample
// planes; a progressive one collects coefficients until EOI. build_image
// (assemble.cpp) turns the planes into a Gray or an RGBA image.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include <rastra/decompression_guard.hpp>
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>
#include <rastra/image.hpp>
#include <rastra/stream.hpp>

// The vector loops are built twice on x86-64, for the baseline instruction
// set and for AVX2, and the loader picks the one the processor runs.
#if defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_ADDRESS__)
#define RASTRA_JPEG_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RASTRA_JPEG_VECTOR_CLONES
#endif

namespace Rastra::JPEG {

// Zigzag position k -> natural (row-major) index of the coefficient.
inline constexpr std::array<int32_t, 64> ZIGZAG = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Most scans one frame may have. Real encoders write about ten; the cap
// keeps a stream of empty scans from running the decoder for ever.
inline constexpr int kMaxScans = 1000;

// A canonical Huffman table built from the 16 code-length counts of a DHT
// table and its symbols, with a 12-bit lookup for the short codes.
struct HuffmanTable {
    std::vector<uint8_t> bits;    // counts per code length, as given
    std::vector<uint8_t> values;  // symbols, as given
    std::vector<uint16_t> codes;  // code of every symbol, in symbol order
    std::vector<uint8_t> sizes;   // its length
    // Indexed by code length 1..16; -1 where a length has no code.
    std::array<int32_t, 17> maxcode{};
    std::array<int32_t, 17> mincode{};
    std::array<int32_t, 17> valptr{};
    // Next 12 bits of the stream -> length << 8 | symbol, 0 where no code of
    // at most 12 bits starts them.
    std::array<uint16_t, 4096> lookup{};
    std::array<uint16_t, 256> symbol_codes{};
    std::array<uint8_t, 256> symbol_sizes{};
    // One look at the next kFastBits bits decodes most symbols together
    // with their magnitude bits, the sign extension done in the table. An
    // entry is FastEntry-packed; 0 where the code, or the code and its
    // magnitude bits, are longer. The AC view reads a symbol as run and
    // size; the DC view reads it as a size alone (sizes up to 15).
    static constexpr int kFastBits = 10;
    std::array<int32_t, 1 << kFastBits> fast_ac{};
    std::array<int32_t, 1 << kFastBits> fast_dc{};

    // IndexError for more than 16 counts, too few symbols or an
    // over-subscribed short code; OverflowError when a code would be 0xFFFF.
    static HuffmanTable make(std::span<const uint8_t> counts, std::span<const uint8_t> symbols);
};

// A lookahead entry: code length in bits 0-4, magnitude size in bits 5-8,
// the zero run before the coefficient in bits 9-13 (16 for ZRL; for an AC
// end of block the size and run are both 0), the signed value from bit 16.
struct FastEntry {
    static constexpr int32_t pack(int32_t value, int32_t run, int32_t size, int32_t length) {
        return int32_t(uint32_t(value) << 16) | run << 9 | size << 5 | length;
    }
    static constexpr int32_t length(int32_t e) { return e & 31; }
    static constexpr int32_t size(int32_t e) { return (e >> 5) & 15; }
    static constexpr int32_t run(int32_t e) { return (e >> 9) & 31; }
    static constexpr int32_t value(int32_t e) { return e >> 16; }
};

struct QuantTable {
    std::array<uint16_t, 64> values{};  // natural order
    std::array<double, 64> reciprocals{};
};

struct Component {
    uint8_t id = 0;
    uint8_t h = 1, v = 1;  // sampling factors, 1..4
    uint8_t tq = 0;
    uint8_t td = 0, ta = 0;
    int32_t dc_pred = 0;
};

// The frame header, together with the parameters of the current scan.
struct FrameHeader {
    int32_t width = 0, height = 0;
    uint8_t precision = 8;
    std::vector<Component> components;
    int32_t ss = 0, se = 63, ah = 0, al = 0;
    std::vector<int32_t> scan_components;
    int32_t ns = 0;
};

// Sizes derived from a frame header; every division rounds up.
struct Geometry {
    int32_t hmax = 0, vmax = 0;
    int32_t mcux = 0, mcuy = 0;           // MCUs per row, MCU rows
    std::vector<int32_t> comp_w, comp_h;  // samples per component

    explicit Geometry(const FrameHeader& f);
    // Blocks per row of component i's grid, MCU padding included.
    int32_t grid_cols(const Component& c) const { return mcux * c.h; }
    int32_t grid_rows(const Component& c) const { return mcuy * c.v; }
};

// Adobe APP14 colour transform: 0 none (RGB or CMYK), 1 Y'CbCr, 2 YCCK.
enum class AdobeTransform : uint8_t { None = 0, YCbCr = 1, YCCK = 2 };

class BitReader;

// One stored coefficient of a progressive frame.
using Coef = int16_t;

// A zero-filled array from calloc: large ones come straight from fresh,
// already zeroed pages, so the decoder's big stores cost no clearing pass.
template <class T>
class ZeroedArray {
public:
    ZeroedArray() = default;
    explicit ZeroedArray(size_t n) : p_(static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)))), n_(n) {
        if (!p_) throw std::bad_alloc();
    }
    T* data() { return p_.get(); }
    const T* data() const { return p_.get(); }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    T* begin() { return data(); }
    T* end() { return data() + n_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + n_; }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> p_;
    size_t n_ = 0;
};

class Reader {
public:
    explicit Reader(InputStream& io, const DecompressionGuard::Config& config = DecompressionGuard::default_config());

    // Decodes the whole stream into a Gray (one component) or an RGBA image.
    std::unique_ptr<Image> decode();

    // Decodes the whole stream and hands its pixels to `sink` as straight
    // 8-bit RGBA (every alpha 255), whole rows at a time, top to bottom,
    // without building the image: the bytes to_nrgba8_bytes gives for it.
    void decode_rows(const std::function<void(std::span<const uint8_t>)>& sink);

    // The kind (Gray or RGBA, as decode makes it) and bounds of the image,
    // from the segments up to the first frame header: no scan is read.
    ImageConfig decode_config();

    // Pieces of decode, public for tests.
    uint8_t read_marker();
    void skip_segment();
    void decode_scan();
    std::unique_ptr<Image> build_image() const;

    std::optional<FrameHeader> frame;
    std::array<std::optional<QuantTable>, 4> quant_tables;
    // Huffman tables are large (their lookups), so they live on the heap and
    // a Reader stays small enough for any thread's stack; null: absent.
    std::array<std::unique_ptr<HuffmanTable>, 4> dc_tables;
    std::array<std::unique_ptr<HuffmanTable>, 4> ac_tables;
    std::optional<std::vector<ZeroedArray<uint8_t>>> planes;
    bool progressive = false;
    bool baseline = true;
    // Coefficients of 8-bit data stay within +-2^11 at every precision, so
    // the stores keep them in 16 bits, half the memory; a value outside that
    // range is refused as arithmetic overflow.
    std::array<ZeroedArray<Coef>, 4> coefficients;  // empty: absent
    uint16_t eob_run = 0;
    std::optional<uint8_t> pending_marker;
    // MCUs between restart markers (0: none), from the last DRI segment.
    int32_t restart_interval = 0;
    std::optional<AdobeTransform> adobe_transform;

private:
    // The marker loop: tables, headers and scans up to the end of the image
    // (with `to_frame_header`, up to the first frame header only).
    void read_image_data(bool to_frame_header = false);
    void read_sof();
    void read_dqt();
    void read_dht();
    void read_sos();
    void read_dri();
    void read_app14();
    void finish_progressive();
    void check_limits() const;

    int read_byte();  // -1 at the end of the stream
    uint16_t read_length(const char* eof_message);
    void read_exact(uint8_t* dst, size_t n, const char* eof_message);

    // Scan decoders (scan.cpp).
    void decode_baseline_scan(BitReader& br, const Geometry& g);
    void decode_progressive_component(BitReader& br, const Geometry& g);
    void decode_progressive_interleaved(BitReader& br, const Geometry& g);
    // Restart handling between MCUs: true when a restart was taken.
    bool maybe_restart(BitReader& br, int64_t& mcus_left);

    InputStream& io_;
    DecompressionGuard::Config config_;
    int scans_in_frame_ = 0;
    // Baseline frames with several scans: which components a scan has named.
    std::array<bool, 4> covered_{};
    // Set by decode_rows for the time of the marker loop. A sequential frame
    // whose first scan holds every component is then decoded one strip at a
    // time (a row of MCUs, or of blocks for one component): the planes hold
    // strip_rows_[i] rows of component i, and the hook is called with the
    // index of each strip once its samples are there.
    std::function<void(int32_t)> strip_done_;
    std::vector<int32_t> strip_rows_;  // empty: the planes hold the whole frame
};

// 64 coefficients (natural order) and their quantisation values -> 64
// samples (row-major). The spans must hold 64 elements each
// (ArgumentError otherwise); `work` is scratch.
void idct(std::span<const int32_t> block, std::span<const uint16_t> values, std::span<int32_t> work,
          std::span<uint8_t> output);

// The same transform writing the 8 x 8 samples at out with the given row
// stride; `ac_present` false when only the DC coefficient may be nonzero.
void idct_to(const int32_t* block, const uint16_t* values, uint8_t* out, int32_t stride, bool ac_present);

// The quantisation values as the transform multiplies by them.
void dequantizer(const uint16_t* values, uint32_t* dequant);
// The transform with the multipliers of `dequantizer`; bit p of `used` is
// clear when coefficient p (natural order) is zero, and the transform
// leaves out what is known to be zero.
void idct_block(const int32_t* block, const uint32_t* dequant, uint8_t* out, int32_t stride, uint64_t used);

// Entry point of the registry.
std::unique_ptr<Image> decode(InputStream& in);

}  // namespace Rastra::JPEG
