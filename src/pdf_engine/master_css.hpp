#pragma once
// The engine's master style sheet (litehtml 0.6 ships none of its own): the
// user-agent rules every document starts from.
namespace PdfEngine {
extern const char* const kMasterCss;
}
