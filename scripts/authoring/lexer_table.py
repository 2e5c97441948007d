"""The languages written by lexers.py, one entry each.

This module is data: L() records a language described by the common lexer
shape, T() a template language over a host language. lexers.py reads
LANGS and TEMPLATES and writes the XML definitions; the keyword arguments
are described there (lexer_xml and template_xml).
"""

LANGS = []
TEMPLATES = []


def L(name, aliases, files=(), mime=None, **kw):
    LANGS.append(dict(name=name, aliases=list(aliases), files=list(files), mime=mime, **kw))


def T(name, aliases, files=(), mime=None, **kw):
    TEMPLATES.append(dict(name=name, aliases=list(aliases), files=list(files), mime=mime, **kw))


C_OPS = r"->|<<=|>>=|&&|\|\||==|!=|<=|>=|\+\+|--|[-+*/%=<>!&|^~?:]"
LISP_IDENT = r"[^\s()\[\]{}\"';`,]+"
LISP_OPS = r"'|`|,@?|#'"
LISP_PUNCT = r"[()\[\]{}]"

# --- Systems and general-purpose languages ---------------------------------

L("D", ["d", "dlang"], ["*.d", "*.di"], "text/x-dsrc",
  line=["//"], block=[("/*", "*/")], nested_block=("/+", "+/"), strings=['"', "`"], char=True,
  deco=True, num_suffix=r"[uUlLfFi]*",
  kw="abstract alias align asm assert auto body break case cast catch class const continue debug default "
     "delegate delete deprecated do else enum export extern final finally for foreach foreach_reverse "
     "function goto if immutable import in inout interface invariant is lazy mixin module new nothrow "
     "out override package pragma private protected public pure ref return scope shared static struct "
     "super switch synchronized template this throw try typeid typeof union unittest version while with "
     "__gshared __traits",
  types="bool byte cdouble cent cfloat char creal dchar double float idouble ifloat int ireal long real "
        "short size_t string ubyte ucent uint ulong ushort void wchar",
  consts="true false null", caps_types=True, ops=C_OPS)

L("Nim", ["nim", "nimrod"], ["*.nim", "*.nimble", "*.nims"], "text/x-nim",
  line=["#"], nested_block=("#[", "]#"), strings=['"""', '"'], char=True, shebang=True,
  num_suffix=r"('?[iuf](8|16|32|64))?",
  decl="proc func method iterator template macro converter type var let const object enum concept",
  kw="addr and as asm bind block break case cast continue defer discard distinct div do elif else end "
     "except export finally for from if import in include interface is isnot let mixin mod nil not notin "
     "of or out ptr raise ref return shl shr static try tuple when while with without xor yield using",
  types="int int8 int16 int32 int64 uint uint8 uint16 uint32 uint64 float float32 float64 bool char "
        "string cstring pointer seq array set openArray varargs void auto untyped typed",
  consts="true false nil", builtins="echo len high low inc dec new newSeq assert doAssert result",
  caps_types=True)

L("Odin", ["odin"], ["*.odin"], "text/x-odin",
  line=["//"], nested_block=("/*", "*/"), strings=['"', "`"], char=True, annot=r"#\w+|@\(?\w+\)?",
  kw="asm auto_cast bit_set break case cast context continue defer distinct do dynamic else enum "
     "fallthrough for foreign if import in map matrix not_in or_else or_return package proc return "
     "struct switch transmute typeid union using when where",
  types="bool b8 b16 b32 b64 int i8 i16 i32 i64 i128 uint u8 u16 u32 u64 u128 uintptr f16 f32 f64 "
        "complex64 complex128 quaternion256 rune string cstring rawptr any",
  consts="true false nil", builtins="len cap size_of align_of offset_of type_of make new delete free "
                                    "append clear min max abs",
  ops=r"->|::|:=|\.\.[<=]|[-+*/%=<>!&|^~?:$]+")

L("V", ["vlang"], ["*.v", "*.vv", "*.vsh"], "text/x-v",
  line=["//"], block=[("/*", "*/")], strings=['"', "'"], raw_strings=["`"], interp=("${", "}"),
  annot=r"\[[a-z_]+(:[^\]]*)?\]|\$\w+",
  decl="fn struct enum interface type const mut pub union",
  kw="as asm assert atomic break continue defer else for go goto if import in is isreftype lock match "
     "module none or return rlock select shared sizeof spawn static typeof unsafe volatile",
  types="bool string i8 i16 int i64 i128 u8 u16 u32 u64 u128 rune f32 f64 isize usize voidptr any "
        "byteptr charptr thread chan map",
  consts="true false nil", builtins="println print eprintln panic exit len cap", caps_types=True,
  ops=r":=|<-|\.\.\.?|[-+*/%=<>!&|^~?:]+")

L("Vala", ["vala", "vapi"], ["*.vala", "*.vapi"], "text/x-vala",
  line=["//"], block=[("/*", "*/")], strings=['"""', '"'], char=True, annot=r"^[^\S\n]*#\w+.*$",
  deco=False, decl="class interface struct enum delegate signal namespace",
  kw="abstract as async base break case catch const construct continue default delete do dynamic else "
     "ensures errordomain extern finally for foreach get if in inline internal is lock new out override "
     "owned private protected public ref requires return set sizeof static switch this throw throws try "
     "typeof unowned using value var virtual void weak while yield",
  types="bool char uchar int uint short ushort long ulong size_t ssize_t int8 uint8 int16 uint16 int32 "
        "uint32 int64 uint64 float double string unichar",
  consts="true false null", caps_types=True, ops=C_OPS)

L("Ada", ["ada", "ada95", "ada2005", "ada2012"], ["*.adb", "*.ads", "*.ada"], "text/x-ada",
  ci=True, line=["--"], doubled=['"'], char=True,
  decl="procedure function package body task protected type subtype entry generic",
  kw="abort abs abstract accept access aliased all and array at begin case constant declare delay delta "
     "digits do else elsif end exception exit for goto if in interface is limited loop mod new not null "
     "of or others out overriding pragma private raise range record rem renames requeue return reverse "
     "select separate some synchronized tagged terminate then until use when while with xor",
  types="boolean integer natural positive float character string duration",
  consts="true false", ops=r":=|=>|\.\.|\*\*|/=|<=|>=|<>|[-+*/&=<>|.:']")

L("Pascal", ["pascal", "delphi", "objectpascal", "freepascal"], ["*.pas", "*.pp", "*.dpr", "*.lpr", "*.inc"],
  "text/x-pascal", file="pascal", ci=True, line=["//"], block=[("(*", "*)"), ("{", "}")], doubled=["'"],
  extra=[r'      <rule pattern="\{\$[^}]*\}"><token type="CommentPreproc"/></rule>',
         r'      <rule pattern="#\d+|#\$[0-9a-fA-F]+"><token type="LiteralStringChar"/></rule>',
         r'      <rule pattern="\$[0-9a-fA-F]+"><token type="LiteralNumberHex"/></rule>'],
  decl="program unit library uses interface implementation procedure function constructor destructor "
       "type var const property class record object",
  kw="and array as asm begin case div do downto else end except exports file finalization finally for "
     "goto if in inherited initialization inline is label mod nil not of on or out override packed "
     "private protected public published raise repeat resourcestring set shl shr string then threadvar "
     "to try until virtual while with xor abstract overload reintroduce",
  types="integer cardinal shortint smallint longint int64 byte word longword real single double extended "
        "currency boolean char ansichar widechar ansistring widestring pointer variant",
  consts="true false nil", builtins="writeln write readln read length inc dec high low ord chr exit",
  ops=r":=|<>|<=|>=|\.\.|[-+*/=<>@^.:]")

L("Fortran", ["fortran", "f90", "f95", "f03", "f08"], ["*.f90", "*.f95", "*.f03", "*.f08", "*.f", "*.for"],
  "text/x-fortran", ci=True, line=["!"], doubled=['"', "'"], annot=r"^#\w+.*$",
  decl="program module submodule subroutine function type interface contains use implicit none "
       "parameter dimension allocatable intent pointer target save public private",
  kw="allocate deallocate associate block call case class continue cycle data default do else elseif "
     "elsewhere end enddo endif entry exit forall format go goto if in inout out include inquire "
     "kind len nullify only open close print procedure pure elemental recursive read return rewind select "
     "stop then to where while write result abstract extends bind concurrent",
  types="integer real double precision complex character logical",
  opwords=".and. .or. .not. .eqv. .neqv. .eq. .ne. .lt. .le. .gt. .ge.", word_end=r"(?=\W|$)",
  consts=".true. .false.", builtins="abs sqrt sin cos tan exp log size shape sum product maxval minval "
                                    "allocated present trim adjustl len_trim mod real int nint huge tiny",
  num_suffix=r"(_\w+)?", ops=r"\*\*|//|==|/=|<=|>=|=>|::|[-+*/=<>%]", funcs=True)

L("COBOL", ["cobol", "cob"], ["*.cob", "*.cbl", "*.cpy", "*.COB", "*.CBL"], "text/x-cobol",
  ci=True, line=["*>"], doubled=['"', "'"],
  extra=[r'      <rule pattern="(?&lt;=^.{6})\*.*$"><token type="CommentSingle"/></rule>'],
  decl="identification division program-id environment configuration input-output file-control data "
       "working-storage local-storage linkage procedure section fd sd",
  kw="accept add call cancel close compute continue delete display divide else end-if end-perform "
     "end-evaluate end-read evaluate exit giving go goback if initialize inspect into merge move multiply "
     "not open perform read release return rewrite search set sort start stop string subtract then thru "
     "through times to unstring until using varying when with write by from of in is pic picture value "
     "occurs redefines run other also end",
  consts="zero zeros zeroes space spaces high-value high-values low-value low-values quote quotes null "
         "nulls true false",
  ident=r"[A-Za-z][\w-]*", word_end=r"(?![\w-])", ops=r"[-+*/=<>.]")

L("Smalltalk", ["smalltalk", "squeak", "st"], ["*.st"], "text/x-smalltalk",
  raw_strings=['"'], doubled=["'"], string_token={'"': "Comment"},
  symbols=r"#[A-Za-z_][\w:]*|#'[^']*'", char=False,
  extra=[r'      <rule pattern="\$."><token type="LiteralStringChar"/></rule>',
         r'      <rule pattern="[A-Za-z_]\w*:"><token type="NameFunction"/></rule>'],
  kw="self super thisContext", consts="true false nil", caps_types=True, funcs=False,
  ops=r":=|\^|[-+*/\\~<>=@%|&?!,]+", punct=r"[()\[\]{}.;]")

L("Tcl", ["tcl", "tclsh", "wish"], ["*.tcl", "*.tk", "*.exp"], "text/x-tcl",
  line=["#"], strings=['"'], vars=r"\$\{?[\w:]+\}?", shebang=True,
  kw="after append array break catch cd close concat continue dict else elseif eof error eval exec exit "
     "expr fconfigure file flush for foreach format gets glob global if incr info interp join lappend "
     "lassign lindex linsert list llength lmap load lrange lreplace lsearch lset lsort namespace open "
     "package pid proc puts pwd read regexp regsub rename return scan seek set socket source split string "
     "subst switch tell time trace unset update uplevel upvar variable vwait while",
  ident=r"[A-Za-z_][\w:]*", ops=r"[-+*/%=<>!&|^~?]+", punct=r"[()\[\]{};]")

L("Racket", ["racket", "rkt"], ["*.rkt", "*.rktd", "*.rktl"], "text/x-racket",
  line=[";"], nested_block=("#|", "|#"), strings=['"'], ident=LISP_IDENT, word_end=r"(?=[\s()\[\]{}\"]|$)",
  word_start=r"(?<=[\s(\[{']|^)", symbols=r"#:[^\s()\[\]{}]+|'[A-Za-z][^\s()\[\]{}]*",
  extra=[r'      <rule pattern="#lang.*$"><token type="CommentPreproc"/></rule>',
         r'      <rule pattern="#\\(space|newline|tab|nul|[a-z]+|.)"><token type="LiteralStringChar"/></rule>',
         r'      <rule pattern="#[tf]\b|#true\b|#false\b"><token type="KeywordConstant"/></rule>'],
  decl="define define-values define-syntax define-syntax-rule define-struct struct lambda λ "
       "case-lambda module module+ provide require",
  kw="if cond case when unless let let* letrec let-values begin set! and or else match for for/list "
     "for/fold for/vector do quote quasiquote unquote syntax-rules with-handlers parameterize",
  builtins="car cdr cons list map filter foldl foldr apply display displayln printf format null? "
           "empty? first rest length append reverse string-append hash-ref hash-set! vector-ref",
  funcs=False, ops=LISP_OPS, punct=LISP_PUNCT)

L("Common Lisp", ["common-lisp", "cl", "lisp"], ["*.lisp", "*.lsp", "*.cl", "*.asd"], "text/x-common-lisp",
  file="commonlisp", ci=True, line=[";"], nested_block=("#|", "|#"), strings=['"'], ident=LISP_IDENT,
  word_end=r"(?=[\s()\"]|$)", word_start=r"(?<=[\s(']|^)", symbols=r":[^\s()]+|#'[^\s()]+",
  extra=[r'      <rule pattern="#\\(space|newline|tab|[a-z]+|.)"><token type="LiteralStringChar"/></rule>'],
  decl="defun defmacro defvar defparameter defconstant defclass defmethod defgeneric defstruct "
       "defpackage in-package lambda",
  kw="if cond case when unless let let* flet labels progn prog1 block return return-from loop do dolist "
     "dotimes and or not setf setq incf decf push pop handler-case unwind-protect multiple-value-bind "
     "destructuring-bind declare quote function",
  consts="t nil", builtins="car cdr cons list append mapcar funcall apply format print princ length "
                            "reverse nth first rest make-instance gethash equal eq eql",
  funcs=False, ops=LISP_OPS, punct=r"[()]")

L("Emacs Lisp", ["emacs-lisp", "elisp", "emacs"], ["*.el"], "text/x-elisp",
  file="emacslisp", line=[";"], strings=['"'], ident=LISP_IDENT, word_end=r"(?=[\s()\[\]\"]|$)",
  word_start=r"(?<=[\s(\[']|^)", symbols=r":[^\s()\[\]]+|#'[^\s()\[\]]+",
  extra=[r'      <rule pattern="\?(\\.|[^\s()])"><token type="LiteralStringChar"/></rule>'],
  decl="defun defmacro defvar defcustom defconst defgroup defface define-minor-mode define-derived-mode "
       "defalias lambda",
  kw="if cond when unless let let* progn prog1 while dolist dotimes and or not setq setq-local "
     "save-excursion with-current-buffer condition-case unwind-protect interactive require provide "
     "catch throw pcase",
  consts="t nil", builtins="car cdr cons list append mapcar funcall apply message format insert "
                            "buffer-string point goto-char concat length nth add-hook",
  funcs=False, ops=LISP_OPS, punct=r"[()\[\]]")

L("Fennel", ["fennel", "fnl"], ["*.fnl"], "text/x-fennel",
  line=[";"], strings=['"'], ident=LISP_IDENT, word_end=r"(?=[\s()\[\]{}\"]|$)",
  word_start=r"(?<=[\s(\[{]|^)", symbols=r":[^\s()\[\]{}]+",
  decl="fn lambda λ local var global macro macros", kw="let if when each for while do set tset match "
  "case values doto -> ->> -?> import-macros require-macros include and or not",
  consts="true false nil", builtins="print require pairs ipairs table string math tostring",
  funcs=False, ops=r"[#`,@]", punct=r"[()\[\]{}]")

L("Janet", ["janet", "jdn"], ["*.janet", "*.jdn"], "text/x-janet",
  line=["#"], strings=['"'], raw_strings=["`"], ident=LISP_IDENT, word_end=r"(?=[\s()\[\]{}\"]|$)",
  word_start=r"(?<=[\s(\[{@]|^)", symbols=r":[^\s()\[\]{}]+",
  decl="def defn defmacro var varfn fn defglobal", kw="if when unless cond case let do loop for each "
  "while break match try quote quasiquote unquote and or not import use",
  consts="true false nil", builtins="print printf pp map filter reduce length get put array table "
                                      "string buffer keys values",
  funcs=False, ops=r"['~;,@|]", punct=r"[()\[\]{}]")

L("Hy", ["hylang", "hy"], ["*.hy"], "text/x-hy",
  line=[";"], strings=['"'], ident=LISP_IDENT, word_end=r"(?=[\s()\[\]{}\"]|$)",
  word_start=r"(?<=[\s(\[{]|^)", symbols=r":[^\s()\[\]{}]+",
  decl="defn defmacro defclass fn setv import require", kw="if when unless cond let do for while "
  "lfor dfor sfor gfor with try except finally return yield await and or not quote quasiquote",
  consts="True False None", builtins="print len list dict str int range map filter",
  funcs=False, ops=r"['`~@]", punct=r"[()\[\]{}]")

# --- Functional languages ----------------------------------------------------

HASKELL_LIKE_OPS = r"[-!#$%&*+./<=>?@\\^|~:]+"

L("Elm", ["elm"], ["*.elm"], "text/x-elm",
  line=["--"], nested_block=("{-", "-}"), strings=['"""', '"'], char=True,
  decl="module exposing import as type alias port", kw="case of if then else let in where",
  consts="True False", builtins="List Maybe Result String Dict Cmd Sub Html Int Float Bool Char Just Nothing "
  "Ok Err", caps_types=True, funcs=False, ops=HASKELL_LIKE_OPS, punct=r"[()\[\]{},]")

L("PureScript", ["purescript", "purs"], ["*.purs"], "text/x-purescript",
  line=["--"], nested_block=("{-", "-}"), strings=['"""', '"'], char=True,
  decl="module import as hiding type data newtype class instance derive foreign infixl infixr infix",
  kw="case of if then else let in where do ado forall", consts="true false",
  caps_types=True, funcs=False, ops=HASKELL_LIKE_OPS + "|∀|→|←|⇒", punct=r"[()\[\]{},`]")

L("Idris", ["idris", "idr", "idris2"], ["*.idr", "*.lidr"], "text/x-idris",
  line=["--", "|||"], nested_block=("{-", "-}"), strings=['"""', '"'], char=True,
  annot=r"%\w+",
  decl="module import public export private data record interface implementation namespace mutual "
       "total partial covering",
  kw="case of if then else let in where do with rewrite impossible auto default",
  caps_types=True, funcs=False, ops=HASKELL_LIKE_OPS, punct=r"[()\[\]{},`]")

L("Agda", ["agda"], ["*.agda"], "text/x-agda",
  line=["--"], nested_block=("{-", "-}"), strings=['"'], char=True,
  decl="module open import data record field constructor postulate primitive mutual private abstract "
       "instance infix infixl infixr syntax pattern variable",
  kw="where with rewrite let in do forall λ Set Prop", caps_types=True, funcs=False,
  ident=r"[^\s(){};.@\"]+", word_end=r"(?=[\s(){};.\"]|$)", word_start=r"(?<=[\s(){};]|^)",
  ops=r"[→←∀λ=:|\\]", punct=r"[(){};.@]")

L("Lean", ["lean", "lean4"], ["*.lean"], "text/x-lean",
  line=["--"], nested_block=("/-", "-/"), strings=['"'], char=True, annot=r"#\w+|@\[[^\]]*\]",
  decl="def theorem lemma example abbrev instance structure class inductive namespace section end "
       "variable universe axiom opaque open import export",
  kw="fun λ match with if then else do let have show from by at calc where deriving mutual return for "
     "in unless try catch finally",
  consts="true false", builtins="Nat Int Bool String List Array Option IO Type Prop Sort",
  caps_types=True, funcs=False, ops=r":=|→|←|↔|∀|∃|¬|∧|∨|[-+*/<>=&|!:$.]+")

