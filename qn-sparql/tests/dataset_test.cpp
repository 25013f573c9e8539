// Dataset clauses read as graphs and as time: duplicates, node graphs, time IRIs skipped as
// graphs, and FROM NAMED time IRIs checked but without effect.

#include "qn-sparql/dataset.h"

#include <gtest/gtest.h>

namespace qn_sparql::dataset {
namespace {

using qn_core::Value;

// Every FROM string becomes a default graph, in order. Passing nullopt leaves `named` unset. An
// engaged but empty list gives an engaged empty `named`, so a case can tell a missing FROM NAMED
// from an empty one.
syntax::QueryDataset ds(std::vector<std::string> from, std::optional<std::vector<std::string>> named = std::nullopt) {
  syntax::QueryDataset out;
  for (auto& f : from) out.default_graphs.push_back(syntax::NamedNode{std::move(f)});
  if (named) {
    out.named.emplace();
    for (auto& n : *named) out.named->push_back(syntax::NamedNode{std::move(n)});
  }
  return out;
}

TEST(Dataset, GraphsAreDeduplicatedAndTimeIrisSkipped) {
  // The second x:g is dropped and the history IRI is skipped as a time selector, leaving two
  // graphs. Only the node IRI is expected in canonical form. The asOf IRI under FROM NAMED must
  // parse, yet named_graphs stays unset.
  auto g = GraphDataset::from_dataset(ds({"x:g", "urn:quarnel:qn:history", "x:g", "urn:quarnel:node:7"},
                                         std::vector<std::string>{"urn:quarnel:qn:asOf/3"}));
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->default_graphs, (std::vector<Value>{Value::iri("x:g"), Value::iri("urn:quarnel:node:7").canonical()}));
  EXPECT_FALSE(g->named_graphs);
  // Without any dataset clause the result is empty default graphs and no named graphs.
  auto none = GraphDataset::from_dataset(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->default_graphs.empty());
  EXPECT_FALSE(none->named_graphs);
}

TEST(Dataset, TimeIriGrammar) {
  using qn_ir::view::AsOf;
  // A non-time IRI parses successfully to nullopt rather than to an error. Instants are
  // milliseconds since the epoch: a date one day after the epoch gives 86400000, one and a half
  // seconds gives 1500, and one o'clock at +01:00 is midnight UTC, so 0.
  const std::pair<std::string_view, std::optional<TimeIri>> good[] = {
      {"x:g", std::nullopt},
      {"urn:quarnel:qn:history", TimeIri{TimeIri::Tx{qn_ir::view::History{}}}},
      {"urn:quarnel:qn:asOf/42", TimeIri{TimeIri::Tx{AsOf{qn_ir::view::AsOfTx{42}}}}},
      {"urn:quarnel:qn:asOf/1970-01-02", TimeIri{TimeIri::Tx{AsOf{qn_ir::view::AsOfInstant{86400000}}}}},
      {"urn:quarnel:qn:asOf/1970-01-01T00:00:01.5Z", TimeIri{TimeIri::Tx{AsOf{qn_ir::view::AsOfInstant{1500}}}}},
      {"urn:quarnel:qn:validAt/1970-01-01T01:00:00+01:00", TimeIri{TimeIri::ValidAt{0}}},
  };
  for (const auto& [iri, expected] : good) {
    auto r = parse_time_iri(iri);
    ASSERT_TRUE(r) << iri << ": " << r.error().message();
    EXPECT_EQ(*r, expected) << iri;
  }
  // These cover an empty or non-numeric asOf, a slash after history, an unknown or wrongly cased
  // keyword, and a transaction number too large to hold. All report one message format that quotes
  // the IRI.
  for (std::string_view bad : {"urn:quarnel:qn:asOf/", "urn:quarnel:qn:asOf/x", "urn:quarnel:qn:validAt/x",
                               "urn:quarnel:qn:history/", "urn:quarnel:qn:validFrom", "urn:quarnel:qn:History",
                               "urn:quarnel:qn:asOf/99999999999999999999"}) {
    auto r = parse_time_iri(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "Sparql parse error: invalid time IRI <" + std::string(bad) + ">: not a valid time IRI");
  }
}

}  // namespace
}  // namespace qn_sparql::dataset
