#!/usr/bin/env python3
"""Writes the lexer definitions and the XML code themes in a compact form the
programs read without an XML parser.

The XML files stay the authored source and are still embedded as they are;
this adds, for every definition and theme, the same content as a flat byte
string: what loading it needs, in document order, with nothing to decode.
The programs read only this form, so a highlighted document never loads the
XML library (nor, in a program linked statically, needs to). A file this
reader does not fully understand (markup beyond elements, attributes,
comments and the five predefined and numeric character references; an
action kind, attribute or state it would reject; a theme entry without its
type or style) stops the build, naming the file.

Byte string of one definition (integers are 4-byte little-endian unsigned,
a string is its length then its bytes):
  string name, string priority text, byte has-priority, byte flags
  (1 not_multiline, 2 dot_all, 4 case_insensitive, 8 ensure_nl),
  integer state count, then per state its string name and the integer
  length of its rules, then the rules of every state one after the other in
  that order (so a program finds every state by reading the names alone,
  and reads a state's rules only when it needs them). A state's rules:
  integer rule count, and per rule: byte kind (0 pattern, 1 include, 2
  unconditional), string pattern or included state (empty for
  unconditional), then its actions as a string (so a program can pass over
  the actions of rules it never tries): integer action count, actions.
Action: byte kind (its index among the nine kinds, in their order),
  integer child count, children, then by kind: Token a string (type); Push
  and Combined an integer count and strings (states); Pop a string (depth,
  as written); Using a string (lexer, lower case); Usingbygroup two strings
  (lexer and content, as written); others nothing.

Byte string of one theme: string name (the root's name attribute), integer
entry count, then per "entry" element of the root: string type, string
style.

With DEFINITIONS_OUT, the definitions' compact forms are also written to
that file, for the lorimel-facts tool, which reads what their rules'
patterns tell and stores it beside them: per definition, string name then
string compact form.

usage: lorimel_compact.py OUT_CPP LEXER_DIR STYLE_DIR [DEFINITIONS_OUT]
"""
import os
import re
import struct
import sys

from c_blob import Blob

KINDS = ["bygroups", "combined", "include", "pop", "push", "token", "using", "usingbygroup", "usingself"]


class Unsupported(Exception):
    pass


class Element:
    def __init__(self, name, attrs):
        self.name = name
        self.attrs = attrs  # list of (name, value), repeated names kept
        self.children = []  # Element or str

    def elements(self):
        return [c for c in self.children if isinstance(c, Element)]

    def first(self, name=None):
        for c in self.elements():
            if name is None or c.name == name:
                return c
        return None

    def attr(self, name):
        for k, v in self.attrs:
            if k == name:
                return v
        return None

    def attr_all(self, name):
        return [v for k, v in self.attrs if k == name]

    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)


ENTITIES = {"lt": "<", "gt": ">", "amp": "&", "quot": '"', "apos": "'"}
NAME = r"[A-Za-z_][A-Za-z0-9_.-]*"


def decode(text, attribute):
    if attribute:
        # Literal white space in an attribute value reads as a space.
        text = re.sub(r"[\t\n]", " ", text)

    def ref(m):
        body = m.group(1)
        if body.startswith("#"):
            code = int(body[2:], 16) if body.startswith("#x") else int(body[1:])
            if (code < 0x20 and code not in (9, 10, 13)) or 0xD800 <= code <= 0xDFFF or code > 0x10FFFF:
                raise Unsupported("character reference")
            return chr(code)
        if body in ENTITIES:
            return ENTITIES[body]
        raise Unsupported("entity " + body)

    if re.search(r"&(?![A-Za-z]+;|#[0-9]+;|#x[0-9A-Fa-f]+;)", text):
        raise Unsupported("bare &")
    return re.sub(r"&(#x[0-9A-Fa-f]+|#[0-9]+|[A-Za-z]+);", ref, text)