L("Coq", ["coq", "rocq"], ["*.v"], "text/x-coq",
  nested_block=("(*", "*)"), strings=['"'],
  decl="Definition Theorem Lemma Example Fixpoint CoFixpoint Inductive CoInductive Record Structure "
       "Class Instance Module Section End Variable Hypothesis Axiom Parameter Notation Require Import "
       "Export Open Scope",
  kw="Proof Qed Defined Admitted forall exists fun match with end let in if then else return as "
     "intros intro apply exact rewrite simpl reflexivity induction destruct auto trivial split unfold",
  types="Prop Set Type nat bool list", consts="true false",
  caps_types=False, funcs=False, ops=r":=|=>|->|<->|/\\|\\/|[-+*<>=~|:.]+", punct=r"[()\[\]{},;]")

L("Standard ML", ["sml", "standardml"], ["*.sml", "*.sig", "*.fun"], "text/x-standardml",
  file="sml", nested_block=("(*", "*)"), strings=['"'],
  decl="fun val type datatype structure signature functor abstype exception local open",
  kw="and andalso as case do else end fn handle if in infix infixl infixr let of op orelse raise rec "
     "sig struct then where while with withtype", consts="true false nil",
  extra=[r'''      <rule pattern="#&quot;(\\.|[^&quot;])&quot;"><token type="LiteralStringChar"/></rule>''',
         r'''      <rule pattern="'[A-Za-z]\w*"><token type="NameVariable"/></rule>'''],
  funcs=False, ops=r"=>|->|:=|[-+*/<>=^@!:~#|]+")

L("ReasonML", ["reason", "reasonml"], ["*.re", "*.rei"], "text/x-reasonml",
  file="reason", line=["//"], block=[("/*", "*/")], strings=['"'], char=True,
  decl="let type module open include external and rec", kw="switch if else for while to downto try "
  "exception fun when as of mutable constraint functor sig struct pub pri assert lazy",
  consts="true false", caps_types=True, ops=r"=>|->|\|>|::|\+\+|[-+*/<>=!&|^@:~]+")

L("ReScript", ["rescript", "res"], ["*.res", "*.resi"], "text/x-rescript",
  line=["//"], block=[("/*", "*/")], strings=['"'], raw_strings=["`"], char=True, deco=True,
  decl="let type module open include external and rec", kw="switch if else for while to downto try "
  "catch exception when as of mutable async await assert lazy",
  consts="true false", caps_types=True, ops=r"=>|->|\|>|::|\+\+|[-+*/<>=!&|^@:~]+")

L("Gleam", ["gleam"], ["*.gleam"], "text/x-gleam",
  line=["//"], strings=['"'], deco=True,
  decl="fn pub type const import opaque", kw="as assert case echo if let panic todo use",
  consts="True False Nil", types="Int Float String Bool List Result Option BitArray", caps_types=True,
  ops=r"\|>|->|<-|\.\.|<>|[-+*/<>=!&|.]+\.?")

L("Koka", ["koka"], ["*.kk"], "text/x-koka",
  line=["//"], nested_block=("/*", "*/"), strings=['"'], char=True,
  decl="fun val var type struct effect ctl con alias module import pub abstract extern",
  kw="fn if then elif else match with handler handle return mask final raw override named in",
  consts="True False", caps_types=True, ops=r"->|:=|[-+*/<>=!&|.:]+")

L("Haxe", ["haxe", "hx", "hxsl"], ["*.hx", "*.hxsl"], "text/x-haxe",
  line=["//"], block=[("/*", "*/")], strings=['"', "'"], annot=r"#(if|else|elseif|end|error)\b.*$",
  extra=[r'      <rule pattern="@:?\w+"><token type="NameDecorator"/></rule>'],
  decl="class interface enum abstract typedef function var final package import using extends "
       "implements",
  kw="break case cast catch continue default do dynamic else extern for if in inline macro new "
     "operator override private public return static switch this throw try untyped while",
  types="Int Float String Bool Void Dynamic Array Map", consts="true false null", caps_types=True,
  ops=C_OPS)

# --- Scripting languages ------------------------------------------------------

L("CoffeeScript", ["coffeescript", "coffee-script", "coffee"], ["*.coffee"], "text/coffeescript",
  line=["#"], block=[("###", "###")], strings=['"""', "'''", '"', "'"], interp=("#{", "}"),
  vars=r"@\w*", shebang=True,
  decl="class extends", kw="and break by catch continue do else finally for if in instanceof is isnt "
  "loop new not of or own return super switch then throw try typeof unless until when while yield await "
  "delete import export from default", consts="true false null undefined yes no on off",
  builtins="console Math JSON Object Array String Number Promise require module exports",
  ops=r"->|=>|\.\.\.?|\?\.|[-+*/%=<>!&|^~?:]+")

L("LiveScript", ["livescript", "live-script"], ["*.ls"], "text/livescript",
  line=["#"], block=[("/*", "*/")], strings=['"""', "'''", '"', "'"], interp=("#{", "}"),
  decl="class extends function let const var", kw="and break by case catch continue default do else "
  "export fallthrough finally for from if import in instanceof is isnt loop match new not of or otherwise "
  "return super switch then this throw til to try typeof unless until when where while yield",
  consts="true false null undefined void yes no on off",
  ident=r"[A-Za-z_$][\w$-]*(?<!-)", ops=r"->|~>|<-|\|>|<\||\+\+|[-+*/%=<>!&|^~?:.]+")

L("MoonScript", ["moonscript", "moon"], ["*.moon"], "text/x-moonscript",
  line=["--"], strings=['"', "'"], interp=("#{", "}"), vars=r"@@?\w*",
  decl="class extends export import local", kw="and break continue do else elseif for from if in not "
  "or return switch then unless using when while with", consts="true false nil",
  builtins="print require pairs ipairs table string math self super",
  ops=r"->|=>|!|\\|[-+*/%=<>~#.]+")

L("Raku", ["raku", "perl6", "pl6"], ["*.raku", "*.rakumod", "*.rakutest", "*.p6", "*.pm6"],
  "text/x-raku", line=["#"], strings=['"', "'"], vars=r"[$@%&][.!*^:?]?[\w:-]+", shebang=True,
  extra=[r'      <rule pattern="#`\([^)]*\)"><token type="CommentMultiline"/></rule>',
         r'      <rule pattern="^=begin[\s\S]*?(^=end.*$|\z)"><token type="CommentMultiline"/></rule>'],
  decl="sub method my our has class role grammar token rule regex module package unit use need constant "
       "multi proto enum subset",
  kw="if elsif else unless for given when default while until loop repeat return last next redo "
     "try catch die fail take gather with without do is does but and or not xor so",
  builtins="say print put note dd exit map grep sort join split elems keys values push pop shift",
  consts="True False Nil", ident=r"[A-Za-z_][\w'-]*(?<![-'])", ops=r"[-+*/%=<>!&|^~?:.]+")

L("Sed", ["sed", "gsed"], ["*.sed"], "text/x-sed",
  file="sed", line=["#"], strings=[],
  extra=[r'      <rule pattern="([sy])(/)((?:\\.|[^\\/\n])*+)(/)((?:\\.|[^\\/\n])*+)(/)([gimpe0-9w]*)">'
         r'<bygroups><token type="Keyword"/><token type="Punctuation"/><token type="LiteralStringRegex"/>'
         r'<token type="Punctuation"/><token type="LiteralString"/><token type="Punctuation"/>'
         r'<token type="KeywordPseudo"/></bygroups></rule>',
         r'      <rule pattern="/(\\.|[^\\/\n])*+/"><token type="LiteralStringRegex"/></rule>',
         r'      <rule pattern="[aciqQrRwW](?=\s)"><token type="Keyword"/></rule>',
         r'      <rule pattern="[bdDgGhHlnNpPtTxz=:](?![\w])"><token type="Keyword"/></rule>'],
  funcs=False, ops=r"[!,$]", punct=r"[{};]")

L("Batchfile", ["batch", "bat", "cmd", "dosbatch", "winbatch"], ["*.bat", "*.cmd"], "application/x-dos-batch",
  file="batchfile", ci=True, line=["rem ", "::"], strings=['"'], vars=r"%%?~?[\w:]+%?|![\w]+!",
  extra=[r'      <rule pattern="^[^\S\n]*:\w+"><token type="NameLabel"/></rule>',
         r'      <rule pattern="^[^\S\n]*@"><token type="Punctuation"/></rule>'],
  kw="call cd chdir cls copy del dir echo else endlocal errorlevel exist exit for goto if in do md mkdir "
     "move not pause popd pushd ren rename rmdir set setlocal shift start title type ver defined",
  builtins="nul con enabledelayedexpansion enableextensions",
  funcs=False, ops=r"==|&&|\|\||[<>|&=]", punct=r"[()]")

L("Tcsh", ["tcsh", "csh"], ["*.csh", "*.tcsh"], "application/x-csh",
  line=["#"], strings=['"', "'", "`"], vars=r"\$\{?[\w#?*]+\}?", shebang=True,
  kw="alias bg break breaksw case cd chdir continue default echo else end endif endsw eval exec exit fg "
     "foreach glob goto history if jobs kill limit logout nice nohup onintr popd pushd rehash repeat set "
     "setenv shift source switch then time umask unalias unset unsetenv wait while",
  funcs=False, ops=r"[-+*/%=<>!&|^~]+")

L("Nushell", ["nushell", "nu"], ["*.nu"], "text/x-nushell",
  line=["#"], strings=['"', "'", "`"], vars=r"\$[\w.-]+", shebang=True,
  decl="def def-env export extern module use let let-env mut const alias overlay",
  kw="if else for in while loop break continue return match try catch do where each",
  builtins="ls cd echo print open save get select sort-by first last length lines split str to from "
           "http ps sys table where group-by reduce",
  consts="true false null", ident=r"[A-Za-z_][\w-]*", ops=r"\|>?|=~|!~|[-+*/<>=!&]+")

L("Elvish", ["elvish", "elv"], ["*.elv"], "text/x-elvish",
  line=["#"], strings=['"', "'"], vars=r"\$[\w:~-]+",
  decl="fn var set del use", kw="if elif else while for try catch finally break continue return and or "
  "not", builtins="echo put each peach print pprint slurp from-lines to-lines range count",
  consts="$true $false $nil", ident=r"[A-Za-z_][\w-]*", ops=r"[|&<>=!]+")

# --- Shader and GPU languages ------------------------------------------------

SHADER_TYPES = ("bool int uint float double half void vec2 vec3 vec4 ivec2 ivec3 ivec4 uvec2 uvec3 uvec4 "
                "bvec2 bvec3 bvec4 mat2 mat3 mat4")

L("HLSL", ["hlsl"], ["*.hlsl", "*.hlsli", "*.fx", "*.fxh"], "text/x-hlsl",
  line=["//"], block=[("/*", "*/")], strings=['"'], annot=r"^[^\S\n]*#\s*\w+.*$",
  extra=[r'      <rule pattern="(:)(\s*)([A-Z_][A-Z0-9_]*)"><bygroups><token type="Punctuation"/>'
         r'<token type="TextWhitespace"/><token type="NameDecorator"/></bygroups></rule>'],
  decl="struct cbuffer tbuffer typedef static const uniform groupshared in out inout register packoffset",
  kw="break case continue default discard do else for if return switch while technique pass "
     "numthreads unroll loop branch flatten",
  types="bool int uint dword half float double min16float void float2 float3 float4 float2x2 float3x3 "
        "float4x4 int2 int3 int4 uint2 uint3 uint4 half2 half3 half4 bool2 bool3 bool4 Texture2D "
        "Texture3D TextureCube SamplerState RWTexture2D StructuredBuffer RWStructuredBuffer Buffer",
  consts="true false", builtins="mul dot cross normalize length lerp saturate clamp abs sin cos pow "
  "sqrt max min frac floor ceil tex2D step smoothstep reflect",
  num_suffix=r"[fFhHuUlL]?", ops=C_OPS)

L("WGSL", ["wgsl"], ["*.wgsl"], "text/wgsl",
  line=["//"], nested_block=("/*", "*/"), strings=[],
  extra=[r'      <rule pattern="@\w+"><token type="NameDecorator"/></rule>'],
  decl="fn var let const struct alias override enable requires diagnostic",
  kw="if else for while loop break continue continuing return switch case default discard",
  types="bool i32 u32 f32 f16 vec2 vec3 vec4 vec2f vec3f vec4f vec2i vec3i vec4i vec2u vec3u vec4u mat2x2 "
        "mat3x3 mat4x4 mat4x4f array atomic ptr sampler texture_2d texture_3d texture_cube "
        "texture_storage_2d uniform storage function private workgroup read write read_write",
  consts="true false", builtins="dot cross normalize length mix clamp abs sin cos pow sqrt max min "
  "select textureSample textureLoad arrayLength",
  num_suffix=r"[iufh]?", ops=r"->|[-+*/%=<>!&|^~]+")

L("Metal", ["metal"], ["*.metal"], "text/x-metal",
  line=["//"], block=[("/*", "*/")], strings=['"'], char=True, annot=r"^[^\S\n]*#\s*\w+.*$",
  extra=[r'      <rule pattern="\[\[[^\]]{0,512}\]\]"><token type="NameDecorator"/></rule>'],
  decl="struct class using namespace typedef template constant device threadgroup thread kernel vertex "
       "fragment constexpr static const",
  kw="break case continue default do else for if return switch while",
  types="bool char uchar short ushort int uint long ulong half float void float2 float3 float4 float4x4 "
        "half2 half3 half4 int2 int3 int4 uint2 uint3 uint4 texture2d sampler",
  consts="true false", num_suffix=r"[fFhHuUlL]?", ops=C_OPS)

L("CUDA", ["cuda", "cu"], ["*.cu", "*.cuh"], "text/x-cuda",
  line=["//"], block=[("/*", "*/")], strings=['"'], char=True, annot=r"^[^\S\n]*#\s*\w+.*$",
  decl="class struct union enum namespace template typename using typedef static const extern "
       "__global__ __device__ __host__ __shared__ __constant__ __managed__ __restrict__",
  kw="break case catch continue default delete do else for goto if new return sizeof switch throw try "
     "while auto constexpr inline",
  types="bool char short int long float double void unsigned signed size_t dim3 float2 float3 float4 "
        "int2 int3 int4 cudaError_t cudaStream_t",
  consts="true false nullptr NULL threadIdx blockIdx blockDim gridDim warpSize",
  builtins="__syncthreads atomicAdd cudaMalloc cudaFree cudaMemcpy cudaDeviceSynchronize printf",
  num_suffix=r"[fFuUlL]*", ops=r"<<<|>>>|" + C_OPS)

# --- Hardware description -----------------------------------------------------

L("VHDL", ["vhdl"], ["*.vhdl", "*.vhd"], "text/x-vhdl",
  ci=True, line=["--"], block=[("/*", "*/")], doubled=['"'], char=True,
  decl="entity architecture component configuration package body library use signal variable constant "
       "type subtype port generic function procedure process",
  kw="abs access after alias all and array assert attribute begin block buffer bus case disconnect "
     "downto else elsif end exit file for generate group guarded if impure in inertial inout is label "
     "linkage literal loop map mod nand new next nor not null of on open or others out postponed pure "
     "range record register reject rem report return rol ror select severity shared sla sll sra srl then "
     "to transport until wait when while with xnor xor",
  types="bit bit_vector boolean character integer natural positive real string time std_logic "
        "std_logic_vector std_ulogic signed unsigned",
  consts="true false", ops=r"<=|=>|:=|/=|>=|\*\*|[-+*/&=<>|:']")

L("SystemVerilog", ["systemverilog", "sv", "svh"], ["*.sv", "*.svh"], "text/x-systemverilog",
  line=["//"], block=[("/*", "*/")], strings=['"'], annot=r"`\w+",
  extra=[r"""      <rule pattern="\d*'[sS]?[bBoOdDhH][0-9a-fA-FxXzZ_?]+"><token type="LiteralNumber"/></rule>""",
         r'      <rule pattern="\$\w+"><token type="NameBuiltin"/></rule>'],
  decl="module endmodule interface endinterface package endpackage class endclass function endfunction "
       "task endtask program endprogram typedef struct enum union parameter localparam import export "
       "extends implements virtual",
  kw="always always_comb always_ff always_latch assign assert assume automatic begin end case endcase "
     "casex casez cover default disable do else for forever foreach fork join join_any join_none if "
     "initial input output inout modport negedge posedge or and not return repeat unique priority while "
     "constraint rand randc covergroup endgroup property endproperty sequence endsequence generate "
     "endgenerate genvar new null this super",
  types="logic bit byte shortint int longint integer time real shortreal string reg wire tri void event "
        "signed unsigned", ops=r"<=|==|!=|===|!==|&&|\|\||<<|>>|->|::|[-+*/%=<>!&|^~?:@#]")

# --- Assembly and compiler intermediates --------------------------------------

L("GAS", ["gas", "att", "asm-att"], ["*.s", "*.S"], "text/x-gas",
  line=["#", "//", ";"], block=[("/*", "*/")], strings=['"'], char=False,
  extra=[r'      <rule pattern="^[^\S\n]*[\w.$]+:"><token type="NameLabel"/></rule>',
         r'      <rule pattern="\.\w+"><token type="NameAttribute"/></rule>',
         r'      <rule pattern="%\w+"><token type="NameVariable"/></rule>',
         r'      <rule pattern="\$-?(0x[0-9a-fA-F]+|\d+)"><token type="LiteralNumberInteger"/></rule>'],
  ident=r"[A-Za-z_.$][\w.$]*", funcs=False, ops=r"[-+*/%=<>!&|^~$]", punct=r"[()\[\],:]")

L("ARM Assembly", ["armasm", "arm", "aarch64"], ["*.arm"], "text/x-arm",
  file="armasm", line=["//", "@", ";"], block=[("/*", "*/")], strings=['"'],
  extra=[r'      <rule pattern="^[^\S\n]*[\w.$]+:"><token type="NameLabel"/></rule>',
         r'      <rule pattern="\.\w+"><token type="NameAttribute"/></rule>',
         r'      <rule pattern="#-?(0x[0-9a-fA-F]+|\d+)"><token type="LiteralNumberInteger"/></rule>',
         r'      <rule pattern="\b([xwrvqdsb]\d{1,2}|sp|lr|pc|xzr|wzr|fp)\b"><token type="NameVariable"/></rule>'],
  ident=r"[A-Za-z_.$][\w.$]*", funcs=False, ops=r"[-+*/=<>!&|^~]", punct=r"[()\[\]{},:!]")

L("RISC-V Assembly", ["riscv", "riscvasm", "rv64"], ["*.rv"], "text/x-riscv",
  file="riscv", line=["#", "//"], block=[("/*", "*/")], strings=['"'],
  extra=[r'      <rule pattern="^[^\S\n]*[\w.$]+:"><token type="NameLabel"/></rule>',
         r'      <rule pattern="\.\w+"><token type="NameAttribute"/></rule>',
         r'      <rule pattern="\b(x\d{1,2}|zero|ra|sp|gp|tp|fp|t[0-6]|s\d{1,2}|a[0-7]|f[0-9]{1,2})\b">'
         r'<token type="NameVariable"/></rule>'],
  ident=r"[A-Za-z_.$][\w.$]*", funcs=False, ops=r"[-+*/=<>!&|^~%]", punct=r"[()\[\],:]")

