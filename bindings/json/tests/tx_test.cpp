// The answer of `transact` is written as text directly, not through the value tree; it must be
// the tree writer's canonical form (compact, members in ascending byte order, its escapes).

#include <gtest/gtest.h>

#include "bindings/json/lib.h"
#include "qn-core/tests/temp_dir.h"

namespace quarnel_json {
namespace {

Json J(std::string_view text) { return *parse_json(text); }

TEST(TransactAnswer, TextIsTheTreeWritersFormWithEveryMemberFilled) {
  qn_core::testing::TempDir dir;
  auto db = Database::open(dir.file("t.qdb"), Json());
  ASSERT_TRUE(db);
  // Each answer must succeed and already be in the tree writer's form. It is returned parsed, so
  // the checks below can read its members.
  auto run = [&](std::string_view args) {
    auto answer = db->call_text("transact", args);
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(write_json(J(answer.text)), answer.text);
    return J(answer.text);
  };
  run(R"({"ops":[
    {"op":"assert","s":{"iri":"urn:x:a"},"p":{"iri":"urn:x:knows"},"o":{"iri":"urn:x:b"},"as":"k"},
    {"op":"assert","s":{"ref":"k"},"p":{"iri":"urn:x:since"},"o":2001},
    {"op":"assert","s":{"iri":"urn:x:a"},"p":{"iri":"urn:x:age"},"o":40},
    {"op":"addToGraph","eid":{"ref":"k"},"graph":{"iri":"urn:x:g"}}]})");
  // Statement 1 is knows, 2 since, 3 age, 4 the membership.
  Json out = run(R"({"ops":[
    {"op":"assert","s":{"iri":"urn:x:a"},"p":{"iri":"urn:x:knows"},"o":{"iri":"urn:x:b"},"as":"k\"\u00e9"},
    {"op":"supersede","eid":3,"patch":{"o":41},"as":"a"},
    {"op":"removeFromGraph","eid":{"ref":"k\"\u00e9"},"graph":{"iri":"urn:x:g"}},
    {"op":"addToGraph","eid":2,"graph":{"iri":"urn:x:g"}},
    {"op":"create","s":{"iri":"urn:x:c"},"p":{"iri":"urn:x:knows"},"o":{"iri":"urn:x:b"},"as":"c"},
    {"op":"retract","eid":1},
    {"op":"newNode"},
    {"op":"cypher","text":"RETURN 1 AS one"}]})");
  // The second transaction uses each kind of operation, so every list member of the report and the
  // results must hold something.
  for (const char* member : {"asserted", "existing", "retracted", "superseded", "memberships", "membershipsRetracted",
                             "results"})
    EXPECT_FALSE(out[member].empty()) << member;
  // The first assert repeats statement 1's triple, so it reuses that statement and lists it as
  // existing, not asserted.
  EXPECT_EQ(out["existing"], J("[1]"));
  EXPECT_EQ(out["superseded"][0]["old"], J("3"));
  EXPECT_EQ(out["membershipsRetracted"], J(R"([{"eid":4,"kind":"explicit"},{"eid":7,"kind":"cascade"}])"));
  EXPECT_EQ(out["retracted"][0], J(R"({"eid":3,"kind":"supersede"})"));
  // Only assert, supersede and create name their statement with "as", so three names stand. The
  // name holding a quote and an é maps to 1, the reused statement.
  EXPECT_EQ(out["refs"].size(), 3u);
  EXPECT_EQ(out["refs"]["k\"\u00e9"], J("1"));
  // results[0] is the reused assert, so it is written as new:false.
  EXPECT_EQ(out["results"][0], J(R"({"eid":1,"new":false})"));
  // results[2] is removeFromGraph and results[5] is retract; both answer the boolean the store
  // returns.
  EXPECT_EQ(out["results"][2], J("true"));
  EXPECT_EQ(out["results"][5], J("true"));
  EXPECT_EQ(out["results"][7]["rows"], J("[[1]]"));
  // The value form is the same answer.
  auto value = db->call("transact", J(R"({"ops":[{"op":"newNode"}],"options":{"dryRun":true}})"));
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["results"].size(), 1u);
  EXPECT_TRUE((*value)["asserted"].is_array());
}

}  // namespace
}  // namespace quarnel_json
