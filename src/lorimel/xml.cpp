#include "lorimel/xml.hpp"

namespace Lorimel::Xml {

std::string name(const xmlNode* node) { return node && node->name ? reinterpret_cast<const char*>(node->name) : ""; }

std::string content(const xmlNode* node) {
    xmlChar* c = xmlNodeGetContent(node);
    std::string out = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return out;
}

std::vector<std::string> attributes(const xmlNode* node, std::string_view attr) {
    std::vector<std::string> out;
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (!a->name || attr != reinterpret_cast<const char*>(a->name)) continue;
        xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
        out.emplace_back(v ? reinterpret_cast<const char*>(v) : "");
        xmlFree(v);
    }
    return out;
}

std::optional<std::string> attribute(const xmlNode* node, std::string_view attr) {
    auto all = attributes(node, attr);
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::vector<const xmlNode*> child_elements(const xmlNode* node) {
    std::vector<const xmlNode*> out;
    for (const xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.push_back(c);
    return out;
}

const xmlNode* first_child_element(const xmlNode* node, std::string_view wanted) {
    for (const xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && (wanted.empty() || name(c) == wanted)) return c;
    return nullptr;
}

std::string parse_error(xmlParserCtxt* ctxt) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    std::string msg = e && e->message ? e->message : "XML parse error";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return msg;
}

}  // namespace Lorimel::Xml