L("Z80 Assembly", ["z80", "z80asm"], ["*.z80"], "text/x-z80",
  file="z80", ci=True, line=[";"], strings=['"', "'"],
  extra=[r'      <rule pattern="^[\w.$]+:?"><token type="NameLabel"/></rule>',
         r'      <rule pattern="\$[0-9a-f]+|[0-9][0-9a-f]*h\b|%[01]+"><token type="LiteralNumberHex"/></rule>',
         r'      <rule pattern="\b(af|bc|de|hl|ix|iy|sp|a|b|c|d|e|h|l|i|r)\b"><token type="NameVariable"/></rule>'],
  kw="adc add and bit call ccf cp cpl daa dec di djnz ei ex exx halt im in inc jp jr ld ldir neg nop or "
     "out pop push res ret reti rl rla rlc rr rra rrc rst sbc scf set sla sra srl sub xor org equ db dw "
     "ds defb defw defs include",
  funcs=False, ops=r"[-+*/=<>&|^~]", punct=r"[()\[\],]")

L("6502 Assembly", ["6502", "ca65", "asm6502"], ["*.65s", "*.a65"], "text/x-6502",
  file="asm6502", ci=True, line=[";"], strings=['"'],
  extra=[r'      <rule pattern="^[\w.@]+:?"><token type="NameLabel"/></rule>',
         r'      <rule pattern="#?\$[0-9a-f]+|#?%[01]+"><token type="LiteralNumberHex"/></rule>',
         r'      <rule pattern="\.\w+"><token type="NameAttribute"/></rule>'],
  kw="adc and asl bcc bcs beq bit bmi bne bpl brk bvc bvs clc cld cli clv cmp cpx cpy dec dex dey eor "
     "inc inx iny jmp jsr lda ldx ldy lsr nop ora pha php pla plp rol ror rti rts sbc sec sed sei sta stx "
     "sty tax tay tsx txa txs tya",
  funcs=False, ops=r"[-+*/=<>&|^~#]", punct=r"[()\[\],]")

L("LLVM IR", ["llvm", "llvm-ir", "ll"], ["*.ll"], "text/x-llvm",
  file="llvm", line=[";"], strings=['"'], vars=r"[%@](\"[^\"]*\"|[-\w.$]+)",
  extra=[r'      <rule pattern="![\w.]+|#\d+"><token type="NameDecorator"/></rule>',
         r'      <rule pattern="^[-\w.$]+:"><token type="NameLabel"/></rule>'],
  decl="define declare global constant type attributes target datalayout triple source_filename",
  kw="ret br switch indirectbr invoke resume unreachable add fadd sub fsub mul fmul udiv sdiv fdiv urem "
     "srem frem shl lshr ashr and or xor extractelement insertelement shufflevector extractvalue "
     "insertvalue alloca load store fence getelementptr trunc zext sext fptrunc fpext fptoui fptosi "
     "uitofp sitofp ptrtoint inttoptr bitcast icmp fcmp phi select call tail to label align private "
     "internal external dso_local nounwind nsw nuw inbounds eq ne ugt uge ult ule sgt sge slt sle",
  types="void i1 i8 i16 i32 i64 i128 half float double fp128 ptr label metadata x86_fp80 opaque",
  consts="true false null undef poison zeroinitializer", funcs=False,
  ops=r"[=*]", punct=r"[()\[\]{}<>,]")

L("MLIR", ["mlir"], ["*.mlir"], "text/x-mlir",
  line=["//"], strings=['"'], vars=r"[%^#!@][\w.$-]+",
  extra=[r'      <rule pattern="\b(?:\w+)\.\w+(?:\.\w+)*+"><token type="NameBuiltin"/></rule>'],
  kw="func module return to step iter_args loc attributes",
  types="i1 i8 i16 i32 i64 f16 f32 f64 bf16 index none tensor memref vector", consts="true false",
  funcs=False, ops=r"->|[=:*x]", punct=r"[()\[\]{}<>,]")

L("WebAssembly Text", ["wat", "wast", "wasm"], ["*.wat", "*.wast"], "text/x-wat",
  file="wat", line=[";;"], nested_block=("(;", ";)"), strings=['"'], vars=r"\$[\w.+\-*/\\^~=<>!?@#$%&|:'`]+",
  decl="module func param result local global type import export memory table data elem start mut",
  kw="block loop if then else end br br_if br_table return call call_indirect drop select unreachable nop "
     "local.get local.set local.tee global.get global.set",
  types="i32 i64 f32 f64 v128 funcref externref", ident=r"[a-z][\w.]*", funcs=False,
  ops=r"=", punct=r"[()]")

# --- Data, query and configuration languages ---------------------------------

SQL_COMMON = ("select from where and or not insert into values update set delete create table alter drop "
              "index view as join inner left right outer full cross on group by order having limit offset "
              "union all distinct case when then else end is null in exists between like primary key "
              "foreign references unique default check constraint begin commit rollback transaction if "
              "returns return declare function procedure trigger grant revoke with recursive asc desc")

L("PostgreSQL", ["postgresql", "postgres", "psql", "plpgsql"], ["*.pgsql"], "text/x-postgresql",
  ci=True, line=["--"], block=[("/*", "*/")], doubled=["'"], raw_strings=['"'],
  string_token={'"': "NameVariable"},
  extra=[r'      <rule pattern="\$(\w*)\$[\s\S]*?(\$\1\$|\z)"><token type="LiteralStringHeredoc"/></rule>',
         r'      <rule pattern="::\w+"><token type="KeywordType"/></rule>',
         r'      <rule pattern="\$\d+"><token type="NameVariable"/></rule>'],
  kw=SQL_COMMON + " returning language plpgsql security definer loop perform raise notice exception "
     "schema extension sequence serial materialized refresh vacuum analyze explain conflict nothing "
     "lateral ilike similar cascade restrict replace do",
  types="int integer bigint smallint serial bigserial numeric decimal real double precision text varchar "
        "char boolean bool date time timestamp timestamptz interval uuid json jsonb bytea array void record",
  consts="true false null", builtins="count sum avg min max now coalesce nullif array_agg string_agg "
  "jsonb_build_object to_char extract generate_series",
  ops=r"::|->>?|#>>?|@>|<@|\|\||[-+*/%=<>!~&|^]+")

L("MySQL", ["mysql", "mariadb"], ["*.mysql"], "text/x-mysql",
  ci=True, line=["--", "#"], block=[("/*", "*/")], strings=["'", '"'], raw_strings=["`"],
  string_token={"`": "NameVariable"}, vars=r"@@?[\w.$]+",
  kw=SQL_COMMON + " auto_increment engine charset collate delimiter show databases tables use describe "
     "explain replace ignore duplicate straight_join unsigned zerofill lock unlock modify change",
  types="int integer tinyint smallint mediumint bigint decimal numeric float double bit char varchar "
        "binary varbinary text tinytext mediumtext longtext blob longblob enum json date datetime "
        "timestamp time year boolean",
  consts="true false null", builtins="count sum avg min max now concat coalesce ifnull group_concat "
  "date_format last_insert_id",
  ops=r":=|<=>|[-+*/%=<>!&|^~]+")

L("PL/SQL", ["plsql", "oracle"], ["*.pls", "*.plb", "*.pks", "*.pkb"], "text/x-plsql",
  ci=True, line=["--"], block=[("/*", "*/")], doubled=["'"], raw_strings=['"'],
  string_token={'"': "NameVariable"},
  kw=SQL_COMMON + " package body is loop exit elsif raise exception others cursor open fetch close bulk "
     "collect forall type record rowtype pragma autonomous_transaction execute immediate merge using "
     "matched sysdate dual",
  types="number varchar2 nvarchar2 char clob blob date timestamp integer pls_integer binary_integer "
        "boolean",
  consts="true false null", builtins="dbms_output nvl decode to_char to_date count sum max min",
  ops=r":=|=>|\|\||\.\.|[-+*/%=<>!]+")

L("T-SQL", ["tsql", "t-sql", "mssql", "sqlserver"], ["*.tsql"], "text/x-tsql",
  ci=True, line=["--"], block=[("/*", "*/")], doubled=["'"],
  extra=[r'      <rule pattern="\[[^\]\n]{0,512}\]"><token type="NameVariable"/></rule>',
         "      <rule pattern=\"N'\"><token type=\"LiteralStringSingle\"/><push state=\"string-1\"/></rule>"],
  vars=r"@@?\w+",
  kw=SQL_COMMON + " top go exec execute proc nocount output print raiserror throw try catch while "
     "identity clustered nonclustered merge using matched pivot apply",
  types="int bigint smallint tinyint bit decimal numeric money float real date datetime datetime2 time "
        "char varchar nchar nvarchar text ntext uniqueidentifier varbinary xml",
  consts="null", builtins="count sum avg min max getdate isnull coalesce cast convert len",
  ops=r"[-+*/%=<>!&|^~]+")

L("SPARQL", ["sparql"], ["*.rq", "*.sparql"], "application/sparql-query",
  ci=True, line=["#"], strings=['"""', "'''", '"', "'"], vars=r"[?$]\w+",
  extra=[r'      <rule pattern="&lt;[^&gt;\s]{0,512}&gt;"><token type="NameLabel"/></rule>',
         r'      <rule pattern="[\w-]{0,512}+:[\w-]*"><token type="NameNamespace"/></rule>',
         r'      <rule pattern="@[a-zA-Z]+(-[a-zA-Z0-9]+)*+"><token type="NameAttribute"/></rule>'],
  kw="select construct describe ask where from named prefix base distinct reduced order by asc desc limit "
     "offset optional union filter graph service bind values minus group having insert delete data load "
     "clear drop create with using a not in exists as",
  consts="true false", builtins="str lang langmatches datatype bound iri uri bnode rand abs ceil floor "
  "round concat strlen ucase lcase contains regex count sum min max avg sample group_concat",
  ops=r"\^\^|&&|\|\||[-+*/=<>!]+", punct=r"[(){}.,;\[\]]")

L("Cypher", ["cypher", "neo4j", "opencypher"], ["*.cyp", "*.cypher"], "application/x-cypher-query",
  ci=True, line=["//"], block=[("/*", "*/")], strings=['"', "'"], raw_strings=["`"],
  string_token={"`": "NameVariable"}, vars=r"\$\w+",
  kw="match optional where return with create merge delete detach set remove unwind order by skip limit "
     "as distinct and or not xor in is null union all call yield case when then else end on foreach "
     "load csv headers from starts ends contains exists index constraint",
  consts="true false null", builtins="count collect sum avg min max size labels type id keys nodes "
  "relationships coalesce toInteger toString",
  ops=r"->|<-|=~|[-+*/%=<>!|]+", punct=r"[()\[\]{},;:.]")

L("PromQL", ["promql", "prometheus"], ["*.promql"], "text/x-promql",
  line=["#"], strings=['"', "'", "`"],
  extra=[r'      <rule pattern="\[\d+[smhdwy]\]|\d+[smhdwy]\b"><token type="LiteralDate"/></rule>'],
  opwords="and or unless by without on ignoring group_left group_right offset bool",
  builtins="sum min max avg count stddev stdvar topk bottomk quantile count_values rate irate increase "
           "delta idelta histogram_quantile abs ceil floor round clamp_min clamp_max label_replace "
           "label_join absent predict_linear deriv time vector scalar sort sort_desc avg_over_time "
           "max_over_time min_over_time sum_over_time count_over_time",
  ident=r"[a-zA-Z_:][\w:]*", ops=r"=~|!~|==|!=|>=|<=|[-+*/%^=<>]", punct=r"[(){}\[\],]")

L("Kusto", ["kusto", "kql"], ["*.kql", "*.csl"], "text/x-kusto",
  line=["//"], strings=['"', "'"],
  kw="where project extend summarize by order sort take limit top join union let render count distinct "
     "mv-expand parse evaluate as on kind inner leftouter asc desc and or not between contains has "
     "startswith endswith in datatable range print",
  types="bool datetime dynamic guid int long real string timespan decimal",
  consts="true false null", builtins="ago now bin count dcount sum avg min max strcat tostring toint "
  "todatetime format_datetime iff isnotempty isempty",
  ident=r"[A-Za-z_][\w-]*(?<!-)", ops=r"[-+*/%=<>!|]+")

L("jq", ["jq"], ["*.jq"], "text/x-jq",
  line=["#"], strings=['"'], interp=("\\(", ")"), vars=r"\$[\w]+",
  decl="def import include as", kw="if then elif else end reduce foreach try catch label and or not "
  "empty error", consts="true false null", builtins="map select keys values length add has in path "
  "to_entries from_entries with_entries tostring tonumber type sort sort_by group_by unique min max "
  "split join test match ascii_downcase ascii_upcase range recurse env input inputs debug",
  ops=r"\.\.|//=?|\|=|[-+*/%=<>!|?]+", punct=r"[()\[\]{},;:.]")

L("Rego", ["rego", "opa"], ["*.rego"], "text/x-rego",
  line=["#"], strings=['"'], raw_strings=["`"],
  decl="package import default", kw="as contains else every if in not some with", consts="true false null",
  builtins="count sum max min sort concat startswith endswith contains split sprintf lower upper "
           "object array set input data",
  ops=r":=|==|!=|<=|>=|[-+*/%=<>|&]", punct=r"[()\[\]{},;:.]")

L("Jsonnet", ["jsonnet", "libsonnet"], ["*.jsonnet", "*.libsonnet"], "text/x-jsonnet",
  line=["//", "#"], block=[("/*", "*/")], strings=['"', "'"],
  extra=[r'      <rule pattern="\|\|\|[\s\S]*?(\|\|\||\z)"><token type="LiteralStringHeredoc"/></rule>',
         r'      <rule pattern="[A-Za-z_]\w*+(?=\s*::?:?)"><token type="NameAttribute"/></rule>'],
  decl="local function import importstr importbin", kw="assert else error for if in super then self tailstrict",
  consts="true false null", builtins="std", ops=r"[-+*/%=<>!&|^~:]+")

L("CUE", ["cue"], ["*.cue"], "text/x-cue",
  line=["//"], strings=['"""', '"'], raw_strings=["'"], interp=("\\(", ")"),
  decl="package import let", kw="for in if", consts="true false null _|_",
  types="bool string bytes int float number uint8 int32 int64 uint top",
  extra=[r'      <rule pattern="[#_]#?[A-Za-z_]\w*"><token type="NameClass"/></rule>'],
  ops=r"=~|!~|[-+*/=<>!&|?:.]+")

L("Dhall", ["dhall"], ["*.dhall"], "text/x-dhall",
  line=["--"], nested_block=("{-", "-}"), strings=['"'], interp=("${", "}"),
  kw="let in if then else merge toMap with assert as using forall missing", consts="True False None",
  types="Bool Natural Integer Double Text List Optional Type Kind Sort",
  ident=r"[A-Za-z_][\w/-]*", caps_types=True, ops=r"->|→|λ|∀|\\|[-+*=<>:&|#?]+")

L("Pkl", ["pkl"], ["*.pkl", "PklProject"], "text/x-pkl",
  line=["//"], block=[("/*", "*/")], strings=['"""', '"'], interp=("\\(", ")"), deco=True,
  decl="module import amends extends class typealias function local hidden fixed const open abstract "
       "external", kw="as else for if in is let new out throw trace when",
  types="Any Boolean Int Float Number String Duration DataSize List Set Map Listing Mapping Dynamic",
  consts="true false null this outer super", caps_types=True, ops=r"->|\?\?|[-+*/%=<>!&|?.]+")

L("HCL", ["hcl2"], ["*.hcl"], "text/x-hcl",
  line=["#", "//"], block=[("/*", "*/")], strings=['"'], interp=("${", "}"),
  extra=[r'      <rule pattern="&lt;&lt;-?(\w+)\n[\s\S]*?(^[^\S\n]*\1$|\z)"><token type="LiteralStringHeredoc"/></rule>',
         r'      <rule pattern="[A-Za-z_][\w-]*+(?=\s*=(?!=))"><token type="NameAttribute"/></rule>'],
  kw="for in if else endif endfor", consts="true false null", ident=r"[A-Za-z_][\w-]*",
  ops=r"=>|==|!=|<=|>=|&&|\|\||[-+*/%=<>!?:.]")

L("Bicep", ["bicep"], ["*.bicep", "*.bicepparam"], "text/x-bicep",
  line=["//"], block=[("/*", "*/")], strings=["'''", "'"], interp=("${", "}"), deco=True,
  decl="param var resource module output targetScope metadata type func import using existing",
  kw="if for in", consts="true false null", builtins="resourceGroup subscription concat format "
  "uniqueString toLower toUpper length contains empty union", ops=r"[-+*/%=<>!&|?:.]+")

L("Starlark", ["starlark", "bazel", "bzl", "skylark"], ["*.bzl", "*.star", "BUILD", "BUILD.bazel",
  "WORKSPACE", "MODULE.bazel", "Tiltfile"], "text/x-starlark",
  line=["#"], strings=['"""', "'''", '"', "'"],
  decl="def load lambda", kw="and break continue elif else for if in not or pass return",
  consts="True False None", builtins="print len range str int list dict select glob struct fail "
  "depset provider rule attr native cc_library cc_binary py_library py_binary java_library "
  "genrule filegroup", ops=r"[-+*/%=<>!&|^~]+")

L("Meson", ["meson", "meson.build"], ["meson.build", "meson_options.txt", "meson.options"], "text/x-meson",
  line=["#"], strings=["'''", "'"], interp=("@", "@"),
  kw="if elif else endif foreach endforeach and or not in continue break", consts="true false",
  builtins="project executable library shared_library static_library dependency find_program "
           "configure_file custom_target declare_dependency files include_directories install_headers "
           "subdir test message error warning get_option import run_command meson build_machine "
           "host_machine",
  ops=r"[-+*/%=<>!?:]+")

L("Just", ["just", "justfile"], ["justfile", "Justfile", ".justfile", "*.just"], "text/x-just",
  line=["#"], strings=['"""', "'''", '"', "'"], raw_strings=["`"],
  extra=[r'      <rule pattern="^@?[A-Za-z_][\w-]*+(?=[^:=\n]*:(?!=))"><token type="NameFunction"/></rule>',
         r'      <rule pattern="\{\{[^}]{0,512}\}\}"><token type="LiteralStringInterpol"/></rule>'],
  decl="set alias export import mod", kw="if else", consts="true false",
  builtins="arch os os_family env_var env_var_or_default invocation_directory justfile_directory "
           "join uppercase lowercase quote replace trim",
  ident=r"[A-Za-z_][\w-]*", ops=r":=|==|!=|=~|&&|\|\||[-+/=:@]")

L("Ninja", ["ninja"], ["*.ninja"], "text/x-ninja",
  line=["#"], strings=[], vars=r"\$\{?\w+\}?",
  kw="build rule pool default include subninja phony",
  builtins="command description depfile deps msvc_deps_prefix generator restat rspfile "
           "rspfile_content depth",
  funcs=False, numbers=False, ops=r"[=:|]+", punct=r"[$]")

L("systemd", ["systemd", "unit", "service"], ["*.service", "*.socket", "*.timer", "*.mount", "*.target",
  "*.path", "*.slice", "*.scope", "*.network", "*.netdev", "*.link"], "text/x-systemd-unit",
  line=["#", ";"], strings=[], funcs=False, numbers=False,
  extra=[r'      <rule pattern="^\[[^\]\n]{0,512}\]"><token type="Keyword"/></rule>',
         r'      <rule pattern="^([\w-]+)(\s*)(=)(.*)$"><bygroups><token type="NameAttribute"/>'
         r'<token type="TextWhitespace"/><token type="Operator"/><token type="LiteralString"/></bygroups></rule>'],
  ops=r"[=]")

