/*
 * Checks the virtual predicates. from_iri and iri map each of the eight kinds to and from its IRI.
 * object_expr builds the SQL that turns a statement column into an object id, and
 * object_column_value goes back from a given object id to the column value to match, or gives
 * nothing when the id has the wrong tag.
 */
#include "qn-exec/virtual_pred.h"

#include <gtest/gtest.h>

#include "qn-core/codec.h"
#include "qn-ir/vocab.h"

namespace qn_exec::virtual_pred {
namespace {

using qn_core::ObjectId;
using qn_core::Tag;

TEST(VirtualPred, FromIriAgreesWithIsVirtual) {
  for (int k = 0; k < 8; ++k) {
    auto kind = static_cast<VirtualPred>(k);
    EXPECT_EQ(from_iri(iri(kind)), kind);
    EXPECT_TRUE(qn_ir::vocab::is_virtual(iri(kind)));
  }
  EXPECT_EQ(from_iri("urn:quarnel:qn:validTo"), VirtualPred::ValidTo);
  // Matching is exact, so a case change, a trailing space or a neighbouring sys IRI fails.
  for (auto other : {"urn:quarnel:sys:Subject", "urn:quarnel:sys:subject ", "urn:quarnel:sys:anyRelationship", ""}) {
    EXPECT_FALSE(from_iri(other)) << other;
    EXPECT_FALSE(qn_ir::vocab::is_virtual(other)) << other;
  }
}

TEST(VirtualPred, ObjectExpressions) {
  // Columns that hold plain values are shifted and tagged into ids, while the object column
  // already holds one and is used as it is.
  EXPECT_EQ(object_expr(VirtualPred::ValidTo, "t3"), "((t3.v_to << 15) | 13463)");
  EXPECT_EQ(object_expr(VirtualPred::Object, "t3"), "t3.o");
  EXPECT_EQ(object_expr(VirtualPred::TxRetracted, "a"), "((a.t_ret << 4) | 4)");
  EXPECT_EQ(object_expr(VirtualPred::RetractKind, "a"), "((a.ret_kind << 4) | 5)");
}

TEST(VirtualPred, ObjectColumnValue) {
  auto tx12 = ObjectId::make(Tag::TX, 12);
  EXPECT_EQ(object_column_value(VirtualPred::TxAdded, tx12), 12);
  EXPECT_EQ(object_column_value(VirtualPred::TxAdded, ObjectId::make(Tag::INT, 12)), std::nullopt);

  // 2024-03-01T13:00:00+01:00 matches by its instant.
  auto dt = qn_core::codec::encode(qn_core::value::DateTime{1709294400000, 60});
  ASSERT_TRUE(dt.is_inline());
  // The offset is dropped, and the column value is the instant in milliseconds.
  EXPECT_EQ(object_column_value(VirtualPred::ValidFrom, dt.inline_id()), 1709294400000);
  auto before_epoch = qn_core::codec::encode(qn_core::value::DateTime{-5000, 0});
  EXPECT_EQ(object_column_value(VirtualPred::ValidTo, before_epoch.inline_id()), -5000);
  EXPECT_EQ(object_column_value(VirtualPred::ValidFrom, ObjectId::make(Tag::DATE, 3)), std::nullopt);

  auto node = ObjectId::make(Tag::NODE, 9);
  EXPECT_EQ(object_column_value(VirtualPred::Predicate, node), std::nullopt);
  // Subject takes a node id whole as its 64-bit value, while Predicate accepts only IRI ids.
  EXPECT_EQ(object_column_value(VirtualPred::Subject, node), node.as_i64());
  EXPECT_EQ(object_column_value(VirtualPred::Predicate, ObjectId::make(Tag::IRI, 4)), 64);

  auto minus_two = qn_core::codec::encode(qn_core::Value::integer(-2)).inline_id();
  EXPECT_EQ(object_column_value(VirtualPred::RetractKind, minus_two), -2);
  EXPECT_EQ(object_column_value(VirtualPred::Object, ObjectId(0x1F)), std::nullopt);
}

}  // namespace
}  // namespace qn_exec::virtual_pred
