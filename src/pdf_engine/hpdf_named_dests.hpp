#pragma once
// Our addition to the PDF library: the document's named destinations (the
// /Dests name tree of the catalog's /Names), so that a viewer opening
// "file.pdf#id" lands where the element with that id is.
#include <hpdf.h>

#include <string>
#include <utility>
#include <vector>

// Sets the document's named destinations; `dests` must be sorted by name
// (byte order) without repeats, as a name tree keeps its keys. Names too long
// for a PDF string are left out. HPDF_OK, or the library's error code.
HPDF_STATUS HPDF_SetNamedDestinations(HPDF_Doc pdf, const std::vector<std::pair<std::string, HPDF_Destination>>& dests);
