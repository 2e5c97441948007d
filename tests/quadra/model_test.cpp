// Table settings, validation, borders, labels and the default formatter.
#include <gtest/gtest.h>

#include <set>

#include "quadra/styled.hpp"
#include "test_support.hpp"

using namespace QuadraTest;
using Quadra::Border;
using Quadra::CellType;
using Quadra::Error;
using Quadra::TableOptions;

namespace {

// Runs fn and returns the message of a thrown E, or "(no error)" when fn returns normally, so a
// case can compare the expected message in one EXPECT_EQ; an exception of any other type leaves
// this helper and fails the test.
template <typename E, typename Fn>
std::string message_of(Fn&& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    return "(no error)";
}

// Starts from default column options and lets the lambda set only the fields a case is about,
// leaving the rest at their defaults.
Quadra::ColumnOptions opts(std::function<void(Quadra::ColumnOptions&)> set) {
    Quadra::ColumnOptions o;
    set(o);
    return o;
}

// An extractor that shows the text at index 0 of each row and ignores its second argument.
Quadra::Table::Extractor first() {
    return [](const std::vector<std::string>& r, std::int32_t) { return Quadra::extract_text(r, 0); };
}

}  // namespace

// Lengths are counted in characters, not bytes: the box-drawing definition is 9 corners and
// joints, 3 verticals and 5 horizontals, so it is reported as 17.
TEST(Border, DefinitionsOfSixteenCharacters) {
    EXPECT_EQ(message_of<Error::InvalidBorderDefinition>([] { Border b("+++++++++|||---"); }),
              "Invalid border definition size <15> (definition size must be exactly 16)");
    EXPECT_EQ(message_of<Error::InvalidBorderDefinition>([] { Border b("┌┬┐├┼┤└┴┘│││─────"); }),
              "Invalid border definition size <17> (definition size must be exactly 16)");
    // In this definition an 'E' position reads back as an empty string of width 0 and an 'S'
    // position as one space of width 1; other characters are kept as written.
    Border b("ESEESEESEESE─═-x");
    EXPECT_EQ(b[0], "");
    EXPECT_EQ(b[1], " ");
    EXPECT_EQ(b[12], "─");
    EXPECT_EQ(b[13], "═");
    EXPECT_EQ(b[15], "x");
    EXPECT_EQ(b.width(0), 0u);
    EXPECT_EQ(b.width(1), 1u);
    // Position 10 holds 全 between the two verticals at 9 and 11, and its width is reported as 2
    // cells, not 1.
    EXPECT_EQ(Border("EEEEEEEEE│全│EEEE").width(10), 2u);  // a wide character between columns
}

TEST(Border, EveryPresetIsAValidDefinition) {
    using P = Border::PreSet;
    struct Case {
        P preset;
        const char* pos0;
        const char* pos10;
        const char* pos15;
    } cases[] = {
        {P::AsciiGrid, "+", "|", "-"},    {P::AsciiRules, "", " ", "-"}, {P::ModernRules, "", " ", "─"},
        {P::MarkdownPipes, "", "|", " "}, {P::Modern, "┌", "│", "─"},    {P::Rounded, "╭", ":", "⋅"},
        {P::NoBorder, "", "", ""},        {P::Spaces, " ", " ", " "},
    };
    // Each case checks three sample positions; the inner loop then checks all 16 against the
    // preset's own definition text.
    for (const auto& c : cases) {
        Border b(c.preset);
        EXPECT_EQ(b[0], c.pos0);
        EXPECT_EQ(b[10], c.pos10);
        EXPECT_EQ(b[15], c.pos15);
        // A preset holds every position its definition reads to, each as
        // wide as its text.
        const Border read(Border::definition(c.preset));
        for (std::size_t k = 0; k < 16; ++k) {
            EXPECT_EQ(b[k], read[k]) << static_cast<int>(c.preset) << " " << k;
            EXPECT_EQ(b.width(k), Quadra::Styled::width(b[k])) << static_cast<int>(c.preset) << " " << k;
            EXPECT_EQ(read.width(k), b.width(k)) << static_cast<int>(c.preset) << " " << k;
        }
    }
    // The eight presets above take the values up to 7, so casting 8 must be refused with
    // InvalidValue rather than read as a preset.
    EXPECT_THROW(Border(static_cast<P>(8)), Error::InvalidValue);
}

