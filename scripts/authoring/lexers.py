#!/usr/bin/env python3
"""Writes the table-made lexer definitions of data/lorimel/lexers.

Most languages a README fences are highlighted well enough by one shape of
lexer: comments, strings, numbers, a few classes of words and operators.
Those are described in lexer_table.py, one entry per language, and written out as XML
definitions; languages that need more (embedded languages, templates,
markup) have hand-written definitions in the same folder, which this script
never touches. The written XML files are the data the build embeds; they
are this script's output and nothing else: change an entry (or the shapes
below), run the script again and commit both. A test (regenerate_lexers)
fails when the checked-in files differ from what the script writes, so a
pattern made safe by hand in an XML file is made safe here instead.

usage: lexers.py [LEXER_DIR]
"""
import os
import re
import sys
from xml.sax.saxutils import escape as xml_escape

import lexer_table


def words(s):
    return s.split()


def with_file(d):
    """The entry with its definition file name filled in (default: the
    name lower-cased, letters and digits). The file name is always a lookup
    key too, so every listed lexer can be asked for by the name the listing
    shows."""
    d = dict(d)
    d.setdefault("file", re.sub(r"[^a-z0-9]", "", d["name"].lower()))
    if d["file"] != d["name"].lower() and d["file"] not in d["aliases"]:
        d["aliases"] = d["aliases"] + [d["file"]]
    return d


def rx(s):
    return re.escape(s)


def rule(pattern, token=None, extra=""):
    p = xml_escape(pattern, {'"': "&quot;"})
    body = f'<token type="{token}"/>' if token else ""
    return f'      <rule pattern="{p}">{body}{extra}</rule>'


def bygroups(pattern, *tokens, extra=""):
    p = xml_escape(pattern, {'"': "&quot;"})
    toks = "".join(f'<token type="{t}"/>' for t in tokens)
    return f'      <rule pattern="{p}"><bygroups>{toks}</bygroups>{extra}</rule>'


def possessive(pattern):
    """The pattern with every greedy repeat made possessive ("*" becomes
    "*+", "{0,512}" becomes "{0,512}+"); lazy and possessive repeats and
    the insides of character classes stay as they are.

    A name before a look-ahead that no character of the name can start
    (the "(" of a call, the ":" of a key) never matches by giving letters
    back, but a greedy repeat tries every shorter length at every position
    of a long run before it fails: time grows with the square of the run.
    Only for such patterns: where giving back can make a match, a
    possessive repeat matches less.
    """
    out, i, in_class, after_atom = [], 0, False, False
    while i < len(pattern):
        c = pattern[i]
        if c == "\\":
            out.append(pattern[i:i + 2])
            i += 2
            after_atom = after_atom or not in_class
            continue
        if in_class:
            out.append(c)
            i += 1
            if c == "]":
                in_class, after_atom = False, True
            continue
        if c == "[":
            # "]" straight after "[" or "[^" is a member, not the end
            m = re.match(r"\[\^?\]?", pattern[i:])
            out.append(m.group(0))
            i += len(m.group(0))
            in_class = True
            continue
        repeat = re.match(r"[*+?]|\{\d+(,\d*)?\}", pattern[i:])
        if repeat and after_atom:
            out.append(repeat.group(0))
            i += len(repeat.group(0))
            if i < len(pattern) and pattern[i] in "+?":
                out.append(pattern[i])
                i += 1
            else:
                out.append("+")
            after_atom = False
            continue
        if c == "(":
            # "(?:", "(?=", "(?<!" ...: the "?" opens a group kind
            m = re.match(r"\((\?(<[=!]|P?<\w+>|[:=!>|]))?", pattern[i:])
            out.append(m.group(0))
            i += len(m.group(0))
            after_atom = False
            continue
        out.append(c)
        i += 1
        after_atom = c != "|"
    return "".join(out)


def alt(ws):
    return "|".join(re.escape(w) for w in sorted(set(ws), key=lambda w: (-len(w), w)))


