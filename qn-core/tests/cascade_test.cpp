#include <gtest/gtest.h>

#include "qn-core/engine/tx.h"
#include "qn-core/tests/engine_fixture.h"

namespace qn_core::testing {
namespace {

using engine::Tx;
using engine::TxReport;
using engine::ValidTime;
using report::Patch;

const Value kA = Value::iri("http://ex.org/a");
const Value kP = Value::iri("http://ex.org/p");
const Value kNote = Value::iri("http://ex.org/note");
const Value kG = Value::iri("http://ex.org/g");

using Kinds = std::vector<std::pair<Eid, RetractKind>>;

TEST_F(EngineTest, RetractionCascadesBreadthFirst) {
  // e1 root; e2 confirms e1; e3 names e2 as its object.
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(kA, kP, Value::integer(1)));
    QN_TRY(tx.confirm(E(1)));
    QN_TRY(tx.create(kA, kNote, E(2).id()));
    return {};
  });
  Error e = refused([&](Tx& tx) { return discard(tx.retract(E(1))); }, 2);
  EXPECT_EQ(e.message(), "cascade from statement 1 exceeds the limit of 2 statements");
  EXPECT_EQ(state(E(1)), "live");
  EXPECT_EQ(refused([&](Tx& tx) { return discard(tx.retract(E(1))); }, 0).code(), error::Code::CascadeLimitExceeded);
  TxReport r = commit([&](Tx& tx) { return discard(tx.retract(E(1))); }, 3);
  EXPECT_EQ(r.retracted, (Kinds{{E(1), RetractKind::Explicit}, {E(2), RetractKind::Cascade}, {E(3), RetractKind::Cascade}}));
  // Retracting a retracted statement changes nothing.
  r = commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(bool live, tx.retract_root(E(1), RetractKind::Explicit));
    EXPECT_FALSE(live);
    return {};
  });
  EXPECT_TRUE(r.retracted.empty());
}

// No write names a statement before it is made, but a file may hold such a cycle already.
TEST_F(EngineTest, CascadeVisitsACycleOnce) {
  commit([&](Tx& tx) { return discard(tx.create(kA, kNote, kA)); });
  auto sql = [&](std::string_view text) { ASSERT_TRUE(store().writer().execute(text, Params())); };
  sql("INSERT INTO triple(eid, s, p, o, t_add) SELECT " + std::to_string(E(2).id().as_i64()) + ", " +
      std::to_string(E(3).id().as_i64()) + ", p, o, t_add FROM triple");  // e2 names e3, not yet written
  sql("UPDATE meta SET value = 3 WHERE key = 'next_stmt'");
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.create(E(2).id(), kNote, kA));  // e3 names e2
    QN_TRY(tx.create(E(3).id(), kNote, kA));  // e4 names e3
    return {};
  });
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(auto set, tx.cascade_set(E(3)));
    EXPECT_EQ(set, (std::vector<Eid>{E(3), E(2), E(4)}));
    return {};
  });
}

TEST_F(EngineTest, SupersedeChangesObjectOrBounds) {
  commit([&](Tx& tx) { return discard(tx.assert_with(kA, kP, Value::integer(1), {ValidTime{0, 10}})); });
  using Bound = std::optional<std::optional<std::int64_t>>;
  auto patch = [](std::optional<std::int64_t> o, Bound from, Bound to) {
    Patch p;
    if (o) p.o = Value::integer(*o);
    p.v_from = from;
    p.v_to = to;
    return p;
  };
  const Bound keep;
  const Bound unbounded{std::optional<std::int64_t>()};
  struct Case { Patch patch; std::string error; std::vector<std::optional<std::int64_t>> bounds; };
  std::vector<Case> cases;
  cases.push_back({patch(2, keep, keep), "", {0, 10}});
  cases.push_back({patch(std::nullopt, keep, 20), "", {0, 20}});
  cases.push_back({patch(std::nullopt, keep, unbounded), "", {0, std::nullopt}});
  cases.push_back({patch(1, 0, 10), "invalid patch: no change", {}});
  cases.push_back({patch(std::nullopt, 10, keep), "invalid patch: empty interval", {}});
  for (const auto& c : cases) {
    auto r = store().transact(10000, true, [&](Tx& tx) -> Result<void> {
      QN_TRY_ASSIGN(Eid fresh, tx.supersede(E(1), c.patch));
      QN_TRY_ASSIGN(auto row, Tx::load_row(tx.executor(), fresh));
      EXPECT_EQ((std::vector{row->v_from, row->v_to}), c.bounds);
      EXPECT_EQ(row->o, c.patch.o ? ObjectId(0x25) : ObjectId(0x15));
      return {};
    });
    EXPECT_EQ(r ? "" : r.error().message(), c.error);
  }
  EXPECT_EQ(refused([&](Tx& tx) { return discard(tx.supersede(E(9), Patch{Value::integer(2)})); }).message(),
            "statement 9 does not exist");
}

