#include "lorimel/theme.hpp"
#include "lorimel/theme_build.hpp"
#include "lorimel/xml.hpp"

// The XML reader of code themes, apart from the rest of theme.cpp: the
// programs read the build's compact form, and a program linked statically
// must not bring in the XML library's loader.

namespace Lorimel {

Theme Theme::from_xml(std::string_view text) {
    if (text.empty()) throw Error("Document is empty");
    Xml::Doc doc = Xml::parse<Error>(text);
    const xmlNode* root = nullptr;
    for (const xmlNode* c = doc->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) {
            root = c;
            break;
        }
    if (!root) throw Error("Error loading theme");
    auto name = Xml::attribute(root, "name");
    if (!name) throw Error("Missing attribute: name");
    Theme t;
    t.name = *name;
    for (const xmlNode* e = root->children; e; e = e->next) {
        if (Xml::name(e) != "entry") continue;
        auto style_text = Xml::attribute(e, "style");
        if (!style_text) throw Error("Missing attribute: style");
        Style s = detail::parse_style(*style_text);
        auto type = Xml::attribute(e, "type");
        if (!type) throw Error("Missing attribute: type");
        t.set(*type, s);
    }
    detail::add_line_highlight(t);
    return t;
}

}  // namespace Lorimel