// Each case changes one setting (or two) on default options and expects either the exact error
// message or acceptance; an empty message stands for acceptance.
TEST(Settings, ConstructionChecksEachSettingInOrder) {
    struct Case {
        std::function<void(TableOptions&)> set;
        std::string message;  // empty: accepted
    } cases[] = {
        {[](TableOptions& o) { o.header_frequency = 65; }, "header frequency must be nil or in range (0..64)"},
        {[](TableOptions& o) { o.header_frequency = -1; }, "header frequency must be nil or in range (0..64)"},
        {[](TableOptions& o) { o.header_frequency = 64; }, ""},
        {[](TableOptions& o) { o.header_frequency.reset(); }, ""},
        {[](TableOptions& o) { o.row_divider_frequency = 0; }, "row divider frequency must be nil or in range (1..8)"},
        {[](TableOptions& o) { o.row_divider_frequency = 8; }, ""},
        {[](TableOptions& o) { o.header_wrap = 9; }, "header wrap must be nil or in range (1..8)"},
        {[](TableOptions& o) { o.body_wrap = 0; }, "Body wrap must be nil or in range (1..8)"},
        {[](TableOptions& o) { o.width = 0; }, "Column width must be in range (1..128)"},
        {[](TableOptions& o) { o.width = 129; }, "Column width must be in range (1..128)"},
        {[](TableOptions& o) { o.width = 1; }, ""},
        {[](TableOptions& o) { o.left_padding = 9; }, "Column padding width must be in range (0..8)"},
        {[](TableOptions& o) { o.right_padding = -1; }, "Column padding width must be in range (0..8)"},
        {[](TableOptions& o) { o.padding_character = ""; }, "Padding character string must be exactly *one* character"},
        {[](TableOptions& o) { o.padding_character = "ab"; },
         "Padding character string must be exactly *one* character"},
        {[](TableOptions& o) { o.padding_character = "·"; }, ""},
        {[](TableOptions& o) { o.truncation_indicator = "~~"; },
         "Truncation indicator string  must be exactly *one* character"},
        {[](TableOptions& o) { o.footer.repeated = false; },
         "Assigning a boolean value to 'repeated' makes no sense here"},
        {[](TableOptions& o) { o.subtitle.repeated = true; },
         "Assigning a boolean value to 'repeated' makes no sense here"},
        {[](TableOptions& o) { o.title.repeated = true; }, ""},
        {[](TableOptions& o) { o.title.page_break = true; },
         "Assigning a boolean value to 'page_break' makes no sense here"},
        {[](TableOptions& o) { o.footer.page_break = true; }, ""},
        // The first failing check wins.
        {[](TableOptions& o) {
             // Body wrap is set first but header frequency is reported, so the checks run in a
             // fixed order and not in the order the fields were assigned.
             o.body_wrap = 0;
             o.header_frequency = 99;
         },
         "header frequency must be nil or in range (0..64)"},
    };
    for (const auto& c : cases) {
        TableOptions o;
        c.set(o);
        // A table with no rows is enough, since the options are checked when the table is
        // constructed.
        std::string got = message_of<Error::InvalidValue>([&] { Quadra::Table t({}, o); });
        EXPECT_EQ(got, c.message.empty() ? "(no error)" : c.message) << c.message;
    }
}

// Checks the table-wide defaults and that a column takes them unless its own options override
// them.
TEST(Settings, NewTableAndColumnDefaults) {
    Quadra::Table t({{"x"}}, plain(Border::PreSet::Modern));
    const auto& o = t.options();
    EXPECT_EQ(o.left_padding, 1);
    EXPECT_EQ(o.right_padding, 1);
    EXPECT_EQ(o.padding_character, " ");
    EXPECT_EQ(o.truncation_indicator, "~");
    EXPECT_EQ(o.width, 12);
    EXPECT_EQ(o.wrap_mode, Quadra::WrapMode::Word);
    EXPECT_EQ(o.header_frequency, 0);
    EXPECT_FALSE(o.row_divider_frequency);
    t.add_column("a", first());
    t.add_column("b", first());
    // Only right padding and width are overridden here; left padding and the rest still come from
    // the table.
    auto& c = t.add_column("c", first(), opts([](auto& column) {
                               column.right_padding = 0;
                               column.width = 3;
                           }));
    // Indexes count from zero in order of addition, so the third column gets 2.
    EXPECT_EQ(c.index, 2);
    EXPECT_EQ(c.width, 3);
    EXPECT_EQ(c.right_padding(), 0);
    EXPECT_EQ(t.columns()[0]->width, 12);
    EXPECT_EQ(t.columns()[0]->left_padding(), 1);
}