STRING_TYPES = {'"': "LiteralStringDouble", "'": "LiteralStringSingle", "`": "LiteralStringBacktick",
                '"""': "LiteralStringDoc", "'''": "LiteralStringDoc"}


def string_state(name, delim, token, escapes, doubled, interp):
    rules = []
    if doubled:
        rules.append(rule(rx(delim * 2), "LiteralStringEscape"))
    rules.append(rule(rx(delim), token, '<pop depth="1"/>'))
    first = rx(delim[0])
    stop = first + (r"\\" if escapes else "")
    if interp:
        o, c = interp
        rules.append(rule(rx(o) + r"[^" + rx(c) + r"\n]*" + rx(c), "LiteralStringInterpol"))
        stop += rx(o[0])
    if escapes:
        rules.append(rule(r"\\(x[0-9a-fA-F]{1,4}|u\{?[0-9a-fA-F]{1,6}\}?|[0-7]{1,3}|.|\n)",
                          "LiteralStringEscape"))
    if interp:
        rules.append(rule(f"[^{stop}]+", token))
        rules.append(rule(rx(o[0]), token))
    else:
        rules.append(rule(f"[^{stop}]+", token))
    if len(delim) > 1 or interp:
        rules.append(rule(first, token))
    if escapes:
        rules.append(rule(r"\\", token))
    return [f'    <state name="{name}">'] + rules + ["    </state>"]


