// The parse entry: which error a failed request reports, where, and the text scanners.

#include "qn-sparql/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

namespace parse = qn_sparql::parse;
namespace err = qn_core::error;
using Prefixes = std::vector<std::pair<std::string, std::string>>;

// The first member is the vocabulary namespace that `v` expands to; the list adds the database's
// own prefixes.
parse::PrefixEnv env_with(const Prefixes& prefixes) { return parse::PrefixEnv{"urn:quarnel:v:", prefixes}; }

// The display text of the request's error, or "ok".
std::string outcome(const std::string& text, const Prefixes& prefixes = {}) {
  // Every failure must also be of the Parse kind, not merely carry the right text.
  auto r = parse::parse(text, env_with(prefixes));
  if (r) return "ok";
  EXPECT_TRUE(r.error().is<err::Parse>());
  return r.error().message();
}

TEST(Parse, QueriesAndUpdates) {
  // An empty PrefixEnv still expands v: to urn:quarnel:v:, as the expected algebra shows.
  auto q = parse::parse("SELECT * { ?s v:p ?o }", {});
  ASSERT_TRUE(q);
  // The result is a variant: a boxed query at index 0, an update at index 1.
  ASSERT_TRUE(std::holds_alternative<qn_sparql::syntax::Box<qn_sparql::syntax::Query>>(*q));
  EXPECT_EQ(to_string(*std::get<0>(*q)), "(select (project (?s ?o) (bgp (?s <urn:quarnel:v:p> ?o))))");

  // sys: and qn: expand under urn:quarnel:, and rdf: to its standard namespace, without any
  // declaration in the text.
  auto u = parse::parse("INSERT DATA { sys:a qn:b rdf:c }", {});
  ASSERT_TRUE(u);
  ASSERT_TRUE(std::holds_alternative<qn_sparql::syntax::Update>(*u));
  EXPECT_EQ(to_string(std::get<1>(*u)),
            "(update (insert-data (<urn:quarnel:sys:a> <urn:quarnel:qn:b> "
            "<http://www.w3.org/1999/02/22-rdf-syntax-ns#c> default)))");

  // An empty text is an update without operations.
  auto empty = parse::parse("", {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<1>(*empty).operations.empty());
}

TEST(Parse, PresetAndDatabasePrefixes) {
  // The preset rdfs: and xsd: prefixes expand, and bare integers gain the xsd:integer datatype.
  auto q = parse::parse("SELECT * { ?s rdfs:label ?o ; xsd:x 1 ; v:y 2 }", {});
  ASSERT_TRUE(q);
  EXPECT_EQ(to_string(*std::get<0>(*q)),
            "(select (project (?s ?o) (bgp (?s <http://www.w3.org/2000/01/rdf-schema#label> ?o) "
            "(?s <http://www.w3.org/2001/XMLSchema#x> \"1\"^^<http://www.w3.org/2001/XMLSchema#integer>) "
            "(?s <urn:quarnel:v:y> \"2\"^^<http://www.w3.org/2001/XMLSchema#integer>))))");
  // The vocabulary namespace binds `v`; a database prefix of the same name as a preset replaces it.
  Prefixes db = {{"rdf", "x:myrdf/"}, {"ex", "x:ex/"}};
  auto r = parse::parse("SELECT * { ex:s rdf:type v:o }", parse::PrefixEnv{"x:vocab/", db});
  ASSERT_TRUE(r);
  // The projection is empty because the pattern holds no variables.
  EXPECT_EQ(to_string(*std::get<0>(*r)), "(select (project () (bgp (<x:ex/s> <x:myrdf/type> <x:vocab/o>))))");
  // `a` stays rdf:type whatever `rdf` is bound to.
  r = parse::parse("SELECT * { ?s a ?o }", parse::PrefixEnv{"x:vocab/", db});
  ASSERT_TRUE(r);
  EXPECT_EQ(to_string(*std::get<0>(*r)),
            "(select (project (?s ?o) (bgp (?s <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> ?o))))");
}

TEST(Parse, ErrorsOfFailedRequests) {
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT * WHERE { ?s foo:bar ?o }", "Sparql parse error at 1:21: prefix `foo:` not found"},
      {"SELECT * WHERE {\n  ?s foo:bar ?o .\n  ?s bar:baz ?o }", "Sparql parse error at 2:6: prefix `foo:` not found"},
      // An IRI reference holding a space is blamed for it, though its scheme reads as a prefix.
      {"SELECT * WHERE { <urn:a b> foo:bar ?o }",
       "Sparql parse error at 1:18: expected a graph pattern or `}`, found `<`: `<urn:a b>` is not an IRI: it holds a space"},
      {"SELECT * WHERE { ?s ?p < urn:a> }",
       "Sparql parse error at 1:24: expected an object, found `<`: `< urn:a>` is not an IRI: it holds a space"},
      // The prefix scanner finds nothing to blame: the parser's own error stands.
      {"SELECT * WHERE { ?s <x:p> }", "Sparql parse error at 1:27: expected an object, found `}`"},
      // Which grammar's error is reported follows the first keyword.
      {"INSERT DATA { <x:a> <x:b> }", "Sparql parse error at 1:27: expected an object, found `}`"},
      {"SELEC * WHERE { }", "Sparql parse error at 1:1: expected SELECT, CONSTRUCT, DESCRIBE or ASK, found `SELEC`"},
      {"# c\nPREFIX a: <x:>\nWITH <x:g> SELECT", "Sparql parse error at 3:12: expected DELETE or INSERT, found `SELECT`"},
      {"", "ok"},
      // Text that ends early is blamed on its last character, not on the blank lines after it.
      {"SELECT * WHERE { ?s ?p ?o\n\n  \n", "Sparql parse error at 1:25: expected a graph pattern or `}`, "
                                           "found the end of the text"},
      {"SELECT * { ?s ?p 'é", "Sparql parse error at 1:18: unterminated string"},
      {"SELECT * { ?s <rel> ?o }", "Sparql parse error at 1:15: relative IRI <rel> with no BASE"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(text), expected) << text;
}

TEST(Parse, DeclaredPrefixesAreNotBlamed) {
  // A database prefix, a PREFIX in the text, and a lower-case prefix keyword are all accepted.
  EXPECT_EQ(outcome("SELECT * WHERE { ?s foo:bar ?o }", {{"foo", "x:foo/"}}), "ok");
  EXPECT_EQ(outcome("PREFIX foo: <x:> SELECT * WHERE { ?s foo:bar ?o }"), "ok");
  EXPECT_EQ(outcome("prefix foo: <x:> SELECT * WHERE { ?s foo:bar ?o }"), "ok");
  // A prefix declared in a later operation of an update is not blamed either: the parser's
  // own message stands.
  EXPECT_EQ(outcome("INSERT DATA { foo:a <x:b> <x:c> } ; PREFIX foo: <x:> INSERT DATA { }"),
            "Sparql parse error at 1:15: undeclared prefix `foo:`");
}

TEST(Parse, InvalidPrefixNamespaceFailsEveryRequest) {
  // One bad namespace fails every request, queries and updates alike, even when no text uses it.
  Prefixes bad = {{"ok", "x:fine/"}, {"bad", "not an iri"}};
  EXPECT_EQ(outcome("SELECT * { }", bad), "Sparql parse error: invalid IRI for prefix `bad`: `not an iri` has no scheme");
  EXPECT_EQ(outcome("INSERT DATA { }", bad),
            "Sparql parse error: invalid IRI for prefix `bad`: `not an iri` has no scheme");
  // The vocabulary namespace is checked the same way and reported under the name `v`.
  auto r = parse::parse("SELECT * { }", parse::PrefixEnv{"relative", {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Sparql parse error: invalid IRI for prefix `v`: `relative` has no scheme");
}

TEST(Parse, FirstKeyword) {
  // Leading whitespace, including no-break and em spaces, comments and PREFIX/BASE declarations
  // are skipped. The first keyword is returned upper-cased. A malformed prologue, a brace, or
  // nothing at all gives nullopt.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  select *", "SELECT"},
      {"# comment\n\tinsert data {}", "INSERT"},
      {"PREFIX ex: <x:> BASE <x:b> Move DEFAULT TO ex:g", "MOVE"},
      {"\u00a0\u2003load <x:y>", "LOAD"},
      {"# only a comment", std::nullopt},
      {"PREFIX ex: no-iri", std::nullopt},
      {"{ }", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse::first_keyword(text), expected) << text;
}

TEST(Parse, OperationKeywords) {
  using V = std::vector<std::string>;
  // Operations are split at semicolons outside strings, IRIs and comments, and a trailing
  // semicolon adds nothing. An extra closing brace does not hide the CLEAR after it. Keywords come
  // back upper-cased.
  EXPECT_EQ(parse::operation_keywords("PREFIX ex: <x:> INSERT DATA { ex:a ex:b 'x;y' } ; DROP GRAPH ex:g ;"),
            (V{"INSERT", "DROP"}));
  EXPECT_EQ(parse::operation_keywords("INSERT DATA { <x:a> <x:b> 'a;LOAD' }"), (V{"INSERT"}));
  EXPECT_EQ(parse::operation_keywords("INSERT DATA { <x:a;b> <x:b> \"c\" } # ; COPY\n; copy default to <x:g>"),
            (V{"INSERT", "COPY"}));
  EXPECT_EQ(parse::operation_keywords("DELETE { } WHERE { { } } } ; CLEAR ALL"), (V{"DELETE", "CLEAR"}));
  EXPECT_EQ(parse::operation_keywords(""), V{});
}

TEST(Parse, AssocHints) {
  using P = std::pair<bool, bool>;
  // The pair holds one flag for + and - and one for * and /. A flag turns false when a
  // parenthesised right operand follows that family's operator, even across a line break.
  // Operators inside strings, IRIs and comments are ignored. Empty text leaves both true.
  EXPECT_EQ(parse::assoc_hints("?a + (?b)"), (P{false, true}));
  EXPECT_EQ(parse::assoc_hints("?a * (?b)"), (P{true, false}));
  EXPECT_EQ(parse::assoc_hints("'a+(b'"), (P{true, true}));
  EXPECT_EQ(parse::assoc_hints("SELECT (?a - \n (?b - ?c) AS ?x) {}"), (P{false, true}));
  EXPECT_EQ(parse::assoc_hints("<x:a/(b> # -(\n ?a / ?b"), (P{true, true}));
  EXPECT_EQ(parse::assoc_hints(""), (P{true, true}));
}

TEST(Parse, UndeclaredPrefix) {
  using R = std::optional<std::pair<std::size_t, std::string>>;
  Prefixes db = {{"db", "x:db/"}};
  auto env = env_with(db);
  // Returns the byte offset and name of the first prefixed name whose prefix is neither preset,
  // from the database, nor declared anywhere in the text, even after its use. In the a:b:c case
  // the scanner reports b at byte 33. Strings, IRIs and comments are not scanned.
  EXPECT_EQ(parse::undeclared_prefix("SELECT * WHERE { ?s foo:bar ?o }", env), (R{{20, "foo"}}));
  EXPECT_EQ(parse::undeclared_prefix("SELECT * { ?s db:p rdf:type, v:x }", env), R{});
  EXPECT_EQ(parse::undeclared_prefix("SELECT * { ?s a:p ?o } PREFIX a: <x:>", env), R{});
  EXPECT_EQ(parse::undeclared_prefix("PREFIX\n  a: <x:> SELECT * { ?s a:b:c ?o }", env), (R{{33, "b"}}));
  EXPECT_EQ(parse::undeclared_prefix("SELECT * { ?s ?p 'no:pe' . <no:pe> ?p ?o # no:pe\n}", env), R{});
}

TEST(Parse, LineAndColumn) {
  using LC = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(parse::line_col("é}", 2), (LC{1, 2}));
  EXPECT_EQ(parse::line_col("ab\ncd", 3), (LC{2, 1}));
  EXPECT_EQ(parse::line_col("ab\ncd", 99), (LC{2, 3}));
  EXPECT_EQ(parse::line_col("", 0), (LC{1, 1}));

  EXPECT_EQ(parse::offset_of("ab\ncd", 2, 2), 4u);
  EXPECT_EQ(parse::offset_of("ab\ncd", 9, 1), 5u);  // beyond the last line
  EXPECT_EQ(parse::offset_of("ab\ncd", 1, 5), 4u);  // runs on across the line feed
  EXPECT_EQ(parse::offset_of("ab\ncd", 1, 9), 5u);
  EXPECT_EQ(parse::offset_of("éa", 1, 2), 2u);
  EXPECT_EQ(parse::offset_of("ab", 1, 0), 0u);
}

TEST(Parse, DisplaySpan) {
  using LC = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // A position is read only as "at L:C:" with the trailing colon. A leading + is accepted. A minus
  // sign, an overflowing number, a missing part, or the `oops at` form yields nullopt.
  EXPECT_EQ(parse::display_span("error at 3:7: expected one of ..."), (LC{{3, 7}}));
  EXPECT_EQ(parse::display_span("error at +3:+7:x"), (LC{{3, 7}}));
  EXPECT_EQ(parse::display_span("error at 3:7"), LC{});
  EXPECT_EQ(parse::display_span("error at -3:7:"), LC{});
  EXPECT_EQ(parse::display_span("error at 99999999999999999999:1:"), LC{});
  EXPECT_EQ(parse::display_span("error at"), LC{});
  EXPECT_EQ(parse::display_span("oops at 1:2:"), LC{});
}

TEST(Parse, SpanOf) {
  qn_sparql::syntax::SyntaxError positioned{5, false, "m"};
  EXPECT_EQ(parse::span_of(positioned, "ab\ncdefg"), (parse::Span{2, 3, 5}));
  qn_sparql::syntax::SyntaxError capped{99, false, "m"};
  EXPECT_EQ(parse::span_of(capped, "abc"), (parse::Span{1, 4, 3}));
  // With expects_any set, the error moves back to the last non-blank character: the é at byte 3,
  // column 4. Text that is entirely blank points at byte 0.
  qn_sparql::syntax::SyntaxError at_end{8, true, "m"};
  EXPECT_EQ(parse::span_of(at_end, "ab é\n \n "), (parse::Span{1, 4, 3}));
  qn_sparql::syntax::SyntaxError blank{4, true, "m"};
  EXPECT_EQ(parse::span_of(blank, "  \n "), (parse::Span{1, 1, 0}));
  // Errors without an offset: the position is read back from the message.
  qn_sparql::syntax::SyntaxError text_only{std::nullopt, false, "error at 2:2: expected [_]"};
  EXPECT_EQ(parse::span_of(text_only, "ab\ncd  \n"), (parse::Span{2, 1, 3}));
  // A message without a readable position yields no span at all.
  qn_sparql::syntax::SyntaxError none{std::nullopt, false, "something"};
  EXPECT_EQ(parse::span_of(none, "abc"), std::nullopt);
}

}  // namespace
