// The JSON forms of SPARQL results: solutions, booleans, CONSTRUCT triples and update reports.

#include <gtest/gtest.h>

#include "bindings/json/read.h"

namespace quarnel_json::read {
namespace {

using qn_core::Value;
namespace qs = quarnel::sparql;
namespace rt = qn_sparql::results::term;

TEST(SparqlJson, SelectLeavesUnboundVariablesOut) {
  // The solution vars are a and b. A row with an unbound slot leaves that variable out, so {1,
  // unbound} gives {"a":1} and an all-unbound row gives {}. A row shorter than the vars fills only
  // its leading names, and a value past the last var ("extra") is not written.
  qn_sparql::results::Solutions sols{{"a", "b"},
                                     {{Value::integer(1), std::nullopt},
                                      {std::nullopt, std::nullopt},
                                      {Value::iri("x:i")},
                                      {Value::str("s"), Value::str("t"), Value::str("extra")}}};
  EXPECT_EQ(write_json(sparql_json(qs::Select{sols})),
            R"({"kind":"select","rows":[{"a":1},{},{"a":{"iri":"x:i"}},{"a":"s","b":"t"}],"vars":["a","b"]})");
  EXPECT_EQ(write_json(sparql_json(qs::Ask{true})), R"({"kind":"ask","value":true})");
}

TEST(SparqlJson, ConstructTermForms) {
  rt::RdfTriple inner{rt::Iri{"x:s"}, rt::Iri{"x:p"}, rt::Literal{"5", "x:dt", std::nullopt}};
  // A blank node is written as {"bnodeLabel": label} and a plain literal as a bare string. A
  // language literal keeps its lex and lang, a typed one its lex and datatype, and a triple term
  // nests a whole triple under "triple". The members of each object come in ascending byte order.
  std::vector<rt::RdfTriple> triples{
      {rt::BlankNode{"b0_n"}, rt::Iri{"x:p"}, rt::Literal{"plain", std::nullopt, std::nullopt}},
      {rt::Iri{"x:s"}, rt::Iri{"x:p"}, rt::Literal{"chat", std::nullopt, "fr"}},
      {rt::Iri{"x:s"}, rt::Iri{"x:p"}, rt::TripleTerm{inner}},
  };
  EXPECT_EQ(write_json(sparql_json(qs::Graph{triples})),
            R"({"kind":"graph","triples":[)"
            R"({"o":"plain","p":{"iri":"x:p"},"s":{"bnodeLabel":"b0_n"}},)"
            R"({"o":{"lang":"fr","lex":"chat"},"p":{"iri":"x:p"},"s":{"iri":"x:s"}},)"
            R"({"o":{"triple":{"o":{"datatype":"x:dt","lex":"5"},"p":{"iri":"x:p"},"s":{"iri":"x:s"}}},)"
            R"("p":{"iri":"x:p"},"s":{"iri":"x:s"}}]})");
}

TEST(SparqlJson, UpdateCarriesTheReport) {
  qn_core::report::TxReport report;
  report.t = 3;
  report.instant = -5;
  report.asserted = {qn_core::Eid::from_number(9)};
  // Only t, instant and asserted are set here, yet every list member of the report is written, the
  // unset ones as [].
  EXPECT_EQ(write_json(sparql_json(qs::Update{report})),
            R"({"kind":"update","report":{"asserted":[9],"existing":[],"instant":-5,"memberships":[],)"
            R"("membershipsRetracted":[],"retracted":[],"superseded":[],"t":3}})");
}

}  // namespace
}  // namespace quarnel_json::read
