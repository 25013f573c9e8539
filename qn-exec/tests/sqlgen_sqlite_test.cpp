// Generated statements run on a real database with the system's SQL functions installed: the
// rows they find.

#include <algorithm>
#include <memory>

#include "qn-core/tests/store_fixture.h"
#include "qn-exec/host.h"
#include "qn-exec/native.h"
#include "qn-exec/plan/normalize.h"
#include "qn-exec/tests/plan_fixture.h"
#include "qn-exec/tests/sqlgen_fixture.h"

namespace qn_exec::sqlgen::testing {
namespace {

using qn_ir::expr::CmpOp;
using Rows = std::vector<std::vector<SqlValue>>;

// Rows in a fixed order, for statements without ORDER BY.
Rows sorted(Rows rows) {
  // Each cell becomes its debug text, so rows compare as vectors of strings. The order is textual,
  // not numeric. That is enough because the results and the expected rows both pass through this
  // function before they are compared.
  auto text = [](const std::vector<SqlValue>& row) {
    std::vector<std::string> out;
    for (const auto& v : row) out.push_back(v.debug());
    return out;
  };
  std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return text(a) < text(b); });
  return rows;
}

// These are the two predicates every statement in SetUp uses. PlannedQueries reaches kP by way of
// the term row whose lex is 'urn:p'.
const ObjectId kP = iri(1), kQ = iri(2);
ObjectId node(std::uint64_t n) { return ObjectId::make(Tag::NODE, n); }
ObjectId stmt(std::uint64_t n) { return ObjectId::make(Tag::STMT, n); }
// A date-time at `ms` with a zone offset in minutes.
ObjectId datetime(std::int64_t ms, int tz) {
  // The bits pack as the milliseconds shifted left 15, the offset plus 841 shifted left 4, and 7
  // in the low four bits. For example, datetime(5000, 60) is 163840000 | 14416 | 7 = 163854423.
  return ObjectId(static_cast<std::uint64_t>(ms << 15) | static_cast<std::uint64_t>((tz + 841) << 4) | 7);
}
// kDt1 and kDt2 are the same instant, 5000 ms, in zones +60 and 0, while kDt3 is a later instant.
// The equality test can therefore tell the instant apart from its encoding.
const ObjectId kDt1 = datetime(5000, 60), kDt2 = datetime(5000, 0), kDt3 = datetime(6000, 0);

class SqlgenSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = qn_core::testing::open_store(dir_.file("g.qdb"));
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
    // Installs the system's SQL functions on this connection, with an empty operator registry,
    // before any generated statement runs.
    auto installed = host::install(*db_, native::OperatorRegistry{});
    ASSERT_TRUE(installed) << installed.error().message();
    // Transaction numbers 1 and 2 are the only values that t_add and t_ret take in the rows below.
    run("INSERT INTO tx VALUES (1, 1000), (2, 2000)");
    run("INSERT INTO term (id, tag, lex) VALUES (1, 0, 'urn:p'), (2, 0, 'urn:q')");
    struct T {
      std::uint64_t e;
      ObjectId s, p, o;
      std::int64_t t_add;
      std::optional<std::int64_t> t_ret;
    };
    // Seven statements. e1 and e2 repeat N1 p N2 at times 1 and 2. e3 (N2 p N3) is added at 1 and
    // retired at 2. e4 to e6 give N2, N3 and N4 a q date-time. e7 adds N1 p N3 at 2. So p now
    // holds e1, e2 and e7, and at time 1 it held e1 and e3.
    const T rows[] = {
        {1, node(1), kP, node(2), 1, {}}, {2, node(1), kP, node(2), 2, {}},   {3, node(2), kP, node(3), 1, 2},
        {4, node(2), kQ, kDt1, 1, {}},    {5, node(3), kQ, kDt2, 1, {}},      {6, node(4), kQ, kDt3, 1, {}},
        {7, node(1), kP, node(3), 2, {}},
    };
    for (const auto& r : rows) {
      qn_core::Params p;
      // The statement id goes in as stmt(e), so eid holds STMT-tagged identifiers, not the numbers
      // 1 to 7.
      p.push(SqlValue::integer(stmt(r.e).as_i64()));
      p.push(SqlValue::integer(r.s.as_i64()));
      p.push(SqlValue::integer(r.p.as_i64()));
      p.push(SqlValue::integer(r.o.as_i64()));
      p.push(SqlValue::integer(r.t_add));
      // A retired row gets its retirement time and ret_kind 0; a live row leaves both NULL.
      p.push(r.t_ret ? SqlValue::integer(*r.t_ret) : SqlValue::null());
      p.push(r.t_ret ? SqlValue::integer(0) : SqlValue::null());
      auto done = db_->execute("INSERT INTO triple (eid, s, p, o, t_add, t_ret, ret_kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", p);
      ASSERT_TRUE(done) << done.error().message();
    }
    // N4 has no current p statement, so its entry counts; N1 has one, so its entry does not.
    qn_core::Params v;
    v.push(SqlValue::integer(node(4).as_i64()));
    v.push(SqlValue::integer(kP.as_i64()));
    v.push(SqlValue::integer(node(1).as_i64()));
    v.push(SqlValue::integer(node(1).as_i64()));
    v.push(SqlValue::integer(node(3).as_i64()));
    // Both volatile rows share ?2, the predicate kP, and end in 0.
    ASSERT_TRUE(db_->execute("INSERT INTO volatile VALUES (?1, ?2, ?3, 0), (?4, ?2, ?5, 0)", v));
  }

  void run(std::string_view sql) {
    auto done = db_->execute(sql, qn_core::Params{});
    // An ASSERT inside a helper returns only from the helper. A failure is recorded, but SetUp
    // carries on with the next step.
    ASSERT_TRUE(done) << done.error().message();
  }

  // The rows of the generated statement, sorted, or the failure text.
  std::pair<Rows, std::string> rows(const Node& root, const std::vector<Var>& outputs, GenFlags flags = {},
                                    bool sort = true) {
    // Gen turns the node tree into one SQL statement plus its parameters. On failure the error
    // text comes back with no rows, and the tests print it through `.second`.
    Gen gen(flags);
    auto st = gen.root(root, outputs);
    if (!st) return {{}, st.error().message()};
    Rows out;
    // Each result row is copied cell by cell; returning an empty result lets the query continue to
    // the next row.
    auto q = db_->query(st->sql, gen.params(), [&](qn_core::exec::Row row) -> qn_core::Result<void> {
      out.emplace_back(row.begin(), row.end());
      return {};
    });
    // The SQL text is appended so that a failing statement can be read in the test output.
    if (!q) return {{}, q.error().message() + " in " + st->sql};
    // Passing sort=false keeps the statement's own row order, for tests that check a slice.
    return {sort ? sorted(std::move(out)) : std::move(out), ""};
  }

  static std::vector<SqlValue> ids(std::initializer_list<ObjectId> xs) {
    std::vector<SqlValue> out;
    // Builds one row of integer cells from identifiers, in the order given.
    for (auto x : xs) out.push_back(SqlValue::integer(x.as_i64()));
    return out;
  }

  qn_core::testing::TempDir dir_;
  std::unique_ptr<qn_core::Executor> db_;
};

Node deduped(PTerm s, PTerm p, PTerm o, ResolvedView view = ResolvedView::now()) {
  Node n = triple(std::move(s), std::move(p), std::move(o), view);
  // The dedup flag, as the tests below show, collapses repeated (s, o) pairs such as those of e1
  // and e2.
  n.as<Node::Triple>()->dedup = true;
  return n;
}

TEST_F(SqlgenSqlite, PatternsUnderViewsAndDedup) {
  // Without dedup the current p statements e1, e2 and e7 give three rows, two of which are equal.
  auto all = rows(triple(tv("s"), tid(kP), tv("o")), {var("s"), var("o")});
  EXPECT_EQ(all.first.size(), 3u) << all.second;
  // With dedup, e1 and e2 merge into a single (N1, N2) row.
  auto one = rows(deduped(tv("s"), tid(kP), tv("o")), {var("s"), var("o")});
  EXPECT_EQ(one.first, sorted(Rows{ids({node(1), node(2)}), ids({node(1), node(3)})})) << one.second;
  // At time 1 only e1 and e3 exist: e2 and e7 are added at 2, and e3 is not yet retired.
  auto then = rows(deduped(tv("s"), tid(kP), tv("o"), ResolvedView::at(1)), {var("s"), var("o")});
  EXPECT_EQ(then.first, sorted(Rows{ids({node(1), node(2)}), ids({node(2), node(3)})})) << then.second;
}

