// Joins, optional joins, unions, constant tables, unnesting, filters and their index ranges,
// aggregates, patterns over virtual predicates and volatile entries, and the path call.

#include <cmath>

#include "qn-exec/tests/sqlgen_fixture.h"

namespace qn_exec::sqlgen::testing {
namespace {

// Each pattern's predicate is bound as a parameter when its table is compiled. So kLive0 and
// kLive1 match only where kP1 is ?1 on t0 and kP2 is ?2 on t1.
const ObjectId kP1 = iri(1), kP2 = iri(2), kP3 = iri(3);
const std::string kLive0 = "t0.p = ?1 AND t0.t_ret IS NULL";
const std::string kLive1 = "t1.p = ?2 AND t1.t_ret IS NULL";

// Three renderings of a shared b. An unlisted join compares t0.o = t1.s and reads b from the first
// column. A join listing b compares with IS and outputs COALESCE(t0.o, t1.s). When the earlier
// column comes from a left join's optional side, its NULL is tolerated.
TEST(SqlgenJoin, SharedVariablesInTheirThreeForms) {
  Node plain = join({triple(tv("a"), tid(kP1), tv("b")), triple(tv("b"), tid(kP2), tv("c"))});
  EXPECT_EQ(generate(plain, {var("a"), var("b")}).sql,
            "SELECT t0.s AS c0, t0.o AS c1 FROM triple AS t0, triple AS t1 WHERE " + kLive0 + " AND " + kLive1 +
                " AND t0.o = t1.s");
  Node listed = join({triple(tv("a"), tid(kP1), tv("b")), triple(tv("b"), tid(kP2), tv("c"))}, {var("b")});
  EXPECT_EQ(generate(listed, {var("b")}).sql,
            "SELECT COALESCE(t0.o, t1.s) AS c0 FROM triple AS t0, triple AS t1 WHERE " + kLive0 + " AND " + kLive1 +
                " AND t0.o IS t1.s");
  // The earlier column is nullable: it comes from the optional side.
  Node opt = join({Node::LeftJoin{triple(tv("a"), tid(kP1), tv("b")), triple(tv("b"), tid(kP2), tv("c")), std::nullopt},
                   triple(tv("c"), tid(kP3), tv("d"))});
  const std::string head =
      "SELECT t0.s AS c0, {C} AS c1 FROM triple AS t0 LEFT JOIN triple AS t1 ON " + kLive1 +
      " AND t0.o = t1.s, triple AS t2 WHERE " + kLive0 + " AND t2.p = ?3 AND t2.t_ret IS NULL AND ";
  // Fills the {C} placeholder in the shared head with the column expected for c.
  auto sub = [&](std::string c) { return std::string(head).replace(head.find("{C}"), 3, c); };
  // Default flags keep the row when t1.o is NULL and take c from whichever side is bound.
  // strict_joins drops both allowances.
  EXPECT_EQ(generate(opt, {var("a"), var("c")}).sql, sub("COALESCE(t1.o, t2.s)") + "(t1.o IS NULL OR t1.o = t2.s)");
  GenFlags strict;
  strict.strict_joins = true;
  EXPECT_EQ(generate(opt, {var("a"), var("c")}, strict).sql, sub("t1.o") + "t1.o = t2.s");
}

// join_eq returns the join condition paired with the merged column.
TEST(SqlgenJoin, JoinEqAcrossDomains) {
  Gen gen({});
  Col a = term_col("A", true);
  Col b = native_col("B", NativeKind::Bool);
  // With the third argument true the condition also matches when both sides are NULL. For a term
  // beside a native value, it compares A >> 4 with B only when A's low four bits equal 6, and
  // yields 0 otherwise.
  auto safe = gen.join_eq(a, b, true);
  ASSERT_TRUE(safe);
  EXPECT_EQ(safe->first, "((A IS NULL AND B IS NULL) OR CASE WHEN A IS NULL OR B IS NULL THEN NULL WHEN (A & 15) = 6 "
                         "THEN (A >> 4) = B ELSE 0 END)");
  // a stored term beside a computed boolean: the merged column holds either's term
  EXPECT_EQ(safe->second, native_col("COALESCE(qn_mixed(A, 1), qn_vkey(B, 6))", NativeKind::Mixed));
  // two computed values of different kinds, either unbound; a double column's integer is a double
  auto kinds = gen.join_eq(native_col("D", NativeKind::Double, true), native_col("I", NativeKind::Iri, true), false);
  ASSERT_TRUE(kinds);
  EXPECT_EQ(kinds->second,
            native_col("COALESCE(CASE WHEN typeof(D) = 'integer' THEN CAST(D AS REAL) ELSE D END, qn_mixed(I, 2))",
                       NativeKind::Mixed, true));
  // With the third argument false a NULL B passes. A is never NULL, so it stays the merged column
  // unchanged.
  auto later = gen.join_eq(term_col("A"), term_col("B", true), false);
  EXPECT_EQ(later->first, "(B IS NULL OR A = B)");
  EXPECT_EQ(later->second, term_col("A"));
}

// A stored-term column passes no kind. A native column passes its kind's enumerator value as
// decimal text, for every kind in the list.
TEST(SqlgenPath, AComputedStartTravelsWithItsKind) {
  Gen gen({});
  EXPECT_EQ(gen.start_id(term_col("X")).sql, "X");
  EXPECT_FALSE(gen.start_id(term_col("X")).kind);
  for (NativeKind k : {NativeKind::Bool, NativeKind::Int, NativeKind::Iri, NativeKind::Double, NativeKind::Any}) {
    auto arg = gen.start_id(native_col("X", k));
    EXPECT_EQ(arg.sql, "X");
    EXPECT_EQ(arg.kind, std::to_string(static_cast<int>(k)));
  }
}

// A class_test triple becomes an EXISTS probe on t0's subject only when another pattern narrows
// that subject, by a constant object or by an object that a filter bounds.
TEST(SqlgenJoin, AClassTestOnANarrowedSubjectIsAProbe) {
  using qn_ir::expr::CmpOp;
  const ObjectId type = iri(9), cls = iri(10);
  auto is_a = [&](std::string_view x) {
    Node n = triple(tv(x), tid(type), tid(cls));
    n.as<Node::Triple>()->class_test = true;
    return n;
  };
  auto sql = [](const Node& n) { return generate(project(n, {var("a")}), {var("a")}).sql; };
  // The probe's parameters come after the main pattern's. With kP1 and iri(7) as ?1 and ?2, type
  // and class are ?3 and ?4; in the filtered case they are ?2 and ?3.
  const std::string probe = "EXISTS (SELECT 1 AS c0 FROM triple AS t1 WHERE t1.p = ?{T} AND likelihood(t1.o = ?{C}, 0.5)"
                            " AND t1.t_ret IS NULL AND t0.s = t1.s)";
  // Fills {T} and then {C} with the given parameter numbers.
  auto with = [](std::string text, std::string_view t, std::string_view c) {
    text.replace(text.find("{T}"), 3, t);
    return text.replace(text.find("{C}"), 3, c);
  };
  // a constant object beside the subject: the test follows, whatever the members' order
  EXPECT_EQ(sql(join({is_a("a"), triple(tv("a"), tid(kP1), tid(iri(7)))})),
            "SELECT t0.s AS c0 FROM triple AS t0 WHERE t0.p = ?1 AND t0.o = ?2 AND t0.t_ret IS NULL AND " +
                with(probe, "3", "4"));
  // an object a filter over the join bounds
  Node ranged = filter(join({is_a("a"), triple(tv("a"), tid(kP1), tv("b"))}),
                       cmp(CmpOp::Ge, ev("b"), ec(Value::integer(30), ObjectId::make(Tag::INT, 30))));
  // find is used because the text carries the filter's own conditions as well. In the cases below,
  // Ne bounds nothing, and a constant object on c narrows c rather than a, so the class test stays
  // an ordinary table.
  EXPECT_NE(sql(ranged).find(with(probe, "2", "3")), std::string::npos) << sql(ranged);
  // nothing narrows the subject, or the class test is its only pattern: a table of the join
  for (const Node& kept : {join({is_a("a"), triple(tv("a"), tid(kP1), tv("b"))}),
                           join({is_a("a"), triple(tv("c"), tid(kP1), tid(iri(7)))}),
                           filter(join({is_a("a"), triple(tv("a"), tid(kP1), tv("b"))}),
                                  cmp(CmpOp::Ne, ev("b"), ec(Value::integer(30), ObjectId::make(Tag::INT, 30))))})
    EXPECT_EQ(sql(kept).find("EXISTS"), std::string::npos) << sql(kept);
}

// An empty join yields one row from (SELECT 1). An empty output list still selects the placeholder
// 1 AS c0.
TEST(SqlgenJoin, MembersWithoutItemsAreTheUnitRow) {
  EXPECT_EQ(generate(join({}), {}).sql, "SELECT 1 AS c0 FROM (SELECT 1) AS q0");
}

// With distinct_rels on, each pair of patterns with iso set that could share a predicate gets an
// eid inequality.
TEST(SqlgenJoin, DistinctRelationships) {
  GenFlags f;
  f.distinct_rels = true;
  // Sets iso to 0 so the pattern takes part in the distinctness conditions.
  auto rel = [](ObjectId p) {
    Node n = triple(tv("a"), tid(p), tv("b"));
    n.as<Node::Triple>()->iso = 0;
    return n;
  };
  // Keeps only the compiled conditions that mention an eid, in their order.
  auto conds = [&](const Node& n) {
    Gen gen(f);
    auto r = gen.compile(n);
    EXPECT_TRUE(r);
    std::vector<std::string> out;
    for (const auto& c : r->conds)
      if (c.find(".eid") != std::string::npos) out.push_back(c);
    return out;
  };
  // Only the two kP1 patterns are paired; kP2 on t2 cannot match the same row.
  EXPECT_EQ(conds(join({rel(kP1), rel(kP1), rel(kP2)})), std::vector<std::string>{"t0.eid <> t1.eid"});
  Node var_pred = triple(tv("a"), tv("p"), tv("b"));
  var_pred.as<Node::Triple>()->iso = 0;
  // A variable predicate may equal kP1, so it is paired as well.
  EXPECT_EQ(conds(join({rel(kP1), var_pred})), std::vector<std::string>{"t0.eid <> t1.eid"});
  Node opt = join({Node::LeftJoin{rel(kP1), rel(kP1), std::nullopt}, rel(kP1)});
  // The optional t1 against t2 must allow either side to be NULL. The pair t0 against t1 sits in
  // the left join's ON list, as the next check shows.
  EXPECT_EQ(conds(opt), (std::vector<std::string>{"t0.eid <> t2.eid", "(t1.eid IS NULL OR t2.eid IS NULL OR t1.eid <> t2.eid)"}));
  Gen gen(f);
  auto lj = gen.compile(Node::LeftJoin{rel(kP1), rel(kP1), std::nullopt});
  EXPECT_EQ(lj->items[1].on->back(), "t0.eid <> t1.eid");
  // Without the flag nothing is recorded.
  Gen off({});
  // Without the flag no pairs are recorded, even for two identical predicates.
  EXPECT_TRUE(off.compile(join({rel(kP1), rel(kP1)}))->isos.empty());
}

TEST(SqlgenLeftJoin, OptionalSideForms) {
  // A Values with no variables and one empty row on the optional side is the unit row, joined ON
  // 1.
  Node unit_right = Node::LeftJoin{triple(tv("a"), tid(kP1), tv("b")), Node(Node::Values{PValues{{}, {{}}}}), std::nullopt};
  EXPECT_EQ(generate(unit_right, {var("a")}).sql,
            "SELECT t0.s AS c0 FROM triple AS t0 LEFT JOIN (SELECT 1 AS c0 FROM (VALUES (1))) AS q0 ON 1 WHERE " + kLive0);
  // A join on the optional side becomes derived table q0, joined on t0.o = q0.c0.
  Node derived = Node::LeftJoin{triple(tv("a"), tid(kP1), tv("b")),
                                join({triple(tv("b"), tid(kP2), tv("c")), triple(tv("c"), tid(kP3), tv("d"))}),
                                std::nullopt};
  Gen gen({});
  auto r = gen.compile(derived);
  ASSERT_TRUE(r);
  // Select{} with no outputs selects only 1 AS c0. kP3 is ?3 because the inner tables' parameters
  // follow the outer pattern's.
  EXPECT_EQ(gen.select(*r, Select{}),
            "SELECT 1 AS c0 FROM triple AS t0 LEFT JOIN (SELECT t1.s AS c0, t1.o AS c1, t2.o AS c2 FROM triple AS t1, "
            "triple AS t2 WHERE " + kLive1 + " AND t2.p = ?3 AND t2.t_ret IS NULL AND t1.o = t2.s) AS q0 ON t0.o = "
            "q0.c0 WHERE " + kLive0);
  // d comes from the derived table and is nullable, since the optional side may not match.
  EXPECT_EQ(*r->col(var("d")), term_col("q0.c2", true));
}

TEST(SqlgenLeftJoin, ValuesNotReadFromTheOptionalSideAreUnboundWhereItDoesNotMatch) {
  PExpr five = ec(Value::integer(5));
  // Beside a pattern, a constant is bound where the pattern's row is.
  Node beside = Node::LeftJoin{triple(tv("a"), tid(kP1), tv("b")),
                               Node::Extend{triple(tv("b"), tid(kP2), tv("c")), var("x"), five}, std::nullopt};
  Gen gen({});
  auto r = gen.compile(beside);
  ASSERT_TRUE(r);
  // x is guarded by the optional pattern's eid, so it is NULL wherever t1 has no row. The constant
  // 5 is ?3, after the two predicates.
  EXPECT_EQ(r->col(var("x"))->sql, "CASE WHEN t1.eid IS NOT NULL THEN ?3 END");
  EXPECT_EQ(r->col(var("c"))->sql, "t1.o");
  // Alone, it is a column of a derived table.
  Node alone = Node::LeftJoin{triple(tv("a"), tid(kP1), tv("b")), Node::Extend{join({}), var("x"), five}, std::nullopt};
  Gen gen2({});
  auto d = gen2.compile(alone);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->col(var("x"))->sql, "q1.c0");
}

TEST(SqlgenLeftJoin, ConditionSeesTheOptionalSidesOwnColumns) {
  Node n = triple(tv("b"), tid(kP2), tv("c"));
  n.as<Node::Triple>()->eid = var("e");
  Node lj = Node::LeftJoin{triple(tv("a"), tid(kP1), tv("b")), n, PExpr::Bound{var("c")}};
  Gen gen({});
  auto r = gen.compile(lj);
  ASSERT_TRUE(r);
  // The ON list keeps the pattern's conditions, then the join equality, then the left join's own
  // condition. Here that condition tests t1.o, a column of the optional side.
  EXPECT_EQ(*r->items[1].on, (std::vector<std::string>{"t1.p = ?2", "t1.t_ret IS NULL", "t0.o = t1.s", "t1.o IS NOT NULL"}));
  // The statement bound only on the optional side is nullable and cannot be reused.
  const Col* e = r->col(var("e"));
  EXPECT_TRUE(e->nullable);
  EXPECT_FALSE(e->stmt.has_value());
}

// Each branch selects NULL for a variable it does not bind, so the union has one column per
// variable, in the order x, y, z.
TEST(SqlgenUnion, ColumnsAcrossBranches) {
  Node u = Node::Union{{triple(tv("x"), tid(kP1), tv("y")), triple(tv("x"), tid(kP2), tv("z"))}};
  auto r = generate(u, {var("x"), var("y"), var("z")});
  EXPECT_EQ(r.sql,
            "SELECT q0.c0 AS c0, q0.c1 AS c1, q0.c2 AS c2 FROM (SELECT t0.s AS c0, t0.o AS c1, NULL AS c2 FROM "
            "triple AS t0 WHERE " + kLive0 + " UNION ALL SELECT t1.s AS c0, NULL AS c1, t1.o AS c2 FROM triple AS t1 "
            "WHERE " + kLive1 + ") AS q0");
  Gen gen({});
  auto rel = gen.compile(u);
  // x is bound in every branch and so is not nullable; y is bound only in the first branch.
  EXPECT_FALSE(rel->col(var("x"))->nullable);
  EXPECT_TRUE(rel->col(var("y"))->nullable);

  PExpr num = PExpr::Arith{qn_ir::expr::ArithOp::Add, ev("y"), ec(Value::integer(1))};
  Node mixed = Node::Union{{triple(tv("x"), tid(kP1), tv("y")), Node::Extend{triple(tv("y"), tid(kP2), tv("z")), var("x"), num}}};
  // x is a stored term in one branch and an arithmetic result in the other, which a single union
  // column cannot hold.
  EXPECT_EQ(generate(mixed, {var("x")}).error, "unsupported: a Union column mixing stored terms and computed values");
  // Pad leaves x unbound in its branch, so only the computed branch sets the column's domain,
  // native Any.
  Node padded = Node::Union{{Node::Pad{triple(tv("y"), tid(kP2), tv("z")), {var("x")}}, Node::Extend{triple(tv("y"), tid(kP2), tv("z")), var("x"), num}}};
  auto ok = generate(padded, {var("x")});
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.doms[0], Dom::native(NativeKind::Any));
}