def parse(text):
    text = text.replace("\r\n", "\n")
    if "\r" in text:
        raise Unsupported("carriage return")
    pos = 0
    m = re.match(r"<\?xml[^?]*\?>", text)
    if m:
        if "encoding" in m.group(0) and not re.search(r"encoding=[\"'](?i:utf-8)[\"']", m.group(0)):
            raise Unsupported("encoding")
        pos = m.end()
    root = None
    stack = []
    token = re.compile(r"<!--(.*?)-->|<(/?)(" + NAME + r")((?:\s+" + NAME + r"\s*=\s*(?:\"[^\"<]*\"|'[^'<]*'))*)\s*(/?)>", re.S)
    attr_re = re.compile(r"(" + NAME + r")\s*=\s*(?:\"([^\"<]*)\"|'([^'<]*)')")
    while pos < len(text):
        lt = text.find("<", pos)
        chunk = text[pos:] if lt < 0 else text[pos:lt]
        if chunk:
            if not stack:
                if chunk.strip():
                    raise Unsupported("text outside the root")
            else:
                if ">" in chunk and "]]>" in chunk:
                    raise Unsupported("]]>")
                stack[-1].children.append(decode(chunk, False))
        if lt < 0:
            break
        m = token.match(text, lt)
        if not m:
            raise Unsupported("markup at %d" % lt)
        pos = m.end()
        if m.group(1) is not None:
            if "--" in m.group(1) or m.group(1).endswith("-"):
                raise Unsupported("comment")
            continue
        closing, name, attrs, empty = m.group(2), m.group(3), m.group(4), m.group(5)
        if closing:
            if attrs.strip() or empty or not stack or stack[-1].name != name:
                raise Unsupported("mismatched close")
            stack.pop()
            continue
        if root is not None and not stack:
            raise Unsupported("second root")
        pairs = [(a.group(1), decode(a.group(2) if a.group(2) is not None else a.group(3), True))
                 for a in attr_re.finditer(attrs)]
        element = Element(name, pairs)
        if stack:
            stack[-1].children.append(element)
        else:
            root = element
        if not empty:
            stack.append(element)
    if stack or root is None:
        raise Unsupported("unclosed")
    return root


def u32(n):
    return struct.pack("<I", n)


def string(s):
    b = s.encode("utf-8")
    return u32(len(b)) + b


def fold(name):
    return name.replace("-", "").replace("_", "").lower()


def action(el):
    kind = fold(el.name)
    if kind not in KINDS:
        raise Unsupported("action " + el.name)
    out = bytes([KINDS.index(kind)])
    children = el.elements()
    out += u32(len(children)) + b"".join(action(c) for c in children)
    if kind == "token":
        if el.attr("type") is None:
            raise Unsupported("token without type")
        out += string(el.attr("type"))
    elif kind in ("push", "combined"):
        states = el.attr_all("state")
        out += u32(len(states)) + b"".join(string(s) for s in states)
    elif kind == "pop":
        if el.attr("depth") is None:
            raise Unsupported("pop without depth")
        out += string(el.attr("depth"))
    elif kind == "using":
        if el.attr("lexer") is None:
            raise Unsupported("using without lexer")
        out += string(el.attr("lexer").lower())
    elif kind == "usingbygroup":
        if el.attr("lexer") is None or el.attr("content") is None:
            raise Unsupported("usingbygroup without lexer or content")
        out += string(el.attr("lexer")) + string(el.attr("content"))
    return out


def definition(text):
    root = parse(text)
    name, priority, has_priority, flags = "", "", 0, 0
    first = root.first()
    if first is not None and first.name == "config":
        def value(key):
            n = first.first(key)
            return None if n is None else n.text()
        name = value("name") or ""
        if value("priority") is not None:
            priority, has_priority = value("priority"), 1
        for bit, key in ((1, "not_multiline"), (2, "dot_all"), (4, "case_insensitive"), (8, "ensure_nl")):
            if value(key) == "true":
                flags |= bit
    out = string(name) + string(priority) + bytes([has_priority, flags])
    rules = root.first("rules")
    states = [] if rules is None else [s for s in rules.elements() if s.name == "state"]
    out += u32(len(states))
    seen = set()
    bodies = []
    for s in states:
        state_name = s.attr("name")
        if state_name is None or state_name in seen:
            raise Unsupported("state name")
        seen.add(state_name)
        rule_elements = [r for r in s.elements() if r.name == "rule"]
        rules = u32(len(rule_elements))
        for r in rule_elements:
            actions = r.elements()
            pattern = r.attr("pattern")
            if pattern is not None:
                rules += bytes([0]) + string(pattern)
            elif actions and actions[0].name == "include":
                if actions[0].attr("state") is None:
                    raise Unsupported("include without state")
                rules += bytes([1]) + string(actions[0].attr("state"))
            else:
                rules += bytes([2]) + string("")
            body = u32(len(actions)) + b"".join(action(a) for a in actions)
            rules += u32(len(body)) + body
        out += string(state_name) + u32(len(rules))
        bodies.append(rules)
    return out + b"".join(bodies)


