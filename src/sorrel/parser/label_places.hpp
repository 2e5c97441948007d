#pragma once
// The places in a document's text that may define a link reference label:
// what a block handed over before the end waits for when one of its labels
// is not defined yet. Found in one pass over the text; brackets that open
// no definition may be taken for some, but no definition is missed.
#include <sorrel/parser/ref_map.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Sorrel::Parser {

class LabelPlaces {
public:
    // Finds the places in `source` from `from` (a line's start) on; once.
    // `has_nul`: the text holds a NUL, read as U+FFFD, so that a label with
    // one is not compared here.
    void scan(std::string_view source, std::size_t from, bool has_nul);
    bool scanned() const { return scanned_; }

    // The next place past `read` (each place counted just past its opening
    // bracket) that may define `label` (normalised) itself, or 0.
    std::size_t next_for(const std::string& label, std::size_t read) const;
    // The next place past `read` that may define any label, or 0.
    std::size_t next_any(std::size_t read) const { return first_past(any_label_, read); }
    // The ends of every label some place may define (see LabelEnds).
    const LabelEnds& label_ends() const { return ends_; }

private:
    static std::size_t first_past(const std::vector<std::size_t>& places, std::size_t read);
    static std::string without_blanks(std::string_view label);
    static bool may_define(std::string_view rest);

    bool scanned_ = false;
    // In order: by label; by label with its blanks left out, for labels
    // over more than one line (whose lines lose their indentation when
    // read); and those of labels that could not be told apart.
    std::unordered_map<std::string, std::vector<std::size_t>> by_label_;
    std::unordered_map<std::string, std::vector<std::size_t>> spread_;
    std::vector<std::size_t> any_label_;
    LabelEnds ends_;
};

}  // namespace Sorrel::Parser
