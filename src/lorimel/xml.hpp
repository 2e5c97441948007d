#pragma once
// Small RAII helpers over libxml2 for the definition and theme readers.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lorimel::Xml {

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Parses with error recovery (so repeated attributes are kept) and without
// network access; throws `Err` with the reader's message when nothing could
// be recovered.
template <typename Err>
Doc parse(std::string_view text);

std::string name(const xmlNode* node);
std::string content(const xmlNode* node);
// Every value of the attribute `attr`, in document order.
std::vector<std::string> attributes(const xmlNode* node, std::string_view attr);
std::optional<std::string> attribute(const xmlNode* node, std::string_view attr);
std::vector<const xmlNode*> child_elements(const xmlNode* node);
const xmlNode* first_child_element(const xmlNode* node, std::string_view name = {});

// The reader's message for the last failed parse of this thread.
std::string parse_error(xmlParserCtxt* ctxt);

}  // namespace Lorimel::Xml

#include <stdexcept>

namespace Lorimel::Xml {

template <typename Err>
Doc parse(std::string_view text) {
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!ctxt) throw Err("out of memory");
    Doc doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                              XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT));
    if (!doc) throw Err(parse_error(ctxt.get()));
    return doc;
}

}  // namespace Lorimel::Xml