// Labels must be unique per table; failed additions must leave the column list unchanged.
TEST(Columns, LabelsAndColumnChecks) {
    Quadra::Table t({{"x"}}, plain(Border::PreSet::Modern));
    t.add_column("a", first());
    EXPECT_EQ(message_of<Error::DuplicateLabel>([&] { t.add_column("a", first()); }),
              "Column label already used in this table.");
    // Labels differ by case, so "A" is accepted beside "a"; the integer 1 is a label of its own
    // kind too.
    t.add_column("A", first());
    t.add_column(std::int32_t(1), first());
    t.add_column(Quadra::Symbol{"a"}, first());  // a symbol is not the text "a"
    EXPECT_EQ(
        message_of<Error::InvalidValue>([&] { t.add_column("w", first(), opts([](auto& o) { o.width = 129; })); }),
        "Column width must be in range (1..128)");
    EXPECT_EQ(message_of<Error::InvalidValue>(
                  [&] { t.add_column("p", first(), opts([](auto& o) { o.right_padding = 9; })); }),
              "Column padding width must be in range (0..8)");
    EXPECT_EQ(message_of<Error::InvalidValue>(
                  [&] { t.add_column("t", first(), opts([](auto& o) { o.truncation_indicator = ""; })); }),
              "Truncation indicator string  must be exactly *one* character");
    // Failed additions add nothing.
    EXPECT_EQ(t.columns().size(), 4u);
    // Width 1 with no left padding is within range; its index 4 shows that refused additions used
    // no index.
    t.add_column("w", first(), opts([](auto& o) {
                     o.left_padding = 0;
                     o.width = 1;
                 }));
    EXPECT_EQ(t.columns().back()->index, 4);
}

// Five columns alternate between default and dotted padding, with one refused column in between.
TEST(Columns, ColumnsKeepTheirOwnSettingsWhenOthersShareThem) {
    // Columns with equal settings share one copy; a column between them
    // with other settings, or one that fails its checks, changes nothing
    // for the others.
    Quadra::Table t({{"1", "2", "3", "4", "5"}}, plain(Border::PreSet::Modern));
    // Makes an extractor for the row text at index i, captured by value so each column keeps its
    // own index.
    auto at = [](std::int32_t i) {
        return [i](const std::vector<std::string>& r, std::int32_t) { return Quadra::extract_text(r, i); };
    };
    // Dotted padding with an optional body alignment; "b" and "e" get equal settings, "d" differs
    // by alignment.
    auto dotted = [](std::optional<Quadra::Justify> j) {
        return opts([j](auto& o) {
            o.padding_character = ".";
            o.body_alignment = j;
        });
    };
    t.add_column("a", at(0));
    t.add_column("b", at(1), dotted(std::nullopt));
    t.add_column("c", at(2));
    t.add_column("d", at(3), dotted(Quadra::Justify::Right));
    EXPECT_EQ(message_of<Error::InvalidValue>(
                  [&] { t.add_column("x", at(4), opts([](auto& o) { o.padding_character = "ab"; })); }),
              "Padding character string must be exactly *one* character");
    t.add_column("e", at(4), dotted(std::nullopt));
    const auto cols = t.columns();
    ASSERT_EQ(cols.size(), 5u);
    std::string padding;
    // Concatenating each column's padding character gives " . ..": the refused "x" and the
    // right-aligned "d" did not change the padding of "b" or "e".
    for (const auto* c : cols) padding += c->padding_character();
    EXPECT_EQ(padding, " . ..");
    EXPECT_EQ(cols[3]->body_alignment(), Quadra::Justify::Right);
    EXPECT_EQ(cols[4]->body_alignment(), std::nullopt);
    t.pack();
    EXPECT_EQ(t.to_s(), lines({"┌───┬───┬───┬───┬───┐", "│ a │.b.│ c │.d.│.e.│", "├───┼───┼───┼───┼───┤",
                               "│ 1 │.2.│ 3 │.4.│.5.│", "└───┴───┴───┴───┴───┘"}));
}

