#pragma once
// Additions to the PDF library built on its installed object interface.
#include <hpdf.h>

namespace PdfEngine {

// Gives a TrueType font used through the "UTF-8" encoder a ToUnicode CMap
// that maps every 16-bit code to the same Unicode value (bfrange form).
// libharu 2.3.0 writes that map with cidrange operators, which text
// extraction rejects. Returns false when the font could not be changed.
bool install_identity_to_unicode(HPDF_Doc pdf, HPDF_Font font);

} // namespace PdfEngine
