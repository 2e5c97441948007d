#pragma once
// Error state shared by every render: the last error the PDF library
// reported, the step in progress, and the caller's error buffer.
#include <hpdf.h>

#include <cstdarg>
#include <string>
#include <string_view>

namespace PdfEngine {

// The step in progress, named in error texts ("drawing page 3").
void set_current_operation(std::string_view text);
const std::string& current_operation();

HPDF_STATUS last_pdf_error();
void reset_last_pdf_error();

// The handler installed on every PDF document: records the error and, with
// DEZEDIZ_DEBUG set, traces it.
void HPDF_STDCALL on_pdf_error(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data);

// "libharu error 0x1015 (out of memory) [while drawing page 3]", or
// "no libharu error recorded".
std::string describe_pdf_error();

// Clears the document's error state after a failed library call: libharu
// refuses every later call on a document whose error is set, so one bad
// drawing operation would otherwise fail the pages and the save after it.
// The error itself stays recorded in last_pdf_error.
void clear_pdf_error_state(HPDF_Doc pdf);

bool debug_enabled();

// Writes a printf-style message into the caller's buffer, cut to its length.
void write_error(char* err, int err_len, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void clear_error(char* err, int err_len);

namespace Testing {
// Fault injection for the tests of failure paths that real inputs cannot
// reach (allocation failures, library refusals, exceptions from the layout
// engine). Null in normal use; the pipeline asks it at each checked step.
enum class Fault { None, Fail, StdException, OtherException, OutOfMemory };
extern Fault (*fault_at)(const char* step);
}  // namespace Testing

// Asks the test hook about a step: true when the step is to fail; throws
// when the hook asks for an exception.
bool injected_failure(const char* step);

}  // namespace PdfEngine