L("Properties", ["properties", "java-properties", "jproperties"], ["*.properties"], "text/x-java-properties",
  line=["#", "!"], strings=[], funcs=False, numbers=False,
  extra=[r'      <rule pattern="^([^\S\n]*)((?:\\.|[^\s:=\\#!])(?:\\.|[^\s:=\\])*+)(\s*[:=]?\s*)(.*)$"><bygroups><token type="TextWhitespace"/>'
         r'<token type="NameAttribute"/><token type="Operator"/><token type="LiteralString"/></bygroups></rule>'],
  ops=r"[:=]")

L("dotenv", ["dotenv", "env"], [".env", ".env.*", "*.env"], "text/x-dotenv",
  line=["#"], strings=['"', "'"], vars=r"\$\{?\w+\}?", funcs=False,
  extra=[r'      <rule pattern="^([^\S\n]*)(export)(\s+)"><bygroups><token type="TextWhitespace"/>'
         r'<token type="Keyword"/><token type="TextWhitespace"/></bygroups></rule>',
         r'      <rule pattern="[A-Za-z_]\w*(?==)"><token type="NameAttribute"/></rule>'],
  ops=r"=")

L("SSH Config", ["sshconfig", "ssh_config", "sshd_config"], ["ssh_config", "sshd_config", "*/.ssh/config"],
  "text/x-ssh-config", file="sshconfig", ci=True, line=["#"], strings=['"'], funcs=False,
  kw="host match include", extra=[r'      <rule pattern="^[^\S\n]*[A-Za-z]+(?=[\s=])"><token type="NameAttribute"/></rule>'],
  consts="yes no any all none", ops=r"[=*!?]")

L("Git config", ["gitconfig", "git-config"], [".gitconfig", ".gitmodules", "*.gitconfig"], "text/x-gitconfig",
  file="gitconfig", line=["#", ";"], strings=['"'], funcs=False,
  extra=[r'      <rule pattern="\[[^\]\n]{0,512}\]"><token type="Keyword"/></rule>',
         r'      <rule pattern="^[^\S\n]*[\w.-]++(?=\s*=)"><token type="NameAttribute"/></rule>'],
  consts="true false yes no on off", ops=r"=")

L("gitignore", ["gitignore", "ignore", "dockerignore", "npmignore"], [".gitignore", ".dockerignore",
  ".npmignore", ".prettierignore", ".eslintignore"], "text/x-gitignore",
  line=["#"], strings=[], funcs=False, numbers=False,
  extra=[r'      <rule pattern="^!"><token type="Operator"/></rule>',
         r'      <rule pattern="\*\*|[*?]"><token type="Operator"/></rule>',
         r'      <rule pattern="\[[^\]\n]{0,512}\]"><token type="LiteralStringRegex"/></rule>',
         r'      <rule pattern="[^\s*?\[!/#]+"><token type="LiteralString"/></rule>'],
  ops=r"/", punct=r"[\]]")

L("Crontab", ["crontab", "cron"], ["crontab", "*.cron", "*.crontab"], "text/x-crontab",
  line=["#"], strings=[], funcs=False, vars=r"\$\w+",
  extra=[r'      <rule pattern="^[^\S\n]*@\w+"><token type="Keyword"/></rule>',
         r'      <rule pattern="^[^\S\n]*[A-Z_]\w*(?==)"><token type="NameAttribute"/></rule>',
         r'      <rule pattern="^((?:[\d*,/-]+|[a-z]{3})\s+){4}(?:[\d*,/-]+|[a-z]{3})(?=\s)"><token type="LiteralDate"/></rule>'],
  ops=r"[=*/,|&;<>-]+")

# --- Template languages ---------------------------------------------------------


JINJA_KW = ("if elif else endif for endfor in block endblock extends include import from as macro endmacro "
            "call endcall filter endfilter set endset with endwith raw endraw autoescape endautoescape "
            "recursive scoped ignore missing context without not and or is")

T("Jinja", ["jinja", "jinja2", "j2", "django", "htmldjango", "nunjucks", "njk"],
  ["*.j2", "*.jinja", "*.jinja2", "*.njk"], "text/x-jinja",
  comment=(r"\{#", r"#\}"),
  blocks=[(r"\{%-?", r"-?%\}", "expr"), (r"\{\{-?", r"-?\}\}", "expr")],
  kw=JINJA_KW, consts="true false none True False None loop",
  builtins="range length lower upper default join safe escape trim replace format dict list")

T("Twig", ["twig"], ["*.twig"], "text/x-twig",
  comment=(r"\{#", r"#\}"),
  blocks=[(r"\{%-?", r"-?%\}", "expr"), (r"\{\{-?", r"-?\}\}", "expr")],
  kw=JINJA_KW + " embed endembed use sandbox endsandbox apply endapply verbatim endverbatim do flush "
                "deprecated guard endguard matches starts ends with",
  consts="true false null none", builtins="range length lower upper default join raw escape trim "
                                          "date format merge keys first last")

T("Liquid", ["liquid"], ["*.liquid"], "text/x-liquid",
  comment=[(r"\{%-?\s*comment\s*-?%\}", r"\{%-?\s*endcomment\s*-?%\}"), (r"\{%-?\s*#", r"-?%\}")],
  blocks=[(r"\{%-?", r"-?%\}", "expr"), (r"\{\{-?", r"-?\}\}", "expr")],
  kw="if elsif else endif unless endunless case when endcase for endfor in break continue cycle "
     "tablerow endtablerow assign capture endcapture increment decrement include render layout raw "
     "endraw liquid echo contains and or with as limit offset reversed",
  consts="true false nil empty blank", builtins="append prepend upcase downcase capitalize date "
  "default escape first last join map size sort split strip truncate where")

T("Handlebars", ["handlebars", "hbs", "mustache"], ["*.handlebars", "*.hbs", "*.mustache"],
  "text/x-handlebars-template",
  comment=[(r"\{\{!--", r"--\}\}"), (r"\{\{!", r"\}\}")],
  blocks=[(r"\{\{\{?~?[#/^>&]?", r"~?\}?\}\}", "expr")],
  kw="if else unless each with lookup log this as", consts="true false null undefined",
  vars=r"@\w+")

T("Go template", ["gotmpl", "go-template", "gohtml", "helm"], ["*.tmpl", "*.gotmpl", "*.gohtml", "*.tpl"],
  "text/x-go-template", file="gotemplate",
  comment=(r"\{\{-?\s*/\*", r"\*/\s*-?\}\}"),
  blocks=[(r"\{\{-?", r"-?\}\}", "expr")],
  kw="if else end range with define template block break continue", consts="true false nil",
  builtins="and or not len index print printf println eq ne lt le gt ge html js urlquery slice call "
           "include toYaml quote default required tpl nindent indent",
  vars=r"\$\w*|\.[\w.]+")

T("ERB", ["erb", "eruby", "rhtml"], ["*.erb", "*.rhtml", "*.html.erb"], "application/x-ruby-templating",
  comment=(r"<%#", r"%>"),
  blocks=[(r"<%[=-]?", r"-?%>", "ruby")])

T("EJS", ["ejs"], ["*.ejs"], "application/x-ejs",
  comment=(r"<%#", r"%>"),
  blocks=[(r"<%[=_-]?", r"[-_]?%>", "javascript")])

T("Blade", ["blade", "laravel-blade"], ["*.blade.php"], "text/x-blade",
  comment=(r"\{\{--", r"--\}\}"),
  blocks=[(r"\{!!", r"!!\}", "expr"), (r"\{\{", r"\}\}", "expr"),
          (r"@(if|elseif|foreach|for|while|isset|empty|section|yield|include|extends|unless|switch|case|"
           r"can|auth|props|push|error|method|csrf|php)\b\s*\(", r"\)(?!\))", "expr"),
          ],
  directives=r"@(else|endif|endforeach|endfor|endwhile|endsection|endunless|endswitch|endcan|endauth|"
             r"endpush|enderror|endphp|csrf|break|continue)\b",
  kw="as and or not new instanceof", consts="true false null", vars=r"\$\w+",
  builtins="count isset empty e route url asset config trans __")

T("Smarty", ["smarty"], ["*.tpl"], "text/x-smarty",
  comment=(r"\{\*", r"\*\}"),
  blocks=[(r"\{(?=[$/a-zA-Z])", r"\}", "expr")],
  kw="if elseif else for foreach foreachelse section while include assign capture literal function "
     "block extends as from item key name", consts="true false null", vars=r"\$[\w.]+")

T("Mako", ["mako"], ["*.mako", "*.mao"], "application/x-mako",
  comment=[(r"##", r"$"), (r"<%doc>", r"</%doc>")],
  line=r"^[^\S\n]*%(?!%).*$",
  blocks=[(r"\$\{", r"\}", "python"), (r"<%!?", r"%>", "python")])

# --- Style sheets ------------------------------------------------------------------

CSS_EXTRA = [
    r'      <rule pattern="#[0-9a-fA-F]{3,8}\b"><token type="LiteralNumberHex"/></rule>',
    r'      <rule pattern="-?(\d+\.?\d*|\.\d+)(px|em|rem|ex|ch|vh|vw|vmin|vmax|%|pt|pc|cm|mm|in|s|ms|deg|rad|turn|fr|dpi|x)?\b">'
    r'<token type="LiteralNumber"/></rule>',
    r'      <rule pattern="[\w-]{1,512}+(?=\s*:(?!:)[^{;]*[;}\n])"><token type="NameProperty"/></rule>',
    r'      <rule pattern="[.#][A-Za-z_-][\w-]*"><token type="NameClass"/></rule>',
    r'      <rule pattern="::?[\w-]+"><token type="NameDecorator"/></rule>',
    r'      <rule pattern="!important\b"><token type="KeywordPseudo"/></rule>',
]
CSS_BUILTINS = ("rgb rgba hsl hsla url calc var min max clamp lighten darken mix fade percentage "
                "translate rotate scale linear-gradient")

L("Less", ["less"], ["*.less"], "text/x-less",
  line=["//"], block=[("/*", "*/")], strings=['"', "'"], vars=r"@@?[\w-]+", extra=CSS_EXTRA,
  kw="@import @media @font-face @keyframes @supports @plugin when and not", consts="true false",
  builtins=CSS_BUILTINS, ident=r"[A-Za-z_-][\w-]*", numbers=False, word_start=r"(?<![\w-])",
  word_end=r"(?![\w-])", ops=r"[-+*/=<>~&>]", punct=r"[()\[\]{},;:]")

L("Sass", ["sass"], ["*.sass"], "text/x-sass",
  line=["//"], block=[("/*", "*/")], strings=['"', "'"], vars=r"\$[\w-]+", interp=("#{", "}"),
  extra=CSS_EXTRA + [r'      <rule pattern="^[^\S\n]*[=+]\w[\w-]*"><token type="NameFunction"/></rule>'],
  kw="@import @use @forward @mixin @include @extend @function @return @if @else @each @for @while @media "
     "@content @debug @warn @error from through to in and or not",
  consts="true false null", builtins=CSS_BUILTINS, ident=r"[A-Za-z_-][\w-]*", numbers=False,
  word_start=r"(?<![\w-])", word_end=r"(?![\w-])", ops=r"[-+*/=<>~&>%]", punct=r"[()\[\]{},;:]")

L("Stylus", ["stylus", "styl"], ["*.styl", "*.stylus"], "text/x-styl",
  line=["//"], block=[("/*", "*/")], strings=['"', "'"], vars=r"\$[\w-]+", extra=CSS_EXTRA,
  kw="@import @require @media @font-face @keyframes @extend @css if else unless for in return and or not",
  consts="true false null", builtins=CSS_BUILTINS, ident=r"[A-Za-z_-][\w-]*", numbers=False,
  word_start=r"(?<![\w-])", word_end=r"(?![\w-])", ops=r"[-+*/=<>~&>?]", punct=r"[()\[\]{},;:]")

# --- Markup, documents and diagrams ---------------------------------------------

L("TeX", ["tex", "plaintex", "context"], ["*.tex", "*.sty", "*.cls", "*.dtx"], "text/x-tex",
  line=["%"], strings=[], numbers=True, funcs=False,
  extra=[r'      <rule pattern="\\(def|edef|gdef|xdef|let|long|outer|global|newcommand|renewcommand|'
         r'newif|newcount|newdimen|newtoks|input|endinput|begingroup|endgroup|relax|expandafter|'
         r'csname|endcsname|ifx|ifnum|ifdim|else|fi|advance|multiply|divide)\b"><token type="Keyword"/></rule>',
         r'      <rule pattern="\\([A-Za-z@]+|.)"><token type="NameBuiltin"/></rule>',
         r'      <rule pattern="\$\$?[^$]*\$?\$"><token type="LiteralString"/></rule>',
         r'      <rule pattern="#\d"><token type="NameVariable"/></rule>'],
  ident=r"[A-Za-z]+", ops=r"[&^_~=]", punct=r"[{}\[\]()]")

L("Typst", ["typst", "typ"], ["*.typ"], "text/x-typst",
  line=["//"], block=[("/*", "*/")], strings=['"'],
  extra=[r'      <rule pattern="^[^\S\n]*=+ .*$"><token type="GenericHeading"/></rule>',
         r'      <rule pattern="\$[^$]*\$"><token type="LiteralStringOther"/></rule>',
         r'      <rule pattern="#(let|set|show|import|include|if|else|for|while|return|context)\b">'
         r'<token type="Keyword"/></rule>',
         r'      <rule pattern="#[A-Za-z_][\w-]*"><token type="NameFunction"/></rule>',
         r'      <rule pattern="\*[^*\n]+\*"><token type="GenericStrong"/></rule>',
         r'      <rule pattern="&lt;[\w-]+&gt;|@[\w-]+"><token type="NameLabel"/></rule>'],
  kw="let set show import include if else for in while break continue return context as",
  consts="true false none auto", ident=r"[A-Za-z_][\w-]*", funcs=False,
  num_suffix=r"(pt|mm|cm|in|em|fr|%|deg|rad)?", ops=r"=>|[-+*/=<>!:.]", punct=r"[()\[\]{},;]")

L("Mermaid", ["mermaid", "mmd"], ["*.mmd", "*.mermaid"], "text/x-mermaid",
  line=["%%"], strings=['"'],
  extra=[r'      <rule pattern="\|[^|\n]*\|"><token type="LiteralString"/></rule>',
         r'      <rule pattern="(\[|\(\(?|\{\{?|&gt;)([^\]\)\}\n]{0,512})(\]|\)\)?|\}\}?)">'
         r'<bygroups><token type="Punctuation"/><token type="LiteralString"/><token type="Punctuation"/></bygroups></rule>'],
  decl="graph flowchart sequenceDiagram classDiagram stateDiagram stateDiagram-v2 erDiagram gantt pie "
       "journey gitGraph mindmap timeline quadrantChart requirementDiagram C4Context",
  kw="subgraph end participant actor loop alt else opt par and rect note over left of right of "
     "title section dateFormat class state direction click style linkStyle classDef TD TB BT LR RL "
     "activate deactivate autonumber commit branch checkout merge",
  ident=r"[A-Za-z_][\w-]*", funcs=False,
  ops=r"--&gt;|==&gt;|-\.-&gt;|---|--|-&gt;&gt;|-&gt;|&lt;&lt;|[-=.:&lt;&gt;ox|*+]+".replace("&gt;", ">").replace("&lt;", "<"),
  punct=r"[;,(){}\[\]]")

L("PlantUML", ["plantuml", "puml", "uml"], ["*.puml", "*.plantuml", "*.pu", "*.iuml"], "text/x-plantuml",
  line=["'"], block=[("/'", "'/")], strings=['"'],
  extra=[r'      <rule pattern="@(start|end)\w+"><token type="KeywordNamespace"/></rule>',
         r'      <rule pattern="!\w+"><token type="CommentPreproc"/></rule>',
         r'      <rule pattern="#[0-9a-fA-F]{3,6}\b|#\w+"><token type="LiteralNumberHex"/></rule>'],
  decl="class interface enum abstract actor participant usecase component node database package "
       "boundary control entity queue collections object state rectangle",
  kw="as of on is note end left right up down top bottom over alt else opt loop par group activate "
     "deactivate return title skinparam legend header footer autonumber hide show",
  ident=r"[A-Za-z_][\w]*", funcs=False, ops=r"-+>|<-+|\.+>|<\.+|[-=*o#|.<>]+", punct=r"[(){}\[\]:;,]")

L("Graphviz", ["dot", "graphviz", "gv"], ["*.dot", "*.gv"], "text/vnd.graphviz",
  line=["//", "#"], block=[("/*", "*/")], strings=['"'],
  extra=[r'      <rule pattern="&lt;[^&lt;&gt;]{0,512}(&lt;[^&gt;]{0,512}&gt;[^&lt;&gt;]{0,512}){0,64}&gt;"><token type="LiteralStringOther"/></rule>',
         r'      <rule pattern="[A-Za-z_]\w*+(?=\s*=)"><token type="NameAttribute"/></rule>'],
  kw="strict graph digraph subgraph node edge", ci=True, funcs=False, ops=r"->|--|=",
  punct=r"[{}\[\];,:]")

L("D2", ["d2"], ["*.d2"], "text/x-d2",
  line=["#"], block=[('"""', '"""')], strings=['"', "'"],
  extra=[r'      <rule pattern="\|[\w]*\s[\s\S]*?\|"><token type="LiteralStringHeredoc"/></rule>'],
  kw="shape label style direction icon near width height vars classes class layers scenarios steps "
     "link tooltip constraint", consts="true false null", ident=r"[A-Za-z_][\w-]*", funcs=False,
  ops=r"<->|->|<-|--|[:.*&]", punct=r"[{}\[\];,()]")

L("AsciiDoc", ["asciidoc", "adoc"], ["*.adoc", "*.asciidoc", "*.asc"], "text/x-asciidoc",
  line=["//"], strings=[], numbers=False, funcs=False,
  extra=[r'      <rule pattern="^////\n[\s\S]*?(^////$|\z)"><token type="CommentMultiline"/></rule>',
         r'      <rule pattern="^=+ .*$"><token type="GenericHeading"/></rule>',
         r'      <rule pattern="^(----|\.\.\.\.)\n[\s\S]*?(^\1$|\z)"><token type="LiteralString"/></rule>',
         r'      <rule pattern="^:[\w-]+:.*$"><token type="NameAttribute"/></rule>',
         r'      <rule pattern="^\[[^\]\n]{0,512}\]$"><token type="NameDecorator"/></rule>',
         r'      <rule pattern="^[^\S\n]*([*.-]+|\d+\.)\s"><token type="Keyword"/></rule>',
         r'      <rule pattern="\*[^*\n]+\*"><token type="GenericStrong"/></rule>',
         r'      <rule pattern="_[^_\n]+_"><token type="GenericEmph"/></rule>',
         r'      <rule pattern="`[^`\n]+`"><token type="LiteralStringBacktick"/></rule>',
         r'      <rule pattern="(https?://|link:|image::?|include::)[^\s\[]*(\[[^\]\n]{0,512}\])?"><token type="NameLabel"/></rule>',
         r'      <rule pattern="\{[\w-]+\}"><token type="NameVariable"/></rule>'],
  ident=r"[^\s*_`{\[:]+", ops=r"[:]", punct=r"[\[\]{}]")

