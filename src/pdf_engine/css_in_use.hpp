#pragma once
// The rules of a style sheet that may apply to a document.
//
// The layout engine tries every rule of its style sheets on every element
// it creates, so rules for elements and classes a document does not have
// cost it time on every element. These helpers tell which rules may match:
// a rule is dropped only when each of its selectors names an element or a
// class that the document's HTML lacks (and that its parser does not add);
// anything they cannot judge is kept. Rules keep their order, so the ones
// kept cascade as before.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace PdfEngine {

using NameSet = std::unordered_set<std::string>;

// Every class name the HTML gives an element (lower-cased; anything that
// reads like a class attribute counts), or none when a value is written
// with character references and cannot be told without decoding.
std::optional<NameSet> class_names_in(std::string_view html);

// Every element name the HTML opens (lower-cased; anything that reads like
// an opening tag counts), with those the HTML parser adds on its own or
// renames to (an <image> is an img; a table gets its row groups and rows).
NameSet tag_names_in(std::string_view html);

// The rules of `css` whose selectors may match an element of a document
// with these element and class names, each as written, one a line; of a
// group of selectors, only those that may match are kept. Plain
// rules of element names, classes, descendants and children are judged;
// from an at-rule, or anything else it cannot read, on the rest is kept as
// it is. Comments between rules are dropped.
std::string rules_in_use(std::string_view css, const NameSet& tags, const NameSet& classes);

}  // namespace PdfEngine
