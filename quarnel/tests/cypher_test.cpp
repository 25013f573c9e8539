#include "quarnel/cypher.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <span>
#include <thread>
#include <utility>

#include "qn-core/interrupt.h"
#include "qn-sqlite/tests/temp_dir.h"
#include "quarnel/db.h"

namespace quarnel::cypher {
namespace {

using qn_core::Result;

std::shared_ptr<db::Db> open_db(const std::string& path, bool engine = true, std::uint32_t max_hops = 15) {
  db::OpenOptions o;
  o.query_engine = engine;
  o.path_max_hops = max_hops;
  auto d = db::Db::open(path, std::move(o));
  EXPECT_TRUE(d) << (d ? "" : d.error().message());
  return d ? *d : nullptr;
}

TEST(CypherFacade, WriteStatementReturnsItsResultAndTheReport) {
  qn_sqlite::testing::TempDir dir;
  auto d = open_db(dir.file("db"));
  auto out = d->cypher_write(10000, false, "UNWIND [1, 2] AS x RETURN sum(x) AS s", {});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->first.to_json().dump(), R"({"columns":["s"],"rows":[[3]]})");
  EXPECT_GT(out->second.t, 0);

  auto failed = d->cypher_write(10000, false, "RETURN 1 / 0", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Cypher evaluation error: division by zero");
}

TEST(CypherFacade, TransactionWithoutQueryEngineRefusesCypher) {
  qn_sqlite::testing::TempDir dir;
  auto d = open_db(dir.file("db"), false);
  auto out = d->cypher_write(10000, false, "RETURN 1", {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "unsupported: Cypher on a database opened without the query engine");
}

TEST(CypherFacade, ViewRunnerNeverWrites) {
  qn_sqlite::testing::TempDir dir;
  auto d = open_db(dir.file("db"), true, 7);
  view::View v{qn_core::view::TimeView::now(), view::Committed{d}};
  ViewRunner runner(v);
  bool ran = false;
  auto w = runner.with_tx([&](qn_core::engine::Tx&) -> Result<void> { return ran = true, Result<void>{}; });
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "unsupported: a write on a read-only view");
  EXPECT_FALSE(ran);
  EXPECT_EQ(runner.path_max_hops(), 7u);

  // Never interned: no entries and no id.
  auto entries = runner.volatile_of(qn_core::Value::iri("urn:x:never"));
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
  auto id = runner.object_id(qn_core::Value::iri("urn:x:never"));
  ASSERT_TRUE(id);
  EXPECT_FALSE(*id);
  auto inline_id = runner.object_id(qn_core::Value::integer(5));
  ASSERT_TRUE(inline_id);
  EXPECT_TRUE(*inline_id);
}

// Commits a statement on another thread the first time the Cypher statement asks for the
// time, which it does after its first read and before its first match.
class CommittingClock final : public qn_core::Clock {
 public:
  std::shared_ptr<db::Db> db;
  mutable bool fired = false;
  std::int64_t now_ms() const override {
    if (db && !std::exchange(fired, true)) {
      std::thread([d = db] {
        auto r = d->transact(10000, false, qn_core::engine::TxBody([](qn_core::engine::Tx& tx) -> Result<void> {
          auto w = tx.assert_with(qn_core::Value::iri("urn:quarnel:v:b"), qn_core::Value::iri("urn:quarnel:v:k"),
                                  qn_core::Value::integer(2));
          if (!w) return std::unexpected(w.error());
          return {};
        }));
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
      }).join();
    }
    return 1000;
  }
};

TEST(CypherFacade, AReadStatementSeesOneState) {
  qn_sqlite::testing::TempDir dir;
  auto clock = std::make_shared<CommittingClock>();
  db::OpenOptions o;
  o.clock = clock;
  o.readers = 2;
  auto d = db::Db::open(dir.file("db"), std::move(o));
  ASSERT_TRUE(d) << d.error().message();
  auto first = (*d)->cypher_write(10000, false, "CREATE ({k: 1})", {});
  ASSERT_TRUE(first) << first.error().message();
  clock->db = *d;
  view::View v{qn_core::view::TimeView::now(), view::Committed{*d}};
  auto out = v.cypher("MATCH (n) RETURN n.k AS k", {});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(clock->fired);
  EXPECT_EQ(out->to_json().dump(), R"({"columns":["k"],"rows":[[1]]})");
  // The commit happened all the same.
  auto later = v.cypher("MATCH (n) RETURN n.k AS k ORDER BY k", {});
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_EQ(later->to_json().dump(), R"({"columns":["k"],"rows":[[1],[2]]})");
}

// Statements keep what follows from the stored content alone (term identifiers, schema flags,
// settings, `pred_multi`) on their connection between read transactions. Every commit must
// reach the next statement: one of this handle, read on its reader or on its writer, and one
// of another handle on the same file.
TEST(CypherFacade, KeptAnswersFollowEveryCommit) {
  using qn_core::Value;
  const Value node = Value::iri("urn:x:n"), name = Value::iri("urn:quarnel:v:name"), k = Value::iri("urn:quarnel:v:k");
  const Value is_edge = Value::iri("urn:quarnel:sys:isEdge"), m = Value::iri("urn:quarnel:v:m");
  for (std::uint64_t readers : {0, 1}) {
    for (bool other : {false, true}) {
      SCOPED_TRACE("readers " + std::to_string(readers) + (other ? ", another handle" : ", this handle"));
      qn_sqlite::testing::TempDir dir;
      db::OpenOptions o;
      o.readers = readers;
      auto d = db::Db::open(dir.file("db"), std::move(o));
      ASSERT_TRUE(d) << d.error().message();
      std::shared_ptr<db::Db> writer = *d;
      if (other) writer = open_db(dir.file("db"));
      ASSERT_TRUE(writer);
      auto commit = [&](const std::function<Result<void>(qn_core::engine::Tx&)>& body) {
        auto r = writer->transact(10000, false, qn_core::engine::TxBody(body));
        ASSERT_TRUE(r) << r.error().message();
      };
      auto assert_each = [](std::vector<std::array<Value, 3>> rows) {
        return [rows = std::move(rows)](qn_core::engine::Tx& tx) -> Result<void> {
          for (const auto& [s, p, v] : rows)
            if (auto w = tx.assert_with(s, p, v); !w) return std::unexpected(w.error());
          return {};
        };
      };
      view::View v{qn_core::view::TimeView::now(), view::Committed{*d}};
      auto cypher = [&](std::string_view text) {
        auto out = v.cypher(text, {});
        return out ? out->to_json().dump() : out.error().message();
      };
      auto sparql_rows = [&](std::string_view text) -> std::size_t {
        auto out = v.sparql(text);
        EXPECT_TRUE(out) << out.error().message();
        return out ? std::get<sparql::Select>(*out).solutions.rows.size() : 0;
      };

      // A term the dictionary lacks, then holds.
      const std::string by_name = "MATCH (n {name: 'zed'}) RETURN count(n) AS c, n.k AS k";
      EXPECT_EQ(cypher(by_name), R"({"columns":["c","k"],"rows":[]})");
      commit(assert_each({{node, name, Value::str("zed")}, {node, k, Value::iri("urn:x:o")}}));
      // `k` with an IRI object is a relationship until a flag makes it a property, and back.
      EXPECT_EQ(cypher(by_name), R"({"columns":["c","k"],"rows":[[1,null]]})");
      commit(assert_each({{k, is_edge, Value::boolean(false)}}));
      EXPECT_EQ(cypher(by_name), R"({"columns":["c","k"],"rows":[[1,"urn:x:o"]]})");
      commit(assert_each({{k, is_edge, Value::boolean(true)}}));
      EXPECT_EQ(cypher(by_name), R"({"columns":["c","k"],"rows":[[1,null]]})");
      // The namespace of bare names.
      commit(assert_each({{Value::iri("urn:quarnel:sys:db"), Value::iri("urn:quarnel:sys:vocab"), Value::iri("urn:my:")}}));
      EXPECT_EQ(cypher(by_name), R"({"columns":["c","k"],"rows":[]})");
      commit(assert_each({{node, Value::iri("urn:my:name"), Value::str("zed")}}));
      EXPECT_EQ(cypher(by_name), R"({"columns":["c","k"],"rows":[[1,null]]})");
      // A second identical statement puts `m` into `pred_multi`, which makes the pattern
      // distinct again.
      const std::string ms = "SELECT ?o WHERE { <urn:x:n> <urn:quarnel:v:m> ?o }";
      commit(assert_each({{node, m, Value::integer(1)}}));
      EXPECT_EQ(sparql_rows(ms), 1u);
      commit([&](qn_core::engine::Tx& tx) -> Result<void> {
        if (auto w = tx.create(node, m, Value::integer(1)); !w) return std::unexpected(w.error());
        return {};
      });
      EXPECT_EQ(sparql_rows(ms), 1u);
    }
  }
}

// One read statement run again and again, as an application does: each run must answer for
// its own parameter values, its own view and the content of its own moment, whatever an
// earlier run of the same text compiled and planned.
TEST(CypherFacade, ARepeatedStatementAnswersForItsValuesViewAndMoment) {
  qn_sqlite::testing::TempDir dir;
  db::OpenOptions o;
  o.readers = 1;
  auto opened = db::Db::open(dir.file("db"), std::move(o));
  ASSERT_TRUE(opened) << opened.error().message();
  auto d = *opened;
  auto write = [&](std::string_view text) -> std::int64_t {
    auto out = d->cypher_write(10000, false, text, {});
    EXPECT_TRUE(out) << text << ": " << out.error().message();
    return out ? out->second.t : 0;
  };
  const std::string by_name = "MATCH (p:P {name: $name}) RETURN p.k AS k ORDER BY k";
  auto ks = [&](const view::View& v, std::string_view name) {
    auto out = v.cypher(by_name, {{"name", std::string(name)}});
    return out ? out->to_json()["rows"].dump() : out.error().message();
  };
  const view::View now{qn_core::view::TimeView::now(), view::Committed{d}};

  const std::int64_t first = write("CREATE (:P {name: 'a', k: 1}), (:P {name: 'b', k: 2})");
  EXPECT_EQ(ks(now, "a"), "[[1]]");
  EXPECT_EQ(ks(now, "b"), "[[2]]");
  EXPECT_EQ(ks(now, "c"), "[]");
  EXPECT_EQ(ks(now, "a"), "[[1]]");
  const std::string where = "MATCH (p:Q) WHERE p.name = $name RETURN p.k AS k";
  auto where_ks = [&](std::string_view name) {
    auto out = now.cypher(where, {{"name", std::string(name)}});
    return out ? out->to_json()["rows"].dump() : out.error().message();
  };
  EXPECT_EQ(where_ks("c"), "[]");
  write("CREATE (:P {name: 'c', k: 3})");  // a term the dictionary lacked
  EXPECT_EQ(ks(now, "c"), "[[3]]");
  EXPECT_EQ(where_ks("c"), "[]");
  write("CREATE (:Q {name: 'c', k: 4})");  // a label the dictionary lacked
  EXPECT_EQ(where_ks("c"), "[[4]]");
  write("CREATE (:P {name: 'a', k: 9})");  // a statement of known terms
  EXPECT_EQ(ks(now, "a"), "[[1],[9]]");
  write("MATCH (p:P {name: 'b'}) DETACH DELETE p");
  EXPECT_EQ(ks(now, "b"), "[]");

  const view::View then{qn_core::view::TimeView::as_of_tx(first), view::Committed{d}};
  const view::View history{qn_core::view::TimeView::history(), view::Committed{d}};
  EXPECT_EQ(ks(then, "a"), "[[1]]");
  EXPECT_EQ(ks(then, "b"), "[[2]]");
  EXPECT_EQ(ks(then, "c"), "[]");
  EXPECT_EQ(ks(history, "b"), "[[2]]");
  EXPECT_EQ(ks(now, "a"), "[[1],[9]]");

  // Another database answers the same text from its own content.
  qn_sqlite::testing::TempDir other_dir;
  auto other = open_db(other_dir.file("db"));
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->cypher_write(10000, false, "CREATE (:P {name: 'a', k: 5})", {}));
  EXPECT_EQ(ks(view::View{qn_core::view::TimeView::now(), view::Committed{other}}, "a"), "[[5]]");

