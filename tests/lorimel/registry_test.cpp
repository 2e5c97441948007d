// Lexer lookup and the loading of definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "lorimel/crystal_lexer.hpp"
#include "lorimel/embed_data.hpp"
#include "lorimel/embed_store.hpp"
#include "lorimel/lexer_build.hpp"
#include "lorimel/stored_io.hpp"
#include "test_support.hpp"
#include "util/regex.hpp"
#include "util/strings.hpp"

using namespace LorimelTest;

TEST(Registry, NamesAliasesAndReservedNames) {
    EXPECT_EQ(Lorimel::lexer("autodetect")->config.name, "plaintext");
    for (const char* name : {"text", "TEXT", "plain", "Bash", "sh", "zsh", "js", "ts", "yml", "c++", "md", "patch"})
        EXPECT_NO_THROW(Lorimel::lexer(name)) << name;
    EXPECT_EQ(Lorimel::lexer("zsh")->config.name, Lorimel::lexer("bash")->config.name);
    for (const char* name : {"Autodetect", "nosuchlang", ""}) {
        EXPECT_EQ(error_of([&] { Lorimel::lexer(name); }), "Unknown lexer: " + std::string(name)) << name;
        EXPECT_EQ(Lorimel::find_lexer(name), nullptr) << name;
    }
    EXPECT_EQ(Lorimel::find_lexer("Bash")->config.name, Lorimel::lexer("bash")->config.name);
    // Crystal has no definition file: its keys hand out the dedicated lexer.
    for (const char* name : {"crystal", "cr", "Crystal", "CR"})
        EXPECT_TRUE(std::dynamic_pointer_cast<const Lorimel::CrystalLexer>(Lorimel::lexer(name))) << name;
    EXPECT_TRUE(std::dynamic_pointer_cast<const Lorimel::CrystalLexer>(Lorimel::lexer_for_file("crystal")));
}