L("Org", ["org", "orgmode", "org-mode"], ["*.org"], "text/org",
  strings=[], numbers=False, funcs=False,
  extra=[r'      <rule pattern="^#\+(begin|BEGIN)_(\w+).*\n[\s\S]*?(^#\+(end|END)_\2.*$|\z)"><token type="LiteralString"/></rule>',
         r'      <rule pattern="^#\+\w+:.*$"><token type="NameAttribute"/></rule>',
         r'      <rule pattern="^[^\S\n]*#( .*)?$"><token type="Comment"/></rule>',
         r'      <rule pattern="^\*+ (TODO|DONE|NEXT|WAITING)?.*$"><token type="GenericHeading"/></rule>',
         r'      <rule pattern="^[^\S\n]*([-+]|\d+[.)])\s"><token type="Keyword"/></rule>',
         r'      <rule pattern="\[\[[^\]\n]{0,512}\](\[[^\]\n]{0,512}\])?\]"><token type="NameLabel"/></rule>',
         r'      <rule pattern="&lt;\d{4}-\d{2}-\d{2}[^&gt;\n]{0,512}&gt;"><token type="LiteralDate"/></rule>',
         r'      <rule pattern="=[^=\n]+=|~[^~\n]+~"><token type="LiteralStringBacktick"/></rule>',
         r'      <rule pattern="\*[^*\n]+\*"><token type="GenericStrong"/></rule>',
         r'      <rule pattern="/[^/\n]+/"><token type="GenericEmph"/></rule>'],
  ident=r"[^\s*/=~\[&lt;]+".replace("&lt;", "<"), ops=r"[:]", punct=r"[\[\]]")

L("BibTeX", ["bibtex", "bib"], ["*.bib"], "text/x-bibtex",
  line=["%"], strings=['"'], funcs=False,
  extra=[r'      <rule pattern="@(comment|preamble|string)\b"><token type="KeywordDeclaration"/></rule>',
         r'      <rule pattern="@\w+"><token type="Keyword"/></rule>',
         r'      <rule pattern="[\w-]++(?=\s*=)"><token type="NameAttribute"/></rule>'],
  ci=True, ident=r"[\w:.-]+", ops=r"[=#]", punct=r"[{}(),]")

L("Groff", ["groff", "nroff", "troff", "man"], ["*.man", "*.[1-9]", "*.roff", "*.me", "*.ms"],
  "application/x-troff", line=['.\\"', '\\"'], strings=[], numbers=False, funcs=False,
  extra=[r'      <rule pattern="^[.\x27]\s*[A-Za-z]{1,3}\b"><token type="Keyword"/></rule>',
         r'      <rule pattern="\\f[BIRP]|\\f\(\w\w|\\f\[[^\]]*\]"><token type="NameBuiltin"/></rule>',
         r'      <rule pattern="\\[-e&amp;|^]|\\\(\w\w|\\\[[^\]]*\]|\\\*\w|\\s[-+]?\d"><token type="LiteralStringEscape"/></rule>',
         r'      <rule pattern="&quot;[^&quot;\n]*&quot;"><token type="LiteralString"/></rule>',
         r'      <rule pattern="\d+(\.\d+)?[icpPmnuv]?"><token type="LiteralNumber"/></rule>'],
  ident=r"[^\s\\&quot;]+".replace("&quot;", '"'), ops=r"\\", punct=r"[.]")

L("Texinfo", ["texinfo", "texi"], ["*.texi", "*.texinfo", "*.txi"], "application/x-texinfo",
  strings=[], numbers=False, funcs=False,
  extra=[r'      <rule pattern="@c(omment)?\b.*$"><token type="Comment"/></rule>',
         r'      <rule pattern="@(node|chapter|section|subsection|top|setfilename|settitle|end|bye|menu|'
         r'example|itemize|enumerate|table|item|include|deffn|defun|macro)\b"><token type="Keyword"/></rule>',
         r'      <rule pattern="@[A-Za-z]+|@[{}@.:]"><token type="NameBuiltin"/></rule>',
         r'      <rule pattern="\d+(\.\d+)*+"><token type="LiteralNumber"/></rule>'],
  ident=r"[^\s@{}]+", ops=r"[,]", punct=r"[{}]")

L("Gherkin", ["gherkin", "cucumber", "feature"], ["*.feature"], "text/x-gherkin",
  line=["#"], strings=['"""', '"'], funcs=False,
  extra=[r'      <rule pattern="@[\w-]+"><token type="NameDecorator"/></rule>',
         r'      <rule pattern="&lt;[\w\s-]+&gt;"><token type="NameVariable"/></rule>',
         r'      <rule pattern="\|"><token type="Punctuation"/></rule>',
         r'      <rule pattern="^([^\S\n]*)(Feature|Rule|Background|Scenario Outline|Scenario Template|Scenario|'
         r'Example|Examples|Scenarios)(:)"><bygroups><token type="TextWhitespace"/>'
         r'<token type="KeywordDeclaration"/><token type="Punctuation"/></bygroups></rule>',
         r'      <rule pattern="^[^\S\n]*(Given|When|Then|And|But|\*)\b"><token type="Keyword"/></rule>'],
  ident=r"[^\s|&quot;&lt;@#]+".replace("&quot;", '"').replace("&lt;", "<"), ops=r"[:]")

L("Robot Framework", ["robotframework", "robot"], ["*.robot", "*.resource"], "text/x-robotframework",
  file="robotframework", line=["#"], strings=[], funcs=False,
  extra=[r'      <rule pattern="^\*{3}.*?\*{0,3}$"><token type="GenericHeading"/></rule>',
         r'      <rule pattern="[$@&amp;%]\{[^}\n]*\}"><token type="NameVariable"/></rule>',
         r'      <rule pattern="\[(Documentation|Tags|Setup|Teardown|Arguments|Return|Timeout|Template)\]">'
         r'<token type="NameAttribute"/></rule>',
         r'      <rule pattern="^[^\s#*].*$"><token type="NameFunction"/></rule>'],
  kw="IF ELSE IF ELSE END FOR IN RANGE WHILE BREAK CONTINUE RETURN TRY EXCEPT FINALLY AND OR",
  ident=r"[^\s$@&amp;%#\[]+".replace("&amp;", "&"), ops=r"=", punct=r"[\[\]]")

# --- Interface and schema languages -------------------------------------------

L("Thrift", ["thrift"], ["*.thrift"], "application/x-thrift",
  line=["//", "#"], block=[("/*", "*/")], strings=['"', "'"],
  decl="namespace include cpp_include typedef enum senum struct union exception service const extends",
  kw="required optional oneway throws void",
  types="bool byte i8 i16 i32 i64 double string binary slist map list set",
  consts="true false", caps_types=True, ops=r"[=:<>]", punct=r"[(){}\[\],;]")

L("Cap'n Proto", ["capnp", "capnproto"], ["*.capnp"], "text/x-capnp",
  file="capnproto", line=["#"], strings=['"'],
  extra=[r'      <rule pattern="@0x[0-9a-fA-F]+|@\d+"><token type="NameDecorator"/></rule>'],
  decl="struct union enum interface const annotation using import group extends",
  types="Void Bool Int8 Int16 Int32 Int64 UInt8 UInt16 UInt32 UInt64 Float32 Float64 Text Data List "
        "AnyPointer Capability", consts="true false void", caps_types=True, ops=r"[=:$]",
  punct=r"[(){}\[\],;.]")

L("FlatBuffers", ["flatbuffers", "fbs"], ["*.fbs"], "text/x-flatbuffers",
  line=["//"], block=[("/*", "*/")], strings=['"'],
  decl="namespace table struct enum union root_type include attribute file_identifier file_extension rpc_service",
  types="bool byte ubyte short ushort int uint long ulong float double int8 uint8 int16 uint16 int32 "
        "uint32 int64 uint64 float32 float64 string", consts="true false", caps_types=True,
  ops=r"[=:]", punct=r"[(){}\[\],;.]")

L("Avro IDL", ["avdl", "avro"], ["*.avdl"], "text/x-avro-idl",
  file="avroidl", line=["//"], block=[("/*", "*/")], strings=['"'], raw_strings=["`"], deco=True,
  decl="protocol record error enum fixed import idl schema namespace",
  kw="throws oneway void", types="null boolean int long float double bytes string array map union date "
  "time_ms timestamp_ms decimal uuid", consts="true false", caps_types=True,
  ops=r"[=:<>]", punct=r"[(){}\[\],;.]")

L("Smithy", ["smithy"], ["*.smithy"], "text/x-smithy",
  line=["//"], strings=['"""', '"'],
  extra=[r'      <rule pattern="@[\w.#]+"><token type="NameDecorator"/></rule>',
         r'      <rule pattern="\$[\w]+"><token type="NameVariable"/></rule>'],
  decl="namespace use metadata apply service resource operation structure union list map set string "
       "integer long boolean blob timestamp document enum intEnum",
  kw="input output errors operations resources identifiers create read update delete list put version "
     "for with", consts="true false null", caps_types=True, ops=r":=|[=:]", punct=r"[(){}\[\],]")

# --- More general-purpose and scripting languages ------------------------------

L("AppleScript", ["applescript", "osascript"], ["*.applescript", "*.scpt"], "text/x-applescript",
  line=["--", "#"], nested_block=("(*", "*)"), strings=['"'],
  decl="on to end script property global local set", kw="tell if then else repeat while until with "
  "times return try error considering ignoring using of in my it me as is not and or contains "
  "activate display dialog exit", consts="true false missing value", ci=True, funcs=False)

L("AutoHotkey", ["autohotkey", "ahk"], ["*.ahk", "*.ahk2"], "text/x-autohotkey",
  ci=True, line=[";"], block=[("/*", "*/")], strings=['"', "'"], vars=r"%\w+%|A_\w+",
  extra=[r'      <rule pattern="^[^\S\n]*[^\s:]+::"><token type="NameLabel"/></rule>',
         r'      <rule pattern="#\w+"><token type="CommentPreproc"/></rule>'],
  kw="if else loop while for in return break continue goto gosub global local static class extends "
     "new try catch finally throw until switch case default", consts="true false",
  builtins="MsgBox Send SendInput Sleep Run WinActivate WinWait InputBox ToolTip SetTimer Hotkey "
           "StrLen SubStr InStr StrReplace FileRead FileAppend", ops=r":=|[-+*/=<>!&|^~?:.]+")

L("AutoIt", ["autoit", "au3"], ["*.au3"], "text/x-autoit",
  ci=True, line=[";"], strings=['"', "'"], vars=r"\$\w+|@\w+",
  extra=[r'      <rule pattern="#(cs|comments-start)[\s\S]*?(#(ce|comments-end)|\z)"><token type="CommentMultiline"/></rule>',
         r'      <rule pattern="#\w+.*$"><token type="CommentPreproc"/></rule>'],
  decl="func endfunc global local dim const enum static byref", kw="if then else elseif endif while wend "
  "for to step next in do until select case endselect switch endswitch exit exitloop continueloop "
  "return with endwith and or not", consts="true false default null",
  builtins="MsgBox ConsoleWrite StringLen StringUpper Run Sleep FileOpen FileRead FileClose")

L("ActionScript", ["actionscript", "as3", "as"], ["*.as"], "application/x-actionscript3",
  line=["//"], block=[("/*", "*/")], strings=['"', "'"], annot=r"\[\w++[^\]\n]{0,512}\]",
  decl="class interface function var const package import extends implements namespace",
  kw="break case catch continue default delete do dynamic else final finally for each if in "
     "instanceof internal is new override private protected public return static super switch this "
     "throw try typeof use while with get set native", consts="true false null undefined NaN",
  types="int uint Number String Boolean Object Array void Vector Function", caps_types=True, ops=C_OPS)

L("Ballerina", ["ballerina", "bal"], ["*.bal"], "text/x-ballerina",
  line=["//"], strings=['"'], raw_strings=["`"], deco=True,
  decl="function service resource remote isolated public private import type record object class "
       "const final configurable listener", kw="if else foreach while break continue return check "
  "checkpanic panic match in is from where select let do fail on transaction retry worker wait "
  "new trap lock", types="int float decimal string boolean byte json xml any anydata error map "
  "table stream future never readonly var", consts="true false null", ops=r"=>|->|[-+*/%=<>!&|^~?:.]+")

L("Chapel", ["chapel", "chpl"], ["*.chpl"], "text/x-chapel",
  line=["//"], nested_block=("/*", "*/"), strings=['"', "'"],
  decl="proc iter class record module use import var const param type config extern export operator",
  kw="align as atomic begin break by cobegin coforall continue delete dmapped do else enum except "
     "for forall foreach if in index inline inout label lambda let local new on only otherwise out "
     "override private public ref require return scan select serial single sparse subdomain sync then "
     "throw throws try union when where while with yield zip", types="bool int uint real imag complex "
  "string bytes domain range nothing void owned shared borrowed unmanaged", consts="true false nil",
  ops=r"<=>|\.\.|[-+*/%=<>!&|^~?:#]+")

L("Pony", ["pony"], ["*.pony"], "text/x-pony",
  line=["//"], nested_block=("/*", "*/"), strings=['"""', '"'], char=True,
  decl="actor class struct primitive interface trait type fun be new let var embed use",
  kw="if then elseif else end while do repeat until for in match try with recover consume return "
     "break continue error object where as is isnt and or xor not addressof digestof",
  types="iso trn ref val box tag", consts="true false this None", caps_types=True,
  ops=r"=>|->|[-+*/%=<>!&|^~?:.]+")

L("Eiffel", ["eiffel", "e"], ["*.e"], "text/x-eiffel",
  ci=True, line=["--"], strings=['"'], char=True,
  decl="class deferred expanded frozen feature inherit create redefine rename undefine select export "
       "local do once end note indexing convert",
  kw="across agent alias all and as assign attached attribute check debug detachable else elseif "
     "ensure external from if implies inspect invariant like loop not obsolete old or precursor "
     "require rescue retry separate some then until variant when xor",
  types="INTEGER REAL DOUBLE BOOLEAN CHARACTER STRING ANY NONE ARRAY LIST", consts="true false void "
  "current result", ops=r":=|[-+*/=<>~\\^.:]+")

L("Io", ["io"], ["*.io"], "text/x-iosrc",
  line=["//", "#"], nested_block=("/*", "*/"), strings=['"""', '"'],
  kw="clone do method block if then else while for loop return break continue yield self call "
     "setSlot getSlot newSlot list map and or not", consts="true false nil",
  builtins="Object Lobby Protocol println writeln print", caps_types=True, ops=r":=|::=|[-+*/%=<>!&|^~?]+")

L("Factor", ["factor"], ["*.factor"], "text/x-factor",
  line=["! "], strings=['"'], ident=r"[^\s]+", word_start=r"(?<=\s|^)", word_end=r"(?=\s|$)",
  extra=[r'      <rule pattern="\(\s[^)]*\)"><token type="Comment"/></rule>'],
  decl="USING: USE: IN: : :: ; TUPLE: SYMBOL: CONSTANT: M: GENERIC: MACRO: PRIVATE> <PRIVATE",
  kw="if when unless each map filter reduce times dup drop swap over rot keep bi tri call curry",
  consts="t f", funcs=False, ops=r"$^", punct=r"[\[\]{}]")

L("Forth", ["forth"], ["*.fth", "*.4th", "*.fs", "*.forth"], "text/x-forth",
  ci=True, line=["\\ "], strings=[], ident=r"[^\s]+", word_start=r"(?<=\s|^)", word_end=r"(?=\s|$)",
  extra=[r'      <rule pattern="\(\s[^)]*\)"><token type="Comment"/></rule>',
         r'      <rule pattern="[.sc]&quot;\s[^&quot;]*&quot;"><token type="LiteralString"/></rule>'],
  decl=": ; variable constant value create does> immediate",
  kw="if else then begin until while repeat do loop +loop i j leave exit recurse",
  builtins="dup drop swap over rot nip tuck emit cr . .s @ ! + - * / mod allot cells here",
  funcs=False, ops=r"$^", punct=r"$^")

L("PostScript", ["postscript", "ps", "eps"], ["*.ps", "*.eps"], "application/postscript",
  line=["%"], strings=[],
  extra=[r'      <rule pattern="\((\\.|[^()\\]|\([^()]*\))*+\)"><token type="LiteralString"/></rule>',
         r'      <rule pattern="&lt;[0-9a-fA-F\s]*&gt;"><token type="LiteralStringOther"/></rule>',
         r'      <rule pattern="/[^\s(){}\[\]&lt;&gt;/%]+"><token type="NameVariable"/></rule>'],
  kw="def if ifelse for repeat loop exit begin end dict bind exec forall",
  builtins="moveto lineto rmoveto rlineto curveto closepath newpath stroke fill show showpage setgray "
           "setrgbcolor setlinewidth findfont scalefont setfont gsave grestore translate rotate scale "
           "dup pop exch add sub mul div", consts="true false null", ident=r"[A-Za-z_][\w.-]*",
  funcs=False, ops=r"$^", punct=r"[{}\[\]]")

L("APL", ["apl", "dyalog"], ["*.apl", "*.aplf", "*.apln", "*.dyalog"], "text/x-apl",
  line=["⍝"], doubled=["'"],
  extra=[r'      <rule pattern="⎕\w+|\]\w+"><token type="NameBuiltin"/></rule>',
         r'      <rule pattern="[⍺⍵∇]"><token type="NameVariable"/></rule>',
         r'      <rule pattern="¯?\d+(\.\d+)?(E¯?\d+)?(J¯?\d+(\.\d+)?)?"><token type="LiteralNumber"/></rule>'],
  kw=":If :Else :ElseIf :EndIf :For :In :EndFor :While :EndWhile :Repeat :Until :Return :Namespace "
     ":EndNamespace", word_end=r"(?![\w])", numbers=False, funcs=False,
  ops=r"[+\-×÷⌈⌊*⍟|!○~∨∧⍱⍲<≤=≥>≠≡≢⍴,⍪⌽⊖⍉↑↓⊂⊃⊆⌷⍋⍒⍳⍸∊⍷∪∩⊣⊢⍨¨⍣.∘⍤⍥@⌸⌺⍠/\\⌿⍀←→]",
  punct=r"[()\[\]{};⋄]")

L("J", ["j", "jlang"], ["*.ijs"], "text/x-j",
  line=["NB."], doubled=["'"],
  extra=[r'      <rule pattern="_?\d+(\.\d+)?(e_?\d+)?(j_?\d+(\.\d+)?)?[xr]?"><token type="LiteralNumber"/></rule>'],
  kw="if. do. else. elseif. end. while. whilst. for. select. case. fcase. try. catch. return. "
     "break. continue. assert.", word_start=r"(?<![\w.])", word_end=r"(?![\w])", numbers=False,
  funcs=False, ops=r"=[.:]|[-+*%^$~|.:,;#!/\\\[\]{}\"<>=?@&]+:?\.?", punct=r"[()]")

L("Gnuplot", ["gnuplot", "gp"], ["*.gp", "*.gnuplot", "*.plt", "*.gnu"], "text/x-gnuplot",
  line=["#"], strings=['"', "'"],
  kw="set unset plot splot replot fit print if else do for while load call cd pause reset show "
     "using with title notitle lines linespoints points boxes axis every smooth via term output",
  builtins="sin cos tan exp log sqrt abs int rand column stringcolumn sprintf strlen",
  ops=r"[-+*/%=<>!&|^~?:]+")

