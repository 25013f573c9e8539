// SET, REMOVE and MERGE on a real store, for what the statements' results do not show: which
// write callbacks run and what they leave in the term dictionary. Each test runs inside one
// store transaction through a runner over it that counts the write callbacks.

#include <gtest/gtest.h>

#include "qn-core/engine/store.h"
#include "qn-core/tests/store_fixture.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/program.h"
#include "qn-cypher/tests/tx_runner.h"
#include "qn-exec/engine.h"

namespace qn_cypher::exec {
namespace {

using qn_core::Result;
using qn_core::Value;
using qn_core::engine::Tx;
using qn_ir::view::View;

Value v(std::string_view local) { return Value::iri("urn:quarnel:v:" + std::string(local)); }

using testing::run_text;
using testing::TxRunner;

class WriteSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = qn_core::engine::Store::open(qn_core::testing::host(), dir_.file("set.qdb"), {});
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
    ASSERT_TRUE(engine_.install(store_->writer()));
    // email is unique; x holds the email "x"
    auto t = store_->transact(1000, false, [&](Tx& tx) -> Result<void> {
      QN_TRY(tx.assert_with(v("email"), Value::iri("urn:quarnel:sys:unique"), Value::boolean(true)));
      QN_TRY(tx.assert_with(v("x"), v("email"), Value::str("x")));
      return {};
    });
    ASSERT_TRUE(t) << t.error().message();
  }

  // Runs `body` with the transaction and a runner over it; the transaction commits.
  template <class Body>
  void in_tx(Body body) {
    auto r = store_->transact(1000, false, [&](Tx& tx) -> Result<void> {
      TxRunner runner(tx, engine_);
      body(tx, runner);
      return {};
    });
    ASSERT_TRUE(r) << r.error().message();
  }

  qn_core::testing::TempDir dir_;
  std::unique_ptr<qn_core::engine::Store> store_;
  qn_exec::QueryEngine engine_{100000, false, qn_exec::native::OperatorRegistry{}, 64};
};

// One callback per entry tested, up to the first unique one, then the find-or-create; a key
// the dictionary does not hold is not unique and stays out of it.
TEST_F(WriteSetTest, MergeTestsEntriesUpToTheFirstUniqueKey) {
  in_tx([&](Tx& tx, TxRunner& r) {
    auto out = run_text(r, "MERGE (n {neverSeen: 1, email: 'x', b: 2}) RETURN n");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(r.writes, 3);
    auto b = tx.lookup(v("b"));
    ASSERT_TRUE(b);
    EXPECT_TRUE(*b);  // asserted on the found node
    ASSERT_EQ(out->rows.size(), 1u);
  });
  in_tx([&](Tx& tx, TxRunner& r) {
    // no unique key: every entry tested, then MATCH and CREATE (mint, then the statements)
    auto out = run_text(r, "MERGE (n {other: 1})");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(r.writes, 3);
    auto other = tx.lookup(v("other"));
    ASSERT_TRUE(other);
    EXPECT_TRUE(*other);
  });
}

TEST_F(WriteSetTest, RemovingUnknownLabelsInternsNothing) {
  in_tx([&](Tx& tx, TxRunner& r) {
    Exec x(qn_core::mapping::Vocab(), View::now(), {}, r, 0);
    ASSERT_TRUE(x.remove_labels(v("nobody"), {"urn:quarnel:v:NoLabel"}));
    ASSERT_TRUE(x.remove_labels(v("x"), {"urn:quarnel:v:NoLabel"}));
    EXPECT_EQ(r.writes, 2);
    for (const auto& term : {v("nobody"), v("NoLabel")}) {
      auto id = tx.lookup(term);
      ASSERT_TRUE(id);
      EXPECT_FALSE(*id) << term.lexical();
    }
    auto unique = x.unique_flag("urn:quarnel:v:neverSeen");
    ASSERT_TRUE(unique);
    EXPECT_FALSE(*unique);
    auto id = tx.lookup(v("neverSeen"));
    ASSERT_TRUE(id);
    EXPECT_FALSE(*id);
  });
}

// Under a read-only runner the first write fails; a null target makes no write at all.
TEST_F(WriteSetTest, ReadOnlyRunnerRefusesTheFirstWrite) {
  in_tx([&](Tx&, TxRunner& r) {
    r.read_only = true;
    Exec x(qn_core::mapping::Vocab(), View::now(), {}, r, 0);
    auto target = [](std::string var) {
      return ast::Expr{ast::expr::Property{ast::Box<ast::Expr>(ast::Expr{ast::expr::Variable{std::move(var)}, {}}),
                                           ast::Name{"p", {}, false}},
                       {}};
    };
    std::vector<ast::SetItem> items{ast::SetItem::Property{target("n"), ast::Expr{ast::expr::Literal{{std::int64_t{1}}}, {}}, {}}};
    Row null_row{{"n", Val::null()}};
    EXPECT_TRUE(x.apply_set(null_row, items));
    Row row{{"n", Val::node(v("x"))}};
    auto done = x.apply_set(row, items);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "unsupported: a write on a read-only view");
  });
}

}  // namespace
}  // namespace qn_cypher::exec