TEST(Registry, DelegatingNames) {
    auto d = std::dynamic_pointer_cast<const Lorimel::DelegatingLexer>(Lorimel::lexer("html+javascript"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->language_lexer->config.name, "HTML");
    EXPECT_EQ(d->root_lexer->config.name, "JavaScript");
    auto nested = std::dynamic_pointer_cast<const Lorimel::DelegatingLexer>(Lorimel::lexer("text+text+bash"));
    ASSERT_TRUE(nested);
    EXPECT_TRUE(std::dynamic_pointer_cast<const Lorimel::DelegatingLexer>(nested->root_lexer));
    EXPECT_EQ(error_of([] { Lorimel::lexer("html+nolang"); }), "Unknown lexer: nolang");
    EXPECT_EQ(error_of([] { Lorimel::lexer("+"); }), "Unknown lexer: ");
    for (const char* name : {"html+nolang", "nolang+html", "+"}) EXPECT_EQ(Lorimel::find_lexer(name), nullptr) << name;
    EXPECT_TRUE(std::dynamic_pointer_cast<const Lorimel::DelegatingLexer>(Lorimel::find_lexer("html+javascript")));
}

TEST(Registry, TemplatesAreCachedAndShared) {
    auto a = std::dynamic_pointer_cast<const Lorimel::RegexLexer>(Lorimel::lexer("python"));
    auto b = std::dynamic_pointer_cast<const Lorimel::RegexLexer>(Lorimel::lexer("py"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->states, b->states);
}

TEST(Registry, AliasTableComesFromTheDefinitions) {
    const auto& aliases = Lorimel::LEXER_ALIASES();
    EXPECT_EQ(aliases.at("hcl"), "terraform");
    EXPECT_EQ(aliases.at("crystal"), "crystal");
    for (const auto& [key, file] : aliases) {
        EXPECT_EQ(key, Util::to_lower_ascii(key));
        EXPECT_NO_THROW(Lorimel::lexer_for_file(file)) << file;
    }
    // Rules compile only when first tried: every pattern of every
    // definition must compile.
    for (const auto& [key, file] : aliases) {
        if (file == "crystal") continue;
        for (const auto& [name, state] : *Lorimel::load_lexer(file)->states) {
            for (const auto& rule : state->rules()) {
                if (const auto* r = std::get_if<Lorimel::Rule>(&rule)) {
                    EXPECT_NO_THROW(r->pattern().compile_for_checked_text()) << file << " " << r->pattern().pattern();
                }
            }
        }
    }
}

TEST(Definitions, ConfigAndRepeatedAttributes) {
    auto t = Lorimel::RegexLexer::from_xml(R"~(<lexer><config><name>N</name><priority> 0.5 </priority>
      <dot_all>True</dot_all><case_insensitive> true</case_insensitive><ensure_nl>true</ensure_nl></config>
      <rules><state name="root"><rule pattern="a"><push state="#pop" state="x"/></rule>
      <rule><include state="root"/></rule><rule><pop depth=" 2 "/></rule><!-- c --><other/></state></rules></lexer>)~");
    EXPECT_EQ(t.config.name, "N");
    EXPECT_DOUBLE_EQ(t.config.priority, 0.5);
    EXPECT_FALSE(t.config.dot_all);  // only the exact text "true" counts
    EXPECT_FALSE(t.config.case_insensitive);
    EXPECT_TRUE(t.config.ensure_nl);
    const auto& rules = t.states->at("root")->rules();
    ASSERT_EQ(rules.size(), 3u);
    const auto& push = std::get<Lorimel::Rule>(rules[0]).body().actions.at(0);
    EXPECT_EQ(push.type, Lorimel::ActionType::Push);
    EXPECT_EQ(push.states_to_push, (std::vector<std::string>{"#pop", "x"}));
    EXPECT_EQ(std::get<Lorimel::IncludeStateRule>(rules[1]).state, "root");
    EXPECT_EQ(std::get<Lorimel::IncludeStateRule>(rules[1]).actions.at(0).type, Lorimel::ActionType::Include);
    EXPECT_EQ(std::get<Lorimel::UnconditionalRule>(rules[2]).actions.at(0).depth, 2);

    auto bare = Lorimel::RegexLexer::from_xml("<lexer/>");
    EXPECT_TRUE(bare.states->empty());
    EXPECT_EQ(bare.config.name, "");
}

TEST(Definitions, ActionKindsIgnoreCaseDashAndUnderscore) {
    auto t = Lorimel::RegexLexer::from_xml(R"~(<lexer><rules><state name="root">
      <rule pattern="(a)(b)"><UsingByGroup lexer="1" content="2,1"/><using-self/><By_Groups><token type="X"/></By_Groups>
      <using lexer="PyThon"/></rule></state></rules></lexer>)~");
    const auto& actions = std::get<Lorimel::Rule>(t.states->at("root")->rules().at(0)).body().actions;
    EXPECT_EQ(actions[0].type, Lorimel::ActionType::Usingbygroup);
    EXPECT_EQ(actions[0].rare().content_groups, (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(actions[1].type, Lorimel::ActionType::Usingself);
    EXPECT_EQ(actions[2].type, Lorimel::ActionType::Bygroups);
    EXPECT_EQ(actions[2].actions.at(0).token_type, "X");
    EXPECT_EQ(actions[3].rare().lexer_name, "python");
}

TEST(Definitions, LoadFailures) {
    auto state = [](const std::string& body) { return definition("<state name=\"root\">" + body + "</state>"); };
    struct Case {
        std::string xml;
        std::string message;
    };
    const Case cases[] = {
        {"", "Document is empty"},
        {definition(R"~(<state name="a"/><state name="a"/>)~"), "Duplicate state: a"},
        {definition("<state/>"), "Missing attribute: name"},
        {state("<rule><include/></rule>"), "Missing attribute: state"},
        {state(R"~(<rule pattern="a"><token/></rule>)~"), "Missing attribute: type"},
        {state(R"~(<rule pattern="a"><pop/></rule>)~"), "Missing attribute: depth"},
        {state(R"~(<rule pattern="a"><using/></rule>)~"), "Missing attribute: lexer"},
        {state(R"~(<rule pattern="a"><usingbygroup lexer="1"/></rule>)~"), "Missing attribute: content"},
        {state(R"~(<rule pattern="a"><mutators/></rule>)~"), "Unknown enum Lorimel::ActionType value: Mutators"},
        {state(R"~(<rule pattern="a"><usingbygroup><sublexer_name_group/></usingbygroup></rule>)~"),
         "Unknown enum Lorimel::ActionType value: Sublexer_name_group"},
        {state(R"~(<rule pattern="a"><pop depth="x"/></rule>)~"), "Invalid Int32: \"x\""},
        {state(R"~(<rule pattern="a"><usingbygroup lexer="1" content="1,,2"/></rule>)~"), "Invalid Int32: \"\""},
        {"<lexer><config><priority>high</priority></config></lexer>", "Invalid Float64: \"high\""},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { Lorimel::RegexLexer::from_xml(c.xml); }), c.message) << c.xml;
    // Patterns compile when first tried: one that does not fails the text
    // it is tried on, not the load.
    auto bad = fixture(state(R"~(<rule pattern="b"><token type="X"/></rule><rule pattern="a("><token type="X"/></rule>)~"));
    EXPECT_EQ(lex(*bad, "b"), (std::vector<Lorimel::Token>{{"X", "b"}}));
    EXPECT_EQ(error_of([&] { lex(*bad, "a"); }),
              "Regex match failed: invalid regular expression /(?m)a(/ at offset 6: missing closing parenthesis");
}

TEST(Definitions, FirstBytesReadFromPatternsCoverThoseCompiled) {
    // The bytes read from a pattern's text are never fewer than those the
    // compiled pattern tells, for every pattern of every definition.
    std::size_t read = 0, total = 0;
    for (const auto& [key, file] : Lorimel::LEXER_ALIASES()) {
        if (file == "crystal" || key != Util::to_lower_ascii(file)) continue;
        auto lexer = Lorimel::load_lexer(file);
        for (const auto& [name, state] : *lexer->states) {
            for (const auto& rule : state->rules()) {
                const auto* r = std::get_if<Lorimel::Rule>(&rule);
                if (!r) continue;
                ++total;
                const auto first = Lorimel::first_bytes_of(r->pattern().pattern(), lexer->config.case_insensitive);
                if (first.kind != Lorimel::FirstBytes::Kind::Bytes) continue;
                ++read;
                auto compiled = r->pattern().start_bytes();
                if (!compiled && r->pattern().starts_at_line_starts()) {
                    // The engine tells nothing for a pattern that begins at
                    // line starts: asked again without its leading "^".
                    const std::string& text = r->pattern().pattern();
                    const std::size_t at = text.starts_with("(?m)") ? 4 : 0;
                    if (text.compare(at, 1, "^") != 0) continue;
                    compiled = Util::Regex(text.substr(0, at) + text.substr(at + 1), r->pattern().flags()).start_bytes();
                }
                if (!compiled) {
                    // (Nothing told for a first character past ASCII: any
                    // byte past ASCII must be in.)
                    compiled.emplace();
                    for (std::size_t b = 0x80; b < 0x100; ++b) compiled->set(b);
                }
                auto missed = *compiled & ~first.bytes;
                // The compiled reading counts a first letter in either case.
                if (!lexer->config.case_insensitive)
                    for (std::size_t c = 'A'; c <= 'Z'; ++c) {
                        if (first.bytes.test(c + 32)) missed.reset(c);
                        if (first.bytes.test(c)) missed.reset(c + 32);
                    }
                EXPECT_EQ(missed, std::bitset<256>()) << file << " " << r->pattern().pattern();
            }
        }
    }
    EXPECT_GT(read, total / 3) << read << " of " << total;
}

namespace {

// Everything loading a definition makes, written out in one text.
void describe(std::ostream& os, const Lorimel::Action& a) {
    os << "(" << static_cast<int>(a.type) << " " << a.token_type << " d" << a.depth << " g" << a.rare().lexer_group
       << " l" << a.rare().lexer_name << " c";
    for (int g : a.rare().content_groups) os << g << ",";
    os << " p";
    for (const auto& s : a.states_to_push) os << s << ",";
    os << " t";  // the pushed states as found when the rule was linked
    for (const auto& target : a.push_targets) os << (target.pop ? "#pop" : target.state ? target.state->name : "?") << ",";
    os << " m";
    for (const auto& s : a.rare().states_to_combine) os << s << ",";
    for (const auto& child : a.actions) describe(os, child);
    os << ")";
}

std::string describe(const Lorimel::LexerTemplate& t) {
    std::ostringstream os;
    os << t.config.name << "|" << t.config.priority << "|" << t.config.case_insensitive << t.config.dot_all
       << t.config.not_multiline << t.config.ensure_nl << "\n";
    std::vector<std::string> names;
    for (const auto& [name, state] : *t.states) names.push_back(name);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const auto& state = *t.states->at(name);
        os << "state " << name << " flat " << state.flattened() << " " << state.flat().size() << "\n";
        // The rules a step tries at each byte, by their place in the flat
        // list (written where they change from the byte before).
        std::string before;
        for (int b = 0; state.flattened() && b < 256; ++b) {
            std::ostringstream list;
            for (const Lorimel::State::Candidate& c : state.candidates(static_cast<unsigned char>(b))) {
                const auto& flat = state.flat();
                const auto at = std::find_if(flat.begin(), flat.end(), [&](const Lorimel::State::FlatRule& f) {
                    return f.rule == c.rule && f.unconditional == c.unconditional;
                });
                list << (at - flat.begin()) << (c.read_filters() ? "f," : ",");
            }
            if (list.str() != before) os << " " << b << ":" << list.str();
            before = list.str();
        }
        for (const auto& rule : state.rules()) {
            const Lorimel::ActionList* actions = nullptr;
            if (const auto* r = std::get_if<Lorimel::Rule>(&rule)) {
                // Everything read from the pattern, as the build stores it.
                os << " rule " << r->pattern().pattern() << " " << r->pattern().flags() << " facts ";
                for (const char c : Lorimel::detail::write_facts(r->facts()))
                    os << "0123456789abcdef"[(c >> 4) & 15] << "0123456789abcdef"[c & 15];
                actions = &r->body().actions;  // (read when first tried, where facts are stored)
            } else if (const auto* inc = std::get_if<Lorimel::IncludeStateRule>(&rule)) {
                os << " include " << inc->state << " " << (inc->target != nullptr);
                actions = &inc->actions;
            } else {
                os << " unconditional";
                actions = &std::get<Lorimel::UnconditionalRule>(rule).actions;
            }
            for (const auto& a : *actions) describe(os, a);
            os << "\n";
        }
    }
    return os.str();
}

}  // namespace

TEST(Definitions, CompactFormsReadAsTheirXml) {
    // Every embedded definition has a compact form (the programs read no
    // other), which gives exactly what its XML gives, down to what its
    // rules' patterns tell, stored at build time and read back.
    std::size_t compact = 0, total = 0, pattern_rules = 0;
    for (std::size_t i = 0; i < EmbedStore::Generated::lexer_files_count; ++i) {
        const auto& file = EmbedStore::Generated::lexer_files[i];
        std::string path(EmbedStore::Generated::lexer_files_bytes + file.path_at, file.path_size);
        if (!path.ends_with(".xml")) continue;
        ++total;
        const std::string name = path.substr(1, path.size() - 5);
        auto form = Lorimel::compact_definition(name);
        ASSERT_TRUE(form) << name;
        ++compact;
        const std::string xml = EmbedStore::read_all(Lorimel::LexerFiles::set(), path);
        auto facts = Lorimel::stored_facts(name);
        ASSERT_TRUE(facts) << name;
        const Lorimel::LexerTemplate read = Lorimel::RegexLexer::from_compact(*form, *facts, Lorimel::stored_tables());
        EXPECT_EQ(describe(read), describe(Lorimel::RegexLexer::from_xml(xml))) << name;
        // Each rule that is not matched from tables has its pattern as the
        // build compiled it, which is what compiling it here gives.
        for (const auto& [state_name, state] : *read.states)
            for (const auto& rule : state->rules()) {
                const auto* r = std::get_if<Lorimel::Rule>(&rule);
                if (!r) continue;
                const Lorimel::Rule::Facts& f = r->facts();
                const bool tables = f.class_run || f.name_run || (f.sequence && f.sequence->get());
                const std::string compiled = Util::Regex(r->pattern().pattern(), r->pattern().flags()).stored_checked_form();
                EXPECT_EQ(r->facts_->stored_form, tables ? std::string() : compiled) << name << " " << r->pattern().pattern();
                ++pattern_rules;
            }
    }
    EXPECT_EQ(compact, total);
    EXPECT_GT(pattern_rules, total);
    EXPECT_FALSE(Lorimel::compact_definition("no-such-lexer"));
    // Damaged data fails cleanly, wherever it is cut.
    const std::string_view go = *Lorimel::compact_definition("go");
    for (std::size_t cut = 0; cut < go.size(); cut += 97)
        EXPECT_EQ(error_of([&] { Lorimel::RegexLexer::from_compact(go.substr(0, cut)); }),
                  "Damaged compact lexer definition")
            << cut;
    // So do stored facts, cut or given to another definition, whether the
    // cut falls in the list of rules or inside one rule's facts (read when
    // the rule is first needed). (None at all: the patterns are read.)
    const std::string_view go_facts = *Lorimel::stored_facts("go");
    auto read_all = [](std::string_view definition, std::string_view facts) {
        const Lorimel::LexerTemplate t = Lorimel::RegexLexer::from_compact(definition, facts, Lorimel::stored_tables());
        for (const auto& [name, state] : *t.states)
            for (const auto& rule : state->rules())
                if (const auto* r = std::get_if<Lorimel::Rule>(&rule))
                    if (const auto& sequence = r->facts().sequence) sequence->get();
    };
    for (std::size_t cut = 1; cut < go_facts.size(); cut += 89)
        EXPECT_EQ(error_of([&] { read_all(go, go_facts.substr(0, cut)); }), "Damaged compact lexer definition")
            << cut;
    EXPECT_EQ(error_of([&] { read_all(go, *Lorimel::stored_facts("python")); }), "Damaged compact lexer definition");
}

// A definition loads from its names and lengths alone, which come first:
// with every byte of its states' rules and stored facts spoiled it still
// loads, with all its states, and fails only when a state's rules are read.
TEST(Definitions, LoadReadsOnlyTheStatesNamesAndLengths) {
    const std::string_view python = *Lorimel::compact_definition("python");
    const std::string_view python_facts = *Lorimel::stored_facts("python");
    // The head of the form: name, priority, two bytes, state count, then a
    // name and a length for each state.
    std::size_t at = 0;
    auto u32 = [&](std::string_view data) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(data[at + i])) << (8 * i);
        at += 4;
        return v;
    };
    auto skip_string = [&](std::string_view data) { at += u32(data); };
    skip_string(python);
    skip_string(python);
    at += 2;
    const std::uint32_t states = u32(python);
    std::vector<std::string> names;
    for (std::uint32_t s = 0; s < states; ++s) {
        const std::size_t name_at = at;
        skip_string(python);
        names.emplace_back(python.substr(name_at + 4, at - name_at - 4));
        u32(python);
    }
    ASSERT_GT(states, 3u);
    std::string form(python), facts(python_facts);
    std::fill(form.begin() + static_cast<std::ptrdiff_t>(at), form.end(), '\xff');
    std::fill(facts.begin() + 4 * states, facts.end(), '\xff');
    const Lorimel::LexerTemplate t = Lorimel::RegexLexer::from_compact(form, facts, Lorimel::stored_tables());
    ASSERT_EQ(t.states->size(), names.size());
    for (const std::string& name : names) ASSERT_TRUE(t.states->count(name)) << name;
    EXPECT_EQ(error_of([&] { t.states->at("root")->rules(); }), "Damaged compact lexer definition");
    // A count of states larger than the bytes after it could name (eight
    // each at least) fails as damaged, however the bytes read.
    for (const char fill : {'\0', '\x01', '\xff'}) {
        std::string many("\x01\0\0\0x\0\0\0\0\0\0", 11);  // name "x", no priority, no flags
        const std::uint32_t claimed = 4000;
        for (int i = 0; i < 4; ++i) many += static_cast<char>(claimed >> (8 * i));
        many.append(claimed, fill);
        EXPECT_EQ(error_of([&] { Lorimel::RegexLexer::from_compact(many); }), "Damaged compact lexer definition")
            << int(fill);
    }
}

// Stored facts spoiled anywhere (a byte set to 0xff: a length, a count, an
// index into a state's rules or into the tables) fail as damaged, or read as
// some other facts, when a definition loads and its states' rules,
// dispatches, rules' facts and sequences are made: never read past the data.
TEST(Definitions, SpoiledStoredFactsFailCleanly) {
    const std::string_view go = *Lorimel::compact_definition("go");
    const std::string_view go_facts = *Lorimel::stored_facts("go");
    std::size_t failed = 0;
    for (std::size_t at = 0; at < go_facts.size(); at += 13) {
        std::string facts(go_facts);
        facts[at] = '\xff';
        const std::string error = error_of([&] {
            const Lorimel::LexerTemplate t = Lorimel::RegexLexer::from_compact(go, facts, Lorimel::stored_tables());
            for (const auto& [name, state] : *t.states) {
                if (!state->flattened()) continue;  // (its rules made on the way)
                for (unsigned b = 0; b < 256; ++b)
                    for (const Lorimel::State::Candidate& c : state->candidates(static_cast<unsigned char>(b)))
                        if (c.rule) {
                            c.read_filters();
                            if (const auto& sequence = c.rule->facts().sequence) sequence->get();
                        }
            }
        });
        if (error == "(no error)") continue;
        EXPECT_EQ(error, "Damaged compact lexer definition") << at;
        ++failed;
    }
    EXPECT_GT(failed, 0u);
}

// A definition's rules spoiled anywhere after its head (a byte set to 0xff:
// a count, a kind, a length, a text) fail as damaged, or read as some other
// rules, when every state's rules are made and every rule's actions read
// (those of pattern rules when the rule is first tried): never read past
// the data.
TEST(Definitions, SpoiledActionsFailCleanlyWhenFirstRead) {
    const std::string_view go = *Lorimel::compact_definition("go");
    const std::string_view go_facts = *Lorimel::stored_facts("go");
    std::size_t failed = 0, bodies = 0;
    for (std::size_t at = go.size() / 4; at < go.size(); at += 11) {
        std::string form(go);
        form[at] = '\xff';
        const std::string error = error_of([&] {
            const Lorimel::LexerTemplate t = Lorimel::RegexLexer::from_compact(form, go_facts, Lorimel::stored_tables());
            for (const auto& [name, state] : *t.states)
                for (const auto& rule : state->rules())
                    if (const auto* r = std::get_if<Lorimel::Rule>(&rule)) bodies += r->body().actions.size();
        });
        if (error == "(no error)") continue;
        EXPECT_TRUE(error == "Damaged compact lexer definition" || error.starts_with("Invalid Int32")) << at << error;
        ++failed;
    }
    EXPECT_GT(failed, 0u);
    EXPECT_GT(bodies, 0u);
}

// A state's dispatch read as the build stored it is written again as the
// one worked out from its rules, for every state of a few definitions.
TEST(Definitions, StoredDispatchWrittenAgainAsWorkedOut) {
    for (const std::string name : {"python", "ruby", "rust", "bash", "go"}) {
        const std::string_view compact = *Lorimel::compact_definition(name);
        const Lorimel::LexerTemplate stored =
            Lorimel::RegexLexer::from_compact(compact, *Lorimel::stored_facts(name), Lorimel::stored_tables());
        const Lorimel::LexerTemplate worked_out = Lorimel::RegexLexer::from_compact(compact, {}, {});
        Lorimel::detail::TablePool stored_pool, worked_out_pool;
        std::size_t flattened = 0;
        for (const auto& [state_name, state] : *worked_out.states) {
            const std::string expected = state->stored_dispatch(&worked_out_pool);
            EXPECT_EQ(stored.states->at(state_name)->stored_dispatch(&stored_pool), expected) << name << " " << state_name;
            flattened += !expected.empty();
        }
        EXPECT_GT(flattened, 0u) << name;
        EXPECT_EQ(stored_pool.bytes(), worked_out_pool.bytes()) << name;
    }
}