// Each distinct projection becomes its own derived table, q0, q1 and q2, during compilation. The
// union's alias is taken after them, so it is q3.
TEST(SqlgenUnion, AliasTakenAfterBranches) {
  Node b1 = project(triple(tv("x"), tid(kP1), tv("y")), {var("x")}, true);
  Node u = Node::Union{{b1, b1, b1}};
  Gen gen({});
  auto r = gen.compile(u);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cols[0].second.sql, "q3.c0");
  const std::string& text = r->items[0].text;
  EXPECT_TRUE(text.ends_with(") AS q3")) << text;
  EXPECT_NE(text.find(") AS q1 UNION ALL SELECT q2.c0 AS c0 FROM"), std::string::npos) << text;
}

TEST(SqlgenValues, TablesWithAndWithoutVariables) {
  // Id cells become parameters in row-major order (17, 33, 49). An empty cell becomes a NULL
  // literal and makes b nullable.
  PValues t{{var("a"), var("b")}, {{Cell{Cell::Kind::Id, 17}, std::nullopt}, {Cell{Cell::Kind::Id, 33}, Cell{Cell::Kind::Id, 49}}}};
  Gen gen({});
  Rel r = gen.values(t);
  EXPECT_EQ(r.items[0].text, "(SELECT column1 AS c0, column2 AS c1 FROM (VALUES (?1, NULL), (?2, ?3))) AS q0");
  EXPECT_EQ(gen.params().values(), ints({17, 33, 49}));
  EXPECT_EQ(*r.col(var("a")), term_col("q0.c0", false));
  EXPECT_EQ(*r.col(var("b")), term_col("q0.c1", true));

  // An integer cell gives an Int column and an empty list gives a list of terms. The list is sent
  // as the text [] in the second parameter.
  PValues mixed{{var("n"), var("l")}, {{Cell::integer(5), Cell::empty_list()}}};
  Gen g2({});
  Rel m = g2.values(mixed);
  EXPECT_EQ(m.col(var("n"))->dom, Dom::native(NativeKind::Int));
  EXPECT_EQ(m.col(var("l"))->dom, Dom::list(Dom::term()));
  EXPECT_EQ(g2.params().values()[1], SqlValue::text("[]"));

  Gen g3({});
  // Without variables each row is rendered as (1), so two rows give two unit rows.
  EXPECT_EQ(g3.values(PValues{{}, {{}, {}}}).items[0].text, "(SELECT 1 AS c0 FROM (VALUES (1), (1))) AS q0");
}

