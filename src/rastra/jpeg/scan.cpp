// Scan decoding: buffers for the scan, the choice of decoder, baseline
// blocks straight into the sample planes, and the four kinds of
// progressive pass into the coefficient stores. Restart intervals reset the
// DC predictors and the end-of-band run at every RSTn marker.
#include <algorithm>
#include <string>

#include <rastra/checked.hpp>
#include <rastra/jpeg/bit_reader.hpp>
#include <rastra/jpeg/reader.hpp>

namespace Rastra::JPEG {

namespace {

std::string dec(long long v) { return std::to_string(v); }

const HuffmanTable& dc_table_of(const std::array<std::unique_ptr<HuffmanTable>, 4>& tables, const Component& c) {
    const auto& t = tables.at(c.td);
    if (!t) throw FormatError("DC Huffman table " + dec(c.td) + " not defined");
    return *t;
}

const HuffmanTable& ac_table_of(const std::array<std::unique_ptr<HuffmanTable>, 4>& tables, const Component& c) {
    const auto& t = tables.at(c.ta);
    if (!t) throw FormatError("AC Huffman table " + dec(c.ta) + " not defined");
    return *t;
}

inline Coef narrow(int64_t v) {
    if (v < INT16_MIN || v > INT16_MAX) throw OverflowError();
    return Coef(v);
}

// A correction bit moves a coefficient one step further from zero.
inline Coef refine(Coef coef, int32_t p1) { return narrow(coef >= 0 ? int64_t(coef) + p1 : int64_t(coef) - p1); }

// Decodes a DC size category, adds the sign-extended difference to the component's predictor, and
// stores the predictor shifted up by al: with al = 1 and dc_pred 5, blk[0] becomes 10.
inline void dc_first(BitReader& br, Component& c, const HuffmanTable& dc, Coef* blk, int32_t al) {
    int s = br.decode_huffman(dc);
    c.dc_pred = Checked::add(c.dc_pred, br.receive_extend(s));
    blk[0] = narrow(int64_t(c.dc_pred) * (int64_t(1) << al));
}

// A DC refinement scan sends one bit per block, which sets bit al of the stored value: with p1 =
// 2, a stored 4 becomes 6.
inline void dc_refine(BitReader& br, Coef* blk, int32_t p1) {
    if (br.read_bit()) blk[0] = narrow(int32_t(blk[0]) | p1);
}

// First AC pass over band ss..se. A block that falls inside a pending end-of-band run is left
// untouched and only counts the run down.
inline void ac_first(BitReader& br, const HuffmanTable& ac, Coef* blk, int32_t ss, int32_t se, int32_t al,
                     uint16_t& eob_run) {
    if (eob_run > 0) {
        --eob_run;
        return;
    }
    for (int32_t k = ss; k <= se;) {
        int rs = br.decode_huffman(ac);
        int r = rs >> 4, s = rs & 15;
        // A nonzero size skips r zero positions, then stores the sign-extended value shifted up by
        // al at zigzag position k. A run that passes se stops the band without reading the
        // magnitude bits.
        if (s != 0) {
            k += r;
            if (k > se) break;
            blk[ZIGZAG[size_t(k)]] = narrow(int64_t(br.receive_extend(s)) * (int64_t(1) << al));
            ++k;
        } else if (r == 15) {
            k += 16;
        } else {
            // End of band: the run length is 2^r plus r extra bits. This block is the first of the
            // run, so r = 2 with extra bits 01 gives run 5 and eob_run 4, and the next four blocks
            // are skipped.
            uint32_t run = 1u << r;
            if (r > 0) run |= br.receive(r);
            eob_run = uint16_t(run - 1);
            break;
        }
    }
}

// AC refinement pass. Coefficients that are already nonzero take one correction bit each time they
// are passed. A new coefficient is always ±p1 and goes to the position after r still-zero
// positions.
inline void ac_refine(BitReader& br, const HuffmanTable& ac, Coef* blk, int32_t ss, int32_t se, int32_t p1,
                      uint16_t& eob_run) {
    int32_t k = ss;
    if (eob_run == 0) {
        while (k <= se) {
            int rs = br.decode_huffman(ac);
            int r = rs >> 4, s = rs & 15;
            int32_t value = 0;
            // count is the number of still-zero positions to skip before the new value lands; for
            // ZRL (r = 15) it stops on the sixteenth zero, where value is 0 and nothing is
            // written.
            int count = r;
            if (s == 1) {
                value = br.read_bit() ? p1 : -p1;
            } else if (s == 0) {
                if (r != 15) {  // end of band, here and in the next run - 1 blocks
                    uint32_t run = 1u << r;
                    if (r > 0) run |= br.receive(r);
                    // Unlike ac_first, the run keeps this block in its count, because the tail at
                    // the bottom decrements it for this block too. For example, r = 1 with extra
                    // bit 1 gives 3: this block and the next two.
                    eob_run = uint16_t(run);
                    break;
                }
                // ZRL: sixteen positions that had no coefficient
            } else {
                throw FormatError("Unexpected Huffman code in refinement");
            }
            bool stopped = false;
            for (; k <= se; ++k) {
                Coef& coef = blk[ZIGZAG[size_t(k)]];
                if (coef != 0) {
                    if (br.read_bit()) coef = refine(coef, p1);
                } else if (count == 0) {
                    stopped = true;
                    break;
                } else {
                    --count;
                }
            }
            // Walking past se without finding the zero position the code names means the stream
            // holds more coefficients than the band.
            if (!stopped) throw FormatError("Too many coefficients");
            if (value != 0) blk[ZIGZAG[size_t(k)]] = narrow(value);
            ++k;
        }
    }
    // Inside an end-of-band run, the rest of the band gets correction bits for its nonzero
    // coefficients only.
    if (eob_run > 0) {
        --eob_run;
        for (; k <= se; ++k) {
            Coef& coef = blk[ZIGZAG[size_t(k)]];
            if (coef != 0 && br.read_bit()) coef = refine(coef, p1);
        }
    }
}

}  // namespace

// Called once per SOS. A sequential frame allocates its sample planes on its first scan and keeps
// them; a progressive frame allocates each component's coefficient store on the first scan that
// names it.
void Reader::decode_scan() {
    if (!frame) throw FormatError("No frame header");
    auto& f = *frame;
    Geometry g(f);
    if (!progressive && !planes) {
        // Strips only when strip_done_ is set and this first scan covers every component;
        // otherwise strip_rows_ stays empty and each plane holds all comp_h rows.
        const bool by_strips = strip_done_ && f.scan_components.size() == f.components.size();
        strip_rows_.clear();
        std::vector<ZeroedArray<uint8_t>> p;
        for (size_t i = 0; i < f.components.size(); ++i) {
            int32_t rows = g.comp_h[i];
            if (by_strips) {
                // One component is coded a row of blocks at a time, several a
                // row of MCUs at a time.
                strip_rows_.push_back(f.components.size() == 1 ? 8 : 8 * f.components[i].v);
                rows = strip_rows_.back();
            }
            p.emplace_back(size_t(Checked::mul(g.comp_w[i], rows)));
        }
        planes = std::move(p);
    }
    if (progressive) {
        for (int32_t ci : f.scan_components) {
            auto& store = coefficients.at(size_t(ci));
            if (!store.empty()) continue;
            const Component& c = f.components[size_t(ci)];
            // The store spans the full MCU grid, padding blocks included, so block (bx, by) lives
            // at (by * mcux * h + bx) * 64 in every scan.
            int32_t blocks = Checked::mul(Checked::mul(Checked::mul(g.mcux, g.mcuy), int32_t(c.h)), int32_t(c.v));
            store = ZeroedArray<Coef>(size_t(Checked::mul(blocks, 64)));
        }
    }
    BitReader br(io_);
    // Predictors start at zero at the start of every scan, and again at each restart.
    for (int32_t ci : f.scan_components) f.components[size_t(ci)].dc_pred = 0;
    if (!progressive) {
        decode_baseline_scan(br, g);
    } else if (f.ns == 1) {
        decode_progressive_component(br, g);
    } else {
        decode_progressive_interleaved(br, g);
    }
    br.finish();
    // The marker the bit reader stopped on is kept so the marker loop resumes from it rather than
    // reading the stream again.
    pending_marker = br.pending_marker;
}

namespace {

// The coefficients of one decoded block and where they are set (natural
// order), so that the next block decoded into it clears only those.
struct DecodedBlock {
    // Coefficients stay quantised here; idct_block applies the dequant multipliers.
    std::array<int32_t, 64> coef{};
    // Natural-order indices written by the last block in this slot; only these are cleared before
    // the slot is reused.
    std::array<int32_t, 64> positions{};
    int32_t count = 0;
    // Bit p set when coefficient p was written, passed to idct_block as `used`.
    uint64_t used = 0;
};

}  // namespace

// left starts at restart_interval, so no restart happens before the first MCU. With interval 2:
// the counter goes 2→1, 1→0, then at the third MCU the reader restarts, the predictors and eob_run
// reset, and the counter reloads to 2 before decrementing. The return value is not used by the
// callers here.
bool Reader::maybe_restart(BitReader& br, int64_t& mcus_left) {
    if (restart_interval == 0) return false;
    if (mcus_left == 0) {
        br.restart();
        for (int32_t ci : frame->scan_components) frame->components[size_t(ci)].dc_pred = 0;
        eob_run = 0;
        mcus_left = restart_interval;
    }
    --mcus_left;
    return true;
}

void Reader::decode_baseline_scan(BitReader& br, const Geometry& g) {
    auto& f = *frame;
    struct Target {
        Component* c;
        const HuffmanTable* dc;
        const HuffmanTable* ac;
        std::array<uint32_t, 64> dequant;
        uint8_t* plane;
        int32_t w, h;
    };
    std::vector<Target> targets;
    for (int32_t ci : f.scan_components) {
        Component& c = f.components[size_t(ci)];
        const HuffmanTable& dc = dc_table_of(dc_tables, c);
        const HuffmanTable& ac = ac_table_of(ac_tables, c);
        // std::array::at throws out_of_range for a table index above 3.
        const auto& q = quant_tables.at(c.tq);
        if (!q) throw FormatError("Quantization table " + dec(c.tq) + " not defined");
        Target t{&c, &dc, &ac, {}, (*planes)[size_t(ci)].data(), g.comp_w[size_t(ci)], g.comp_h[size_t(ci)]};
        dequantizer(q->values.data(), t.dequant.data());
        targets.push_back(t);
    }

    // The block decoder keeps the bit buffer in locals; every call of the
    // reader itself (refills, the rare long codes) hands it back first.
    constexpr int kLook = HuffmanTable::kFastBits;
    auto decode_block = [&](const Target& t, DecodedBlock& slot) {
        Component& c = *t.c;
        int32_t* coef = slot.coef.data();
        int32_t* positions = slot.positions.data();
        // Clears only the positions the previous block set, not all 64.
        for (int32_t i = 0; i < slot.count; ++i) coef[positions[i]] = 0;
        BitReader::Window w = br.window();

        if (w.nbits < kLook) br.refill(w);
        int32_t diff;
        // A nonzero fast_dc entry consumes the code and its magnitude bits together, and its value
        // is already sign-extended. Otherwise the window goes back to the reader for the slow
        // decode.
        if (const int32_t e = t.dc->fast_dc[w.peek(kLook)]; e != 0) {
            w.nbits -= FastEntry::length(e) + FastEntry::size(e);
            diff = FastEntry::value(e);
        } else {
            br.set_window(w);
            diff = br.receive_extend(br.decode_huffman(*t.dc));
            w = br.window();
        }
        c.dc_pred = Checked::add(c.dc_pred, diff);
        coef[0] = c.dc_pred;
        positions[0] = 0;
        int32_t count = 1;
        uint64_t used = 1;  // bit p: coefficient p (natural order) is set
        const int32_t* fast = t.ac->fast_ac.data();
        for (int32_t k = 1; k < 64;) {
            if (w.nbits < kLook) br.refill(w);
            if (const int32_t e = fast[w.peek(kLook)]; e != 0) {
                const int32_t size = FastEntry::size(e);
                // Size 0 with run 0 is end of block. Any other size-0 entry is ZRL, whose run
                // field holds 16, so k always advances by 16.
                if (size == 0) {
                    w.nbits -= FastEntry::length(e);
                    if (FastEntry::run(e) == 0) break;  // end of block
                    k += 16;                            // sixteen zeros
                    continue;
                }
                k += FastEntry::run(e);
                if (k > 63) {
                    w.nbits -= FastEntry::length(e);  // the magnitude bits of a run past the end are not read
                    break;
                }
                // A fast entry stands for both the code and its magnitude bits, so both are
                // consumed at once.
                w.nbits -= FastEntry::length(e) + size;
                const int32_t p = ZIGZAG[size_t(k)];
                coef[p] = FastEntry::value(e);
                positions[count++] = p;
                used |= uint64_t(1) << p;
                ++k;
                continue;
            }
            // Slow path: the reader needs the current window before decoding, and the window is
            // read back afterwards so the local bits stay in step.
            br.set_window(w);
            const int rs = br.decode_huffman(*t.ac);
            const int r = rs >> 4, sz = rs & 15;
            if (sz == 0) {
                w = br.window();
                if (r != 15) break;  // end of block
                k += 16;
                continue;
            }
            k += r;
            if (k > 63) {
                w = br.window();
                break;
            }
            const int32_t p = ZIGZAG[size_t(k)];
            coef[p] = br.receive_extend(sz);
            w = br.window();
            positions[count++] = p;
            used |= uint64_t(1) << p;
            ++k;
        }
        // Hands the consumed bits back so the reader and the next block see the same position.
        br.set_window(w);
        slot.count = count;
        slot.used = used;
    };

    // Block (bx, by) of a component whose plane holds its rows first_row
    // onwards (the whole component, or one strip).
    auto output_block = [&](const Target& t, const DecodedBlock& slot, int32_t bx, int32_t by, int32_t first_row) {
        const int32_t* coef = slot.coef.data();
        const int64_t x0 = int64_t(bx) * 8, y0 = int64_t(by) * 8;
        const int64_t local_y0 = y0 - first_row;  // row within the plane
        // A block wholly inside the component is transformed straight into the plane, with the
        // plane width as stride.
        if (x0 + 8 <= t.w && y0 + 8 <= t.h) {
            idct_block(coef, t.dequant.data(), t.plane + local_y0 * t.w + x0, t.w, slot.used);
            return;
        }
        if (x0 >= t.w || y0 >= t.h) return;  // padding block: decoded, not stored
        // An edge block is transformed into a scratch 8×8 block and only its visible part is
        // copied. With w = 20 and bx = 2, x0 is 16 and columns 16–19 are kept.
        uint8_t out[64];
        idct_block(coef, t.dequant.data(), out, 8, slot.used);
        for (int64_t r = 0; r < 8 && y0 + r < t.h; ++r) {
            for (int64_t cx = 0; cx < 8 && x0 + cx < t.w; ++cx) {
                t.plane[(local_y0 + r) * t.w + x0 + cx] = out[r * 8 + cx];
            }
        }
    };
    const bool by_strips = !strip_rows_.empty();

    // Blocks are decoded a group at a time (an MCU, or a run of blocks of a
    // row) and then transformed: by then the scattered stores of their
    // coefficients have left the store buffer, and the transform's wide
    // loads do not stall on them.
    int64_t left = restart_interval;
    // A single-component scan covers only ceil(w/8) × ceil(h/8) blocks. The restart count then
    // counts blocks, and each block row is one 8-row strip.
    if (targets.size() == 1) {
        // Non-interleaved: only the blocks that hold samples, in raster order.
        const Target& t = targets[0];
        constexpr int32_t kGroup = 8;
        std::vector<DecodedBlock> slots(kGroup);
        int32_t cols = (t.w + 7) / 8, rows = (t.h + 7) / 8;
        for (int32_t by = 0; by < rows; ++by) {
            for (int32_t bx0 = 0; bx0 < cols; bx0 += kGroup) {
                const int32_t n = std::min(kGroup, cols - bx0);
                for (int32_t i = 0; i < n; ++i) {
                    maybe_restart(br, left);
                    decode_block(t, slots[size_t(i)]);
                }
                for (int32_t i = 0; i < n; ++i) output_block(t, slots[size_t(i)], bx0 + i, by, by_strips ? by * 8 : 0);
            }
            // Every block of row by has been transformed by this point, so strip by is complete.
            if (by_strips) strip_done_(by);
        }
        return;
    }
    size_t per_mcu = 0;
    // One slot per block in an MCU: the sum of h × v over the scan's components.
    for (const Target& t : targets) per_mcu += size_t(t.c->h) * size_t(t.c->v);
    std::vector<DecodedBlock> slots(per_mcu);
    for (int32_t my = 0; my < g.mcuy; ++my) {
        for (int32_t mx = 0; mx < g.mcux; ++mx) {
            maybe_restart(br, left);
            size_t n = 0;
            for (const Target& t : targets) {
                for (int32_t j = 0; j < t.c->h * t.c->v; ++j) decode_block(t, slots[n++]);
            }
            n = 0;
            for (const Target& t : targets) {
                int32_t h = t.c->h, v = t.c->v;
                const int32_t first_row = by_strips ? my * v * 8 : 0;
                for (int32_t j = 0; j < h * v; ++j) {
                    // Blocks within an MCU run row-major over h × v. With h = v = 2, j = 3 lands
                    // at (mx*2 + 1, my*2 + 1).
                    output_block(t, slots[n++], mx * h + j % h, my * v + j / h, first_row);
                }
            }
        }
        // An MCU row fills v × 8 rows of each plane, which is exactly one strip.
        if (by_strips) strip_done_(my);
    }
}

void Reader::decode_progressive_component(BitReader& br, const Geometry& g) {
    auto& f = *frame;
    int32_t ci = f.scan_components.at(0);
    Component& c = f.components[size_t(ci)];
    auto& store = coefficients.at(size_t(ci));
    if (store.empty()) throw FormatError("Progressive coefficients not allocated");
    // Row stride is the padded grid width mcux × h, matching the allocation, while cols and rows
    // cover only the blocks that hold samples.
    int32_t stride = Checked::mul(g.mcux, int32_t(c.h));
    int32_t ss = f.ss, se = f.se, ah = f.ah, al = f.al;
    int32_t p1 = int32_t(1) << al;
    // A DC table is looked up only for bands starting at 0, and an AC table only for bands
    // reaching past 0.
    const HuffmanTable* dc = ss == 0 ? &dc_table_of(dc_tables, c) : nullptr;
    const HuffmanTable* ac = se > 0 ? &ac_table_of(ac_tables, c) : nullptr;
    int32_t cols = (g.comp_w[size_t(ci)] + 7) / 8, rows = (g.comp_h[size_t(ci)] + 7) / 8;
    if (ah != 0) {
        // Refinement is accepted for the DC coefficient alone (ss = se = 0) or for a band with ss
        // > 0 and se > 0.
        if (se <= 0 && !(ss == 0 && se == 0)) {
            throw FormatError("AC table required for AC refinement");
        }
        if (ss == 0 && se != 0) throw FormatError("Invalid zig_end for DC refinement");
    }
    int64_t left = restart_interval;
    for (int32_t by = 0; by < rows; ++by) {
        for (int32_t bx = 0; bx < cols; ++bx) {
            maybe_restart(br, left);
            Coef* blk = store.data() + (size_t(by) * size_t(stride) + size_t(bx)) * 64;
            if (ah != 0) {
                if (ss == 0) {
                    dc_refine(br, blk, p1);
                } else {
                    ac_refine(br, *ac, blk, ss, se, p1, eob_run);
                }
            } else if (ss == 0) {
                dc_first(br, c, *dc, blk, al);
                // A first scan with ss = 0 decodes the DC coefficient and then the AC coefficients
                // 1..se of the same block.
                if (se >= 1) ac_first(br, *ac, blk, 1, se, al, eob_run);
            } else {
                ac_first(br, *ac, blk, ss, se, al, eob_run);
            }
        }
    }
}

// DC scans of several components, MCU by MCU (AC scans always name one
// component).
void Reader::decode_progressive_interleaved(BitReader& br, const Geometry& g) {
    // DC tables are looked up, and the stores checked, before decoding, so a missing DC table is
    // refused even in a refinement scan, which reads no Huffman codes.
    auto& f = *frame;
    int32_t al = f.al;
    int32_t p1 = int32_t(1) << al;
    bool refinement = f.ah != 0;
    std::vector<const HuffmanTable*> dcs;
    for (int32_t ci : f.scan_components) {
        dcs.push_back(&dc_table_of(dc_tables, f.components[size_t(ci)]));
        if (coefficients.at(size_t(ci)).empty()) {
            throw FormatError("Progressive coefficients not allocated");
        }
    }
    int64_t left = restart_interval;
    for (int32_t my = 0; my < g.mcuy; ++my) {
        for (int32_t mx = 0; mx < g.mcux; ++mx) {
            maybe_restart(br, left);
            for (size_t n = 0; n < f.scan_components.size(); ++n) {
                int32_t ci = f.scan_components[n];
                Component& c = f.components[size_t(ci)];
                int32_t h = c.h, v = c.v;
                int32_t stride = g.grid_cols(c);
                auto& store = coefficients[size_t(ci)];
                for (int32_t j = 0; j < h * v; ++j) {
                    int32_t bx = mx * h + j % h, by = my * v + j / h;
                    // Same padded-grid addressing as the allocation in decode_scan: (by × mcux × h
                    // + bx) × 64.
                    Coef* blk = store.data() + (size_t(by) * size_t(stride) + size_t(bx)) * 64;
                    if (refinement) {
                        dc_refine(br, blk, p1);
                    } else {
                        dc_first(br, c, *dcs[n], blk, al);
                    }
                }
            }
        }
    }
}

}  // namespace Rastra::JPEG
