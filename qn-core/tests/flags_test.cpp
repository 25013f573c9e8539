/*
 * Tests for predicate schema flags (unique, cardinality, valueType, isEdge), which are ordinary
 * statements whose subject is the predicate. `tx.schema` must read them back within the same
 * transaction. Setting a flag is refused when live statements already break it, objects are
 * checked against a declared value type, and malformed flag statements fail with specific
 * messages. The EngineTest fixture supplies `commit`, `store` and `refused`, which run a
 * transaction expecting success or failure.
 */
#include <gtest/gtest.h>

#include "qn-core/engine/tx.h"
#include "qn-core/tests/engine_fixture.h"

namespace qn_core::testing {
namespace {

using engine::PredSchema;
using engine::Tx;
using engine::ValidTime;

const Value kA = Value::iri("http://ex.org/a");
const Value kB = Value::iri("http://ex.org/b");
const Value kP = Value::iri("http://ex.org/p");
// The reserved flag predicates are used both as statement predicates and, through `lookup`, as
// term ids.
const Value kCard = Value::iri("urn:quarnel:sys:cardinality");
const Value kUnique = Value::iri("urn:quarnel:sys:unique");
const Value kValueType = Value::iri("urn:quarnel:sys:valueType");
const Value kIsEdge = Value::iri("urn:quarnel:sys:isEdge");
const Value kXsdInteger = Value::iri("http://www.w3.org/2001/XMLSchema#integer");

TEST_F(EngineTest, SchemaReadsTheLiveFlags) {
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(ObjectId p, tx.sys("http://ex.org/p"));
    // A predicate with no flag statements reads as the default PredSchema.
    QN_TRY_ASSIGN(PredSchema none, tx.schema(p));
    EXPECT_EQ(none, PredSchema{});
    QN_TRY(tx.assert_with(kP, kUnique, Value::boolean(true)));
    QN_TRY(tx.assert_with(kP, kIsEdge, Value::boolean(false)));
    QN_TRY(tx.assert_with(kP, kCard, Value::iri("urn:quarnel:sys:one")));
    QN_TRY(tx.assert_with(kP, kValueType, kXsdInteger));
    // Flag statements empty the cache: the same transaction sees them at once.
    QN_TRY_ASSIGN(PredSchema set, tx.schema(p));
    // The schema holds the interned term id of xsd:integer, not the IRI, so the expected value
    // must be looked up.
    QN_TRY_ASSIGN(auto vt, tx.lookup(kXsdInteger));
    EXPECT_EQ(set, (PredSchema{true, true, vt, false}));
    QN_TRY_ASSIGN(auto card, tx.lookup(kCard));
    // A nullopt object matches every cardinality statement on p, so all are retracted and
    // `cardinality_one` falls back to false.
    QN_TRY(tx.retract_matching(p, *card, std::nullopt));
    QN_TRY_ASSIGN(PredSchema after, tx.schema(p));
    EXPECT_FALSE(after.cardinality_one);
    return {};
  });
}

TEST_F(EngineTest, FlagStatementsAreCheckedAgainstLiveStatements) {
  auto p = [](int n) { return Value::iri("http://ex.org/p" + std::to_string(n)); };
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.create(kA, p(1), Value::integer(1)));                      // e1
    QN_TRY(tx.create(kB, p(1), Value::integer(1)));                      // e2
    QN_TRY(tx.create(kA, p(2), Value::integer(1)));                      // e3
    QN_TRY(tx.create(kA, p(2), Value::integer(1)));                      // e4: same subject twice
    QN_TRY(tx.create(kA, p(3), Value::integer(1), ValidTime{0, 10}));    // e5
    QN_TRY(tx.create(kA, p(3), Value::integer(2), ValidTime{10, 20}));   // e6: only touches e5
    QN_TRY(tx.create(kA, p(4), Value::integer(1), ValidTime{0, 10}));    // e7
    QN_TRY(tx.create(kA, p(4), Value::integer(2), ValidTime{5, 20}));    // e8: overlaps e7
    QN_TRY(tx.create(kA, p(5), Value::integer(1)));                      // e9
    QN_TRY(tx.create(kA, p(5), Value::str("one")));                      // e10
    return {};
  });
  struct Case { Value pred; Value flag; Value value; std::string conflict; };
  // p1 gives value 1 to two subjects, so unique=true conflicts with e1 and e2. p2 repeats one
  // subject, which unique allows. p3's intervals [0,10) and [10,20) only touch, so cardinality one
  // holds. p4's intervals overlap. For p5, only the string object e10 breaks xsd:integer, and
  // isEdge=true raises no conflict.
  const Case cases[] = {
      {p(1), kUnique, Value::boolean(true), "setting sys:unique on <http://ex.org/p1> conflicts with live statements 1, 2"},
      {p(1), kUnique, Value::boolean(false), ""},
      {p(2), kUnique, Value::boolean(true), ""},
      {p(3), kCard, Value::iri("urn:quarnel:sys:one"), ""},
      {p(4), kCard, Value::iri("urn:quarnel:sys:one"),
       "setting sys:cardinality on <http://ex.org/p4> conflicts with live statements 7, 8"},
      {p(4), kCard, Value::iri("urn:quarnel:sys:many"), ""},
      {p(5), kValueType, kXsdInteger, "setting sys:valueType on <http://ex.org/p5> conflicts with live statements 10"},
      {p(5), kIsEdge, Value::boolean(true), ""},
  };
  for (const auto& c : cases) {
    std::string message;
    // Each case runs in its own transaction against the committed statements e1 to e10.
    auto r = store().transact(10000, true, [&](Tx& tx) -> Result<void> {
      auto flagged = tx.assert_with(c.pred, c.flag, c.value);
      // An accepted flag leaves `message` empty, which matches the empty expected conflict.
      if (flagged) return {};
      // The predicate named as a caller knows it, so the message shows which one conflicts.
      message = flagged.error().message([&](ObjectId id) -> std::optional<std::string> {
        auto v = tx.decode(id);
        return v ? std::optional<std::string>("<" + v->lexical() + ">") : std::nullopt;
      });
      return std::unexpected(std::move(flagged).error());
    });
    EXPECT_EQ(message, c.conflict) << c.pred.lexical();
    EXPECT_EQ(bool(r), c.conflict.empty()) << c.pred.lexical();
  }
}