TEST(SqlgenUnnest, ElementDomainsAndBoundVariables) {
  PExpr list = PExpr::List{{ec(v::Double{1.5}), ec(v::Double{2.5})}};
  Gen gen({});
  auto r = gen.compile(Node::Unnest{join({}), list, var("x")});
  ASSERT_TRUE(r);
  // Unnesting a list of doubles reads json_each's value column, and x takes the elements' Double
  // kind.
  EXPECT_EQ(gen.select(*r, Select{}), "SELECT 1 AS c0 FROM (SELECT 1) AS q0, json_each(json_array(?1, ?2)) AS q1");
  EXPECT_EQ(*r->col(var("x")), native_col("q1.value", NativeKind::Double));

  // Elements of a path variable have no known kind, so y is native Any.
  Node path_input = Node::Path{"<urn:p>", "now", std::nullopt, "REACH", tid(iri(9)), tv("e"), var("pv"), Node::kForward};
  Gen g2({});
  auto pr = g2.compile(Node::Unnest{path_input, ev("pv"), var("y")});
  EXPECT_EQ(pr->col(var("y"))->dom, Dom::native(NativeKind::Any));

  Gen g3({});
  // x is already bound by the pattern, so unnesting appends an equality and keeps t0.s as x's
  // column.
  auto b = g3.compile(Node::Unnest{triple(tv("x"), tid(kP1), tv("o")), PExpr::List{{ec(Value::iri("urn:a"), iri(4))}}, var("x")});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->conds.back(), "t0.s = q0.value");
  EXPECT_EQ(b->col(var("x"))->sql, "t0.s");
}