// Two empty headers and two "x" headers are accepted and each column still gets a distinct label.
TEST(Columns, HeaderColumnsMayRepeatTheirText) {
    // Markdown allows equal header cells, two empty ones included.
    Quadra::Table t({{"1", "2", "3", "4"}}, plain(Border::PreSet::Modern));
    for (std::int32_t i = 0; i < 4; ++i)
        t.add_header_column(i < 2 ? "" : "x", [i](const auto& r, std::int32_t) { return Quadra::extract_text(r, i); });
    auto cols = t.columns();
    ASSERT_EQ(cols.size(), 4u);
    EXPECT_EQ(cols[0]->header, "");
    EXPECT_EQ(cols[1]->header, "");
    EXPECT_NE(cols[0]->label(), cols[1]->label());
    EXPECT_NE(cols[2]->label(), cols[3]->label());
    t.pack();
    EXPECT_EQ(t.to_s(), lines({"┌───┬───┬───┬───┐", "│   │   │ x │ x │", "├───┼───┼───┼───┤", "│ 1 │ 2 │ 3 │ 4 │",
                               "└───┴───┴───┴───┘"}));
}

// "a" and "a#2" are made, "a#3" is given by hand, so the next made label skips to "a#4"; 3 + 20000
// columns give 20003 distinct labels.
TEST(Columns, ManyEqualHeadersGetDistinctLabels) {
    // A label taken by hand in between is passed over; thousands of equal
    // headers (a wide Markdown table) each find a free label.
    Quadra::Table t({{"1"}}, plain(Border::PreSet::Modern));
    auto first = [](const auto& r, std::int32_t) { return Quadra::extract_text(r, 0); };
    t.add_header_column("a", first);
    t.add_header_column("a", first);
    t.add_column(Quadra::Label(std::string("a#3")), first);
    for (int i = 0; i < 20000; ++i) t.add_header_column("a", first);
    std::set<Quadra::Label> labels;
    for (const auto* c : t.columns()) labels.insert(c->label());
    EXPECT_EQ(labels.size(), 20003u);
    EXPECT_EQ(t.columns()[3]->label(), Quadra::Label(std::string("a#4")));
    // Every label stays found after the index has grown many times; a symbol
    // or number never stands for the text of the same name.
    EXPECT_THROW(t.add_column(Quadra::Label(std::string("a#9999")), first), Error::DuplicateLabel);
    EXPECT_THROW(t.add_column(Quadra::Label(std::string("a")), first), Error::DuplicateLabel);
    // The symbol and the number 9999 are other kinds of label, so each is accepted once and
    // refused the second time; 20003 + 2 gives 20005 columns.
    t.add_column(Quadra::Symbol{"a#9999"}, first);
    t.add_column(std::int32_t(9999), first);
    EXPECT_THROW(t.add_column(std::int32_t(9999), first), Error::DuplicateLabel);
    EXPECT_THROW(t.add_column(Quadra::Symbol{"a#9999"}, first), Error::DuplicateLabel);
    EXPECT_EQ(t.columns().size(), 20005u);
}

TEST(Columns, MadeLabelsAreTakenLikeGivenOnes) {
    // Labels made for equal headers are known by their number, not looked
    // up: each is still taken for a label given by hand or a header's text,
    // and a number is only used up by a column actually added.
    Quadra::Table t({{"1"}}, plain(Border::PreSet::Modern));
    auto first = [](const auto& r, std::int32_t) { return Quadra::extract_text(r, 0); };
    for (int i = 0; i < 4; ++i) t.add_header_column("a", first);  // a, a#2, a#3, a#4
    EXPECT_THROW(t.add_column(Quadra::Label(std::string("a#3")), first), Error::DuplicateLabel);
    EXPECT_THROW(t.add_column(Quadra::Label(std::string("a#4")), first), Error::DuplicateLabel);
    // "a#03" has a leading zero, so it is not counted as the made label a#3 and is accepted.
    t.add_column(Quadra::Label(std::string("a#03")), first);  // not a made label's form
    t.add_column(Quadra::Label(std::string("a#6")), first);
    auto bad = opts([](auto& o) { o.width = 0; });
    EXPECT_THROW(t.add_header_column("a", first, bad), Error::InvalidValue);
    t.add_header_column("a", first);  // a#5: the failed one used nothing
    t.add_header_column("a", first);  // a#7: a#6 is taken
    // A header whose own text already matches a taken label gets the next suffix appended to that
    // text, giving "a#2#2".
    t.add_header_column("a#2", first);  // a header whose text is a made label
    std::vector<std::string> labels;
    for (const auto* c : t.columns()) labels.push_back(Quadra::label_text(c->label()));
    // Labels keep the order columns were added in, not the order of their numbers.
    EXPECT_EQ(labels, (std::vector<std::string>{"a", "a#2", "a#3", "a#4", "a#03", "a#6", "a#5", "a#7", "a#2#2"}));
    EXPECT_EQ(t.columns().back()->header, "a#2");
}

