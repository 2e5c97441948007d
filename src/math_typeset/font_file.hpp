#pragma once
// TrueType and OpenType font files in memory for typesetting math: metrics
// and outlines through stb_truetype, and the OpenType MATH table (layout
// constants, italic corrections, accent attachment points, the larger
// variants of growing glyphs and the parts they are assembled from).
#include <stb_truetype.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace MathTypeset {

// The MATH table's constants this layout uses, in font units (percentages
// for the first two).
enum class Constant {
    ScriptPercentScaleDown,
    ScriptScriptPercentScaleDown,
    DelimitedSubFormulaMinHeight,
    DisplayOperatorMinHeight,
    MathLeading,
    AxisHeight,
    AccentBaseHeight,
    FlattenedAccentBaseHeight,
    SubscriptShiftDown,
    SubscriptTopMax,
    SubscriptBaselineDropMin,
    SuperscriptShiftUp,
    SuperscriptShiftUpCramped,
    SuperscriptBottomMin,
    SuperscriptBaselineDropMax,
    SubSuperscriptGapMin,
    SuperscriptBottomMaxWithSubscript,
    SpaceAfterScript,
    UpperLimitGapMin,
    UpperLimitBaselineRiseMin,
    LowerLimitGapMin,
    LowerLimitBaselineDropMin,
    StackTopShiftUp,
    StackTopDisplayStyleShiftUp,
    StackBottomShiftDown,
    StackBottomDisplayStyleShiftDown,
    StackGapMin,
    StackDisplayStyleGapMin,
    StretchStackTopShiftUp,
    StretchStackBottomShiftDown,
    StretchStackGapAboveMin,
    StretchStackGapBelowMin,
    FractionNumeratorShiftUp,
    FractionNumeratorDisplayStyleShiftUp,
    FractionDenominatorShiftDown,
    FractionDenominatorDisplayStyleShiftDown,
    FractionNumeratorGapMin,
    FractionNumDisplayStyleGapMin,
    FractionRuleThickness,
    FractionDenominatorGapMin,
    FractionDenomDisplayStyleGapMin,
    SkewedFractionHorizontalGap,
    SkewedFractionVerticalGap,
    OverbarVerticalGap,
    OverbarRuleThickness,
    OverbarExtraAscender,
    UnderbarVerticalGap,
    UnderbarRuleThickness,
    UnderbarExtraDescender,
    RadicalVerticalGap,
    RadicalDisplayStyleVerticalGap,
    RadicalRuleThickness,
    RadicalExtraAscender,
    RadicalKernBeforeDegree,
    RadicalKernAfterDegree,
    RadicalDegreeBottomRaisePercent,
    Count
};

// One glyph of an assembly, in font units.
struct GlyphPart {
    std::uint16_t glyph = 0;
    int start_connector = 0;
    int end_connector = 0;
    int full_advance = 0;
    bool extender = false;
};

// How one glyph grows: ready-made larger variants (glyph, advance in the
// growing direction), smallest first, and the parts of an assembly for
// sizes beyond the largest variant (bottom to top, or left to right).
struct GlyphConstruction {
    std::vector<std::pair<std::uint16_t, int>> variants;
    std::vector<GlyphPart> parts;
};

struct MathTable {
    bool present = false;
    int constants[static_cast<int>(Constant::Count)] = {};
    int min_connector_overlap = 0;
    std::unordered_map<std::uint16_t, int> italic_correction;
    std::unordered_map<std::uint16_t, int> top_accent;
    std::unordered_map<std::uint16_t, GlyphConstruction> vertical;
    std::unordered_map<std::uint16_t, GlyphConstruction> horizontal;

    int operator[](Constant c) const { return constants[static_cast<int>(c)]; }
};

struct GlyphBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // font units, y up; all 0 for empty glyphs
};

// One font file, shared by every user of the same path. Never changed after
// loading, so it is read without a lock.
struct LoadedFont {
    std::vector<unsigned char> data;
    stbtt_fontinfo info{};
    float scale = 0;  // font units to an em of 1
    int ascent = 0;   // font units
    int descent = 0;  // font units, negative below the baseline
    int units_per_em = 0;
    MathTable math;

    // Glyph of a code point; 0 (the missing glyph) when the font has none.
    int glyph(char32_t cp) const;
    bool has_glyph(char32_t cp) const { return glyph(cp) != 0; }
    int advance(int glyph) const;
    GlyphBox box(int glyph) const;
};

// The font at path, loaded once per process. A file that is missing, empty,
// short or not a usable font gives null, and is not tried again.
std::shared_ptr<const LoadedFont> load_font(const std::string& path);

// Reads the MATH table of a font file; an absent or damaged table gives a
// table whose `present` is false (damaged parts are dropped).
MathTable read_math_table(const unsigned char* data, std::size_t size);

}  // namespace MathTypeset