TEST(SqlgenFilter, ConjunctsAndHaving) {
  using qn_ir::expr::CmpOp;
  // Each conjunct becomes its own condition. Bound on a variable that nothing binds becomes the
  // constant 0.
  PExpr c = PExpr::And{{PExpr::Bound{var("s")}, PExpr::Bound{var("o")}, PExpr::Bound{var("nope")}}};
  Gen gen({});
  auto r = gen.compile(filter(triple(tv("s"), tid(kP1), tv("o")), c));
  EXPECT_EQ(r->conds, (std::vector<std::string>{"t0.p = ?1", "t0.t_ret IS NULL", "t0.s IS NOT NULL", "t0.o IS NOT NULL", "0"}));

  // A filter over an aggregate becomes a HAVING clause that repeats the aggregate expression, with
  // its constant as ?2 after the predicate.
  Node agg = Node::Aggregate{triple(tv("s"), tid(kP1), tv("o")), {var("s")},
                             {PAgg{std::nullopt, qn_ir::agg::AggFunc::count(), var("n"), false},
                              PAgg{ev("o"), qn_ir::agg::AggFunc::collect(), var("l"), false}}};
  auto h = generate(filter(agg, cmp(CmpOp::Gt, ev("n"), ec(Value::integer(1), ObjectId::make(Tag::INT, 1)))),
                    {var("s"), var("n"), var("l")});
  // collect skips NULL inputs through the FILTER clause.
  EXPECT_EQ(h.sql,
            "SELECT q0.c0 AS c0, q0.c1 AS c1, q0.c2 AS c2 FROM (SELECT t0.s AS c0, count(*) AS c1, "
            "json_group_array(t0.o) FILTER (WHERE t0.o IS NOT NULL) AS c2 FROM triple AS t0 WHERE " + kLive0 +
            " GROUP BY t0.s HAVING (count(*) > ?2)) AS q0");
  EXPECT_EQ(h.doms, (std::vector<Dom>{Dom::term(), Dom::native(NativeKind::Int), Dom::list(Dom::term())}));
}