// Header columns given no extractor read through the table-wide cell extractor, which receives the
// column's index as its third argument.
TEST(Columns, ColumnsReadCellsThroughTheirOwnOrTheTablesExtractor) {
    // Columns without an extractor of their own read through the table's
    // cell extractor, by their index, beside columns that have one.
    Quadra::Table t({{"a", "b", "c", "d"}}, plain(Border::PreSet::Modern));
    EXPECT_THROW(t.add_header_column("x"), std::logic_error);  // nothing to read cells with yet
    EXPECT_TRUE(t.columns().empty());
    // Reads the row text at the column index passed in, so columns "1" and "3" show "a" and "c".
    t.set_cell_extractor([](const std::vector<std::string>& r, std::int32_t, std::int32_t column) {
        return Quadra::extract_text(r, column);
    });
    t.add_header_column("1");
    // Its own extractor reads index 3 whatever the column's index, giving "d!" in the second
    // column.
    t.add_header_column("2", [](const auto& r, std::int32_t) { return Quadra::CellType(r[3] + "!"); });
    t.add_header_column("3");
    t.add_column("4", [](const auto&, std::int32_t) { return Quadra::CellType(std::int32_t(7)); });
    t.pack();
    EXPECT_EQ(t.to_s(),
              lines({"┌───┬────┬───┬───┐", "│ 1 │ 2  │ 3 │ 4 │", "├───┼────┼───┼───┤", "│ a │ d! │ c │ 7 │",
                     "└───┴────┴───┴───┘"}));
}

TEST(Columns, TextCellsReadAsTheRowsTexts) {
    // Text cells show each row's text at the column's index (empty past a
    // short row's end), read in place: the table is the one an extractor
    // copying those texts gives, at its natural width, packed and wrapped,
    // beside columns with an extractor or a formatter of their own.
    const Rows rows{{"a", "", "  ", "right"}, {"longer text here", "b"}, {}, {"x", "y", "z", "w", "extra"}};
    // Builds the same table either with text cells read in place or through an extractor that
    // returns an empty text past a short row's end, then packs to the target.
    auto build = [&](bool in_place, std::optional<int> target) {
        Quadra::Table t(rows, plain(Border::PreSet::Modern));
        if (in_place)
            t.set_text_cells();
        else
            t.set_cell_extractor([](const std::vector<std::string>& r, std::int32_t, std::int32_t i) {
                // Guards short rows: the empty third row and the two-text second row would
                // otherwise read past their ends.
                return static_cast<std::size_t>(i) < r.size() ? Quadra::extract_text(r, i) : CellType(std::string());
            });
        t.add_header_column("h1");
        t.add_header_column("", opts([](auto& o) { o.body_alignment = Quadra::Justify::Center; }));
        t.add_header_column("h3", opts([](auto& o) {
                                o.body_alignment = Quadra::Justify::Right;
                                // Wraps the text in angle brackets, so a blank text "  " shows as
                                // "<  >" and a missing one as "<>".
                                o.body_formatter = Quadra::CellFormatter(Quadra::CellFormatter::Value(
                                    [](const CellType& v) { return "<" + std::get<std::string>(v) + ">"; }));
                            }));
        // Shows the fourth text with "!" or "-" when the row has fewer than four texts.
        t.add_header_column("h4", [](const auto& r, std::int32_t) {
            return CellType(r.size() > 3 ? r[3] + "!" : std::string("-"));
        });
        t.pack(target);
        return t.to_s();
    };
    // Natural width, a narrow 20 that forces wrapping, and a wide 60 must each agree between the
    // two ways of reading.
    for (std::optional<int> target : {std::optional<int>(), std::optional<int>(20), std::optional<int>(60)}) {
        SCOPED_TRACE(target ? std::to_string(*target) : "natural");
        EXPECT_EQ(build(true, target), build(false, target));
    }
    EXPECT_EQ(build(true, std::nullopt),
              lines({"┌──────────────────┬───┬──────┬────────┐", "│ h1               │   │ h3   │ h4     │",
                     "├──────────────────┼───┼──────┼────────┤", "│ a                │   │ <  > │ right! │",
                     "│ longer text here │ b │   <> │ -      │", "│                  │   │   <> │ -      │",
                     "│ x                │ y │  <z> │ w!     │", "└──────────────────┴───┴──────┴────────┘"}));
}

