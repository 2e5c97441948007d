/*
 * Builds the catalog's /Dests name tree from a sorted list of names and destinations. Entries
 * without a destination or with names too long for a string are dropped, and the list is capped.
 * Up to kNamesPerLeaf names go in one root leaf; more go under a root whose Kids are leaves, each
 * with Limits naming its first and last key. The tree is then attached to the catalog's Names
 * dictionary.
 */
#include <pdf_engine/hpdf_named_dests.hpp>

#include <hpdf_catalog.h>
#include <hpdf_doc.h>
#include <hpdf_namedict.h>
#include <hpdf_objects.h>

#include <algorithm>

namespace {

using Entries = std::vector<std::pair<std::string, HPDF_Destination>>;

// An array holds at most HPDF_LIMIT_MAX_ARRAY items (and the library frees an
// object that does not fit, destinations included), so long lists become a
// tree: leaves of this many names under one root.
constexpr std::size_t kNamesPerLeaf = 2000;
// Caps the root's Kids, and so the names kept: 2000 × 4000 = 8,000,000; the resize below drops any
// past that.
constexpr std::size_t kMaxLeaves = 4000;

// A new dictionary that the document owns from the start.
HPDF_Dict new_indirect_dict(HPDF_Doc pdf) {
    HPDF_Dict dict = HPDF_Dict_New(pdf->mmgr);
    if (!dict || HPDF_Xref_Add(pdf->xref, dict) != HPDF_OK) return nullptr;
    return dict;
}

HPDF_STATUS add_string(HPDF_Doc pdf, HPDF_Array array, const std::string& text) {
    HPDF_String s = HPDF_String_New(pdf->mmgr, text.c_str(), nullptr);
    if (!s) return HPDF_GetError(pdf);
    return HPDF_Array_Add(array, s);  // frees the string when it fails
}

// A node holding names [begin, end); `limits` for nodes below the root.
HPDF_Dict leaf(HPDF_Doc pdf, Entries::const_iterator begin, Entries::const_iterator end, bool limits) {
    HPDF_Dict node = new_indirect_dict(pdf);
    if (!node) return nullptr;
    HPDF_Array names = HPDF_Array_New(pdf->mmgr);
    if (!names || HPDF_Dict_Add(node, "Names", names) != HPDF_OK) return nullptr;
    for (auto it = begin; it != end; ++it) {
        // A leaf's Names array alternates key string and destination, in the order of `entries`.
        if (add_string(pdf, names, it->first) != HPDF_OK || HPDF_Array_Add(names, it->second) != HPDF_OK)
            return nullptr;
    }
    if (limits) {
        HPDF_Array range = HPDF_Array_New(pdf->mmgr);
        if (!range || HPDF_Dict_Add(node, "Limits", range) != HPDF_OK) return nullptr;
        // Leaves are only made from non-empty ranges, so `begin` and `end - 1` both name real
        // entries.
        if (add_string(pdf, range, begin->first) != HPDF_OK || add_string(pdf, range, (end - 1)->first) != HPDF_OK)
            return nullptr;
    }
    return node;
}

}  // namespace

HPDF_STATUS HPDF_SetNamedDestinations(HPDF_Doc pdf,
                                      const std::vector<std::pair<std::string, HPDF_Destination>>& dests) {
    if (!HPDF_HasDoc(pdf)) return HPDF_INVALID_DOCUMENT;
    Entries entries;
    for (const auto& e : dests)
        if (e.second && e.first.size() <= HPDF_LIMIT_MAX_STRING_LEN) entries.push_back(e);
    // Shrinks only, never grows: a list already under the cap is unchanged.
    entries.resize(std::min(entries.size(), kNamesPerLeaf * kMaxLeaves));
    if (entries.empty()) return HPDF_OK;

    HPDF_Dict tree;
    // With 4,500 entries, the root gets three kids holding [0,2000), [2000,4000) and [4000,4500),
    // the last one with 500 names.
    if (entries.size() <= kNamesPerLeaf) {
        tree = leaf(pdf, entries.begin(), entries.end(), false);
    } else {
        tree = new_indirect_dict(pdf);
        HPDF_Array kids = tree ? HPDF_Array_New(pdf->mmgr) : nullptr;
        if (!kids || HPDF_Dict_Add(tree, "Kids", kids) != HPDF_OK) return HPDF_GetError(pdf);
        for (std::size_t at = 0; at < entries.size(); at += kNamesPerLeaf) {
            auto begin = entries.begin() + static_cast<std::ptrdiff_t>(at);
            auto end = entries.begin() + static_cast<std::ptrdiff_t>(std::min(at + kNamesPerLeaf, entries.size()));
            HPDF_Dict kid = leaf(pdf, begin, end, true);
            if (!kid || HPDF_Array_Add(kids, kid) != HPDF_OK) return HPDF_GetError(pdf);
        }
    }
    if (!tree) return HPDF_GetError(pdf);
    HPDF_NameDict dict = HPDF_Catalog_GetNames(pdf->catalog);
    // A document without a Names dictionary gets one here before the tree is added.
    if (!dict) {
        dict = HPDF_NameDict_New(pdf->mmgr, pdf->xref);
        if (!dict || HPDF_Catalog_SetNames(pdf->catalog, dict) != HPDF_OK) return HPDF_GetError(pdf);
    }
    return HPDF_Dict_Add(dict, "Dests", tree);
}