TEST(SqlgenAggregate, FunctionsAndDomains) {
  using K = qn_ir::agg::AggFunc;
  // Aggregates one PAgg over a single pattern. It returns the derived table's text with the last
  // column's domain, or the error message paired with a term domain.
  auto one = [](PAgg a, std::vector<Var> group = {}) {
    Gen gen({});
    auto r = gen.aggregate(triple(tv("s"), tid(kP1), tv("o")), group, {std::move(a)}, nullptr);
    if (!r) return std::make_pair(r.error().message(), Dom::term());
    std::string text = r->items[0].text;
    return std::make_pair(text, r->cols.back().second.dom);
  };
  // Builds the expected derived table for one aggregate item, with an optional trailing clause.
  auto sel = [](std::string item, std::string tail = "") {
    return "(SELECT " + item + " AS c0 FROM triple AS t0 WHERE " + kLive0 + tail + ") AS q0";
  };
  EXPECT_EQ(one(PAgg{ev("o"), K::count(), var("n"), true}).first, sel("count(DISTINCT t0.o)"));
  // DISTINCT plays no part in MIN.
  auto min = one(PAgg{ev("o"), K::min(), var("n"), true});
  // MIN keeps the stored term and picks it by a sort key. For the low-four-bit values listed, the
  // key reads the lexical form and number from the term table; otherwise it is built from the
  // identifier alone.
  EXPECT_EQ(min.first, sel("qn_min_by(t0.o, CASE WHEN (t0.o & 15) IN (0, 10, 11, 12, 13, 14) THEN (SELECT "
                           "qn_sortkey(t0.o, d0.lex, d0.num, CASE WHEN (t0.o & 15) = 12 THEN (SELECT d1.lex FROM term "
                           "AS d1 WHERE d1.id = (d0.dt >> 4)) ELSE d0.lang END) FROM term AS d0 WHERE d0.id = (t0.o >> "
                           "4)) ELSE qn_sortkey(t0.o, NULL, NULL, NULL) END)"));
  EXPECT_EQ(min.second, Dom::term());
  // A sum over stored terms may be any number, so its domain is Any; a sum of divisions is Double.
  EXPECT_EQ(one(PAgg{ev("o"), K::sum(), var("n"), false}).second, Dom::native(NativeKind::Any));
  EXPECT_EQ(one(PAgg{PExpr::Arith{qn_ir::expr::ArithOp::Div, ev("o"), ev("o")}, K::sum(), var("n"), false}).second,
            Dom::native(NativeKind::Double));
  // SAMPLE with DISTINCT renders as min.
  EXPECT_EQ(one(PAgg{ev("o"), K::sample(), var("n"), true}).first, sel("min(t0.o)"));
  EXPECT_EQ(one(PAgg{ev("o"), K::group_concat(", "), var("n"), true}).first,
            "unsupported: group_concat(DISTINCT \u2026) with a separator");
  // A grouping variable the input does not bind is NULL; grouping by it alone still gives no
  // group without rows.
  Gen gen({});
  auto g = gen.aggregate(triple(tv("s"), tid(kP1), tv("o")), {var("zz")},
                         {PAgg{std::nullopt, K::count(), var("n"), false}}, nullptr);
  // The unbound group key is selected as NULL. GROUP BY '' keeps a single constant group.
  EXPECT_EQ(g->items[0].text, "(SELECT NULL AS c0, count(*) AS c1 FROM triple AS t0 WHERE " + kLive0 + " GROUP BY '') AS q0");
  Gen gc({});
  auto c = gc.aggregate(Node(Node::Values{PValues{{var("x")}, {{Cell::integer(1)}}}}), {},
                        {PAgg{ev("x"), K::group_concat(", "), var("n"), false}}, nullptr);
  // group_concat yields '' on an empty group instead of NULL. The separator is ?2, after the value
  // cell's ?1.
  EXPECT_EQ(c->items[0].text, "(SELECT CASE WHEN count(q0.c0) = 0 THEN '' ELSE group_concat(qn_vlex(q0.c0, 0), ?2) END "
                              "AS c0 FROM (SELECT column1 AS c0 FROM "
                              "(VALUES (?1))) AS q0) AS q1");
  EXPECT_EQ(gc.params().values()[1], SqlValue::text(", "));
}