// For a row of two, -1 counts back to "b"; 2 and -3 both fall outside and throw out_of_range.
TEST(Columns, ExtractTextCountsNegativeIndexesFromTheEnd) {
    std::vector<std::string> row{"a", "b"};
    EXPECT_EQ(std::get<std::string>(Quadra::extract_text(row, -1)), "b");
    EXPECT_THROW(Quadra::extract_text(row, 2), std::out_of_range);
    EXPECT_THROW(Quadra::extract_text(row, -3), std::out_of_range);
}

// Each value kind, from empty to time points, is turned into its ordinary text form by the default
// formatter.
TEST(Values, DefaultFormatterGivesTheOrdinaryTextForm) {
    using namespace std::chrono;
    struct Case {
        CellType value;
        std::string text;
    } cases[] = {
        {CellType(), ""},
        {CellType(std::string("text")), "text"},
        {CellType(std::int8_t(-5)), "-5"},
        {CellType(std::uint8_t(200)), "200"},
        {CellType(std::int64_t(-9000000000)), "-9000000000"},
        {CellType(static_cast<__int128>(1) << 100), "1267650600228229401496703205376"},
        {CellType(-(static_cast<__int128>(1) << 70)), "-1180591620717411303424"},
        {CellType(0.1), "0.1"},
        {CellType(1.5f), "1.5"},
        {CellType(1e21), "1e+21"},
        {CellType(true), "true"},
        {CellType(U'é'), "é"},
        {CellType(Quadra::Symbol{"main"}), "main"},
        {CellType(Quadra::DateTime{system_clock::time_point(seconds(86400 + 3661))}), "1970-01-02 01:01:01 UTC"},
    };
    for (const auto& c : cases) EXPECT_EQ(Quadra::DEFAULT_FORMATTER(c.value), c.text);
    EXPECT_EQ(Quadra::to_string(Quadra::RowType::Body), "Quadra::RowType::Body");
    // A value outside the named row types is written with its number in brackets instead of a
    // name.
    EXPECT_EQ(Quadra::to_string(static_cast<Quadra::RowType>(9)), "Quadra::RowType[9]");
}

// Moving the table carries its column and its rows, so the moved-to table renders both.
TEST(Columns, TablesMoveWithTheirColumnsAndRows) {
    Quadra::Table a({{"x"}}, plain(Border::PreSet::Modern));
    a.add_column("h", first());
    Quadra::Table b = std::move(a);
    b.pack();
    EXPECT_EQ(b.to_s(), lines({"┌───┐", "│ h │", "├───┤", "│ x │", "└───┘"}));
}

// Headers of many sizes must all read back unchanged while the table is moved out of the lambda.
TEST(Columns, HeaderTextsOfEverySizeStayWhileTheTableLives) {
    // The table keeps its columns' header texts side by side: long ones and
    // many short ones each read back as given, also after the table moved.
    std::vector<std::string> headers;
    for (int i = 0; i < 3000; ++i)
        headers.push_back(i % 500 == 7 ? std::string(5000 + static_cast<std::size_t>(i), 'h') : std::to_string(i));
    headers.push_back("");
    headers.push_back("\u65E5\u672C");
    auto build = [&] {
        Quadra::Table t({{"1"}}, plain(Border::PreSet::Modern));
        auto first = [](const auto& r, std::int32_t) { return Quadra::extract_text(r, 0); };
        for (const auto& h : headers) t.add_header_column(h, first);
        t.add_column(Quadra::Symbol{"s"}, first);
        return t;
    };
    Quadra::Table moved = build();
    const auto cols = moved.columns();
    // 3000 numbered headers plus the empty and the wide one, plus the symbol column, give
    // headers.size() + 1.
    ASSERT_EQ(cols.size(), headers.size() + 1);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        EXPECT_EQ(cols[i]->header, headers[i]) << i;
        // All header texts are distinct here, so every label is the header text itself without a
        // made suffix.
        EXPECT_EQ(cols[i]->label(), Quadra::Label(headers[i])) << i;
    }
    EXPECT_EQ(cols.back()->header, "s");
    EXPECT_EQ(cols.back()->label(), Quadra::Label(Quadra::Symbol{"s"}));
}
