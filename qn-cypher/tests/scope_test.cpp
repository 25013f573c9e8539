/*
 * Tests Scope, the table from names to BindingKind. The tests check how bind_node and bind_rel
 * change a name's prior kind or refuse it. They also check that copies are independent and iterate
 * in byte order.
 */
#include "qn-cypher/sema/scope.h"

#include <gtest/gtest.h>

namespace qn_cypher::sema::scope {
namespace {

TEST(Scope, NodeAndRelationshipPositions) {
  using K = BindingKind;
  const char* const not_a_node = "variable `x` is not a node";
  const char* const bound_as_node = "variable `x` was bound as a node and cannot be used as a relationship";
  struct Case {
    std::optional<K> before;
    std::optional<K> after_node;  // none: bind_node fails
    const char* node_error;
    std::optional<K> after_rel;   // none: bind_rel fails
    const char* rel_error;
  };
  // One row per prior kind: a relationship bound as a node widens to Entity, a node cannot become
  // a relationship, Entity and Value stay as they are, and Path is refused by both.
  const Case cases[] = {
      {std::nullopt, K::Node, nullptr, K::Relationship, nullptr},
      {K::Node, K::Node, nullptr, std::nullopt, bound_as_node},
      {K::Relationship, K::Entity, nullptr, K::Relationship, nullptr},
      {K::Entity, K::Entity, nullptr, K::Entity, nullptr},
      {K::Value, K::Value, nullptr, K::Value, nullptr},
      {K::Path, std::nullopt, not_a_node, std::nullopt, bound_as_node},
  };
  const ast::Name x{"x", ast::Span{3, 4}};
  for (const auto& c : cases) {
    // The row's index, from pointer difference, labels failures.
    const int row = static_cast<int>(&c - cases);
    Scope node_scope;
    if (c.before) node_scope.set("x", *c.before);
    // Copied before either bind, so both calls start from the same prior kind and neither sees the
    // other's change.
    Scope rel_scope = node_scope;
    auto node = node_scope.bind_node(x);
    auto rel = rel_scope.bind_rel(x);
    if (c.after_node) {
      EXPECT_TRUE(node) << row;
      EXPECT_EQ(node_scope.get("x"), c.after_node) << row;
    } else {
      ASSERT_FALSE(node) << row;
      EXPECT_EQ(node.error().message(), c.node_error) << row;
      // Only the node refusal's span is checked against the name's span.
      EXPECT_EQ(node.error().span(), x.span) << row;
    }
    if (c.after_rel) {
      EXPECT_TRUE(rel) << row;
      EXPECT_EQ(rel_scope.get("x"), c.after_rel) << row;
    } else {
      ASSERT_FALSE(rel) << row;
      EXPECT_EQ(rel.error().message(), c.rel_error) << row;
    }
  }
}

TEST(Scope, CopiesAreIndependentAndOrderedByBytes) {
  Scope a;
  a.set("b", BindingKind::Node);
  a.declare_value("B");
  a.declare_value("\xc3\xa9");
  Scope b = a;
  // declare_value replaces b's Node kind in the copy only.
  b.declare_value("b");
  EXPECT_EQ(a.get("b"), BindingKind::Node);
  EXPECT_EQ(b.get("b"), BindingKind::Value);
  std::string order;
  for (const auto& [name, kind] : a) order += name + ",";
  // 'B' (0x42) sorts before 'b' (0x62), and both before a name whose first byte is 0xC3.
  EXPECT_EQ(order, "B,b,\xc3\xa9,");
  EXPECT_EQ(Scope::undefined("q", ast::Span{1, 2}).message(), "variable `q` is not defined");
}

}  // namespace
}  // namespace qn_cypher::sema::scope
