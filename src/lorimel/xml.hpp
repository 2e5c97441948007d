#pragma once
// Small RAII helpers over libxml2 for the definition and theme readers.
//
// The library is loaded when the first definition or theme is read, not when
// the program starts: most runs of the programs that carry the highlighter
// (the terminal renderer with colour off, above all) never read one, and
// loading it with its Unicode library costs every run a millisecond of
// relocations and over a megabyte of resident pages. Only the types and
// constants of the headers are used directly; every function goes through
// `library()`.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lorimel::Xml {

// The functions of libxml2 this reader calls, resolved when first asked for.
struct Library {
    // The types are those of the headers' declarations, which are never
    // called directly (so never linked).
    decltype(&::xmlNewParserCtxt) new_parser_ctxt;
    decltype(&::xmlFreeParserCtxt) free_parser_ctxt;
    decltype(&::xmlCtxtReadMemory) ctxt_read_memory;
    decltype(&::xmlCtxtGetLastError) ctxt_get_last_error;
    decltype(&::xmlFreeDoc) free_doc;
    decltype(&::xmlDocGetRootElement) doc_get_root_element;
    decltype(&::xmlNodeGetContent) node_get_content;
    decltype(&::xmlNodeListGetString) node_list_get_string;
    xmlFreeFunc free;
};
// Loads libxml2 on the first call (thread-safe); throws std::runtime_error
// when it cannot be loaded or lacks one of the functions.
const Library& library();

struct DocFree {
    void operator()(xmlDoc* d) const { library().free_doc(d); }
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
// The document's root element, if any.
const xmlNode* root_element(const xmlDoc* doc);

}  // namespace Lorimel::Xml

#include <stdexcept>

namespace Lorimel::Xml {

template <typename Err>
Doc parse(std::string_view text) {
    const Library& xml = library();
    std::unique_ptr<xmlParserCtxt, decltype(xml.free_parser_ctxt)> ctxt(xml.new_parser_ctxt(), xml.free_parser_ctxt);
    if (!ctxt) throw Err("out of memory");
    Doc doc(xml.ctxt_read_memory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                              XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT));
    if (!doc) throw Err(parse_error(ctxt.get()));
    return doc;
}

}  // namespace Lorimel::Xml