L("POV-Ray", ["povray", "pov"], ["*.pov", "*.inc"], "text/x-povray",
  line=["//"], block=[("/*", "*/")], strings=['"'], annot=r"#\w+",
  kw="camera light_source sphere box cylinder cone plane torus union difference intersection merge "
     "object texture pigment finish normal color rgb rgbf location look_at angle translate rotate "
     "scale background global_settings", builtins="sin cos pow sqrt abs clock pi x y z",
  ops=r"[-+*/=<>!&|?:]", punct=r"[(){}<>,;]")

L("OpenSCAD", ["openscad", "scad"], ["*.scad"], "application/x-openscad",
  line=["//"], block=[("/*", "*/")], strings=['"'], vars=r"\$\w+",
  decl="module function include use", kw="if else for let each assert echo intersection_for",
  builtins="cube sphere cylinder polyhedron square circle polygon text translate rotate scale mirror "
           "color union difference intersection hull minkowski linear_extrude rotate_extrude offset",
  consts="true false undef PI", ops=r"[-+*/%=<>!&|?:]+")

L("Octave", ["octave"], ["*.m"], "text/octave",
  line=["%", "#"], block=[("%{", "%}"), ("#{", "#}")], doubled=["'"], strings=['"'],
  kw="function endfunction end if elseif else endif for endfor while endwhile do until switch case "
     "otherwise endswitch try catch end_try_catch unwind_protect return break continue global "
     "persistent", consts="true false pi Inf NaN eps",
  builtins="disp printf fprintf zeros ones eye size numel length plot figure hold xlabel ylabel "
           "sum mean max min abs sqrt", ops=r"\.\*|\./|\.\^|[-+*/\\^=<>~!&|:']+")

L("Scilab", ["scilab", "sci"], ["*.sci", "*.sce", "*.tst"], "text/scilab",
  line=["//"], block=[("/*", "*/")], strings=['"', "'"], vars=r"%\w+",
  kw="function endfunction if then elseif else end for while do select case try catch return "
     "break continue global", consts="%t %f %pi %e %i %inf %nan",
  builtins="disp mprintf zeros ones eye size length plot sum mean max min abs sqrt",
  ops=r"\.\*|\./|[-+*/\\^=<>~&|:']+")

L("SAS", ["sas"], ["*.sas"], "text/x-sas",
  ci=True, line=[], block=[("/*", "*/")], strings=['"', "'"], vars=r"&\w+\.?|%\w+",
  extra=[r'      <rule pattern="^[^\S\n]*\*[^;]*;"><token type="CommentSingle"/></rule>'],
  kw="data set run proc quit if then else do end output keep drop retain length format informat "
     "input infile cards datalines by where merge class var model table tables libname filename "
     "options title label", builtins="sum mean min max n nmiss put substr scan upcase compress",
  ops=r"[-+*/=<>^|&~]+")

L("Stata", ["stata", "do"], ["*.do", "*.ado"], "text/x-stata",
  line=["//", "*"], block=[("/*", "*/")], strings=['"'],
  extra=[r'      <rule pattern="`[^\x27\n]{0,512}\x27"><token type="NameVariable"/></rule>',
         r'      <rule pattern="\$\{?\w+\}?"><token type="NameVariable"/></rule>'],
  kw="if else in using by foreach forvalues while program end local global tempvar capture quietly "
     "noisily preserve restore", builtins="use save clear gen generate replace summarize sum tab "
  "tabulate regress reg list describe drop keep sort merge append display di count egen",
  ops=r"[-+*/=<>!&|^~]+")

L("Mathematica", ["mathematica", "wolfram", "mma", "nb", "wl"], ["*.nb", "*.wl", "*.wls", "*.m"],
  "application/vnd.wolfram.mathematica", nested_block=("(*", "*)"), strings=['"'],
  extra=[r'      <rule pattern="\\\[\w+\]"><token type="NameEntity"/></rule>',
         r'      <rule pattern="#\d*|##"><token type="NameVariable"/></rule>'],
  builtins="Module Block With Table Map Apply Select Plot Solve Integrate D Sum Print Range Length "
           "Function If Which Switch Do For While Return Module Set SetDelayed Rule",
  consts="True False Null None All Automatic Infinity Pi E I", caps_types=False,
  ident=r"[A-Za-z$][\w$`]*", ops=r":=|->|:>|/\.|//|@@|/@|==|!=|&&|\|\||[-+*/^=<>!&|@~.;?]", punct=r"[()\[\]{},]")

L("Maxima", ["maxima", "macsyma"], ["*.mac", "*.max", "*.wxm"], "text/x-maxima",
  nested_block=("/*", "*/"), strings=['"'],
  kw="if then else elseif for from thru step do while unless return block lambda and or not",
  builtins="diff integrate solve expand factor ratsimp trigsimp subst plot2d limit sum product "
           "matrix print display", consts="true false %pi %e %i inf minf",
  ident=r"[%A-Za-z_][\w%]*", ops=r":=|::=|[-+*/^=<>!#:$]+")

L("Modelica", ["modelica", "mo"], ["*.mo"], "text/x-modelica",
  line=["//"], block=[("/*", "*/")], strings=['"'],
  decl="model block connector record package function type class operator partial encapsulated "
       "extends import within parameter constant input output flow stream discrete",
  kw="algorithm and annotation assert break connect der each else elseif elsewhen end equation "
     "final for if in initial inner loop not or outer protected public redeclare replaceable return "
     "then when while", types="Real Integer Boolean String", consts="true false time",
  caps_types=True, ops=r":=|[-+*/^=<>:.]+")

L("Modula-2", ["modula2", "m2"], ["*.def", "*.mod"], "text/x-modula2",
  file="modula2", nested_block=("(*", "*)"), strings=['"', "'"],
  decl="MODULE DEFINITION IMPLEMENTATION PROCEDURE TYPE VAR CONST IMPORT FROM EXPORT QUALIFIED",
  kw="AND ARRAY BEGIN BY CASE DIV DO ELSE ELSIF END EXIT FOR IF IN LOOP MOD NOT OF OR POINTER RECORD "
     "REPEAT RETURN SET THEN TO UNTIL WHILE WITH", types="INTEGER CARDINAL REAL LONGREAL BOOLEAN CHAR "
  "BITSET PROC", consts="TRUE FALSE NIL", builtins="WriteString WriteLn WriteInt ReadInt INC DEC HIGH "
  "ORD CHR ABS", ops=r":=|<>|<=|>=|[-+*/=<>#&~^.:|]")

L("ABAP", ["abap"], ["*.abap", "*.ABAP"], "text/x-abap",
  ci=True, line=['"'], strings=["'"], raw_strings=["`"],
  extra=[r'      <rule pattern="^\*.*$"><token type="CommentSingle"/></rule>',
         r'      <rule pattern="\|[^|\n]*\|"><token type="LiteralStringInterpol"/></rule>'],
  decl="report program class endclass method endmethod methods data types constants parameters "
       "form endform function endfunction definition implementation public private protected section "
       "interface endinterface", kw="if elseif else endif loop endloop at do enddo while endwhile case "
  "when others endcase select endselect from where into table tables append read modify delete "
  "insert update write clear move to call perform using changing exporting importing returning "
  "raising try catch endtry new value type ref of begin end and or not is initial",
  types="i f c n d t p string xstring abap_bool", consts="abap_true abap_false space",
  ident=r"[A-Za-z_][\w/-]*(?<!-)", ops=r"=>|->|[-+*/=<>?]+", punct=r"[().,:]")

L("RPGLE", ["rpgle", "rpg", "sqlrpgle"], ["*.rpgle", "*.rpg", "*.sqlrpgle"], "text/x-rpgle",
  ci=True, line=["//"], strings=["'"],
  extra=[r'      <rule pattern="\*\*free|\*\w+"><token type="KeywordConstant"/></rule>',
         r'      <rule pattern="%\w+"><token type="NameBuiltin"/></rule>'],
  decl="dcl-s dcl-c dcl-ds end-ds dcl-proc end-proc dcl-pi end-pi dcl-pr end-pr dcl-f ctl-opt",
  kw="if elseif else endif dow enddo dou for endfor select when other endsl monitor on-error endmon "
     "return leave iter exsr begsr endsr eval callp read chain write update delete exec sql",
  types="char varchar int packed zoned ind date time timestamp pointer like likeds",
  ident=r"[A-Za-z_@#$][\w@#$-]*(?<!-)", word_end=r"(?![\w-])", ops=r"[-+*/=<>]+", punct=r"[();:]")

L("1C:Enterprise", ["1c", "1s", "1s:enterprise", "bsl"], ["*.bsl", "*.os"], "text/x-1c",
  file="onesenterprise", ci=True, line=["//"], strings=['"'],
  extra=[r'      <rule pattern="&amp;\w+"><token type="NameDecorator"/></rule>',
         r'      <rule pattern="#\w+"><token type="CommentPreproc"/></rule>',
         r"""      <rule pattern="'\d{8,14}'"><token type="LiteralDate"/></rule>"""],
  kw="процедура конецпроцедуры функция конецфункции если тогда иначеесли иначе конецесли для каждого "
     "из по цикл конеццикла пока возврат продолжить прервать перем экспорт новый попытка исключение "
     "конецпопытки и или не procedure endprocedure function endfunction if then elsif else endif for "
     "each in to do enddo while return continue break var export new try except endtry and or not",
  consts="истина ложь неопределено null true false undefined", ident=r"[\w]+",
  ops=r"[-+*/%=<>?]+", punct=r"[().,;\[\]]")

L("Igor Pro", ["igor", "igorpro"], ["*.ipf"], "text/ipf",
  file="igor", ci=True, line=["//"], strings=['"'], annot=r"#\w+",
  decl="function end proc macro window static threadsafe structure endstructure variable string wave "
       "nvar svar dfref", kw="if else elseif endif for endfor do while switch case default endswitch "
  "break continue return try catch endtry", builtins="print make duplicate display appendtograph "
  "numpnts sum mean variance strlen num2str str2num", ops=r"[-+*/=<>!&|^~?:]+")

L("Arduino", ["arduino", "ino"], ["*.ino"], "text/x-arduino",
  line=["//"], block=[("/*", "*/")], strings=['"'], char=True, annot=r"^[^\S\n]*#\s*\w+.*$",
  decl="class struct enum typedef const static volatile unsigned signed", kw="if else for while do "
  "switch case default break continue return goto new delete sizeof",
  types="void bool boolean byte char int long short float double word String size_t uint8_t "
        "uint16_t uint32_t int8_t int16_t int32_t", consts="true false HIGH LOW INPUT OUTPUT "
  "INPUT_PULLUP LED_BUILTIN", builtins="setup loop pinMode digitalWrite digitalRead analogRead "
  "analogWrite delay millis micros Serial tone noTone map constrain", num_suffix=r"[uUlLfF]*",
  ops=C_OPS)

L("SourcePawn", ["sourcepawn", "sp"], ["*.sp", "*.inc"], "text/x-sourcepawn",
  line=["//"], block=[("/*", "*/")], strings=['"'], char=True, annot=r"^[^\S\n]*#\w+.*$",
  decl="public stock static native forward methodmap property enum struct typedef typeset const new decl",
  kw="if else for while do switch case default break continue return sizeof view_as delete",
  types="void int bool float char any Handle", consts="true false null INVALID_HANDLE",
  caps_types=True, ops=C_OPS)

L("AngelScript", ["angelscript"], ["*.as", "*.angelscript"], "text/x-angelscript",
  line=["//"], block=[("/*", "*/")], strings=['"""', '"', "'"], annot=r"^[^\S\n]*#\w+.*$",
  decl="class interface enum funcdef typedef namespace mixin shared external abstract final private "
       "protected const import", kw="if else for while do switch case default break continue "
  "return cast is in out inout null super this get set override function auto",
  types="void bool int int8 int16 int32 int64 uint uint8 uint16 uint32 uint64 float double string "
        "array dictionary", consts="true false null", caps_types=True, ops=C_OPS)

L("Squirrel", ["squirrel", "nut"], ["*.nut"], "text/x-squirrel",
  line=["//", "#"], block=[("/*", "*/")], strings=['"', "'"],
  extra=[r'      <rule pattern="@&quot;(?:&quot;&quot;|[^&quot;])*+(&quot;|\z)"><token type="LiteralString"/></rule>'],
  decl="function local class extends constructor enum const static", kw="if else for foreach in "
  "while do switch case default break continue return yield resume try catch throw delete clone "
  "typeof instanceof this base", consts="true false null", ops=r"<-|::|[-+*/%=<>!&|^~?:.]+")

L("GDScript", ["gdscript", "gd"], ["*.gd"], "text/x-gdscript",
  line=["#"], strings=['"""', '"', "'"], deco=True,
  extra=[r'      <rule pattern="\$[\w/]+|%\w+"><token type="NameVariable"/></rule>',
         r'      <rule pattern="&amp;&quot;[^&quot;]*&quot;|\^&quot;[^&quot;]*&quot;"><token type="LiteralStringOther"/></rule>'],
  decl="func class class_name extends var const enum signal static export onready tool",
  kw="if elif else for in while match break continue pass return await yield and or not is as "
     "assert preload load breakpoint super self", types="int float bool String Vector2 Vector3 "
  "Vector2i Vector3i Color Array Dictionary Node Node2D Node3D Object Variant void",
  consts="true false null PI TAU INF NAN", builtins="print push_error len range str int float "
  "randf randi lerp clamp abs min max", caps_types=True, ops=r"->|:=|[-+*/%=<>!&|^~?:.]+")

L("mcfunction", ["mcfunction", "minecraft"], ["*.mcfunction"], "text/x-mcfunction",
  line=["#"], strings=['"', "'"],
  extra=[r'      <rule pattern="@[aeprs](?=[\s\[]|$)"><token type="NameVariable"/></rule>',
         r'      <rule pattern="[a-z_]+:[a-z_/.]+"><token type="NameNamespace"/></rule>',
         r'      <rule pattern="~-?\d*\.?\d*|\^-?\d*\.?\d*"><token type="LiteralNumber"/></rule>'],
  kw="execute as at if unless run positioned in facing rotated store result success align anchored "
     "on", builtins="say tell tellraw give tp teleport summon kill setblock fill clone effect "
  "enchant scoreboard tag function schedule gamemode gamerule time weather title data",
  consts="true false", funcs=False, ops=r"[=<>.]+|\.\.", punct=r"[\[\]{},:]")

L("Vyper", ["vyper", "vy"], ["*.vy"], "text/x-vyper",
  line=["#"], strings=['"""', '"', "'"], deco=True,
  decl="def event struct interface enum flag implements from import constant immutable public "
       "indexed", kw="if elif else for in range return assert raise pass break continue log and or not "
  "self msg block", types="address bool int128 int256 uint8 uint256 decimal bytes32 Bytes String "
  "HashMap DynArray", consts="True False empty", builtins="send raw_call len convert keccak256 "
  "concat extract32 min max", ops=r"->|[-+*/%=<>!&|^~:]+")

L("Move", ["move"], ["*.move"], "text/x-move",
  line=["//"], block=[("/*", "*/")], strings=['"'],
  extra=[r'      <rule pattern="#\[[^\]]*\]"><token type="NameDecorator"/></rule>',
         r'      <rule pattern="@0x[0-9a-fA-F]+|@\w+"><token type="NameConstant"/></rule>',
         r'      <rule pattern="(b|x)&quot;[^&quot;]*&quot;"><token type="LiteralString"/></rule>'],
  decl="module script fun struct use const friend public entry native has phantom let mut",
  kw="if else while loop break continue return abort move copy as acquires", types="u8 u16 u32 u64 "
  "u128 u256 bool address signer vector", consts="true false", caps_types=True,
  num_suffix=r"(u8|u16|u32|u64|u128|u256)?", ops=r"::|[-+*/%=<>!&|^~:]+")

L("Cairo", ["cairo"], ["*.cairo"], "text/x-cairo",
  line=["//"], strings=['"'], char=True,
  extra=[r'      <rule pattern="#\[[^\]]*\]"><token type="NameDecorator"/></rule>'],
  decl="fn mod use struct enum trait impl const let mut ref pub of", kw="if else loop while match "
  "return break continue as self super extern nopanic", types="felt252 u8 u16 u32 u64 u128 u256 "
  "usize bool ByteArray Array Option Result ContractAddress", consts="true false",
  caps_types=True, ops=r"=>|->|::|[-+*/%=<>!&|^~?:]+")

L("Mojo", ["mojo", "🔥"], ["*.mojo", "*.🔥"], "text/x-mojo",
  line=["#"], strings=['"""', "'''", '"', "'"], deco=True,
  decl="fn def struct trait var let alias class import from as", kw="if elif else for in while "
  "return raise try except finally with pass break continue yield and or not is inout owned borrowed "
  "mut out ref raises capturing lambda", types="Int Int8 Int16 Int32 Int64 UInt8 UInt32 UInt64 "
  "Float16 Float32 Float64 Bool String SIMD DType List Dict Self", consts="True False None self",
  builtins="print len range abs min max", caps_types=True, ops=r"->|[-+*/%=<>!&|^~@:.]+")

L("QML", ["qml", "qbs"], ["*.qml", "*.qbs"], "application/x-qml",
  line=["//"], block=[("/*", "*/")], strings=['"', "'", "`"],
  extra=[r'      <rule pattern="[a-z_][\w.]{0,512}+(?=\s*:)"><token type="NameAttribute"/></rule>'],
  decl="import property signal function readonly required default alias component as pragma",
  kw="if else for while do switch case default break continue return new var let const in of "
     "typeof instanceof on", types="int real bool string var url color list double date point",
  consts="true false null undefined parent", caps_types=True, ops=C_OPS)

L("Puppet", ["puppet", "pp"], ["*.pp"], "text/x-puppet",
  line=["#"], block=[("/*", "*/")], strings=['"', "'"], interp=("${", "}"), vars=r"\$[\w:]+",
  decl="class define node inherits include require contain function type plan",
  kw="if elsif else unless case default and or in", consts="true false undef present absent "
  "running stopped latest", builtins="file package service exec user group notify subscribe "
  "before require ensure owner mode content source template epp", caps_types=True,
  ops=r"=>|->|~>|<-|<~|\+>|[-+*/%=<>!?:.]+")

L("Prolog", ["prolog"], ["*.pl", "*.pro", "*.prolog"], "text/x-prolog",
  line=["%"], block=[("/*", "*/")], strings=['"'], doubled=["'"], string_token={"'": "LiteralStringAtom"},
  extra=[r'      <rule pattern="0\x27.|0\x27\\."><token type="LiteralStringChar"/></rule>',
         r'      <rule pattern="[A-Z_]\w*"><token type="NameVariable"/></rule>'],
  kw="is not mod rem xor div rdiv catch throw call findall bagof setof forall", consts="true fail "
  "false", builtins="write writeln nl format atom number length append member assert asserta "
  "assertz retract", ops=r":-|-->|\?-|=\.\.|\\\+|\\==|==|=:=|=\\=|@<|@>|[-+*/<>=\\^|;!]+",
  punct=r"[()\[\]{},.]")

L("Logtalk", ["logtalk"], ["*.lgt", "*.logtalk"], "text/x-logtalk",
  line=["%"], block=[("/*", "*/")], strings=['"'], doubled=["'"],
  extra=[r'      <rule pattern=":-\s*(object|end_object|protocol|end_protocol|category|end_category|'
         r'public|private|protected|info|uses|dynamic|mode)\b"><token type="KeywordDeclaration"/></rule>',
         r'      <rule pattern="[A-Z_]\w*"><token type="NameVariable"/></rule>'],
  kw="is not extends implements imports instantiates specializes self this sender",
  consts="true fail false", builtins="write nl format atom_length append member",
  ops=r"::|\^\^|:-|-->|[-+*/<>=\\^|;!:]+", punct=r"[()\[\]{},.]")