TEST_F(EngineTest, SupersedeCopiesDependantsButNotMemberships) {
  // e1 the statement; e2 its confirmation; e3 its membership; e4 a note on the membership;
  // e5 a note on the confirmation.
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(kA, kP, Value::integer(1)));
    QN_TRY(tx.confirm(E(1)));
    QN_TRY(tx.add_to_graph(E(1), kG));
    QN_TRY(tx.create(E(3).id(), kNote, Value::str("m")));
    QN_TRY(tx.create(E(2).id(), kNote, Value::str("c")));
    return {};
  });
  TxReport r = commit([&](Tx& tx) { return discard(tx.supersede(E(1), Patch{Value::integer(2)})); });
  // The cascade set is e1, e2, e3, e5, e4 (breadth first); e6..e10 are taken for them in
  // that order, e11 for the link.
  EXPECT_EQ(r.superseded, (std::vector<std::pair<Eid, Eid>>{{E(1), E(6)}, {E(2), E(7)}, {E(5), E(9)}}));
  for (std::uint64_t n : {1, 2, 3, 4, 5}) EXPECT_EQ(state(E(n)), "2") << n;
  EXPECT_EQ(state(E(8)), "gone");   // the membership's identifier is never used
  EXPECT_EQ(state(E(10)), "gone");  // nor that of the note on the membership
  EXPECT_EQ(spo(E(7))[0], E(6).id());  // the confirmation names the new statement
  EXPECT_EQ(spo(E(9))[0], E(7).id());  // the note names the new confirmation
  EXPECT_EQ(state(E(11)), "live");
  EXPECT_EQ(spo(E(11))[0], E(6).id());
  EXPECT_EQ(spo(E(11))[2], E(1).id());
  EXPECT_EQ(r.memberships_retracted, (Kinds{{E(3), RetractKind::Supersede}}));
  // Every live statement names only statements that exist.
  EXPECT_EQ(count("SELECT count(*) FROM triple t WHERE t.t_ret IS NULL AND ((t.s & 15 = 3 AND NOT EXISTS "
                  "(SELECT 1 FROM triple u WHERE u.eid = t.s)) OR (t.o & 15 = 3 AND NOT EXISTS "
                  "(SELECT 1 FROM triple u WHERE u.eid = t.o)))"),
            0);
}

TEST_F(EngineTest, RepeatedSupersessionKeepsOneLinkPerVersion) {
  commit([&](Tx& tx) { return discard(tx.assert_with(kA, kP, Value::integer(0))); });
  Eid current = E(1);
  std::vector<Eid> versions{current};
  for (int i = 1; i <= 6; ++i) {
    // A small cascade limit: each version carries its one link and nothing more.
    commit([&](Tx& tx) -> Result<void> {
      QN_TRY_ASSIGN(current, tx.supersede(current, Patch{Value::integer(i)}));
      return {};
    }, 2);
    versions.push_back(current);
  }
  EXPECT_EQ(count("SELECT count(*) FROM triple WHERE t_ret IS NULL"), 2);  // the newest and its link
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(auto set, tx.cascade_set(current));
    EXPECT_EQ(set.size(), 2u);
    return {};
  });
  // History keeps the chain: each version's link names the one before it.
  for (std::size_t i = 1; i < versions.size(); ++i)
    EXPECT_EQ(count("SELECT count(*) FROM triple WHERE s = " + std::to_string(versions[i].id().as_i64()) +
                    " AND o = " + std::to_string(versions[i - 1].id().as_i64())),
              1)
        << i;
}

TEST_F(EngineTest, SystemStatementsCannotBeSuperseded) {
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(kA, kP, Value::integer(1)));
    QN_TRY(tx.confirm(E(1)));
    QN_TRY(tx.add_to_graph(E(1), kG));
    QN_TRY(tx.supersede(E(1), Patch{Value::integer(2)}));
    return {};
  });
  // e4 the new statement, e5 its confirmation, e7 the link (e6 went to the membership).
  const std::pair<Eid, std::string_view> cases[] = {
      {E(5), "reserved namespace: urn:quarnel:sys:confirmedBy"},
      {E(7), "reserved namespace: urn:quarnel:sys:supersedes"},
  };
  for (auto [e, message] : cases)
    EXPECT_EQ(refused([&](Tx& tx) { return discard(tx.supersede(e, Patch{Value::integer(3)})); }).message(), message);
  Eid m;
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(auto added, tx.add_to_graph(E(4), kG));
    m = added.first;
    return {};
  });
  EXPECT_EQ(refused([&](Tx& tx) { return discard(tx.supersede(m, Patch{Value::integer(3)})); }).message(),
            "reserved namespace: urn:quarnel:sys:inGraph");
}

}  // namespace
}  // namespace qn_core::testing