TEST_F(EngineTest, ValueTypesAdmitTheirValues) {
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(kP, kValueType, kXsdInteger));
    QN_TRY(tx.assert_with(Value::iri("http://ex.org/n"), kValueType, Value::iri("urn:quarnel:sys:NODE")));
    return {};
  });
  struct Case { Value pred; Value object; bool ok; };
  const Case cases[] = {
      {kP, Value::integer(5), true},
      {kP, Value::big_integer("123456789012345678901234567890"), true},  // a typed xsd:integer
      {kP, Value::typed("x", "http://www.w3.org/2001/XMLSchema#integer"), true},
      {kP, Value::str("5"), false},
      {kP, Value::typed("5", "http://ex.org/int"), false},
      {Value::iri("http://ex.org/n"), Value(value::Node{3}), true},
      {Value::iri("http://ex.org/n"), kA, false},
  };
  for (const auto& c : cases) {
    // Each object is written in a separate transaction; refused ones must carry the
    // ValueTypeMismatch code.
    auto r = store().transact(10000, true, [&](Tx& tx) { return discard(tx.create(kA, c.pred, c.object)); });
    EXPECT_EQ(r.has_value(), c.ok) << c.object.debug();
    if (!r) {
      EXPECT_EQ(r.error().code(), error::Code::ValueTypeMismatch) << c.object.debug();
    }
  }
  Error e = refused([&](Tx& tx) { return discard(tx.create(kA, kP, Value::str("5"))); });
  // The message names terms by their ids rather than their IRIs.
  EXPECT_EQ(e.message(), "value type mismatch on IRI:1: expected IRI:3, got SHORT_STR");
}

TEST_F(EngineTest, MalformedFlagStatements) {
  struct Case { Value s; Value flag; Value o; std::string message; };
  // The cases are, in order: a node subject, a reserved sys IRI as subject, a non-boolean unique,
  // a cardinality other than one/many, an unknown sys class as valueType, and a literal as
  // valueType.
  const Case cases[] = {
      {Value(value::Node{1}), kUnique, Value::boolean(true), "invalid term in Subject position: schema flags need an IRI subject"},
      {Value::iri("urn:quarnel:sys:inGraph"), kUnique, Value::boolean(true), "reserved namespace: urn:quarnel:sys:inGraph"},
      {kP, kUnique, Value::str("yes"), "value type mismatch on IRI:2: expected IRI:3, got SHORT_STR"},
      {kP, kCard, Value::iri("urn:quarnel:sys:two"), "value type mismatch on IRI:2: expected IRI:4, got IRI"},
      {kP, kValueType, Value::iri("urn:quarnel:sys:Thing"), "value type mismatch on IRI:2: expected IRI:4, got IRI"},
      {kP, kValueType, Value::integer(1), "value type mismatch on IRI:2: expected IRI:3, got INT"},
  };
  for (const auto& c : cases) {
    Error e = refused([&](Tx& tx) -> Result<void> {
      // Interning p first in every case makes the term ids in the expected messages the same
      // across cases.
      QN_TRY(tx.sys("http://ex.org/p"));  // IRI:1
      return discard(tx.assert_with(c.s, c.flag, c.o));
    });
    EXPECT_EQ(e.message(), c.message) << c.o.debug();
  }
}

}  // namespace
}  // namespace qn_core::testing
