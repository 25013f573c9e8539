/*
 * Tests Row, a name-to-Val map that iterates its names in byte order and compares by names and
 * values whatever the insertion order. Rows built with the same names end up with one layout,
 * copies keep their source's layout, and changing a copy leaves the source as it was.
 */
#include "qn-cypher/exec/row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qn_cypher::exec {
namespace {

// Collects the names in iteration order, which the tests check against byte order.
std::vector<std::string> names_of(const Row& r) {
  std::vector<std::string> out;
  for (const auto& [name, v] : r) out.push_back(name);
  return out;
}

TEST(Row, KeepsNamesInByteOrderWhateverTheInsertionOrder) {
  Row r;
  r.insert_or_assign("b", Val::integer(2));
  r.insert_or_assign("\x01part", Val::integer(0));
  r.insert_or_assign("a", Val::integer(1));
  r.insert_or_assign("B", Val::integer(3));
  // Byte order puts 0x01 before 'B', and every uppercase ASCII letter before every lowercase one.
  EXPECT_EQ(names_of(r), (std::vector<std::string>{"\x01part", "B", "a", "b"}));
  EXPECT_EQ(r.at("a"), Val::integer(1));
  EXPECT_EQ(r.at("b"), Val::integer(2));
  EXPECT_EQ(r.at("B"), Val::integer(3));
}

TEST(Row, MapOperations) {
  Row r{{"x", Val::integer(1)}};
  // emplace keeps the existing value and reports false; insert_or_assign also reports false but
  // overwrites.
  EXPECT_FALSE(r.emplace("x", Val::integer(9)).second);
  EXPECT_EQ(r.at("x"), Val::integer(1));
  EXPECT_FALSE(r.insert_or_assign("x", Val::integer(2)).second);
  EXPECT_EQ(r.at("x"), Val::integer(2));
  // operator[] on a missing name inserts a null, hence size 2.
  EXPECT_TRUE(r["y"].is_null());
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r.find("z"), r.end());
  auto it = r.find("y");
  ASSERT_NE(it, r.end());
  it->second = Val::str("set through the iterator");
  EXPECT_EQ(r.at("y"), Val::str("set through the iterator"));
  EXPECT_EQ(r.erase("x"), 1u);
  EXPECT_EQ(r.erase("x"), 0u);
  EXPECT_EQ(names_of(r), std::vector<std::string>{"y"});
  EXPECT_EQ(r.erase("y"), 1u);
  EXPECT_TRUE(r.empty());
  // Emptied by erase, the row equals a default-built one.
  EXPECT_EQ(r, Row{});
}

TEST(Row, CopiesAreIndependentAndShareTheirLayout) {
  Row a{{"n", Val::integer(1)}, {"m", Val::integer(2)}};
  Row b = a;
  b.insert_or_assign("n", Val::integer(5));
  EXPECT_EQ(a.at("n"), Val::integer(1));
  EXPECT_EQ(a.layout(), b.layout());
  // Rows built the same way land on one layout.
  Row c;
  c.insert_or_assign("m", Val::integer(2));
  c.insert_or_assign("n", Val::integer(1));
  Row d;
  d.insert_or_assign("m", Val::integer(7));
  d.insert_or_assign("n", Val::integer(8));
  EXPECT_EQ(c.layout(), d.layout());
  EXPECT_EQ(c, a);  // equal names and values, though built in another order
  b.insert_or_assign("z", Val::null());
  // Adding a name moves b to another layout, while a keeps the one it had.
  EXPECT_NE(a.layout(), b.layout());
  EXPECT_NE(a, b);
}

TEST(Row, StructuredBindingsMoveValuesOut) {
  // The long string is meant to sit on the heap, so the move hands over a real buffer.
  Row from{{"a", Val::str("long enough to live on the heap, not inline")}, {"b", Val::integer(2)}};
  Row to{{"c", Val::integer(3)}};
  // Bindings over a non-const Row are references to the values, so std::move takes them out; the
  // names merge into to's byte order.
  for (auto& [k, v] : from) to.insert_or_assign(k, std::move(v));
  EXPECT_EQ(names_of(to), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(to.at("a"), Val::str("long enough to live on the heap, not inline"));
}

}  // namespace
}  // namespace qn_cypher::exec