TEST_F(SqlgenSqlite, DateTimeEqualityMatchesTheInstantInAnyZone) {
  // The constant carries both the value and kDt1's identifier. It matches kDt1 (N2) and kDt2 (N3),
  // the same 5000 ms in another zone, but not kDt3.
  PExpr eq = cmp(CmpOp::Eq, ev("o"), ec(v::DateTime{5000, 60}, kDt1));
  auto r = rows(filter(triple(tv("s"), tid(kQ), tv("o")), eq), {var("s")});
  EXPECT_EQ(r.first, sorted(Rows{ids({node(2)}), ids({node(3)})})) << r.second;
  // Inside NOT the single-parameter form keeps the complement.
  auto ne = rows(filter(triple(tv("s"), tid(kQ), tv("o")), PExpr::Not{PExpr(eq)}), {var("s")});
  // N4's kDt3 is a different instant, so it alone survives the negation.
  EXPECT_EQ(ne.first, sorted(Rows{ids({node(4)})})) << ne.second;
}

TEST_F(SqlgenSqlite, ValuesWithUnboundCellsJoinByCompatibility) {
  // Row one binds a to N1 and leaves b unbound; row two binds a to N2 and b to N3.
  PValues t{{var("a"), var("b")}, {{Cell::id(node(1)), std::nullopt}, {Cell::id(node(2)), Cell::id(node(3))}}};
  Node n = join({Node::Values{t}, deduped(tv("a"), tid(kP), tv("b"))});
  // The unbound b is compatible with both current N1 p pairs, giving (N1,N2) and (N1,N3). (N2,N3)
  // finds nothing because e3 is retired.
  auto loose = rows(n, {var("a"), var("b")});
  EXPECT_EQ(loose.first, sorted(Rows{ids({node(1), node(2)}), ids({node(1), node(3)})})) << loose.second;
  GenFlags strict;
  strict.strict_joins = true;
  // With strict_joins the unbound cell joins nothing, and the retired e3 covers row two, so no row
  // is left.
  auto tight = rows(n, {var("a"), var("b")}, strict);
  EXPECT_TRUE(tight.first.empty()) << tight.second;
}

TEST_F(SqlgenSqlite, OptionalJoinsUnionsAndExists) {
  // Each (a, b) current p pair picks up b's q date-time: N2 has kDt1 and N3 has kDt2, so no d
  // stays NULL.
  Node lj = Node::LeftJoin{deduped(tv("a"), tid(kP), tv("b")), deduped(tv("b"), tid(kQ), tv("d")), std::nullopt};
  auto r = rows(lj, {var("a"), var("b"), var("d")});
  EXPECT_EQ(r.first, sorted(Rows{{SqlValue::integer(node(1).as_i64()), SqlValue::integer(node(2).as_i64()), SqlValue::integer(kDt1.as_i64())},
                           {SqlValue::integer(node(1).as_i64()), SqlValue::integer(node(3).as_i64()), SqlValue::integer(kDt2.as_i64())}}))
      << r.second;
  Node u = Node::Union{{deduped(tv("x"), tid(kP), tv("y")), deduped(tv("x"), tid(kQ), tv("z"))}};
  auto ur = rows(u, {var("x"), var("y"), var("z")});
  // Two deduped p pairs plus three q pairs make five rows.
  EXPECT_EQ(ur.first.size(), 5u) << ur.second;
  // N1 has current p statements, N2's only one is retired, and N4 has none.
  PValues subjects{{var("s")}, {{Cell::id(node(1))}, {Cell::id(node(2))}, {Cell::id(node(4))}}};
  // The second Exists field negates: false keeps N1, and true (below) keeps N2 and N4.
  auto ex = rows(filter(Node::Values{subjects}, PExpr::Exists{deduped(tv("s"), tid(kP), tv("x")), false}), {var("s")});
  EXPECT_EQ(ex.first, sorted(Rows{ids({node(1)})})) << ex.second;
  auto nex = rows(filter(Node::Values{subjects}, PExpr::Exists{deduped(tv("s"), tid(kP), tv("x")), true}), {var("s")});
  EXPECT_EQ(nex.first, sorted(Rows{ids({node(2)}), ids({node(4)})})) << nex.second;
}

