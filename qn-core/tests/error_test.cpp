/*
 * Checks the user-facing text of each error variant, with and without a namer that replaces
 * identifiers by names, and that an error's code follows its variant. Each case pairs a
 * constructed error with its exact message, so a change to wording or to the meaning of a
 * variant's fields fails here.
 */
#include "qn-core/error.h"

#include <gtest/gtest.h>

namespace qn_core {
namespace {

using namespace error;

// A custom error's own `message()` is returned unchanged as the Error's message.
struct Carried final : CustomError {
  std::string message() const override { return "carried text"; }
};

TEST(Error, DisplayTexts) {
  // IRI:12 is row 12 with tag 0; identifiers print as tag name and payload, so 21 is INT:1 and
  // 0x11 is NODE:1.
  const ObjectId iri12((12 << 4) | 0);
  // NotLive picks its wording from the fields that are set: the statement alone gives "does not
  // exist", a transaction without a time gives "earlier in this transaction", a time prints in UTC
  // with milliseconds, and an element id makes the subject a node. InvalidInterval prints a text
  // bound in place of the number only when that text is non-empty, and Sqlite prints its third
  // field, 517, not its second.
  const std::pair<Error, std::string_view> cases[] = {
      {UniqueViolation{iri12, ObjectId(21), ObjectId(0x11)}, "unique violation on IRI:12: value INT:1 is already held by NODE:1"},
      {ValueTypeMismatch{iri12, ObjectId(0x20), Tag::STR}, "value type mismatch on IRI:12: expected IRI:2, got STR"},
      {CascadeLimitExceeded{Eid::from_number(3), 10}, "cascade from statement 3 exceeds the limit of 10 statements"},
      {PathLimitExceeded{7}, "path search exceeds the limit of 7 search states"},
      {PathLimitExceeded{15, true},
       "path search stopped at the limit of 15 hops (option pathMaxHops) with relationships left to follow; raise "
       "pathMaxHops or give the pattern an upper bound within it"},
      {NotLive{Eid::from_number(42)}, "statement 42 does not exist"},
      {NotLive::transaction(4), "transaction 4 does not exist"},
      {NotLive{Eid::from_number(42), 7, std::nullopt}, "statement 42 was retracted earlier in this transaction"},
      {NotLive{Eid::from_number(42), 7, 1706702400000}, "statement 42 was retracted by transaction 7 at 2024-01-31T12:00:00.000Z"},
      {NotLive{Eid(), std::nullopt, std::nullopt, std::nullopt, "urn:quarnel:node:3"},
       "node with elementId \"urn:quarnel:node:3\" does not exist"},
      {NotLive{Eid(), 7, std::nullopt, std::nullopt, "urn:quarnel:node:3"},
       "node with elementId \"urn:quarnel:node:3\" was deleted earlier in this transaction"},
      {NotLive{Eid(), 7, 1706702400000, std::nullopt, "urn:x"},
       "node with elementId \"urn:x\" was deleted by transaction 7 at 2024-01-31T12:00:00.000Z"},
      {SchemaConflict{{Eid::from_number(1), Eid::from_number(2)}}, "schema change conflicts with live statements 1, 2"},
      {SchemaConflict{{Eid::from_number(1)}, "sys:unique", iri12}, "setting sys:unique on IRI:12 conflicts with live statements 1"},
      {SelfReference{Eid::from_number(4)}, "statement 4 would reference itself"},
      {FormatVersion{2, 1}, "format version 2 is newer than the supported version 1"},
      {Parse{Language::Path, std::nullopt, "bad"}, "Path parse error: bad"},
      {Parse{Language::Path, Position{3, 7}, "bad"}, "Path parse error at 3:7: bad"},
      {Eval{Language::Cypher, "x"}, "Cypher evaluation error: x"},
      {DeleteConnectedNode{ObjectId(0x11), 2},
       "cannot delete node NODE:1: it still has 2 relationship(s); DETACH DELETE deletes them with it"},
      {DeleteConnectedNode{ObjectId(0x11), 1, "urn:quarnel:node:1"},
       R"(cannot delete node with elementId "urn:quarnel:node:1": it still has 1 relationship(s); DETACH DELETE deletes them with it)"},
      {MissingCapability{"vtab"}, "the host lacks the `vtab` capability required by the query engine"},
      {InvalidTerm{TermPosition::Key, "k"}, "invalid term in Key position: k"},
      {InvalidTerm{TermPosition::Subject, "a literal cannot be a subject: ", ObjectId(21)},
       "invalid term in Subject position: a literal cannot be a subject: INT:1"},
      {InvalidInterval{5, 3}, "invalid valid-time interval [5, 3)"},
      {InvalidInterval{5, 3, "2024-02-01", ""}, "invalid valid-time interval [2024-02-01, 3)"},
      {NotUniquePredicate{iri12}, "predicate IRI:12 is not unique: upsert needs it flagged sys:unique true"},
      {Reentrant{}, "re-entrant write on the same database"},
      {ForeignFile{"/tmp/x.db"}, "/tmp/x.db is not a quarnel database"},
      {Sqlite{"busy", 5, 517}, "sqlite: busy (code 517)"},
      {Custom{std::make_shared<Carried>()}, "carried text"},
  };
  // `code_name()` labels each failing case so the broken variant shows in the output.
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text) << e.code_name();
}

// A namer names the identifiers it knows; the others keep their text form, and a refused value
// it cannot name is described by its kind.
TEST(Error, DisplayTextsWithNames) {
  const ObjectId iri12((12 << 4) | 0);
  const ObjectId iri2(0x20);
  // Returns none for every other identifier, which is why NODE:1 in the last case keeps its text
  // form.
  const Error::Namer name = [&](ObjectId id) -> std::optional<std::string> {
    if (id == iri12) return "<p>";
    if (id == iri2) return "<T>";
    return std::nullopt;
  };
  // For example, ValueTypeMismatch names the refused value <T> when it is iri2 with tag IRI, but
  // prints STR for ObjectId(21).
  const std::pair<Error, std::string_view> cases[] = {
      {UniqueViolation{iri12, ObjectId(21), ObjectId(0x11)}, "unique violation on <p>: value INT:1 is already held by NODE:1"},
      {ValueTypeMismatch{iri12, iri2, Tag::STR, ObjectId(21)}, "value type mismatch on <p>: expected <T>, got STR"},
      {ValueTypeMismatch{iri12, iri2, Tag::IRI, iri2}, "value type mismatch on <p>: expected <T>, got <T>"},
      {NotUniquePredicate{iri12}, "predicate <p> is not unique: upsert needs it flagged sys:unique true"},
      {SchemaConflict{{Eid::from_number(7), Eid::from_number(9)}, "sys:cardinality", iri12},
       "setting sys:cardinality on <p> conflicts with live statements 7, 9"},
      {InvalidTerm{TermPosition::Predicate, "a predicate must be an IRI, not ", iri2},
       "invalid term in Predicate position: a predicate must be an IRI, not <T>"},
      {DeleteConnectedNode{ObjectId(0x11), 2}, "cannot delete node NODE:1: it still has 2 relationship(s); DETACH DELETE deletes them with it"},
  };
  // `message(name)` applies the namer; plain `message()` gives the texts of the previous test.
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(name), text) << e.code_name();
}

TEST(Error, CodesFollowTheVariantOrder) {
  EXPECT_EQ(Error(UniqueViolation{}).code_name(), "UniqueViolation");
  EXPECT_EQ(Error(Parse{Language::Sparql, {}, ""}).code(), Code::Parse);
  // The code is compared as an integer: Custom must be 25, so adding or reordering variants before
  // it changes this value.
  EXPECT_EQ(static_cast<int>(Error(Custom{}).code()), 25);
  EXPECT_EQ(Error(Reentrant{}).code_name(), "Reentrant");
}

}  // namespace
}  // namespace qn_core