TEST(SqlgenPattern, VirtualPredicatesAndVolatileEntries) {
  using virtual_pred::VirtualPred;
  Node t = triple(tv("s"), tid(kP1), tv("o"));
  t.as<Node::Triple>()->eid = var("e");
  Node vp = Node::VirtualPattern{ResolvedView::now(), tv("e"), var("when"), VirtualPred::TxRetracted};
  // Over the same view it reads the triple row already joined.
  auto r = generate(join({vp, t}), {var("e"), var("when")});
  // The virtual pattern's subject e is t's eid under the same view, so no table is added. when is
  // computed from t0.t_ret, and the pattern adds t_ret IS NOT NULL.
  EXPECT_EQ(r.sql, "SELECT t0.eid AS c0, ((t0.t_ret << 4) | 4) AS c1 FROM triple AS t0 WHERE " + kLive0 +
                       " AND t0.t_ret IS NOT NULL");
  Node vp_hist = Node::VirtualPattern{ResolvedView::history(), tv("e"), std::int64_t{7}, VirtualPred::RetractKind};
  // Under the history view the virtual pattern needs its own table t1, joined on eid, with the
  // constant 7 as ?2.
  auto h = generate(join({t, vp_hist}), {var("e")});
  EXPECT_EQ(h.sql, "SELECT t0.eid AS c0 FROM triple AS t0, triple AS t1 WHERE " + kLive0 +
                       " AND t1.ret_kind IS NOT NULL AND t1.ret_kind = ?2 AND t0.eid = t1.eid");

  // A volatile lookup unions the live triples for the key with volatile rows that no live triple
  // shadows. Both branches reuse ?1 and ?2, so only two parameters are bound.
  Node vol = Node::Volatile{tid(ObjectId::make(Tag::NODE, 3)), tv("v"), kP1};
  auto w = generate(vol, {var("v")});
  EXPECT_EQ(w.sql,
            "SELECT q0.o AS c0 FROM (SELECT t0.s AS s, t0.o AS o FROM triple AS t0 WHERE t0.p = ?1 AND t0.t_ret IS NULL "
            "AND t0.s = ?2 UNION ALL SELECT v0.s, v0.value FROM volatile AS v0 WHERE v0.key = ?1 AND v0.s = ?2 AND NOT "
            "EXISTS (SELECT 1 FROM triple AS x0 WHERE x0.s = v0.s AND x0.p = v0.key AND x0.t_ret IS NULL)) AS q0");
  EXPECT_EQ(w.params.size(), 2u);
}

