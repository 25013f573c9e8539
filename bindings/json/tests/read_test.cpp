// Read answers are written as text directly, not through the value tree. The tree writer's
// form is canonical (compact, members in ascending byte order, its own escapes): reading an
// answer back and writing it again must give the same bytes.

#include <gtest/gtest.h>

#include "bindings/json/lib.h"
#include "qn-core/tests/temp_dir.h"

namespace quarnel_json {
namespace {

Json J(std::string_view text) { return *parse_json(text); }

// Each read runs in one read transaction: on a pooled reader, or on the writer without a pool.
class ReadAnswers : public ::testing::TestWithParam<std::string_view> {};

TEST_P(ReadAnswers, TextIsTheTreeWritersForm) {
  qn_core::testing::TempDir dir;
  auto db = Database::open(dir.file("r.qdb"), J(GetParam()));
  ASSERT_TRUE(db);
  const std::string ops = R"({"ops":[
    {"op":"assert","s":{"iri":"urn:x:a"},"p":{"iri":"urn:x:knows"},"o":{"iri":"urn:x:b"},"as":"k",
     "validFrom":-5,"validTo":7},
    {"op":"assert","s":{"iri":"urn:x:b"},"p":{"iri":"urn:x:knows"},"o":{"iri":"urn:x:c"}},
    {"op":"assert","s":{"ref":"k"},"p":{"iri":"urn:x:since"},"o":2001},
    {"op":"assert","s":{"iri":"urn:x:a"},"p":{"iri":"urn:x:name"},"o":"caf\u00e9 \"q\"\t\u0001\\"},
    {"op":"assert","s":{"iri":"urn:x:a"},"p":{"iri":"urn:x:w"},"o":{"lex":"chat","lang":"FR"}},
    {"op":"assert","s":{"iri":"urn:x:a"},"p":{"iri":"urn:x:w"},"o":0.25},
    {"op":"addToGraph","eid":{"ref":"k"},"graph":{"iri":"urn:x:g"}}]})";
  ASSERT_TRUE(db->call_text("transact", ops).ok) << db->call_text("transact", ops).text;
  ASSERT_TRUE(db->call_text("transact", R"({"ops":[{"op":"retract","eid":2}]})").ok);

  const std::pair<std::string_view, std::string_view> reads[] = {
      {"triples", "{}"},
      {"triples", R"({"view":{"kind":"history"}})"},
      {"values", R"({"s":{"iri":"urn:x:a"},"key":{"iri":"urn:x:w"}})"},
      {"values", R"({"s":{"iri":"urn:x:a"},"key":{"iri":"urn:x:name"}})"},
      {"path", R"({"start":{"iri":"urn:x:a"},"path":"<urn:x:knows>+","mode":"trail"})"},
      {"path", R"({"start":{"iri":"urn:x:a"},"path":"<urn:x:knows>+","view":{"kind":"history"}})"},
      {"events", "{}"},
      {"graphs", "{}"},
      {"graphMembers", R"({"graph":{"iri":"urn:x:g"}})"},
  };
  for (const auto& [op, args] : reads) {
    auto answer = db->call_text(op, args);
    ASSERT_TRUE(answer.ok) << op << " " << answer.text;
    EXPECT_NE(answer.text, "[]") << op << " " << args;
    EXPECT_EQ(write_json(J(answer.text)), answer.text) << op << " " << args;
    auto value = db->call(op, J(args));  // the value form is the same answer
    ASSERT_TRUE(value) << op;
    EXPECT_EQ(write_json(*value), answer.text) << op << " " << args;
  }
}

INSTANTIATE_TEST_SUITE_P(Pool, ReadAnswers, ::testing::Values("null", R"({"readers":0})"));

}  // namespace
}  // namespace quarnel_json
