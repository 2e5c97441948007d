/*
 * Loads the libxml2 shared library at run time with dlopen and resolves the few functions this
 * code calls into a Library table, built once by library() and shared from then on. The remaining
 * helpers read parsed documents through that table. They fetch the root element, names, text
 * content and attributes. Strings the library allocates are copied into std::string and released
 * with the library's own deallocator. parse_error turns a parser context's last error into a
 * one-line message.
 */
#include "lorimel/xml.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace Lorimel::Xml {

namespace {

// The library's run-time name (the one its packages install for programs).
constexpr const char* kSoname = "libxml2.so.2";

// Throws std::runtime_error if the library or any single symbol cannot be found, so a Library is
// either complete or not returned at all.
Library load() {
    // Kept loaded for the rest of the run: documents and nodes handed out
    // point into it.
    void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        // dlerror can return null, in which case the message names the library file instead.
        throw std::runtime_error(std::string("cannot load the XML library: ") + (why ? why : kSoname));
    }
    auto symbol = [&](const char* name) {
        void* p = ::dlsym(handle, name);
        if (!p) throw std::runtime_error(std::string("the XML library lacks ") + name);
        return p;
    };
    // Value-initialized, so every pointer starts null before the lookups fill it.
    Library l{};
    l.new_parser_ctxt = reinterpret_cast<decltype(l.new_parser_ctxt)>(symbol("xmlNewParserCtxt"));
    l.free_parser_ctxt = reinterpret_cast<decltype(l.free_parser_ctxt)>(symbol("xmlFreeParserCtxt"));
    l.ctxt_read_memory = reinterpret_cast<decltype(l.ctxt_read_memory)>(symbol("xmlCtxtReadMemory"));
    l.ctxt_get_last_error = reinterpret_cast<decltype(l.ctxt_get_last_error)>(symbol("xmlCtxtGetLastError"));
    l.free_doc = reinterpret_cast<decltype(l.free_doc)>(symbol("xmlFreeDoc"));
    l.doc_get_root_element = reinterpret_cast<decltype(l.doc_get_root_element)>(symbol("xmlDocGetRootElement"));
    l.node_get_content = reinterpret_cast<decltype(l.node_get_content)>(symbol("xmlNodeGetContent"));
    l.node_list_get_string = reinterpret_cast<decltype(l.node_list_get_string)>(symbol("xmlNodeListGetString"));
#ifdef LIBXML_THREAD_ALLOC_ENABLED
    // The deallocator is per thread: the library hands out where it is.
    using FreeSlot = xmlFreeFunc* (*)();
    // __xmlFree returns the address of a per-thread slot; it is read once here, on the thread that
    // runs load.
    l.free = *reinterpret_cast<FreeSlot>(symbol("__xmlFree"))();
#else
    // xmlFree is a variable holding a function pointer, so the symbol is its address and is read
    // through once.
    l.free = *static_cast<xmlFreeFunc*>(symbol("xmlFree"));
#endif
    return l;
}

}  // namespace

const Library& library() {
    // Function-local static: loaded once per run; if load throws, the next call tries again.
    static const Library loaded = load();
    return loaded;
}

const xmlNode* root_element(const xmlDoc* doc) { return library().doc_get_root_element(doc); }

// A null node or a node without a name gives an empty string.
std::string name(const xmlNode* node) { return node && node->name ? reinterpret_cast<const char*>(node->name) : ""; }

std::string content(const xmlNode* node) {
    const Library& xml = library();
    xmlChar* c = xml.node_get_content(node);
    std::string out = c ? reinterpret_cast<const char*>(c) : "";
    // The copy is taken before the buffer goes back to the library.
    if (c) xml.free(c);
    return out;
}

std::vector<std::string> attributes(const xmlNode* node, std::string_view attr) {
    std::vector<std::string> out;
    // Every attribute with the wanted name is collected, in document order.
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (!a->name || attr != reinterpret_cast<const char*>(a->name)) continue;
        const Library& xml = library();
        // The final 1 asks for entity references replaced by their text.
        xmlChar* v = xml.node_list_get_string(node->doc, a->children, 1);
        out.emplace_back(v ? reinterpret_cast<const char*>(v) : "");
        if (v) xml.free(v);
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
    // Only element nodes count; text, comment and other node types are skipped.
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
    const xmlError* e = library().ctxt_get_last_error(ctxt);
    std::string msg = e && e->message ? e->message : "XML parse error";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return msg;
}

}  // namespace Lorimel::Xml