def theme(text):
    root = parse(text)
    if root.attr("name") is None:
        raise Unsupported("style without name")
    entries = [e for e in root.elements() if e.name == "entry"]
    out = string(root.attr("name")) + u32(len(entries))
    for e in entries:
        if e.attr("type") is None or e.attr("style") is None:
            raise Unsupported("entry without type or style")
        out += string(e.attr("type")) + string(e.attr("style"))
    return out


def compact_forms(directory, reader):
    """(name, bytes) for every XML file of DIRECTORY, in byte order of the
    names."""
    entries = []
    for f in os.listdir(directory):
        if not f.endswith(".xml"):
            continue
        with open(os.path.join(directory, f), encoding="utf-8") as fh:
            text = fh.read()
        try:
            entries.append((f[:-4], reader(text)))
        except (Unsupported, ValueError) as e:
            sys.exit("lorimel_compact: %s: cannot be written in compact form: %s" % (os.path.join(directory, f), e))
    # By the names the programs look up ("c" before "c-objdump"), not the
    # file names ("c-objdump.xml" before "c.xml").
    return sorted(entries, key=lambda e: e[0].encode("utf-8"))


# The languages most documents show code in. Their data goes first, side by
# side: a run reads a few definitions, and those of one document then lie
# in a few neighbouring pages of the program instead of across all of them.
COMMON_FIRST = ["plaintext", "bash", "console", "python", "javascript", "typescript", "json", "yaml", "toml", "html",
                "css", "xml", "markdown", "diff", "c", "cpp", "go", "rust", "java", "ruby", "php", "sql", "csharp",
                "kotlin", "swift", "lua", "perl", "powershell", "makefile", "cmake"]


def common_first(entries):
    """ENTRIES with the COMMON_FIRST languages first, in that order, then the
    others in their own order."""
    rank = {n: i for i, n in enumerate(COMMON_FIRST)}
    return sorted(entries, key=lambda e: rank.get(e[0], len(COMMON_FIRST)))


def table(blob, name, entries):
    # The names first, side by side: a look-up's binary search then reads a
    # page or two of them, not a page of the data for each name it compares.
    raw_names = [entry_name.encode("utf-8") for entry_name, _ in entries]
    names_at = [blob.add(raw_name) for raw_name in raw_names]
    data_at = {}
    for entry_name, data in common_first(entries):
        data_at[entry_name] = blob.add(data)
    rows = []
    for (entry_name, data), raw_name, name_at in zip(entries, raw_names, names_at):
        rows.append('    {%d, %d, %d, %d},' % (name_at, len(raw_name), data_at[entry_name], len(data)))
    return (['const Entry %s[] = {' % name] + (rows or ['    {0, 0, 0, 0},']) +
            ['};', 'const std::size_t %s_count = %d;' % (name, len(entries)), ''])


def main():
    out_cpp, lexer_dir, style_dir = sys.argv[1], sys.argv[2], sys.argv[3]
    blob = Blob()
    definitions = compact_forms(lexer_dir, definition)
    if len(sys.argv) > 4:
        with open(sys.argv[4], "wb") as fh:
            # (In the order their facts are to lie in; the reader sorts the
            # names again.)
            for name, data in common_first(definitions):
                fh.write(string(name) + u32(len(data)) + data)
    rows = table(blob, "definitions", definitions)
    rows += table(blob, "themes", compact_forms(style_dir, theme))
    body = ['// Written by scripts/gen/lorimel_compact.py; do not edit.',
            '#include "lorimel/compact_data.hpp"', '',
            'namespace Lorimel::CompactData {', '',
            'const char bytes[] =\n%s;' % blob.literal()] + rows
    body += ['}  // namespace Lorimel::CompactData', '']
    with open(out_cpp, "w", encoding="utf-8") as fh:
        fh.write("\n".join(body))


if __name__ == "__main__":
    main()