TEST_F(SqlgenSqlite, VolatileEntriesCountOnlyWithoutACurrentStatement) {
  // The three current p statements, not deduped, plus the volatile N4 entry give four rows. The
  // N1-to-N3 volatile entry drops out.
  auto r = rows(Node::Volatile{tv("s"), tv("o"), kP}, {var("s"), var("o")});
  EXPECT_EQ(r.first, sorted(Rows{ids({node(1), node(2)}), ids({node(1), node(2)}), ids({node(1), node(3)}), ids({node(4), node(1)})}))
      << r.second;
}

TEST_F(SqlgenSqlite, AggregatesAndLookups) {
  using K = qn_ir::agg::AggFunc;
  // Over the whole history, p has e1, e2, e3 and e7 (count 4) with subjects N1 and N2 (distinct
  // count 2), and q has e4 to e6 (3 and 3). The last PAgg field turns on the distinct count.
  Node agg = Node::Aggregate{triple(tv("s"), tv("p"), tv("o"), ResolvedView::history()), {var("p")},
                             {PAgg{std::nullopt, K::count(), var("n"), false}, PAgg{ev("s"), K::count(), var("d"), true}}};
  auto r = rows(agg, {var("p"), var("n"), var("d")});
  EXPECT_EQ(r.first, sorted(Rows{{SqlValue::integer(kP.as_i64()), SqlValue::integer(4), SqlValue::integer(2)},
                           {SqlValue::integer(kQ.as_i64()), SqlValue::integer(3), SqlValue::integer(3)}}))
      << r.second;
  // Without grouping an empty input still gives one row: count 0, list "[]".
  Node none = Node::Aggregate{Node(Node::Empty{{var("s")}}), {},
                              {PAgg{std::nullopt, K::count(), var("n"), false}, PAgg{ev("s"), K::collect(), var("l"), false}}};
  auto e = rows(none, {var("n"), var("l")});
  EXPECT_EQ(e.first, sorted(Rows{{SqlValue::integer(0), SqlValue::text("[]")}})) << e.second;

  PValues s{{var("s")}, {{Cell::id(node(1))}, {Cell::id(node(2))}, {Cell::id(node(4))}}};
  // Builds a list text of current p objects per subject. N1 gets "[N2,N3]", with the repeated N2
  // appearing once. N2, whose statement is retired, and N4 get NULL, so the volatile entry plays
  // no part here.
  Node many = Node::Extend{Node(Node::Values{s}), var("l"), PExpr::Lookup{ResolvedView::now(), kP, ev("s"), true, false}};
  auto m = rows(many, {var("s"), var("l")});
  EXPECT_EQ(m.first, sorted(Rows{{SqlValue::integer(node(1).as_i64()),
                            SqlValue::text("[" + std::to_string(node(2).as_i64()) + "," + std::to_string(node(3).as_i64()) + "]")},
                           {SqlValue::integer(node(2).as_i64()), SqlValue::null()},
                           {SqlValue::integer(node(4).as_i64()), SqlValue::null()}}))
      << m.second;
  // One value: the older statement's object; the volatile table answers where no statement does.
  Node one = Node::Extend{Node(Node::Values{s}), var("l"), PExpr::Lookup{ResolvedView::now(), kP, ev("s"), false, true}};
  // With the two flags swapped, N1 gets one object, N2 still gets nothing, and N4 takes N1 from
  // its volatile entry.
  auto o = rows(one, {var("s"), var("l")});
  EXPECT_EQ(o.first, sorted(Rows{ids({node(1), node(2)}), {SqlValue::integer(node(2).as_i64()), SqlValue::null()}, ids({node(4), node(1)})}))
      << o.second;
}

