#pragma once
// The navigation structure of a PDF as qpdf reports it (qpdf --json=2):
// per page its link annotations, and the outline tree. Test oracle only.
#include <string>
#include <vector>

namespace PdfTest {

struct LinkFact {
    double rect[4] = {0, 0, 0, 0};  // left, bottom, right, top
    std::string uri;                // external links
    int dest_page = 0;              // internal links: target page from 1, 0 for none
    double dest_top = 0;            // FitH position of the target
};

struct OutlineFact {
    std::string title;
    int page = 0;  // from 1
    bool open = false;
    std::vector<OutlineFact> kids;
};

struct PdfFacts {
    int pages = 0;
    std::vector<std::vector<LinkFact>> links;  // per page
    std::vector<OutlineFact> outline;
};

PdfFacts pdf_facts(const std::string& pdf_bytes);

// Text of one page (from 1) with its layout, and the words of one page with
// their boxes (pdftotext -bbox).
std::string page_text(const std::string& pdf_bytes, int page);
struct WordBox {
    std::string word;
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};
std::vector<WordBox> page_words(const std::string& pdf_bytes, int page);

}  // namespace PdfTest
