#pragma once
// What one render request asks for and what the render step makes of it,
// each with the one list of its fields that everything handling them field
// by field walks: the render worker's messages, the tests. A member added
// to a record and not to its list stops the build.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace QuenzaWeb {

// The validated fields of one render request.
struct RenderParams {
    std::string markdown;
    std::string style = "default";
    std::optional<std::string> theme;
    std::optional<std::string> code_theme;
    std::string page_size = "a4";
    std::string margin = "20";
    std::string header;
    std::string footer;
    bool pageless = false;
    bool hyphenate = false;
    std::string language = "en";
    std::optional<std::string> custom_css;
    bool operator==(const RenderParams&) const = default;
};

// What the render step makes of a request: the PDF bytes, the page count
// and the engine's heading list as text.
struct RenderedPdf {
    std::string pdf;
    std::int32_t pages = 0;
    std::string heading_list;
    bool operator==(const RenderedPdf&) const = default;
};

// One member of a record, by name.
template <typename Record, typename T>
struct Field {
    std::string_view name;
    T Record::*member;
};
template <typename Record, typename T>
Field(std::string_view, T Record::*) -> Field<Record, T>;

// The render settings, named as their form fields of POST "/render".
inline constexpr std::tuple RENDER_SETTINGS{
    Field{"markdown", &RenderParams::markdown},   Field{"style", &RenderParams::style},
    Field{"theme", &RenderParams::theme},         Field{"code_theme", &RenderParams::code_theme},
    Field{"page_size", &RenderParams::page_size}, Field{"margin", &RenderParams::margin},
    Field{"header", &RenderParams::header},       Field{"footer", &RenderParams::footer},
    Field{"pageless", &RenderParams::pageless},   Field{"hyphenate", &RenderParams::hyphenate},
    Field{"language", &RenderParams::language},   Field{"custom_css", &RenderParams::custom_css},
};

inline constexpr std::tuple RENDERED_FIELDS{
    Field{"pdf", &RenderedPdf::pdf},
    Field{"pages", &RenderedPdf::pages},
    Field{"heading_list", &RenderedPdf::heading_list},
};

namespace Detail {

// Stands for any member in a brace initialisation (never called).
struct AnyMember {
    template <typename T>
    operator T() const;
};

// How many members the aggregate `T` has: the most initialisers it takes.
template <typename T, typename... Members>
constexpr std::size_t member_count() {
    if constexpr (requires { T{Members{}..., AnyMember{}}; })
        return member_count<T, Members..., AnyMember>();
    else
        return sizeof...(Members);
}

template <typename Fields>
constexpr bool names_distinct(const Fields& fields) {
    return std::apply(
        [](const auto&... f) {
            const std::string_view names[] = {f.name...};
            for (std::size_t i = 0; i < sizeof...(f); ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (names[i] == names[j]) return false;
            return true;
        },
        fields);
}

}  // namespace Detail

static_assert(std::tuple_size_v<decltype(RENDER_SETTINGS)> == Detail::member_count<RenderParams>(),
              "every member of RenderParams belongs in RENDER_SETTINGS");
static_assert(Detail::names_distinct(RENDER_SETTINGS));
static_assert(std::tuple_size_v<decltype(RENDERED_FIELDS)> == Detail::member_count<RenderedPdf>(),
              "every member of RenderedPdf belongs in RENDERED_FIELDS");
static_assert(Detail::names_distinct(RENDERED_FIELDS));

// Calls `visit(name, member)` for every field of `fields` in `record`, in
// list order (a const record gives const members).
template <typename Fields, typename Record, typename Visit>
void for_each_field(const Fields& fields, Record& record, Visit&& visit) {
    std::apply([&](const auto&... f) { (visit(f.name, record.*(f.member)), ...); }, fields);
}

}  // namespace QuenzaWeb