TEST(SqlgenPath, CallArgumentsAndJoinOrder) {
  // The path's start b is bound by the pattern, so the pattern's table comes first and qn_path
  // reads t0.o. The other four arguments are parameters ?2 to ?5.
  Node p = Node::Path{"<urn:p>+", "asOf/3", std::nullopt, "TRAIL", tv("b"), tv("c"), var("pv"), Node::kReversed};
  auto r = generate(join({p, triple(tv("a"), tid(kP1), tv("b"))}), {var("c"), var("pv")});
  EXPECT_EQ(r.sql, "SELECT p0.\"end\" AS c0, p0.path_json AS c1 FROM triple AS t0, qn_path(t0.o, ?2, ?3, ?4, ?5) AS p0 "
                   "WHERE " + kLive0);
  EXPECT_EQ(r.params[1], SqlValue::text("<urn:p>+"));
  EXPECT_EQ(r.params[2], SqlValue::text("TRAIL"));
  // The Path's empty optional field is passed as a NULL parameter; in the next case the value 4 is
  // passed as integer 4.
  EXPECT_EQ(r.params[3], SqlValue::null());
  EXPECT_EQ(r.params[4], SqlValue::text("asOf/3"));
  EXPECT_EQ(r.doms[1], Dom::path(true));

  // With both endpoints constant, the start is ?1 and the end becomes a condition on p0."end" with
  // ?6.
  Node consts = Node::Path{"<urn:p>", "now", 4, "REACH", tid(iri(7)), tid(iri(8)), std::nullopt, Node::kForward};
  auto c = generate(consts, {});
  EXPECT_EQ(c.sql, "SELECT 1 AS c0 FROM qn_path(?1, ?2, ?3, ?4, ?5) AS p0 WHERE p0.\"end\" = ?6");
  EXPECT_EQ(c.params[3], SqlValue::integer(4));

  // Alone, nothing binds b, so generation fails.
  EXPECT_EQ(generate(p, {}).error, "unsupported: a path whose bound endpoint is not bound by a pattern joined with it");
}

}  // namespace
}  // namespace qn_exec::sqlgen::testing

