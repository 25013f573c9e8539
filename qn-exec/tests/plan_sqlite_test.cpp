// The planner against a real database file: its three statements run on the storage schema,
// inside the transaction that wrote the rows they read.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "plan_fixture.h"
#include "qn-core/storage/open.h"
#include "qn-core/storage/schema.h"
#include "qn-core/term.h"
#include "qn-sqlite/lib.h"

namespace qn_exec::plan::testing {
namespace {

using namespace std::chrono_literals;
using scan::ResolvedView;

// Fixture that opens a new database file in a randomly named temporary directory through the
// SQLite host, begins an immediate transaction, interns four terms, records transactions 1 and 2
// at instants 1000 and 2000, and marks the tag predicate as multi-valued. It leaves the
// transaction open, so the Planner the tests build on db reads rows that are not yet committed.
// TearDown rolls the transaction back before it drops the executor and deletes the directory, so
// nothing SetUp wrote is ever committed.
class PlanSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix gives this fixture its own directory under the shared temporary root.
    dir_ = std::filesystem::temp_directory_path() /
           ("qn_plan_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    qn_sqlite::SqliteHost host;
    auto w = qn_core::storage::open_with(host, (dir_ / "db").string(), 5s, {},
                                         qn_core::storage::kFormatVersion);
    ASSERT_TRUE(w) << w.error().message();
    db = std::move(*w);
    ASSERT_TRUE(db->begin_immediate());
    qn_core::term::TermDict dict(16);
    dict.begin(1);
    for (const Value& v : {Value::iri("urn:x:knows"), Value::iri("urn:x:alice"), Value::iri("urn:x:tag"),
                           Value::typed("5", "urn:x:kg")}) {
      auto id = dict.intern(*db, v);
      ASSERT_TRUE(id) << id.error().message();
      ids.push_back(*id);
    }
    // Views in the tests resolve against these two rows: instant 1999 falls on transaction 1
    // (instant 1000) and is before transaction 2 (instant 2000), while instant 500 is before both.
    for (auto [t, instant] : {std::pair{1, 1000}, std::pair{2, 2000}}) {
      auto r = db->execute("INSERT INTO tx(t, instant) VALUES (?1, ?2)",
                           qn_core::Params({SqlValue::integer(t), SqlValue::integer(instant)}));
      ASSERT_TRUE(r) << r.error().message();
    }
    // ids[2] is the tag predicate, so the planner should flag a pattern on tag as multi-valued.
    // The second test expects true in that position.
    auto r = db->execute("INSERT INTO pred_multi(p) VALUES (?1)",
                         qn_core::Params({SqlValue::integer(ids[2].as_i64())}));
    ASSERT_TRUE(r) << r.error().message();
    // Left open: the planner must see what the running transaction wrote.
  }
  void TearDown() override {
    // The rollback comes before reset, so the executor is never destroyed with the fixture's
    // transaction still open. Its result is discarded.
    if (db) (void)db->rollback();
    db.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::unique_ptr<qn_core::Executor> db;
  std::vector<ObjectId> ids;  // knows, alice, tag, "5"^^kg
};

// The first pattern's view at 1999 resolves to transaction 1, and the second pattern's typed
// constant resolves to its interned id. The third pattern's view at 500 is before every
// transaction, so planning the whole join gives Empty over all three variables.
TEST_F(PlanSqlite, ResolvesConstantsViewsAndMultiValuedPredicates) {
  Op root = join({tp(iri("urn:x:alice"), iri("urn:x:knows"), v("o"), vw::View::as_of_instant(1999)),
                  tp(v("o"), iri("urn:x:tag"), TermOrVar(Value::typed("5", "urn:x:kg"))),
                  tp(v("o"), v("p"), v("z"), vw::View::as_of_instant(500))});
  normalize::Planner planner(*db, qn_ir::IrQuery{root});
  auto first = planner.plan(std::get<op::Join>(root.node).ops[0]);
  ASSERT_TRUE(first) << error_text(first);
  // Alice is ids[1] and knows is ids[0]. The last field is false because knows was never inserted
  // into pred_multi.
  EXPECT_EQ(*first, Node(Node::Triple{ResolvedView::at(1), PTerm::id(ids[1]), PTerm::id(ids[0]),
                                      PTerm::var(Var("o")), std::nullopt, std::nullopt, false}));
  auto second = planner.plan(std::get<op::Join>(root.node).ops[1]);
  ASSERT_TRUE(second) << error_text(second);
  // A pattern with no view resolves to now. The kg-typed "5" resolves to ids[3], and the last
  // field is true because tag is in pred_multi.
  EXPECT_EQ(*second, Node(Node::Triple{ResolvedView::now(), PTerm::var(Var("o")), PTerm::id(ids[2]),
                                       PTerm::id(ids[3]), std::nullopt, std::nullopt, true}));
  // Before the first transaction nothing is visible, and the whole join is empty.
  auto all = planner.plan(root);
  ASSERT_TRUE(all) << error_text(all);
  EXPECT_EQ(*all, Node(Node::Empty{vars({"o", "p", "z"})}));
}

// encode succeeds but gives no id for a typed literal whose datatype was never interned, an IRI
// that was never interned and a language string. Absence is not an error.
TEST_F(PlanSqlite, UnknownDatatypeOrTermIsAbsent) {
  normalize::Planner planner(*db, qn_ir::IrQuery{op::Join{}});
  for (const Value& v : {Value::typed("5", "urn:x:lb"), Value::iri("urn:x:bob"), Value::lang_str("kot", "pl")}) {
    auto enc = planner.encode(v);
    ASSERT_TRUE(enc) << enc.error().message();
    EXPECT_FALSE(enc->id.has_value()) << v.debug();
  }
}

}  // namespace
}  // namespace qn_exec::plan::testing
