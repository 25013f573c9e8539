// Result terms and CONSTRUCT: how stored values read as RDF terms and how a template is filled.

#include "qn-sparql/construct.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qn-sparql/parse.h"
#include "qn-sparql/terms.h"

namespace {

namespace rt = qn_sparql::results::term;
namespace qv = qn_core::value;
using qn_core::Value;
using qn_sparql::results::Solutions;

// The xsd:integer IRI for the typed-literal cases below.
constexpr std::string_view kInt = "http://www.w3.org/2001/XMLSchema#integer";

// An N-Triples-like text of a term, short enough to compare in a table.
std::string show(const rt::RdfTerm& t) {
  if (const auto* i = std::get_if<rt::Iri>(&t)) return "<" + i->iri + ">";
  if (const auto* b = std::get_if<rt::BlankNode>(&t)) return "_:" + b->label;
  if (const auto* l = std::get_if<rt::Literal>(&t)) {
    std::string out = "\"" + l->lex + "\"";
    if (l->language) out += "@" + *l->language;
    if (l->datatype) out += "^^" + *l->datatype;
    return out;
  }
  const auto& tr = *std::get<rt::TripleTerm>(t).triple;
  return "<<( " + show(tr.s) + " " + show(tr.p) + " " + show(tr.o) + " )>>";
}

std::string show(const std::vector<rt::RdfTriple>& triples) {
  std::string out;
  // One line per triple, each ending in " .\n", so an empty result shows as the empty string.
  for (const auto& t : triples) out += show(t.s) + " " + show(t.p) + " " + show(t.o) + " .\n";
  return out;
}

// Parses with empty options. On a parse error it records a test failure and returns an empty
// template. The std::get expects the parsed variant to hold a query.
std::vector<qn_sparql::syntax::TriplePattern> template_of(const std::string& query) {
  auto parsed = qn_sparql::parse::parse(query, {});
  EXPECT_TRUE(parsed) << query << ": " << (parsed ? "" : parsed.error().message());
  if (!parsed) return {};
  return std::get<qn_sparql::syntax::Box<qn_sparql::syntax::Query>>(*parsed)->construct_template;
}

// The instantiated template as text, or the error's display text.
std::string construct(const std::string& query, const Solutions& solutions) {
  // An empty template from a failed parse instantiates to no triples, so the text is "".
  auto templ = template_of(query);
  auto out = qn_sparql::construct::instantiate(templ, solutions);
  if (!out) return out.error().message();
  return show(*out);
}

// Stored ids render as urn:quarnel IRIs. The DateTime cases show milliseconds with an offset in
// minutes: {1250, none} gives 00:00:01.250 with no zone, and {500, 60} gives local time
// 01:00:00.500+01:00. The language tag EN-GB comes out lowercased, and Double 150 comes out as
// 1.5E2.
TEST(ResultTerm, RendersEveryValueKind) {
  const std::pair<Value, std::string> cases[] = {
      {Value::iri("x:a"), "<x:a>"},
      {Value(qv::Node{7}), "<urn:quarnel:node:7>"},
      {Value(qv::BNode{3}), "<urn:quarnel:bnode:3>"},
      {Value(qv::Tx{2}), "<urn:quarnel:tx:2>"},
      {Value::integer(-12), "\"-12\"^^http://www.w3.org/2001/XMLSchema#integer"},
      {Value::boolean(true), "\"true\"^^http://www.w3.org/2001/XMLSchema#boolean"},
      {Value(qv::DateTime{0, 0}), "\"1970-01-01T00:00:00Z\"^^http://www.w3.org/2001/XMLSchema#dateTime"},
      {Value(qv::DateTime{1250, std::nullopt}),
       "\"1970-01-01T00:00:01.250\"^^http://www.w3.org/2001/XMLSchema#dateTime"},
      {Value(qv::DateTime{500, 60}), "\"1970-01-01T01:00:00.500+01:00\"^^http://www.w3.org/2001/XMLSchema#dateTime"},
      {Value(qv::Date{1}), "\"1970-01-02\"^^http://www.w3.org/2001/XMLSchema#date"},
      {Value::str("stra\xc3\x9f" "e"), "\"stra\xc3\x9f" "e\""},
      {Value::lang_str("colour", "EN-GB"), "\"colour\"@en-gb"},
      {Value::typed("x", "x:dt"), "\"x\"^^x:dt"},
      {Value(qv::Double{150}), "\"1.5E2\"^^http://www.w3.org/2001/XMLSchema#double"},
      {Value(qv::Decimal{"2.50"}), "\"2.50\"^^http://www.w3.org/2001/XMLSchema#decimal"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(show(rt::render(v)), text) << v.debug();
}

TEST(ResultTerm, ParserTermsBecomeCanonicalValues) {
  // Only an IRI with a numeric id becomes a stored node; "urn:quarnel:node:x" stays a plain IRI.
  EXPECT_EQ(qn_sparql::terms::named_node("urn:quarnel:node:5"), Value(qv::Node{5}));
  EXPECT_EQ(qn_sparql::terms::named_node("urn:quarnel:node:x"), Value::iri("urn:quarnel:node:x"));
  using qn_sparql::syntax::Literal;
  const std::pair<Literal, Value> cases[] = {
      {Literal::simple("a"), Value::str("a")},
      {Literal::lang("a", "en"), Value::lang_str("a", "en")},
      {Literal::typed("01", kInt), Value::integer(1)},
      {Literal::typed("x", "x:dt"), Value::typed("x", "x:dt")},
  };
  for (const auto& [lit, v] : cases) {
    auto got = qn_sparql::terms::literal(lit);
    ASSERT_TRUE(got) << lit.value;
    EXPECT_EQ(*got, v) << lit.value;
  }
  auto dir = qn_sparql::terms::literal(Literal::lang("a", "en", qn_sparql::syntax::Direction::Ltr));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "unsupported: directional language-tagged string");
}

TEST(Construct, BlankNodesAreFreshPerSolutionAndSharedWithinOne) {
  Solutions sols{{"o"}, {{Value::integer(1)}, {Value::integer(2)}, {Value::integer(3)}}};
  // Each template label is renamed per row as b<row>_<label>, so _:b in row 0 becomes _:b0_b. Both
  // triples of a row share it, and the next row gets _:b1_b.
  EXPECT_EQ(construct("CONSTRUCT { _:b <x:p> ?o . _:b <x:q> _:c } WHERE {}", sols),
            "_:b0_b <x:p> \"1\"^^http://www.w3.org/2001/XMLSchema#integer .\n"
            "_:b0_b <x:q> _:b0_c .\n"
            "_:b1_b <x:p> \"2\"^^http://www.w3.org/2001/XMLSchema#integer .\n"
            "_:b1_b <x:q> _:b1_c .\n"
            "_:b2_b <x:p> \"3\"^^http://www.w3.org/2001/XMLSchema#integer .\n"
            "_:b2_b <x:q> _:b2_c .\n");
}

TEST(Construct, IllPlacedOrUnboundPositionsDropTheTripleForThatRowOnly) {
  // Rows: subject a literal; predicate a literal; object unbound; all good; a stored node.
  Solutions sols{{"s", "p", "o"},
                 {{Value::str("lit"), Value::iri("x:p"), Value::integer(1)},
                  {Value::iri("x:s"), Value::str("p"), Value::integer(1)},
                  {Value::iri("x:s"), Value::iri("x:p"), std::nullopt},
                  {Value::iri("x:s"), Value::iri("x:p"), Value::integer(1)},
                  {Value(qv::Node{4}), Value(qv::Node{5}), Value::str("z")}}};
  // Only the first and fifth rows yield a triple. A literal subject, a literal predicate or an
  // unbound object drops that row's triple, while stored nodes are accepted as subject and
  // predicate.
  EXPECT_EQ(construct("CONSTRUCT { ?s ?p ?o } WHERE {}", sols),
            "<x:s> <x:p> \"1\"^^http://www.w3.org/2001/XMLSchema#integer .\n"
            "<urn:quarnel:node:4> <urn:quarnel:node:5> \"z\" .\n");
}

TEST(Construct, RepeatedTriplesKeepTheirFirstPosition) {
  Solutions sols{{"s"}, {{Value::iri("x:a")}, {Value::iri("x:b")}, {Value::iri("x:a")}}};
  // Row 0 emits a-1 and c-2, row 1 adds b-1 and repeats c-2, and row 2 repeats a-1 and c-2.
  // Repeats are dropped, so the output keeps the order of first appearance.
  EXPECT_EQ(construct("CONSTRUCT { ?s <x:p> 1 . <x:c> <x:p> 2 } WHERE {}", sols),
            "<x:a> <x:p> \"1\"^^http://www.w3.org/2001/XMLSchema#integer .\n"
            "<x:c> <x:p> \"2\"^^http://www.w3.org/2001/XMLSchema#integer .\n"
            "<x:b> <x:p> \"1\"^^http://www.w3.org/2001/XMLSchema#integer .\n");
}

TEST(Construct, TripleTermsNeedEveryInnerPosition) {
  Solutions sols{{"o"}, {{Value::str("v")}, {std::nullopt}}};
  // In the second row ?o is unbound, so the whole outer triple is dropped and nothing with an
  // empty inner position is emitted.
  EXPECT_EQ(construct("CONSTRUCT { <x:a> <x:says> <<( <x:b> <x:p> ?o )>> } WHERE {}", sols),
            "<x:a> <x:says> <<( <x:b> <x:p> \"v\" )>> .\n");
}

TEST(Construct, DirectionalLiteralsFailOnlyWithASolution) {
  const std::string q = "CONSTRUCT { <x:a> <x:p> \"t\"@en--ltr } WHERE {}";
  // With no rows the template is never filled, so the unconvertible literal raises no error. One
  // empty row makes the conversion run and fail.
  EXPECT_EQ(construct(q, Solutions{{}, {}}), "");
  EXPECT_EQ(construct(q, Solutions{{}, {{}}}), "unsupported: directional language-tagged string");
}

}  // namespace