L("Mercury", ["mercury"], ["*.m"], "text/x-mercury",
  line=["%"], block=[("/*", "*/")], strings=['"'], doubled=["'"],
  extra=[r'      <rule pattern=":-\s*(module|interface|implementation|import_module|use_module|pred|func|'
         r'type|mode|inst|typeclass|instance|end_module)\b"><token type="KeywordDeclaration"/></rule>',
         r'      <rule pattern="[A-Z_]\w*"><token type="NameVariable"/></rule>'],
  kw="det semidet multi nondet cc_multi failure erroneous is if then else not some all",
  consts="true fail", ops=r":-|-->|==>|=<|>=|[-+*/<>=\\^|;!&]+", punct=r"[()\[\]{},.]")

L("MiniZinc", ["minizinc", "mzn"], ["*.mzn", "*.dzn"], "text/x-minizinc",
  line=["%"], block=[("/*", "*/")], strings=['"'],
  decl="var par int float bool set of array enum predicate function test constraint include",
  kw="solve satisfy minimize maximize output if then elseif else endif let in where forall exists "
     "sum product max min", consts="true false", builtins="alldifferent all_different show abs "
  "card length", ops=r"->|<->|/\\|\\/|\.\.|[-+*/=<>!:]+")

L("TLA+", ["tlaplus", "tla", "tla+"], ["*.tla"], "text/x-tlaplus",
  file="tlaplus", line=["\\*"], nested_block=("(*", "*)"), strings=['"'],
  extra=[r'      <rule pattern="-{4,}\s*MODULE.*?-{4,}|={4,}"><token type="KeywordNamespace"/></rule>'],
  kw="EXTENDS CONSTANT CONSTANTS VARIABLE VARIABLES ASSUME THEOREM LET IN IF THEN ELSE CASE OTHER "
     "CHOOSE EXCEPT DOMAIN SUBSET UNION ENABLED UNCHANGED LOCAL INSTANCE WITH Init Next Spec",
  consts="TRUE FALSE BOOLEAN", ops=r"/\\|\\/|=>|<=>|==|->|\|->|'|\\in|\\notin|\\A|\\E|\[\]|<>|[-+*=<>#~.:]+",
  caps_types=False)

L("Alloy", ["alloy"], ["*.als"], "text/x-alloy",
  line=["--", "//"], block=[("/*", "*/")], strings=['"'],
  decl="module open sig abstract one lone some set extends in fact pred fun assert run check",
  kw="all no sum let disj not and or implies iff else for but exactly this univ iden none",
  caps_types=True, ops=r"=>|<=>|->|\+\+|&&|\|\||[-+&~^*#=<>!.:|]+")

L("XQuery", ["xquery", "xqy", "xq", "xql", "xqm"], ["*.xq", "*.xql", "*.xqm", "*.xquery", "*.xqy"],
  "application/xquery", nested_block=("(:", ":)"), doubled=['"', "'"], vars=r"\$[\w:-]+",
  extra=[r'      <rule pattern="&lt;/?[\w:-]+|/?&gt;"><token type="NameTag"/></rule>'],
  decl="xquery version module namespace declare function variable import",
  kw="for let where order by return if then else some every satisfies in as at ascending descending "
     "typeswitch case default switch try catch group count and or div idiv mod union intersect "
     "except instance of treat castable cast element attribute text document",
  builtins="doc collection count sum avg max min string data concat contains substring "
           "starts-with string-join distinct-values exists empty not",
  ident=r"[A-Za-z_][\w.-]*(:[\w.-]+)?", word_end=r"(?![\w-])", ops=r":=|!=|<=|>=|[-+*=<>|/!]+",
  punct=r"[(){}\[\],;@]")

L("YARA", ["yara", "yar"], ["*.yar", "*.yara"], "text/x-yara",
  line=["//"], block=[("/*", "*/")], strings=['"'],
  extra=[r'      <rule pattern="\$[\w*]*|#\w+|@\w+|!\w+"><token type="NameVariable"/></rule>',
         r'      <rule pattern="\{[0-9a-fA-F?\s\[\]()|~-]+\}"><token type="LiteralStringOther"/></rule>',
         r'      <rule pattern="/(\\.|[^/\\\n])++/[is]*"><token type="LiteralStringRegex"/></rule>'],
  decl="rule private global import include", kw="meta strings condition and or not of any all them "
  "for in at entrypoint filesize contains icontains startswith matches none", types="ascii wide "
  "nocase fullword xor base64 base64wide private", consts="true false", ops=r"\.\.|[-+*/%=<>!&|^~]+")

L("Regular expressions", ["regex", "regexp", "re"], ["*.regex"], "text/x-regex",
  file="regex", strings=[], numbers=False, funcs=False,
  extra=[r'      <rule pattern="\(\?#[^)]{0,512}\)"><token type="Comment"/></rule>',
         r'      <rule pattern="\(\?(:|=|!|&lt;=|&lt;!|&lt;[A-Za-z_]\w*&gt;|P&lt;\w+&gt;|[imsx-]+:?)?|\)"><token type="Keyword"/></rule>',
         r'      <rule pattern="\\[dDwWsSbBAzZGnrtfv]|\\p\{\w+\}|\\P\{\w+\}"><token type="NameBuiltin"/></rule>',
         r'      <rule pattern="\\x[0-9a-fA-F]{2}|\\u[0-9a-fA-F]{4}|\\[0-7]{1,3}|\\."><token type="LiteralStringEscape"/></rule>',
         r'      <rule pattern="\[\^?\]?([^\]\\]|\\.){0,512}+\]"><token type="LiteralStringOther"/></rule>',
         r'      <rule pattern="\{\d+(,\d*)?\}[?+]?|[*+?][?+]?"><token type="LiteralNumber"/></rule>',
         r'      <rule pattern="[\^$|.]"><token type="Operator"/></rule>',
         r'      <rule pattern="#.*$"><token type="CommentSingle"/></rule>',
         r'      <rule pattern="[^\\()\[\]{}*+?^$|.#\s]+"><token type="LiteralString"/></rule>'],
  ops=r"$^", punct=r"[{}]")

# --- Servers, systems and build configuration -------------------------------------

L("ApacheConf", ["apacheconf", "apache", "aconf", "htaccess"], [".htaccess", "apache.conf", "apache2.conf",
  "httpd.conf", "*.conf"], "text/x-apacheconf", ci=True, line=["#"], strings=['"'], vars=r"%\{[\w:]+\}|\$\d",
  extra=[r'      <rule pattern="&lt;/?[\w]+[^&gt;\n]{0,512}&gt;"><token type="NameTag"/></rule>',
         r'      <rule pattern="^[^\S\n]*[A-Za-z]\w*"><token type="Keyword"/></rule>'],
  consts="on off all none", funcs=False, ident=r"[\w./*-]+", ops=r"[!=~^$|]", punct=r"[\[\](),]")

L("Caddyfile", ["caddyfile", "caddy"], ["Caddyfile", "*.caddyfile", "*.Caddyfile"], "text/x-caddyfile",
  line=["#"], strings=['"'], raw_strings=["`"], vars=r"\{[\w.$]+\}",
  extra=[r'      <rule pattern="@\w+"><token type="NameDecorator"/></rule>'],
  kw="reverse_proxy file_server root encode tls redir rewrite handle handle_path route respond "
     "header log import php_fastcgi basicauth try_files uri templates", consts="on off",
  ident=r"[\w./:*-]+", funcs=False, ops=r"[*]", punct=r"[{}]")

L("HAProxy", ["haproxy"], ["haproxy.cfg", "haproxy*.cfg"], "text/x-haproxy",
  line=["#"], strings=['"', "'"], vars=r"%\[[^\]]*\]|\$\{?\w+\}?",
  decl="global defaults frontend backend listen userlist peers resolvers",
  kw="bind mode option timeout server balance acl use_backend default_backend http-request "
     "http-response log maxconn stats redirect if unless check inter rise fall weight ssl crt",
  consts="http tcp roundrobin leastconn source", ident=r"[\w./:-]+", funcs=False,
  ops=r"[!<>=]+", punct=r"[{}]")

L("VCL", ["vcl", "varnish"], ["*.vcl"], "text/x-vclsrc",
  line=["#", "//"], block=[("/*", "*/")], strings=['"'],
  extra=[r'      <rule pattern="\{&quot;[\s\S]*?(&quot;\}|\z)"><token type="LiteralString"/></rule>',
         r'      <rule pattern="\d+(\.\d+)?(ms|s|m|h|d|w|y)\b"><token type="LiteralDate"/></rule>'],
  decl="vcl sub backend acl probe import include", kw="if else elsif elseif return call set unset "
  "new synthetic hash_data ban", builtins="req resp bereq beresp obj client server std regsub "
  "regsuball", consts="true false", ops=r"[-+=!~<>&|]+")

L("DNS Zone", ["dns", "zone", "bind"], ["*.zone", "*.db"], "text/dns",
  file="dns", line=[";"], strings=['"'], funcs=False,
  extra=[r'      <rule pattern="^\$(ORIGIN|TTL|INCLUDE|GENERATE)\b"><token type="KeywordDeclaration"/></rule>',
         r'      <rule pattern="\b(A|AAAA|CNAME|MX|NS|PTR|SOA|SRV|TXT|CAA|DS|DNSKEY|RRSIG|NSEC|TLSA|SPF|HTTPS|SVCB)\b">'
         r'<token type="Keyword"/></rule>',
         r'      <rule pattern="\b(IN|CH|HS)\b"><token type="KeywordType"/></rule>',
         r'      <rule pattern="\d+\.\d+\.\d+\.\d+|[0-9a-fA-F:]{1,512}::[0-9a-fA-F:]{0,512}"><token type="LiteralNumber"/></rule>'],
  ident=r"[\w.@*-]+", ops=r"$^", punct=r"[()]")

L("Lighttpd", ["lighttpd", "lighty"], ["lighttpd.conf"], "text/x-lighttpd-conf",
  file="lighttpd", line=["#"], strings=['"'], vars=r"\$[A-Z]+\[[^\]]*\]|var\.\w+",
  kw="server.modules server.document-root server.port include include_shell else",
  consts="enable disable", ident=r"[\w.-]+", funcs=False, ops=r"=>|==|!=|=~|!~|\+=|:=|=",
  punct=r"[(){},]")

L("NSIS", ["nsis", "nsi", "nsh"], ["*.nsi", "*.nsh"], "text/x-nsis",
  ci=True, line=[";", "#"], block=[("/*", "*/")], strings=['"', "'", "`"], vars=r"\$\{?[\w.]+\}?|\$\(\w+\)",
  extra=[r'      <rule pattern="!\w+"><token type="CommentPreproc"/></rule>'],
  decl="function functionend section sectionend var outfile name installdir page",
  kw="setoutpath file writeuninstaller createdirectory createshortcut delete rmdir messagebox "
     "exec execwait strcmp intcmp goto call return abort quit if else endif",
  consts="true false on off", ops=r"[=!<>|&]+")

L("Inno Setup", ["innosetup", "inno", "iss"], ["*.iss"], "text/x-inno-setup",
  file="innosetup", ci=True, line=[";", "//"], block=[("{", "}"), ("(*", "*)")], doubled=['"', "'"],
  extra=[r'      <rule pattern="^\[[^\]\n]{0,512}\]"><token type="Keyword"/></rule>',
         r'      <rule pattern="^[^\S\n]*#\w+.*$"><token type="CommentPreproc"/></rule>',
         r'      <rule pattern="^[^\S\n]*\w++(?=\s*[=:])"><token type="NameAttribute"/></rule>'],
  kw="begin end function procedure var if then else for to do while result",
  consts="true false yes no", ops=r"[=:]", punct=r"[;(),]")

L("Kconfig", ["kconfig", "menuconfig", "linux-config", "kernel-config"], ["Kconfig*", "*Config.in*"],
  "text/x-kconfig", line=["#"], strings=['"', "'"],
  kw="config menuconfig choice endchoice comment menu endmenu if endif source mainmenu depends on "
     "select imply default def_bool def_tristate prompt help range visible option modules optional",
  types="bool tristate string hex int", consts="y n m", funcs=False, ops=r"[!=<>&|]+")

L("Devicetree", ["devicetree", "dts", "dtsi"], ["*.dts", "*.dtsi", "*.dtso", "*.overlay"],
  "text/x-c", line=["//"], block=[("/*", "*/")], strings=['"'], annot=r"^[^\S\n]*#\w+.*$",
  extra=[r'      <rule pattern="/(dts-v1|plugin|delete-node|delete-property|include)/"><token type="Keyword"/></rule>',
         r'      <rule pattern="&amp;[\w-]+"><token type="NameVariable"/></rule>',
         r'      <rule pattern="[\w-]+:(?=\s)"><token type="NameLabel"/></rule>',
         r'      <rule pattern="[#\w,.+-]{1,512}+(?=\s*[=;])"><token type="NameAttribute"/></rule>'],
  ident=r"[\w,.+-]+(@[\w,.+-]+)?", funcs=False, ops=r"[=&|<>+*/-]", punct=r"[{}\[\];,()]")

L("Linker Script", ["ld", "lds", "linkerscript"], ["*.ld", "*.lds", "*.x"], "text/x-linker-script",
  file="linkerscript", block=[("/*", "*/")], strings=['"'],
  kw="ENTRY SECTIONS MEMORY OUTPUT_FORMAT OUTPUT_ARCH INCLUDE INPUT GROUP SEARCH_DIR PROVIDE "
     "PROVIDE_HIDDEN KEEP ALIGN AT ORIGIN LENGTH ADDR SIZEOF LOADADDR DISCARD FILL ASSERT",
  ident=r"[\w.$*]+", num_suffix=r"[KM]?", ops=r"[-+*/=<>!&|:.]+", punct=r"[(){};,>]")

# RPM build recipes. Lexers are found by alias (a fence's info word), so the
# entry names no file pattern.
L("RPM", ["rpm"], [], "text/x-rpm",
  file="rpm", line=["#"], strings=['"'], vars=r"%\{?[!?]?[\w:]+\}?|%\([^)]*\)|\$\{?\w+\}?",
  extra=[r'      <rule pattern="^(Name|Version|Release|Summary|License|URL|Source\d*|Patch\d*|BuildArch|'
         r'BuildRequires|Requires|Provides|Obsoletes|Conflicts|Group|Epoch)(:)"><bygroups>'
         r'<token type="NameAttribute"/><token type="Punctuation"/></bygroups></rule>',
         r'      <rule pattern="^%(description|prep|build|install|check|files|changelog|package|pre|post|'
         r'preun|postun)\b"><token type="KeywordDeclaration"/></rule>'],
  kw="if else endif define global", funcs=False, ident=r"[\w.+-]+", ops=r"[=<>!|&]+")

L("Debian Control", ["debcontrol", "control"], ["control"], "text/x-debian-control",
  line=["#"], strings=[], funcs=False,
  extra=[r'      <rule pattern="^([\w-]+)(:)"><bygroups><token type="NameAttribute"/><token type="Punctuation"/></bygroups></rule>',
         r'      <rule pattern="\$\{[\w:]+\}"><token type="NameVariable"/></rule>',
         r'      <rule pattern="\((&lt;&lt;|&lt;=|=|&gt;=|&gt;&gt;)\s*[\w.:~+-]+\)"><token type="LiteralNumber"/></rule>'],
  ident=r"[\w.+-]+", ops=r"[|,]", punct=r"[()\[\]]")

L("nftables", ["nftables", "nft"], ["*.nft", "nftables.conf"], "text/x-nftables",
  line=["#"], strings=['"'], vars=r"\$\w+|@\w+",
  decl="table chain set map flowtable define include", kw="type hook priority policy add insert "
  "delete flush list ip ip6 inet arp bridge netdev tcp udp icmp ct state iif oif iifname oifname "
  "saddr daddr sport dport counter log limit rate accept drop reject jump goto return masquerade "
  "snat dnat to established related new invalid", ident=r"[\w.-]+", funcs=False,
  ops=r"[!=<>-]", punct=r"[{}\[\](),;:]")

L("QMake", ["qmake", "pro"], ["*.pro", "*.pri", "*.prf"], "text/x-qmake",
  line=["#"], strings=['"'], vars=r"\$\$\{?\w+\}?|\$\$\[\w+\]|\$\(\w+\)",
  kw="TEMPLATE TARGET CONFIG QT SOURCES HEADERS FORMS RESOURCES INCLUDEPATH LIBS DEFINES DESTDIR "
     "SUBDIRS VERSION", builtins="contains isEmpty exists include error message warning unix win32 "
  "macx", ident=r"[\w.]+", ops=r"\+=|-=|\*=|~=|=|:", punct=r"[{}()|]")

# --- Grammars and data formats ------------------------------------------------------

L("BNF", ["bnf"], ["*.bnf"], "text/x-bnf",
  line=[";"], strings=['"', "'"],
  extra=[r'      <rule pattern="&lt;[^&gt;\n]{1,512}&gt;"><token type="NameClass"/></rule>'],
  funcs=False, numbers=False, ops=r"::=|[|]", punct=r"[()\[\]{}]")

L("EBNF", ["ebnf"], ["*.ebnf"], "text/x-ebnf",
  nested_block=("(*", "*)"), strings=['"', "'"],
  extra=[r'      <rule pattern="\?[^?\n]{0,512}\?"><token type="CommentSpecial"/></rule>',
         r'      <rule pattern="[A-Za-z][\w ]{0,512}?(?=\s*(=|::=))"><token type="NameClass"/></rule>'],
  funcs=False, ident=r"[A-Za-z][\w-]*", ops=r"::=|[=|,\-*+]", punct=r"[()\[\]{};.]")

L("ABNF", ["abnf"], ["*.abnf"], "text/x-abnf",
  ci=True, line=[";"], strings=['"'],
  extra=[r'      <rule pattern="%[xdb][0-9a-fA-F]+([-.][0-9a-fA-F]+)*+"><token type="LiteralNumberHex"/></rule>',
         r'      <rule pattern="^[A-Za-z][\w-]*+(?=\s*=/?)"><token type="NameClass"/></rule>'],
  builtins="ALPHA BIT CHAR CR CRLF CTL DIGIT DQUOTE HEXDIG HTAB LF LWSP OCTET SP VCHAR WSP",
  funcs=False, ident=r"[A-Za-z][\w-]*", word_end=r"(?![\w-])", ops=r"=/|[=/*]", punct=r"[()\[\]]")

L("ANTLR", ["antlr", "antlr4", "g4"], ["*.g4", "*.g"], "text/x-antlr",
  line=["//"], block=[("/*", "*/")], strings=["'"],
  extra=[r'      <rule pattern="\[([^\]\\]|\\.){0,512}+\]"><token type="LiteralStringOther"/></rule>',
         r'      <rule pattern="@\w+(::\w+)?"><token type="NameDecorator"/></rule>',
         r'      <rule pattern="[A-Z]\w*"><token type="NameConstant"/></rule>',
         r'      <rule pattern="[a-z]\w*+(?=\s*(:|\n\s*:))"><token type="NameFunction"/></rule>'],
  decl="grammar lexer parser fragment options tokens channels import mode returns locals",
  kw="throws catch finally", funcs=False, ops=r"->|[:|?*+~.=]+", punct=r"[(){};,]")

