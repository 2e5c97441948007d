/*
 * Sets a page's UserUnit entry after checking the document, the page and the unit, then raises the
 * document's PDF version to at least 1.6.
 */
#include <pdf_engine/hpdf_layer.hpp>

#include <hpdf_doc.h>
#include <hpdf_objects.h>

#include <cmath>

HPDF_STATUS HPDF_Page_SetUserUnit(HPDF_Doc pdf, HPDF_Page page, HPDF_REAL unit) {
    if (!HPDF_HasDoc(pdf)) return HPDF_INVALID_DOCUMENT;
    if (!HPDF_Page_Validate(page)) return HPDF_INVALID_PAGE;
    // A NaN fails `unit > 0`, so it is refused along with zero, negatives and infinity.
    if (!(unit > 0) || !std::isfinite(unit)) return HPDF_RaiseError(&pdf->error, HPDF_PAGE_OUT_OF_RANGE, 0);
    if (HPDF_STATUS ret = HPDF_Dict_AddReal(page, "UserUnit", unit); ret != HPDF_OK) return ret;
    if (pdf->pdf_version < HPDF_VER_16) pdf->pdf_version = HPDF_VER_16;
    return HPDF_OK;
}
