/*
 * Keeps process-wide error state for PDF rendering: a text naming the step in progress, the last
 * status code the libharu handler reported, and a test hook for injected faults. on_pdf_error
 * stores each reported code in a global. describe_pdf_error later combines that code with the step
 * text into a message. The code stays until reset_last_pdf_error. write_error and clear_error fill
 * a caller's C buffer and do nothing for a null buffer or a length of zero or less.
 */
#include <pdf_engine/errors.hpp>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace PdfEngine {
namespace {

// A function-local static is built on first call, so set_current_operation works even when called
// during another file's static initialization.
std::string& operation_text() {
    static std::string text = "starting up";
    return text;
}

HPDF_STATUS g_last_error = 0;

// Returns null for any code not listed; describe_pdf_error then shows only the hex code, with no
// parenthesised description.
const char* description_of(HPDF_STATUS code) {
    switch (code) {
        case 0x1014:
            return "too many nested graphics states";
        case 0x1015:
            return "out of memory";
        case 0x1020:
            return "invalid color space";
        case 0x1025:
            return "invalid document";
        case 0x1026:
            return "invalid document state";
        case 0x102B:
            return "invalid encoding name";
        case 0x102D:
            return "invalid font data";
        case 0x102F:
            return "invalid font name";
        case 0x1030:
            return "invalid image";
        case 0x1039:
            return "invalid parameter";
        case 0x104C:
            return "GRestore without matching GSave";
        case 0x104F:
            return "invalid page font";
        case 0x1051:
            return "unbalanced GSave/GRestore";
        case 0x1056:
            return "value out of range";
        case 0x1061:
            return "unsupported font type";
        case 0x1062:
            return "unsupported function";
        case 0x1063:
            return "unsupported JPEG format";
        case 0x1064:
            return "unsupported Type1 font";
        default:
            return nullptr;
    }
}

}  // namespace

void set_current_operation(std::string_view text) { operation_text().assign(text); }
const std::string& current_operation() { return operation_text(); }

HPDF_STATUS last_pdf_error() { return g_last_error; }
void reset_last_pdf_error() { g_last_error = 0; }

bool debug_enabled() { return std::getenv("DEZEDIZ_DEBUG") != nullptr; }

// Each call overwrites the stored code, so only the most recent error survives. The user-data
// pointer is ignored.
void HPDF_STDCALL on_pdf_error(HPDF_STATUS error_no, HPDF_STATUS detail_no, void*) {
    g_last_error = error_no;
    if (debug_enabled())
        std::fprintf(stderr, "libharu error 0x%04lX (detail %ld) while: %s\n", static_cast<unsigned long>(error_no),
                     static_cast<long>(detail_no), operation_text().c_str());
}

std::string describe_pdf_error() {
    if (g_last_error == 0) return "no libharu error recorded";
    char code[32];
    // %04X zero-pads the code: 0x1015 becomes "1015" and 0x5 becomes "0005".
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(g_last_error));
    std::string text = "libharu error 0x";
    text += code;
    if (const char* d = description_of(g_last_error)) {
        text += " (";
        text += d;
        text += ")";
    }
    text += " [while " + operation_text() + "]";
    return text;
}

void clear_pdf_error_state(HPDF_Doc pdf) {
    if (pdf && HPDF_GetError(pdf) != HPDF_OK) HPDF_ResetError(pdf);
}

void clear_error(char* err, int err_len) {
    if (err && err_len > 0) err[0] = '\0';
}

void write_error(char* err, int err_len, const char* fmt, ...) {
    if (!err || err_len <= 0) return;
    va_list args;
    va_start(args, fmt);
    // Since err_len is positive here, vsnprintf writes at most err_len-1 characters and always
    // ends them with a terminator.
    std::vsnprintf(err, static_cast<std::size_t>(err_len), fmt, args);
    va_end(args);
}

namespace Testing {
Fault (*fault_at)(const char* step) = nullptr;
}

// A null hook and Fault::None both return false. Fail returns true, and the other three faults
// throw instead of returning.
bool injected_failure(const char* step) {
    if (!Testing::fault_at) return false;
    switch (Testing::fault_at(step)) {
        case Testing::Fault::Fail:
            return true;
        case Testing::Fault::StdException:
            throw std::runtime_error("injected fault");
        case Testing::Fault::OtherException:
            throw 7;
        case Testing::Fault::OutOfMemory:
            throw std::bad_alloc();
        default:
            return false;
    }
}

}  // namespace PdfEngine
