// The statement frame: root, select text, derived tables, aliases, parameters and the term
// source.

#include <algorithm>

#include "qn-exec/tests/sqlgen_fixture.h"

namespace qn_exec::sqlgen::testing {
namespace {

using qn_ir::expr::CmpOp;
using qn_ir::expr::Func;

// The predicate every triple pattern below binds; being the first constant pushed, it lands as ?1.
const ObjectId kP = iri(1);
// Expected WHERE text of a triple pattern whose predicate is kP, read under the current view.
const std::string kLive = "t0.p = ?1 AND t0.t_ret IS NULL";

TEST(SqlgenRoot, TriplePatternUnderCurrentState) {
  auto r = generate(project(triple(tv("s"), tid(kP), tv("o")), {var("s"), var("o")}), {var("s"), var("o")});
  EXPECT_EQ(r.sql, "SELECT t0.s AS c0, t0.o AS c1 FROM triple AS t0 WHERE t0.p = ?1 AND t0.t_ret IS NULL");
  // Only the predicate is a constant, so there is one parameter; both outputs are stored terms.
  EXPECT_EQ(r.params, ints({kP.as_i64()}));
  EXPECT_EQ(r.doms, (std::vector<Dom>{Dom::term(), Dom::term()}));
}

TEST(SqlgenRoot, DedupKeepsLowestStatementUnderTheSameView) {
  // Subject and object share variable s, so the pattern yields the equality t0.o = t0.s; view
  // at(5) becomes a t_add/t_ret window instead of the NULL t_ret test.
  Node n = triple(tv("s"), tv("p"), tv("s"), ResolvedView::at(5));
  n.as<Node::Triple>()->dedup = true;
  n.as<Node::Triple>()->eid = var("e");
  auto r = generate(n, {var("e")});
  // The dedup subquery gets its own alias x0 and its own copy of the view bound (?2), so 5 is
  // pushed twice. A row survives only if its eid is the least among rows equal in s, p and o under
  // that view.
  EXPECT_EQ(r.sql,
            "SELECT t0.eid AS c0 FROM triple AS t0 WHERE t0.o = t0.s AND t0.t_add <= ?1 AND (t0.t_ret IS NULL OR "
            "t0.t_ret > ?1) AND t0.eid = (SELECT min(x0.eid) FROM triple AS x0 WHERE x0.s = t0.s AND x0.p = t0.p "
            "AND x0.o = t0.o AND x0.t_add <= ?2 AND (x0.t_ret IS NULL OR x0.t_ret > ?2))");
  EXPECT_EQ(r.params, ints({5, 5}));
}

TEST(SqlgenRoot, OutputsWithoutColumns) {
  // With no outputs the select still needs one column, so SELECT 1 AS c0 is written while doms
  // stays empty. An output the pattern doesn't bind becomes NULL typed as a term.
  auto none = generate(triple(tv("s"), tid(kP), tv("o")), {});
  EXPECT_EQ(none.sql, "SELECT 1 AS c0 FROM triple AS t0 WHERE " + kLive);
  EXPECT_TRUE(none.doms.empty());
  auto missing = generate(triple(tv("s"), tid(kP), tv("o")), {var("s"), var("zz")});
  EXPECT_EQ(missing.sql, "SELECT t0.s AS c0, NULL AS c1 FROM triple AS t0 WHERE " + kLive);
  EXPECT_EQ(missing.doms[1], Dom::term());
}

TEST(SqlgenRoot, SliceLimitAndOffset) {
  struct Case {
    std::optional<std::uint64_t> skip, limit;
    std::string tail;
    std::vector<SqlValue> params;
  };
  // Skip without a limit writes LIMIT -1, as SQLite accepts OFFSET only after LIMIT and reads a
  // negative limit as none. Skip 5 with limit 10 therefore pushes {kP, 10, 5}.
  const Case cases[] = {
      {std::nullopt, 10, " ORDER BY t0.s, t0.o LIMIT ?2", ints({kP.as_i64(), 10})},
      {5, std::nullopt, " ORDER BY t0.s, t0.o LIMIT -1 OFFSET ?2", ints({kP.as_i64(), 5})},
      // The limit is numbered before the skip.
      {5, 10, " ORDER BY t0.s, t0.o LIMIT ?2 OFFSET ?3", ints({kP.as_i64(), 10, 5})},
  };
  for (const auto& c : cases) {
    Node n = Node::Slice{triple(tv("s"), tid(kP), tv("o")), {}, c.skip, c.limit};
    auto r = generate(n, {var("s"), var("o"), var("none")});
    // A slice orders by the bound outputs in turn (t0.s, t0.o), so LIMIT and OFFSET pick a fixed
    // set of rows; the NULL output c2 is left out of ORDER BY.
    EXPECT_EQ(r.sql, "SELECT t0.s AS c0, t0.o AS c1, NULL AS c2 FROM triple AS t0 WHERE " + kLive + c.tail);
    EXPECT_EQ(r.params, c.params);
  }
}

// The three ORDER BY terms of a stored term `x` (term rows read as d<n> .. d<n+6>): its kind
// class, the value SQLite orders itself, and the comparison key where no such value is or where
// that value ties numbers that differ, at a double or decimal of -2^63 (those terms read as
// d<n+4>; for a typed literal the key takes its datatype, d<n+6>).
std::vector<std::string> term_keys(const std::string& x, int n) {
  // tag is the low four bits of the id and x >> 4 the term row id. d(i) numbers aliases from n, so
  // a statement that already used some d aliases can shift them.
  const std::string tag = "(" + x + " & 15)";
  auto d = [&](int i) { return "d" + std::to_string(n + i); };
  // row(i, what) is a scalar subquery reading one field of x's term row under alias d<n+i>.
  auto row = [&](int i, const std::string& what) {
    return "(SELECT " + what + " FROM term AS " + d(i) + " WHERE " + d(i) + ".id = (" + x + " >> 4))";
  };
  return {"CASE " + tag +
              " WHEN 0 THEN 2 WHEN 1 THEN 1 WHEN 2 THEN 1 WHEN 3 THEN 3 WHEN 4 THEN 4 WHEN 5 THEN 5 WHEN 6 THEN 6 WHEN "
              "7 THEN 7 WHEN 8 THEN 8 WHEN 9 THEN 9 WHEN 10 THEN 9 WHEN 11 THEN 10 WHEN 12 THEN CASE WHEN " +
              row(0, d(0) + ".num") + " IS NULL THEN 11 ELSE 5 END WHEN 13 THEN 5 WHEN 14 THEN 5 END",
          "CASE WHEN " + tag + " IN (5, 6, 8) THEN " + x + " >> 4 WHEN " + tag + " = 7 THEN " + x + " >> 15 WHEN " +
              tag + " IN (13, 14) THEN COALESCE(" + row(1, d(1) + ".num") + ", '') WHEN " + tag + " = 0 THEN " +
              row(2, d(2) + ".lex") + " WHEN " + tag + " = 12 THEN " +
              row(3, "qn_typed_num(" + d(3) + ".lex, " + d(3) + ".num)") + " END",
          "CASE WHEN " + tag + " IN (1, 2, 3, 4, 9, 10, 11, 12) OR (" + tag + " IN (13, 14) AND (" + x + " >> 4) IN (SELECT " +
              d(4) + ".id FROM term AS " + d(4) + " WHERE " + d(4) + ".num = -9223372036854775808.0)) THEN CASE WHEN " + tag +
              " IN (0, 10, 11, 12, 13, 14) THEN " + row(5, "qn_sortkey(" + x + ", " + d(5) + ".lex, " + d(5) + ".num, CASE WHEN " +
              tag + " = 12 THEN (SELECT " + d(6) + ".lex FROM term AS " + d(6) + " WHERE " + d(6) + ".id = (" + d(5) +
              ".dt >> 4)) ELSE " + d(5) + ".lang END)") + " ELSE qn_sortkey(" + x + ", NULL, NULL, NULL) END END"};
}

TEST(SqlgenRoot, SortKeysAndNullsPlacement) {
  // Ordering by o expands into the three key expressions, each given the same direction and NULLS
  // placement.
  const auto keys = term_keys("t0.o", 0);
  struct Case {
    bool desc, strict;
    std::string dir;
  };
  // strict_joins flips NULLS placement in both directions: ascending puts NULLs first only when
  // not strict, and descending puts them last only when not strict.
  const Case cases[] = {{false, false, "ASC NULLS FIRST"},
                        {false, true, "ASC NULLS LAST"},
                        {true, false, "DESC NULLS LAST"},
                        {true, true, "DESC NULLS FIRST"}};
  for (const auto& c : cases) {
    Node n = Node::Slice{triple(tv("s"), tid(kP), tv("o")), {PKey{ev("o"), c.desc}}, std::nullopt, std::nullopt};
    GenFlags f;
    f.strict_joins = c.strict;
    auto r = generate(n, {var("s")}, f);
    // After the keys, t0.s, the one output, breaks ties.
    EXPECT_EQ(r.sql, "SELECT t0.s AS c0 FROM triple AS t0 WHERE " + kLive + " ORDER BY " + keys[0] + " " + c.dir +
                         ", " + keys[1] + " " + c.dir + ", " + keys[2] + " " + c.dir + ", t0.s");
  }
}

TEST(SqlgenRoot, DistinctOverLimitedSliceOrdersOutside) {
  Node n = project(Node::Slice{triple(tv("s"), tid(kP), tv("o")), {PKey{ev("s"), true}}, std::nullopt, 3},
                   {var("s")}, true);
  auto r = generate(n, {var("s")});
  const auto keys = term_keys("t0.s", 0);
  // The limited slice runs inside q0, carrying every bound column plus its keys as c2..c4, and the
  // outer DISTINCT query orders again by those copies. That way the order chosen before LIMIT also
  // governs the distinct rows.
  EXPECT_EQ(r.sql, "SELECT DISTINCT q0.c0 AS c0 FROM (SELECT t0.s AS c0, t0.o AS c1, " + keys[0] + " AS c2, " + keys[1] +
                       " AS c3, " + keys[2] + " AS c4 FROM triple AS t0 WHERE " + kLive + " ORDER BY " + keys[0] +
                       " DESC NULLS LAST, " + keys[1] + " DESC NULLS LAST, " + keys[2] +
                       " DESC NULLS LAST LIMIT ?2) AS q0 ORDER BY q0.c2 DESC NULLS LAST, q0.c3 DESC NULLS LAST, q0.c4 "
                       "DESC NULLS LAST, q0.c0");
  // Without skip and limit it stays one SELECT DISTINCT.
  Node plain = project(Node::Slice{triple(tv("s"), tid(kP), tv("o")), {}, std::nullopt, std::nullopt}, {var("s")}, true);
  // Without a limit, DISTINCT and ORDER BY fit in one select, ordered by the single output.
  EXPECT_EQ(generate(plain, {var("s")}).sql, "SELECT DISTINCT t0.s AS c0 FROM triple AS t0 WHERE " + kLive + " ORDER BY t0.s");
}

TEST(SqlgenRoot, ExtendAboveSliceIsAnOuterExpression) {
  PExpr sum = PExpr::Arith{qn_ir::expr::ArithOp::Add, ec(Value::integer(1)), ec(Value::integer(2))};
  Node n = project(Node::Extend{Node(Node::Slice{triple(tv("s"), tid(kP), tv("o")), {}, std::nullopt, 2}), var("n"), sum},
                   {var("s"), var("n")});
  auto r = generate(n, {var("s"), var("n")});
  // The bound expression is written inline in both the select list and ORDER BY, where it follows
  // s. Parameters are numbered as pushed: the limit takes ?2 before the constants 1 and 2 take ?3
  // and ?4.
  EXPECT_EQ(r.sql, "SELECT t0.s AS c0, (?3 + ?4) AS c1 FROM triple AS t0 WHERE " + kLive +
                       " ORDER BY t0.s, (?3 + ?4) LIMIT ?2");
  EXPECT_EQ(r.params, ints({kP.as_i64(), 2, 1, 2}));
  EXPECT_EQ(r.doms[1], Dom::native(NativeKind::Int));
}

// Each bind of a chain reads the one before it; a table carries only what is read above it.
TEST(SqlgenRoot, ChainOfBindsGrowsItsTextLinearly) {
  auto chain = [](int n) {
    Node node = triple(tv("s0"), tid(kP), tv("o"));
    for (int i = 1; i <= n; ++i) {
      const std::string prev = "s" + std::to_string(i - 1);
      // Reading the variable twice keeps SQLite from flattening each table into the next.
      PExpr twice = PExpr::Arith{qn_ir::expr::ArithOp::Add, ev(prev), ev(prev)};
      node = Node::Extend{std::move(node), var("s" + std::to_string(i)), std::move(twice)};
    }
    const Var last("s" + std::to_string(n));
    return generate(project(std::move(node), {var("o"), last}), {var("o"), last});
  };
  const auto r50 = chain(50), r100 = chain(100), r200 = chain(200);
  ASSERT_EQ(r200.error, "");
  // Twice the binds, twice the text (names grow a digit); carrying every column would give four times.
  EXPECT_LE(r200.sql.size() - r100.sql.size(), (r100.sql.size() - r50.sql.size()) * 5 / 2);
  // Each table selects the projected column, the bind before and its own.
  std::size_t columns = 0;
  for (auto at = r200.sql.find(" AS c"); at != std::string::npos; at = r200.sql.find(" AS c", at + 1)) ++columns;
  // 200 binds plus the triple make 201 tables, each allowed at most three columns; every " AS c"
  // match counts one selected column.
  EXPECT_LE(columns, 3u * 201);
}

TEST(SqlgenCore, EmptyNodeInsideAJoinStaysValid) {
  auto r = generate(join({triple(tv("s"), tid(kP), tv("o")), Node::Empty{{var("z")}}}), {var("s"), var("z")});
  // The empty node becomes the one-row (SELECT 1) AS q0 with the condition 0, so the join yields
  // no rows while the statement stays valid; its variable z reads NULL.
  EXPECT_EQ(r.sql, "SELECT t0.s AS c0, NULL AS c1 FROM triple AS t0, (SELECT 1) AS q0 WHERE " + kLive + " AND 0");
}

TEST(SqlgenCore, SelectAndFromText) {
  Gen gen({});
  Rel rel;
  rel.items.push_back(Item{"triple AS t0", std::vector<std::string>{}});
  rel.items.push_back(Item{"triple AS t1", std::vector<std::string>{"a", "b"}});
  rel.items.push_back(Item{"term AS d0", std::nullopt});
  Select sel;
  sel.offset = "?4";
  sel.group_by = {"g1", "g2"};
  sel.having = {"h1", "h2"};
  // Items with a condition list become LEFT JOINs off the seed (SELECT 1) AS lj, with ON 1 for an
  // empty list and the conditions ANDed otherwise; an item without a list joins by comma. An
  // offset without a limit again writes LIMIT -1.
  EXPECT_EQ(gen.select(rel, sel),
            "SELECT 1 AS c0 FROM (SELECT 1) AS lj LEFT JOIN triple AS t0 ON 1 LEFT JOIN triple AS t1 ON a AND b, "
            "term AS d0 GROUP BY g1, g2 HAVING h1 AND h2 LIMIT -1 OFFSET ?4");
  // An empty relation becomes the one-row unit, which takes the next q alias.
  EXPECT_EQ(gen.from_clause({}), "(SELECT 1) AS q0");
}

TEST(SqlgenCore, DeriveKeepsTheRelationsColumnAndNumbersItsAliasLast) {
  Gen gen({});
  Rel rel;
  rel.items.push_back(Item{"triple AS " + gen.alias('t'), std::nullopt});
  rel.cols.emplace_back(var("x"), term_col("t0.s"));
  // x is already a column of rel, so rel's t0.s wins over the extra "other"; only y adds a column,
  // c1.
  Gen::Cols extra = {{var("x"), term_col("other")}, {var("y"), native_col("t0.o + 1", NativeKind::Any, true)}};
  Rel inner_alias_user;
  Rel d = gen.derive(std::move(rel), Select{}, extra);
  ASSERT_EQ(d.items.size(), 1u);
  EXPECT_EQ(d.items[0].text, "(SELECT t0.s AS c0, t0.o + 1 AS c1 FROM triple AS t0) AS q0");
  ASSERT_EQ(d.cols.size(), 2u);
  // A derived column keeps its kind and flag, with its text rewritten to the wrapper's alias and
  // column name.
  EXPECT_EQ(d.cols[1].second, native_col("q0.c1", NativeKind::Any, true));
  // A subquery's own q aliases come before the alias of its wrapper.
  Rel inner = gen.unit();
  EXPECT_EQ(gen.derive(std::move(inner), Select{}, {}).items[0].text, "(SELECT 1 AS c0 FROM (SELECT 1) AS q1) AS q2");
  EXPECT_EQ(gen.alias('v'), "v0");
  EXPECT_EQ(gen.alias('w'), "w1");  // every other letter shares one counter
}

TEST(SqlgenCore, TermSourceHoldsTheSyntheticTermsACellMayHold) {
  // Four synthetic terms: two held by ?v's cells, one compared only by value, and an inline
  // integer built with ObjectId::make.
  const ObjectId compared = ObjectId(0x4000000000000000ULL + 12);
  const ObjectId typed = ObjectId(0x4000000000000000ULL + 0x10 + 12);
  const ObjectId lang = ObjectId(0x4000000000000000ULL + 0x20 + 11);
  const ObjectId inline_int = ObjectId::make(Tag::INT, 7);
  const Value wide = Value::typed("99999999999999999999", std::string(qn_core::value::kXsdInteger));
  std::vector<std::pair<ObjectId, Value>> synthetic = {{lang, Value::lang_str("a", "en")},
                                                       {inline_int, Value::integer(7)},
                                                       {typed, Value::typed("x", "urn:dt")},
                                                       {compared, wide}};
  // ?v holds two of the synthetic terms; the third, a number, is only compared with it by value.
  Node values = Node::Values{PValues{{var("v")}, {{Cell{Cell::Kind::Id, lang.as_i64()}},
                                                  {Cell{Cell::Kind::Id, typed.as_i64()}}}}};
  PExpr read = PExpr::Or{{cmp(CmpOp::Eq, call(Func::Str, {ev("v")}), ec(Value::str("x"))),
                          cmp(CmpOp::Ne, ev("v"), ec(wide, compared))}};
  // generate's last argument hands over the synthetic pairs.
  auto r = generate(project(filter(std::move(values), std::move(read)), {var("v")}), {var("v")}, {}, synthetic);
  ASSERT_EQ(r.error, "");
  // The rows go as one list parameter, named by every reader of the source.
  const std::string source = "(SELECT id, lex, num, lang, dt FROM term UNION ALL SELECT id, lex, num, lang, dt FROM "
                             "qn_term_rows(?" + std::to_string(r.params.size()) + ")) AS d";
  EXPECT_NE(r.sql.find(source), std::string::npos) << r.sql;
  // The term rows reach SQL only through the qn_term_rows parameter, never as an inline VALUES
  // list, and no \x03 byte is left in the statement.
  EXPECT_EQ(r.sql.find('\x03'), std::string::npos) << r.sql;
  EXPECT_EQ(r.sql.find("UNION ALL VALUES"), std::string::npos) << r.sql;
  const auto* rows = r.params.back().as_value_array();
  ASSERT_NE(rows, nullptr);
  // Five values per row (id, lex, num, lang, dt), typed's row before lang's; the ids are shifted
  // right by four to match the id = x >> 4 lookups. compared and inline_int get no row.
  std::vector<SqlValue> want = {SqlValue::integer(typed.as_i64() >> 4), SqlValue::text("x"), SqlValue::null(),
                                SqlValue::null(), SqlValue::text("urn:dt"), SqlValue::integer(lang.as_i64() >> 4),
                                SqlValue::text("a"), SqlValue::null(), SqlValue::text("en"), SqlValue::null()};
  EXPECT_EQ(*rows, want);
  // Without a synthetic term a cell may hold, the source is the term table.
  auto plain = generate(project(filter(triple(tv("v"), tid(kP), tv("o")),
                                       cmp(CmpOp::Eq, call(Func::Str, {ev("o")}), ec(Value::str("x")))),
                                {var("v")}),
                        {var("v")}, {}, synthetic);
  ASSERT_EQ(plain.error, "");
  // No "terms" text and no union: this statement reads the term table directly.
  EXPECT_EQ(plain.sql.find("terms"), std::string::npos) << plain.sql;
  EXPECT_NE(plain.sql.find(" FROM term AS d"), std::string::npos) << plain.sql;
  Gen gen({});
  gen.set_synthetic(synthetic);
  // synthetic_id matches on the whole value, so the same lexical form under another datatype finds
  // nothing.
  EXPECT_EQ(gen.synthetic_id(Value::typed("x", "urn:dt")), typed);
  EXPECT_EQ(gen.synthetic_id(Value::typed("x", "urn:other")), std::nullopt);
  EXPECT_EQ(Gen({}).term_source(), "term");
}

TEST(SqlgenCore, RowNumberWindow) {
  Node n = Node::RowNumber{triple(tv("s"), tid(kP), tv("o")), {var("s"), var("nope")}, {}, var("rn")};
  auto r = generate(n, {var("rn")});
  // The unbound partition variable nope becomes NULL. The row number is c2 of the inner select,
  // which the outer select projects as c0.
  EXPECT_EQ(r.sql, "SELECT q0.c2 AS c0 FROM (SELECT t0.s AS c0, t0.o AS c1, ROW_NUMBER() OVER (PARTITION BY t0.s, "
                   "NULL) AS c2 FROM triple AS t0 WHERE " + kLive + ") AS q0");
  EXPECT_EQ(r.doms[0], Dom::native(NativeKind::Int));
}

TEST(SqlgenCore, ParamAllocNumbersFromOne) {
  ParamAlloc p;
  // Each push returns the placeholder text for the value just stored.
  EXPECT_EQ(p.push(SqlValue::integer(1)), "?1");
  EXPECT_EQ(p.push(SqlValue::text("a")), "?2");
  EXPECT_EQ(p.values().size(), 2u);
}

}  // namespace
}  // namespace qn_exec::sqlgen::testing