L("Yacc", ["yacc", "bison"], ["*.y", "*.yy"], "text/x-yacc",
  line=["//"], block=[("/*", "*/")], strings=['"'], char=True,
  extra=[r'      <rule pattern="%(token|type|left|right|nonassoc|start|union|define|prec|code|expect|'
         r'param|parse-param|lex-param|locations|require|skeleton|empty)\b|%%|%\{|%\}">'
         r'<token type="KeywordDeclaration"/></rule>',
         r'      <rule pattern="\$(\$|-?\d+|&lt;\w+&gt;\$?)|@\d+"><token type="NameVariable"/></rule>',
         r'      <rule pattern="&lt;\w+&gt;"><token type="KeywordType"/></rule>'],
  kw="if else return while for int char void", ops=r"[|:;=<>+*/-]", punct=r"[(){},]")

L("Lex", ["lex", "flex"], ["*.l", "*.ll", "*.lex"], "text/x-lex",
  line=["//"], block=[("/*", "*/")], strings=['"'],
  extra=[r'      <rule pattern="%(option|x|s|top|array|pointer)\b|%%|%\{|%\}"><token type="KeywordDeclaration"/></rule>',
         r'      <rule pattern="\[([^\]\\]|\\.){0,512}+\]"><token type="LiteralStringRegex"/></rule>',
         r'      <rule pattern="\{[A-Za-z_]\w*\}"><token type="NameVariable"/></rule>'],
  kw="return if else yytext yyleng yylval BEGIN ECHO REJECT yymore yyless", ops=r"[|*+?.^$/=<>-]",
  punct=r"[(){};,]")

L("CSV", ["csv", "tsv"], ["*.csv", "*.tsv"], "text/csv",
  strings=[], doubled=['"'], funcs=False,
  extra=[r'      <rule pattern="-?\d+(\.\d+)?([eE][+-]?\d+)?(?=[,\t;\n]|$)"><token type="LiteralNumber"/></rule>'],
  numbers=False, ident=r"[^,\t;\n&quot;]+".replace("&quot;", '"'), ops=r"[,\t;]", punct=r"$^")

L("KDL", ["kdl"], ["*.kdl"], "text/x-kdl",
  line=["//"], nested_block=("/*", "*/"), strings=['"'],
  extra=[r'      <rule pattern="r(#*)&quot;[\s\S]*?(&quot;\1|\z)"><token type="LiteralString"/></rule>',
         r'      <rule pattern="/-"><token type="CommentSpecial"/></rule>',
         r'      <rule pattern="\([\w-]+\)"><token type="KeywordType"/></rule>',
         r'      <rule pattern="[\w.-]+(?==)"><token type="NameAttribute"/></rule>',
         r'      <rule pattern="^[^\S\n]*[\w.-]+"><token type="NameTag"/></rule>'],
  consts="true false null #true #false #null #inf #-inf #nan", ident=r"[\w.-]+", funcs=False,
  ops=r"=", punct=r"[{};\\]")

L("Hjson", ["hjson"], ["*.hjson"], "application/hjson",
  line=["#", "//"], block=[("/*", "*/")], strings=["'''", '"', "'"],
  extra=[r'      <rule pattern="[\w$.-]{1,512}+(?=\s*:)"><token type="NameAttribute"/></rule>'],
  consts="true false null", funcs=False, ops=r":", punct=r"[{}\[\],]")

L("RON", ["ron"], ["*.ron"], "text/x-ron",
  line=["//"], nested_block=("/*", "*/"), strings=['"'], char=True,
  extra=[r'      <rule pattern="#!\[[^\]]*\]"><token type="CommentPreproc"/></rule>',
         r'      <rule pattern="r(#*)&quot;[\s\S]*?(&quot;\1|\z)"><token type="LiteralString"/></rule>',
         r'      <rule pattern="[a-z_]\w*+(?=\s*:)"><token type="NameAttribute"/></rule>'],
  consts="true false None Some", caps_types=True, funcs=False, ops=r":", punct=r"[(){}\[\],]")

L("Hexdump", ["hexdump", "xxd"], ["*.hex", "*.hexdump"], "text/x-hexdump",
  strings=[], funcs=False, numbers=False,
  extra=[r'      <rule pattern="^[0-9a-fA-F]{6,16}:?"><token type="NameLabel"/></rule>',
         r'      <rule pattern="\|[^|\n]*\||  [ -~]{1,16}$"><token type="LiteralString"/></rule>',
         r'      <rule pattern="[0-9a-fA-F]{2,4}\b"><token type="LiteralNumberHex"/></rule>',
         r'      <rule pattern="^\*$"><token type="Comment"/></rule>'],
  ops=r"$^", punct=r"[|]")

L("DTD", ["dtd"], ["*.dtd"], "application/xml-dtd",
  strings=['"', "'"], funcs=False, numbers=False,
  extra=[r'      <rule pattern="&lt;!--[\s\S]*?(--&gt;|\z)"><token type="Comment"/></rule>',
         r'      <rule pattern="&lt;!(ELEMENT|ATTLIST|ENTITY|NOTATION|DOCTYPE)\b"><token type="Keyword"/></rule>',
         r'      <rule pattern="#(PCDATA|REQUIRED|IMPLIED|FIXED)\b|\b(CDATA|ID|IDREF|IDREFS|NMTOKEN|NMTOKENS|EMPTY|ANY|ENTITIES|ENTITY|NOTATION|SYSTEM|PUBLIC)\b">'
         r'<token type="KeywordConstant"/></rule>',
         r'      <rule pattern="%[\w.-]+;?"><token type="NameEntity"/></rule>'],
  ident=r"[\w.:-]+", ops=r"[|,?*+&gt;]".replace("&gt;", ">"), punct=r"[()\[\]]")

L("Turtle", ["turtle", "ttl", "n3", "trig"], ["*.ttl", "*.n3", "*.trig"], "text/turtle",
  line=["#"], strings=['"""', "'''", '"', "'"],
  extra=[r'      <rule pattern="@(prefix|base)\b|\b(PREFIX|BASE)\b"><token type="KeywordNamespace"/></rule>',
         r'      <rule pattern="&lt;[^&gt;\s]{0,512}&gt;"><token type="NameLabel"/></rule>',
         r'      <rule pattern="[\w-]{0,512}+:[\w.-]*"><token type="NameNamespace"/></rule>',
         r'      <rule pattern="\^\^|@[a-zA-Z]+(-[a-zA-Z0-9]+)*+"><token type="NameAttribute"/></rule>',
         r'      <rule pattern="_:[\w.-]+"><token type="NameVariable"/></rule>'],
  kw="a", consts="true false", funcs=False, ops=r"$^", punct=r"[.;,\[\]()]")

L("Protocol Buffers text format", ["textproto", "pbtxt", "prototext", "txtpb"],
  ["*.textproto", "*.pbtxt", "*.txtpb"], "text/x-protobuf-text", file="textproto",
  line=["#"], strings=['"', "'"],
  extra=[r'      <rule pattern="[A-Za-z_]\w*+(?=\s*[:{&lt;])"><token type="NameAttribute"/></rule>',
         r'      <rule pattern="\[[\w./]+\]"><token type="NameNamespace"/></rule>'],
  consts="true false True False inf nan", funcs=False, ops=r":", punct=r"[{}\[\]<>,;]")

L("Log file", ["log", "logs"], ["*.log"], "text/x-log",
  file="log", strings=['"'], funcs=False, numbers=False,
  extra=[r'      <rule pattern="\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}([.,]\d+)?(Z|[+-]\d{2}:?\d{2})?|'
         r'\d{2}:\d{2}:\d{2}([.,]\d+)?|[A-Z][a-z]{2} [ \d]\d \d{2}:\d{2}:\d{2}"><token type="LiteralDate"/></rule>',
         r'      <rule pattern="\b(ERROR|FATAL|CRIT(ICAL)?|PANIC|EMERG|ALERT|SEVERE|FAIL(ED|URE)?)\b"><token type="GenericError"/></rule>',
         r'      <rule pattern="\b(WARN(ING)?)\b"><token type="GenericStrong"/></rule>',
         r'      <rule pattern="\b(INFO|NOTICE)\b"><token type="Keyword"/></rule>',
         r'      <rule pattern="\b(DEBUG|TRACE|VERBOSE)\b"><token type="Comment"/></rule>',
         r'      <rule pattern="\d+\.\d+\.\d+\.\d+(:\d+)?|\b0x[0-9a-fA-F]+\b|\b\d+(\.\d+)?\b"><token type="LiteralNumber"/></rule>',
         r'      <rule pattern="https?://\S+|(/[\w.-]+)++/?"><token type="NameLabel"/></rule>',
         r'      <rule pattern="\[[^\]\n]{0,512}\]"><token type="NameTag"/></rule>'],
  ident=r"[A-Za-z_][\w.-]*", ops=r"[=:|&gt;-]".replace("&gt;", ">"), punct=r"[(){},;]")

# --- More languages -----------------------------------------------------------------

L("VB.NET", ["vbnet", "vb.net", "vb", "visualbasic"], ["*.vb"], "text/x-vbnet",
  ci=True, line=["'", "REM "], doubled=['"'], annot=r"^[^\S\n]*#\w+.*$",
  decl="class structure module interface enum namespace imports inherits implements sub function "
       "property event delegate dim const public private protected friend shared overrides overridable "
       "readonly", kw="if then else elseif end for each in next to step while do loop until select "
  "case with using try catch finally throw return exit continue new as of and andalso or orelse "
  "not is isnot mod byval byref optional handles addhandler get set", types="integer long short "
  "byte single double decimal string char boolean date object", consts="true false nothing me "
  "mybase", funcs=True, ops=r"[-+*/\\^&=<>]+|:=", punct=r"[(){},.:]")

L("VBScript", ["vbscript", "vbs", "vba"], ["*.vbs", "*.vba", "*.bas", "*.cls", "*.frm"], "text/vbscript",
  ci=True, line=["'", "REM "], doubled=['"'],
  decl="sub function dim redim const class property public private option explicit",
  kw="if then else elseif end for each in next to step while wend do loop until select case with "
     "set call exit on error resume goto new and or not mod is", consts="true false nothing empty "
  "null", builtins="msgbox inputbox createobject wscript len left right mid trim ucase lcase cstr "
  "cint", ops=r"[-+*/\\^&=<>]+", punct=r"[(),.:]")

L("QBasic", ["qbasic", "basic", "freebasic", "qb64"], ["*.bas", "*.bi", "*.qb64"], "text/basic",
  ci=True, line=["'", "REM "], doubled=['"'],
  decl="sub function dim shared const type declare def", kw="if then else elseif end for to step next "
  "while wend do loop until select case goto gosub return print input let and or not mod as "
  "cls locate color screen sleep randomize", types="integer long single double string",
  vars=r"\w{1,512}+[$%&!#]", funcs=False, ops=r"[-+*/\\^=<>]+", punct=r"[(),;:]")

L("Power Query", ["powerquery", "pq", "m-language"], ["*.pq", "*.pqm"], "text/x-powerquery",
  line=["//"], block=[("/*", "*/")], doubled=['"'],
  extra=[r'      <rule pattern="#&quot;(?:&quot;&quot;|[^&quot;])*+(&quot;|\z)"><token type="NameVariable"/></rule>',
         r'      <rule pattern="#(date|datetime|datetimezone|duration|table|time|binary|shared|sections)\b">'
         r'<token type="NameBuiltin"/></rule>'],
  kw="let in if then else each try otherwise error and or not as is type meta section shared",
  types="any binary date datetime datetimezone duration function list logical none null number "
        "record table text time nullable", consts="true false null",
  ops=r"=>|[-+*/&=<>?.@]+")

L("M4", ["m4"], ["*.m4", "*.ac"], "text/x-m4",
  line=["#", "dnl"], strings=[],
  extra=[r'      <rule pattern="`[^\x27\n]{0,512}\x27|\[[^\]\n]{0,512}\]"><token type="LiteralString"/></rule>',
         r'      <rule pattern="\$[#@*0-9]"><token type="NameVariable"/></rule>',
         r'      <rule pattern="\b(AC|AM|AS|AH|AT|LT|PKG|m4)_\w+"><token type="NameFunction"/></rule>'],
  builtins="define undefine ifdef ifelse include sinclude changequote divert undivert dnl eval "
           "incr decr len index substr translit patsubst regexp format shift",
  ops=r"[-+*/=<>!&|]+")

L("Stan", ["stan"], ["*.stan"], "text/x-stan",
  line=["//", "#"], block=[("/*", "*/")], strings=['"'],
  decl="functions data transformed parameters model generated quantities",
  kw="for in while if else return break continue print reject target lower upper offset multiplier",
  types="int real complex vector row_vector matrix simplex ordered positive_ordered cholesky_factor_corr "
        "cov_matrix corr_matrix array void", builtins="normal cauchy beta gamma exponential poisson "
  "binomial bernoulli lognormal student_t uniform log exp sqrt sum mean sd", ops=r"<-|~|[-+*/%=<>!&|^'.:]+")

L("Pine Script", ["pinescript", "pine"], ["*.pine"], "text/x-pine",
  line=["//"], strings=['"', "'"],
  extra=[r'      <rule pattern="//@version=\d+"><token type="CommentPreproc"/></rule>'],
  decl="var varip import export method type indicator strategy library", kw="if else for to by while "
  "switch and or not continue break", types="int float bool color string line label box table array "
  "matrix series simple const", consts="true false na", builtins="ta plot plotshape close open high "
  "low volume input math str request color strategy hline bgcolor",
  ops=r":=|=>|[-+*/%=<>!?:]+")

L("Hare", ["hare", "ha"], ["*.ha"], "text/x-hare",
  line=["//"], strings=['"'], raw_strings=["`"], char=True,
  extra=[r'      <rule pattern="@\w+"><token type="NameDecorator"/></rule>'],
  decl="fn type let const def export use static", kw="if else for while switch match case return "
  "break continue yield defer abort assert alloc free append delete insert len offset size as is "
  "nullable", types="bool f32 f64 i8 i16 i32 i64 int u8 u16 u32 u64 uint uintptr rune str size "
  "void never opaque valist", consts="true false null", ops=r"=>|::|\.\.\.?|[-+*/%=<>!&|^~?:]+")

L("LFE", ["lfe", "lisp-flavoured-erlang"], ["*.lfe"], "text/x-lfe",
  line=[";"], nested_block=("#|", "|#"), strings=['"'], ident=LISP_IDENT,
  word_end=r"(?=[\s()\[\]{}\"]|$)", word_start=r"(?<=[\s(\[{']|^)", symbols=r"'[^\s()\[\]{}]+",
  decl="defmodule defun defmacro defrecord lambda match-lambda export import",
  kw="let let* if cond case receive after progn try catch when flet fletrec funcall call",
  builtins="cons car cdr list tuple binary io:format lists:map lists:foldl self spawn",
  consts="true false", funcs=False, ops=r"[`,@#]", punct=r"[()\[\]{}]")

L("Zeek", ["zeek", "bro"], ["*.zeek", "*.bro"], "text/x-zeek",
  line=["#"], strings=['"'], annot=r"@\w+",
  decl="module export global local const type record enum redef function event hook",
  kw="if else for while in return break next switch case default add delete print schedule when "
     "timeout of as is", types="bool count int double time interval string pattern port addr subnet "
  "set table vector any", consts="T F", ops=r"[-+*/%=<>!&|?$]+")

L("Hack", ["hack", "hh"], ["*.hack", "*.hh", "*.hhi"], "text/x-hack",
  line=["//", "#"], block=[("/*", "*/")], strings=['"', "'"], vars=r"\$\w+",
  extra=[r'      <rule pattern="&lt;&lt;[\w, ]+&gt;&gt;"><token type="NameDecorator"/></rule>',
         r'      <rule pattern="&lt;\?hh\b"><token type="CommentPreproc"/></rule>'],
  decl="function class interface trait enum type newtype namespace use extends implements abstract "
       "final static public private protected async const shape", kw="if else elseif for foreach "
  "as while do switch case default break continue return throw try catch finally new await yield "
  "invariant", types="int float string bool num arraykey void mixed nothing vec dict keyset "
  "noreturn", consts="true false null", ops=r"\|>|==>|[-+*/%=<>!&|^~?:.]+")

L("Wren", ["wren"], ["*.wren"], "text/x-wren",
  line=["//"], nested_block=("/*", "*/"), strings=['"""', '"'], interp=("%(", ")"),
  decl="class construct static foreign var import", kw="if else for in while break continue return "
  "is this super", consts="true false null", builtins="System Fiber Fn List Map Num String Object",
  vars=r"__?\w+", caps_types=True, ops=r"\.\.\.?|[-+*/%=<>!&|^~?:.]+")

L("Rexx", ["rexx", "arexx"], ["*.rexx", "*.rex", "*.rx"], "text/x-rexx",
  ci=True, block=[("/*", "*/")], strings=['"', "'"],
  kw="address arg call do drop else end exit if interpret iterate leave nop numeric otherwise parse "
     "procedure pull push queue return say select signal then to until upper value var when while "
     "with by for forever expose", builtins="length substr pos word words strip left right center "
  "copies reverse date time", ops=r"\|\||[-+*/%=<>\\&|]+", punct=r"[(),;:.]")

L("Brainfuck", ["brainfuck", "bf"], ["*.bf", "*.b"], "application/x-brainfuck",
  strings=[], numbers=False, funcs=False,
  extra=[r'      <rule pattern="[+-]+"><token type="Operator"/></rule>',
         r'      <rule pattern="[&lt;&gt;]+"><token type="Keyword"/></rule>',
         r'      <rule pattern="[.,]"><token type="NameBuiltin"/></rule>',
         r'      <rule pattern="[\[\]]"><token type="Punctuation"/></rule>',
         r'      <rule pattern="[^+\-&lt;&gt;.,\[\]\s]+"><token type="Comment"/></rule>'],
  ident=r"$^", ops=r"$^", punct=r"$^")

L("OpenQASM", ["qasm", "openqasm"], ["*.qasm"], "text/x-qasm",
  line=["//"], block=[("/*", "*/")], strings=['"'],
  decl="OPENQASM include gate def qubit bit qreg creg input output const let", kw="measure reset "
  "barrier if else for while in return ctrl inv pow box delay", types="int uint float angle bool "
  "complex duration stretch", consts="true false pi π tau euler",
  builtins="h x y z s t cx cz ccx rx ry rz u U CX sdg tdg swap", ops=r"->|[-+*/%=<>!&|^~@]+")

L("Processing", ["processing", "pde"], ["*.pde"], "text/x-processing",
  line=["//"], block=[("/*", "*/")], strings=['"'], char=True,
  decl="class interface extends implements import static final public private void",
  kw="if else for while do switch case default break continue return new this super",
  types="int float double boolean char byte String color PVector PImage ArrayList",
  consts="true false null PI TWO_PI HALF_PI width height mouseX mouseY key",
  builtins="setup draw size background fill stroke noStroke ellipse rect line point text println "
  "random map constrain", caps_types=True, ops=C_OPS)

L("LogQL", ["logql", "loki"], ["*.logql"], "text/x-logql",
  line=["#"], strings=['"', "`"],
  extra=[r'      <rule pattern="\[\d+[smhdwy]\]"><token type="LiteralDate"/></rule>',
         r'      <rule pattern="\|[=~]|![=~]|\|"><token type="Operator"/></rule>'],
  kw="json logfmt regexp pattern unpack line_format label_format unwrap by without and or unless "
     "offset bool", builtins="rate count_over_time bytes_over_time bytes_rate sum avg min max count "
  "topk bottomk sort sort_desc quantile_over_time sum_over_time avg_over_time",
  ops=r"=~|!~|==|!=|>=|<=|[=<>+*/-]", punct=r"[(){}\[\],]")