def lexer_xml(d):
    """One language of lexer_table.L(). Keys besides name, aliases, files,
    mime (all optional):
    file: definition file name (default: name lower-cased, letters/digits)
    ci: case-insensitive patterns
    line: line comment openers (literal text); block: (open, close) pairs
    nested_block: (open, close) comment that nests
    strings: delimiters among '"', "'", '`', '\"\"\"', "'''" (escapes with \\)
    raw_strings: delimiters without escapes; doubled: delimiters where a
      doubled delimiter is an escape (SQL, Pascal)
    char: "'" starts a one-character literal (C-like)
    kw, decl, types, consts, builtins, opwords, ns: word lists
    ident: identifier pattern; funcs: ident before "(" is a function
    caps_types: capitalised identifiers are class names
    deco: "@name" decorators; annot: pattern for preprocessor-like lines
    vars: pattern for variables (e.g. r"\\$\\w+"); symbols: pattern for symbols
    num_suffix: pattern after integers; extra: raw rule XML before the words
    ops: operator pattern; punct: punctuation pattern
    shebang: "#!" first line is a comment
    interp: (open, close) interpolation inside double-quoted strings
    """
    cfg = ["  <config>", f"    <name>{xml_escape(d['name'])}</name>"]
    cfg += [f"    <alias>{xml_escape(a)}</alias>" for a in d["aliases"]]
    cfg += [f"    <filename>{xml_escape(f)}</filename>" for f in d["files"]]
    if d.get("mime"):
        cfg.append(f"    <mime_type>{xml_escape(d['mime'])}</mime_type>")
    if d.get("ci"):
        cfg.append("    <case_insensitive>true</case_insensitive>")
    cfg.append("    <ensure_nl>true</ensure_nl>")
    cfg.append("  </config>")

    root, states = [], []
    if d.get("shebang", False):
        root.append(rule(r"\A#!.*$", "CommentHashbang"))
    # Line-anchored rules ("^\s*...") must see the indentation.
    root += d.get("extra", [])
    # Whitespace stops at line ends, so a line's indentation is seen by the
    # line-anchored rules.
    root.append(rule(r"[^\S\n]*\n|[^\S\n]+", "TextWhitespace"))
    for o, c in d.get("block", []):
        root.append(rule(rx(o) + r"[\s\S]*?(" + rx(c) + r"|\z)", "CommentMultiline"))
    if d.get("nested_block"):
        o, c = d["nested_block"]
        root.append(rule(rx(o), "CommentMultiline", '<push state="nested-comment"/>'))
        states += ['    <state name="nested-comment">',
                   rule(rx(o), "CommentMultiline", '<push/>'),
                   rule(rx(c), "CommentMultiline", '<pop depth="1"/>'),
                   rule(f"[^{rx(o[0])}{rx(c[0])}]+", "CommentMultiline"),
                   rule(f"[{rx(o[0])}{rx(c[0])}]", "CommentMultiline"),
                   "    </state>"]
    if d.get("annot"):
        root.append(rule(d["annot"], "CommentPreproc"))
    for opener in d.get("line", []):
        root.append(rule(rx(opener) + r".*$", "CommentSingle"))
    n = 0
    ordered = sorted(set(d.get("strings", []) + d.get("raw_strings", []) + d.get("doubled", [])),
                     key=lambda s: (-len(s), s))  # longest first; a fixed order for ties
    for delim in ordered:
        n += 1
        token = d.get("string_token", {}).get(delim, STRING_TYPES.get(delim, "LiteralString"))
        state = f"string-{n}"
        root.append(rule(rx(delim), token, f'<push state="{state}"/>'))
        escapes = delim in d.get("strings", [])
        interp = d.get("interp") if delim.startswith('"') or delim == "`" else None
        states += string_state(state, delim, token, escapes, delim in d.get("doubled", []), interp)
    if d.get("char"):
        root.append(rule(r"'(\\.|\\x[0-9a-fA-F]+|\\u[0-9a-fA-F]{4}|[^\\'\n])'", "LiteralStringChar"))
    if d.get("deco"):
        root.append(rule(r"@[A-Za-z_][\w.]*", "NameDecorator"))
    if d.get("vars"):
        root.append(rule(d["vars"], "NameVariable"))
    if d.get("symbols"):
        root.append(rule(d["symbols"], "LiteralStringSymbol"))
    ident = d.get("ident", r"[A-Za-z_]\w*")
    end = d.get("word_end", r"\b")
    start = d.get("word_start", "")
    for key, token in (("consts", "KeywordConstant"), ("decl", "KeywordDeclaration"),
                       ("ns", "KeywordNamespace"), ("types", "KeywordType"),
                       ("opwords", "OperatorWord"), ("kw", "Keyword"),
                       ("builtins", "NameBuiltin")):
        ws = d.get(key)
        if ws:
            root.append(rule(f"{start}({alt(words(ws))}){end}", token))
    num_suffix = d.get("num_suffix", "")
    if d.get("numbers", True):
        root.append(rule(r"0[xX][0-9a-fA-F][0-9a-fA-F_]*" + num_suffix, "LiteralNumberHex"))
        root.append(rule(r"0[bB][01][01_]*" + num_suffix, "LiteralNumberBin"))
        root.append(rule(r"(\d[\d_]*\.\d[\d_]*([eE][+-]?\d+)?|\d[\d_]*[eE][+-]?\d+|\.\d+([eE][+-]?\d+)?)"
                         + num_suffix, "LiteralNumberFloat"))
        root.append(rule(r"\d[\d_]*" + num_suffix, "LiteralNumberInteger"))
    if d.get("caps_types"):
        root.append(rule(r"[A-Z][\w]*", "NameClass"))
    if d.get("funcs", True):
        # No identifier pattern of a language with functions takes "(" or
        # white space: giving characters back could never reach the "(".
        root.append(rule(possessive(ident) + r"(?=\s*\()", "NameFunction"))
    root.append(rule(ident, "Name"))
    root.append(rule(d.get("ops", r"[-+*/%=<>!&|^~?:.]+"), "Operator"))
    root.append(rule(d.get("punct", r"[()\[\]{},;]"), "Punctuation"))
    root.append(rule(r"[\s\S]", "Text"))

    out = ["<lexer>"] + cfg + ["  <rules>", '    <state name="root">'] + root + ["    </state>"]
    out += states + ["  </rules>", "</lexer>"]
    return "\n".join(out) + "\n"