  // A statement that fails to compile fails the same way every time.
  for (int i = 0; i < 2; ++i) {
    auto out = now.cypher("MATCH (p:P {name: $missing}) RETURN p", {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "Cypher parse error at 1:19: missing parameter `$missing`");
  }
}

TEST(CypherFacade, WithoutQueryEngineHopsDefaultTo15) {
  qn_sqlite::testing::TempDir dir;
  auto d = open_db(dir.file("db"), false, 7);
  view::View v{qn_core::view::TimeView::now(), view::Committed{d}};
  EXPECT_EQ(ViewRunner(v).path_max_hops(), 15u);
}

// 100 nodes labelled N, each with its number `i`.
std::shared_ptr<db::Db> hundred(const std::string& path) {
  auto d = open_db(path);
  auto made = d->cypher_write(10000, false, "UNWIND range(1, 100) AS i CREATE (:N {i: i})", {});
  EXPECT_TRUE(made) << (made ? "" : made.error().message());
  return d;
}

// Every pair of two nodes' `i` statements: 10,000 rows of two cells.
qn_ir::IrQuery pairs() {
  using qn_ir::TermOrVar;
  using qn_ir::op::TriplePattern;
  const TermOrVar i = TermOrVar::constant(qn_core::Value::iri("urn:quarnel:v:i"));
  qn_ir::Op join = qn_ir::op::Join{{qn_ir::Op(TriplePattern::make(TermOrVar::var("a"), i, TermOrVar::var("x"))),
                                    qn_ir::Op(TriplePattern::make(TermOrVar::var("b"), i, TermOrVar::var("y")))},
                                   {}};
  return {qn_ir::Op::project(std::move(join), {"a", "b"}), true, true, true};
}

// A sink's error stops the query at once and comes back unchanged; the statement is left
// ready for the next run, inside a transaction and on committed state alike.
TEST(CypherFacade, AStreamedQueryStopsAtTheSinksError) {
  qn_sqlite::testing::TempDir dir;
  auto d = hundred(dir.file("db"));
  auto check = [](qn_cypher::runner::Runner& runner) {
    std::size_t seen = 0;
    auto stopped = runner.each_ir(pairs(), {}, [&](std::span<std::optional<qn_core::Value>> cells) -> Result<void> {
      EXPECT_EQ(cells.size(), 2u);
      if (++seen == 10) return qn_core::fail(qn_core::error::InvalidQuery{"enough"});
      return {};
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "invalid query: enough");
    EXPECT_EQ(seen, 10u);
    seen = 0;
    auto all = runner.each_ir(pairs(), {}, [&](std::span<std::optional<qn_core::Value>>) -> Result<void> {
      ++seen;
      return {};
    });
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(seen, 10000u);
  };
  view::View v{qn_core::view::TimeView::now(), view::Committed{d}};
  ViewRunner read(v);
  check(read);
  auto tx = d->transact(10000, false, qn_core::engine::TxBody([&](qn_core::engine::Tx& t) -> Result<void> {
    TxRunner write(t, t.extension<qn_exec::QueryEngine>(), t.instant());
    check(write);
    return {};
  }));
  ASSERT_TRUE(tx) << tx.error().message();
}

// An interrupt stops a match while its rows stream in; what the statement wrote before is
// rolled back with it.
TEST(CypherFacade, AnInterruptStopsAStreamedMatchAndNothingIsWritten) {
  qn_sqlite::testing::TempDir dir;
  auto d = hundred(dir.file("db"));
  auto stop_at_third = [](void* asked) { return ++*static_cast<int*>(asked) == 3; };
  int asked = 0;
  {
    qn_core::interrupt::Scope scope(stop_at_third, &asked);
    view::View v{qn_core::view::TimeView::now(), view::Committed{d}};
    ViewRunner runner(v);
    std::size_t seen = 0;
    auto stopped = runner.each_ir(pairs(), {}, [&](std::span<std::optional<qn_core::Value>>) -> Result<void> {
      ++seen;
      return {};
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), qn_core::interrupt::interrupted().message());
    EXPECT_GT(seen, 0u);
    EXPECT_LT(seen, 10000u);
  }
  asked = 0;
  {
    qn_core::interrupt::Scope scope(stop_at_third, &asked);
    auto w = d->cypher_write(10000, false, "CREATE (:Mark) WITH 1 AS one MATCH (a:N), (b:N) RETURN count(*) AS n", {});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), qn_core::interrupt::interrupted().message());
  }
  EXPECT_EQ(asked, 3);
  auto marks = d->cypher_write(10000, false, "MATCH (m:Mark) RETURN count(m) AS n", {});
  ASSERT_TRUE(marks) << marks.error().message();
  EXPECT_EQ(marks->first.to_json().dump(), R"({"columns":["n"],"rows":[[0]]})");
}

// A write too short for the periodic polls to ask the check is still asked once, right before
// its commit: a stop then rolls it back rather than being answered after the commit.
TEST(CypherFacade, AStopSeenAtTheCommitRollsTheWriteBack) {
  qn_sqlite::testing::TempDir dir;
  auto d = hundred(dir.file("db"));
  int asked = 0;
  {
    qn_core::interrupt::Scope scope([](void* n) { return ++*static_cast<int*>(n) > 0; }, &asked);
    auto w = d->cypher_write(10000, false, "CREATE (:Mark)", {});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), qn_core::interrupt::interrupted().message());
  }
  EXPECT_EQ(asked, 1);
  auto marks = d->cypher_write(10000, false, "MATCH (m:Mark) RETURN count(m) AS n", {});
  ASSERT_TRUE(marks) << marks.error().message();
  EXPECT_EQ(marks->first.to_json().dump(), R"({"columns":["n"],"rows":[[0]]})");
}

TEST(CypherFacade, VocabularyFromSettings) {
  EXPECT_EQ(vocab_of({}).namespace_iri(), "urn:quarnel:v:");
  const auto v = vocab_of({std::string("urn:my:"), {{"ex", "http://example.org/"}}});
  EXPECT_EQ(v.namespace_iri(), "urn:my:");
  ASSERT_EQ(v.prefixes().size(), 1u);
  EXPECT_EQ(v.prefixes()[0].first, "ex");
}

}  // namespace
}  // namespace quarnel::cypher