TEST_F(SqlgenSqlite, SlicesUnnestingAndCoalesce) {
  // Skips one of the three q subjects and takes two. The statement's order gives N3 and N4, which
  // the unsorted call below checks.
  Node page = Node::Slice{triple(tv("s"), tid(kQ), tv("o")), {}, 1, 2};
  auto r = rows(page, {var("s")}, {}, false);
  EXPECT_EQ(r.first, (Rows{ids({node(3)}), ids({node(4)})})) << r.second;

  PExpr list = PExpr::List{{ec(Value::integer(7)), ec(Value::integer(8))}};
  // An empty join yields one row with no columns, and the unnest turns it into one row per list
  // member, 7 and 8.
  auto u = rows(Node::Unnest{join({}), list, var("x")}, {var("x")});
  EXPECT_EQ(u.first, sorted(Rows{{SqlValue::integer(7)}, {SqlValue::integer(8)}})) << u.second;

  // COALESCE of one member, or of none, still runs.
  Node c = Node::Extend{Node(Node::Extend{deduped(tv("s"), tid(kQ), tv("o")), var("one"), PExpr::Coalesce{{ev("o")}}}),
                        var("none"), PExpr::Coalesce{{}}};
  // There is one row per current q subject. "none" is NULL in each, so checking the first sorted
  // row is enough.
  auto cr = rows(c, {var("one"), var("none")});
  ASSERT_EQ(cr.first.size(), 3u) << cr.second;
  EXPECT_EQ(cr.first[0][1], SqlValue::null());
}

// The whole path the runtime takes: plan an intermediate-representation query on the
// database, hand the planner's synthetic terms to the generator, run the statement.
TEST_F(SqlgenSqlite, PlannedQueries) {
  namespace pt = plan::testing;
  // Works like rows() but plans an IR operator first. The planner's synthetic terms are handed to
  // the generator before root() builds the statement.
  auto run_query = [&](qn_ir::Op root, const std::vector<Var>& outputs) -> std::pair<Rows, std::string> {
    qn_ir::IrQuery q{std::move(root)};
    plan::normalize::Planner planner(*db_, q);
    auto node = planner.plan(q.root);
    if (!node) return {{}, node.error().message()};
    Gen gen({});
    gen.set_synthetic(planner.take_synthetic());
    auto st = gen.root(*node, outputs);
    if (!st) return {{}, st.error().message()};
    Rows out;
    auto r = db_->query(st->sql, gen.params(), [&](qn_core::exec::Row row) -> qn_core::Result<void> {
      out.emplace_back(row.begin(), row.end());
      return {};
    });
    if (!r) return {{}, r.error().message() + " in " + st->sql};
    return {sorted(std::move(out)), ""};
  };
  auto spo = run_query(qn_ir::Op::project(pt::tp(pt::v("s"), pt::iri("urn:p"), pt::v("o")), {"s", "o"}), {var("s"), var("o")});
  // With no dedup, the three current p statements all come back.
  EXPECT_EQ(spo.first, sorted(Rows{ids({node(1), node(2)}), ids({node(1), node(2)}), ids({node(1), node(3)})})) << spo.second;

  // A double the dictionary lacks gets a synthetic identifier; its number reaches SQL through
  // the synthetic rows of the term source.
  qn_ir::op::Values table{{var("x")}, {{pt::TermOrVar(Value::integer(1))}, {pt::TermOrVar(Value(v::Double{2.5}))}}};
  // Sums x over 1 and 2.5 with no grouping, giving 3.5 as a real cell.
  qn_ir::op::Aggregate sum{qn_ir::Op(table), {}, {qn_ir::agg::Agg::make("total", qn_ir::agg::AggFunc::sum(), qn_ir::expr::Expr::var("x"))}};
  auto total = run_query(qn_ir::Op(sum), {var("total")});
  EXPECT_EQ(total.first, (Rows{{SqlValue::real(3.5)}})) << total.second;
}

}  // namespace
}  // namespace qn_exec::sqlgen::testing