namespace qn_exec::sqlgen::testing {
namespace {

TEST(SqlgenFilter, NumericBoundsOnAnObjectBecomeIndexRanges) {
  using qn_ir::expr::CmpOp;
  const Node t = triple(tv("s"), tid(kP1), tv("o"));
  // Returns the third condition, which comes after the pattern's two, together with all
  // parameters. Parameter 1 is the predicate.
  auto conds = [&](PExpr c) {
    Gen gen({});
    auto r = gen.compile(filter(t, std::move(c)));
    EXPECT_TRUE(r);
    // The pattern's own two conditions first; the range comes before the exact tests.
    return std::make_pair(r->conds.at(2), gen.params().values());
  };
  // Both bounds of a conjunction make one range: inline integers by identifier, stored
  // numbers through the term table's number index.
  auto both = conds(PExpr::And{{cmp(CmpOp::Ge, ev("o"), ec(Value::integer(30))),
                                cmp(CmpOp::Gt, ec(Value(v::Double{35.5})), ev("o"))}});
  // As in (d0.id << 4) | d0.tag, an identifier keeps its tag in the low four bits. So the inline
  // integers 30 to 36 span 30*16 to 36*16+15, while the stored numbers use the exact reals 30 and
  // 35.5. The range may be wider than the comparison because the exact tests still follow.
  EXPECT_EQ(both.first,
            "(t0.o BETWEEN ?2 AND ?3 OR t0.o IN (SELECT (d0.id << 4) | d0.tag FROM term AS d0 WHERE d0.num "
            "BETWEEN ?4 AND ?5 AND d0.tag IN (12, 13, 14)))");
  EXPECT_EQ(std::vector<SqlValue>(both.second.begin() + 1, both.second.begin() + 5),
            (std::vector<SqlValue>{SqlValue::integer(30 * 16), SqlValue::integer(36 * 16 + 15), SqlValue::real(30),
                                   SqlValue::real(35.5)}));
  // A lower bound alone: NaN is greater than nothing.
  auto lower = conds(cmp(CmpOp::Gt, ev("o"), ec(Value(v::Decimal{"-2.5"}))));
  EXPECT_EQ(lower.first,
            "(t0.o >= ?2 OR t0.o IN (SELECT (d0.id << 4) | d0.tag FROM term AS d0 WHERE d0.num >= ?3 AND d0.tag IN "
            "(12, 13, 14)))");
  EXPECT_EQ(lower.second.at(1), SqlValue::integer(-3 * 16));
  // An integer constant bounds the inline integers by its own value, not by its double, which
  // lies below 2^53 + 1 and above -2^53 - 1.
  for (std::int64_t n : {(std::int64_t{1} << 53) + 1, -(std::int64_t{1} << 53) - 1}) {
    // Converting n to double would round it to 2^53 or -2^53. So the expected range is exactly
    // n*16 to n*16+15.
    auto eq = conds(cmp(CmpOp::Eq, ev("o"), ec(Value::integer(n))));
    EXPECT_EQ(std::vector<SqlValue>(eq.second.begin() + 1, eq.second.begin() + 3),
              (std::vector<SqlValue>{SqlValue::integer(n * 16), SqlValue::integer(n * 16 + 15)}));
  }
  // A double from 2^53 on may be the double of integers on either side of it.
  auto edge = conds(cmp(CmpOp::Le, ev("o"), ec(Value(v::Double{9007199254740992.0}))));
  ASSERT_TRUE(edge.second.at(1).as_integer());
  // 2^53+1 converts to the double 2^53, so the upper bound must reach at least that integer's
  // highest identifier.
  EXPECT_GE(*edge.second.at(1).as_integer(), ((std::int64_t{1} << 53) + 1) * 16 + 15);
  // Comparisons no index serves keep only their exact test.
  for (PExpr c : {cmp(CmpOp::Ne, ev("o"), ec(Value::integer(3))), cmp(CmpOp::Ge, ev("s"), ec(Value::integer(3))),
                  cmp(CmpOp::Ge, ev("o"), ec(Value::str("3"))), cmp(CmpOp::Ge, ev("o"), ec(Value(v::Double{NAN})))})
    EXPECT_EQ(conds(c).first.find(" IN (SELECT"), std::string::npos);
}

TEST(SqlgenAggregate, CountsBeforeJoiningPatternsOfKeysOnly) {
  using K = qn_ir::agg::AggFunc;
  // ?p in ?c . ?c name ?n, grouped by ?c ?n: the persons are counted per ?c first.
  Node in = join({triple(tv("p"), tid(kP1), tv("c")), triple(tv("c"), tid(iri(9)), tv("n"))});
  Gen gen({});
  // The inner table groups the first pattern by c and counts p. The outer table joins it to the
  // name pattern on c and sums those counts per c and n.
  auto r = gen.aggregate(in, {var("c"), var("n")}, {PAgg{ev("p"), K::count(), var("k"), false}}, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->items[0].text,
            "(SELECT t1.s AS c0, t1.o AS c1, sum(q0.c1) AS c2 FROM triple AS t1, (SELECT t0.o AS c0, count(t0.s) AS c1 "
            "FROM triple AS t0 WHERE t0.p = ?1 AND t0.t_ret IS NULL GROUP BY t0.o) AS q0 WHERE t1.p = ?2 AND "
            "t1.t_ret IS NULL AND t1.s = q0.c0 GROUP BY t1.s, t1.o) AS q1");
  // A distinct count, or a key the counted side does not bind, keeps the grouping after the join.
  Gen g2({});
  // A distinct count cannot be summed from partial counts.
  auto d = g2.aggregate(in, {var("c"), var("n")}, {PAgg{ev("p"), K::count(), var("k"), true}}, nullptr);
  EXPECT_EQ(d->items[0].text.find("sum("), std::string::npos);
  Gen g3({});
  // Grouping by n alone leaves no key that the counted pattern binds.
  auto n = g3.aggregate(in, {var("n")}, {PAgg{ev("p"), K::count(), var("k"), false}}, nullptr);
  EXPECT_EQ(n->items[0].text.find("sum("), std::string::npos);
}

}  // namespace
}  // namespace qn_exec::sqlgen::testing