def template_xml(d):
    """A template language of lexer_table.T(), over a host language (HTML by
    default). Keys besides name, aliases, files, mime:
    file: definition file name; host: lexer of the text between tags
    comment: (open, close) of template comments (a list for several)
    blocks: list of (open pattern, close pattern, state) of code regions;
      a state "expr" is the template's own expression language, any other
      name is a lexer the region's code is handed to
    kw, consts, builtins, opwords: words of the expression language
    vars: variable pattern in expressions
    line: pattern of whole-line statements (e.g. "^\\s*%.*$")
    """
    cfg = ["  <config>", f"    <name>{xml_escape(d['name'])}</name>"]
    cfg += [f"    <alias>{xml_escape(a)}</alias>" for a in d["aliases"]]
    cfg += [f"    <filename>{xml_escape(f)}</filename>" for f in d["files"]]
    if d.get("mime"):
        cfg.append(f"    <mime_type>{xml_escape(d['mime'])}</mime_type>")
    cfg.append("    <dot_all>true</dot_all>")
    cfg.append("  </config>")
    host = d.get("host", "html")
    comments = d.get("comment", [])
    if comments and isinstance(comments[0], str):
        comments = [comments]
    root, states = [], []
    for o, c in comments:
        root.append(rule(o + r".*?(" + c + r"|\z)", "Comment"))
    if d.get("line"):
        root.append(rule(d["line"], "CommentPreproc"))
    openers = []
    if d.get("directives"):
        root.append(rule(d["directives"], "Keyword"))
        openers.append(d["directives"])
    for i, (o, c, state) in enumerate(d["blocks"]):
        name = f"block-{i + 1}"
        openers.append(o)
        root.append(rule(o, "CommentPreproc", f'<push state="{name}"/>'))
        body = [f'    <state name="{name}">', rule(c, "CommentPreproc", '<pop depth="1"/>')]
        if state == "expr":
            body.append(rule(r"\s+", "TextWhitespace"))
            body.append(rule(r'"(\\.|[^"\\])*+"', "LiteralStringDouble"))
            body.append(rule(r"'(\\.|[^'\\])*+'", "LiteralStringSingle"))
            if d.get("vars"):
                body.append(rule(d["vars"], "NameVariable"))
            for key, token in (("consts", "KeywordConstant"), ("opwords", "OperatorWord"),
                               ("kw", "Keyword"), ("builtins", "NameBuiltin")):
                if d.get(key):
                    body.append(rule(f"({alt(words(d[key]))})\\b", token))
            body.append(rule(r"\d+(\.\d+)?", "LiteralNumber"))
            body.append(rule(r"[A-Za-z_][\w]*+(?=\s*\()", "NameFunction"))
            body.append(rule(r"[A-Za-z_][\w]*", "Name"))
            body.append(rule(r"[-+*/%=<>!&|~?:.]+", "Operator"))
            body.append(rule(r"[()\[\]{},;]", "Punctuation"))
            body.append(rule(r".", "Text"))
        else:
            body.append(rule(r".+?(?=" + c + r")", None, f'<using lexer="{state}"/>'))
            body.append(rule(r".+", None, f'<using lexer="{state}"/><pop depth="1"/>'))
        states += body + ["    </state>"]
    # Host text runs up to the next opener; the host lexer sees each run
    # on its own.
    stops = "|".join(openers + [o for o, _ in comments])
    root.append(rule(f"(?:(?!{stops}).)++", None, f'<using lexer="{host}"/>'))
    out = ["<lexer>"] + cfg + ["  <rules>", '    <state name="root">'] + root + ["    </state>"]
    out += states + ["  </rules>", "</lexer>"]
    return "\n".join(out) + "\n"


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = argv[1] if len(argv) > 1 else os.path.join(here, "..", "..", "data", "lorimel", "lexers")
    written = ([(with_file(d), lexer_xml) for d in lexer_table.LANGS]
               + [(with_file(d), template_xml) for d in lexer_table.TEMPLATES])
    for d, to_xml in written:
        with open(os.path.join(out_dir, d["file"] + ".xml"), "w") as f:
            f.write(to_xml(d))
    print(f"lexers: wrote {len(written)} definitions to {out_dir}")


if __name__ == "__main__":
    main(sys.argv)
