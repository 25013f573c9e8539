// Conditions, comparisons, value expressions, function calls, lookups and EXISTS.

#include <cmath>

#include "qn-core/codec.h"
#include "qn-exec/tests/sqlgen_fixture.h"
#include "qn-exec/udf.h"

namespace qn_exec::sqlgen::testing {
namespace {

using qn_ir::expr::CmpOp;
using qn_ir::expr::Func;

// Each variable maps to bare column text so expected SQL stays short; u's column is the literal
// NULL, which lets conditions over it fold at build time.
const Rel kScope = scope_of({{"t", term_col("T", true)},
                             {"n", native_col("N", NativeKind::Int)},
                             {"d", native_col("D", NativeKind::Double)},
                             {"s", native_col("S", NativeKind::Str)},
                             {"b", native_col("B", NativeKind::Bool)},
                             {"a", native_col("A", NativeKind::Any)},
                             {"u", term_col("NULL", true)}});

TEST(SqlgenCond, BooleanShapes) {
  struct Case {
    PExpr e;
    std::string want;
  };
  // Empty And is 1 and empty Or is 0; an empty In list is 0, or 1 when negated. Constants fold to
  // their truth value: 0, the empty string, NaN and decimal 0.0 give 0, and an IRI gives NULL.
  // Bound of u or of an unknown variable gives 0. Native columns test by kind: N against 0, S by
  // length, B as is, and A by typeof, with a blob compared against parameter ?1.
  const Case cases[] = {
      {PExpr::And{{}}, "1"},
      {PExpr::Or{{}}, "0"},
      {PExpr::And{{PExpr::Bound{var("t")}}}, "(T IS NOT NULL)"},
      {PExpr::Or{{PExpr::Bound{var("t")}, PExpr::Bool{false}}}, "(T IS NOT NULL OR 0)"},
      {PExpr::Bound{var("u")}, "0"},
      {PExpr::Bound{var("missing")}, "0"},
      {PExpr::In{ev("t"), {}, false}, "0"},
      {PExpr::In{ev("t"), {}, true}, "1"},
      {PExpr::Null{}, "NULL"},
      {PExpr::Not{PExpr(PExpr::Bound{var("t")})}, "NOT (T IS NOT NULL)"},
      {ec(Value::integer(0)), "0"},
      {ec(Value::str("")), "0"},
      {ec(Value::str("x")), "1"},
      {ec(v::Double{1.0}), "1"},
      {ec(v::Double{std::nan("")}), "0"},
      {ec(v::Decimal{"0.0"}), "0"},
      {ec(Value::iri("x:a")), "NULL"},
      {ev("n"), "(N <> 0)"},
      {ev("s"), "(length(S) > 0)"},
      {ev("b"), "B"},
      {ev("a"), "CASE typeof(A) WHEN 'text' THEN A <> '' WHEN 'blob' THEN A = ?1 ELSE A <> 0 END"},
  };
  for (const auto& c : cases) EXPECT_EQ(cond_over(c.e, kScope).text, c.want);
  // A stored term's truth value branches on its low four bits and reads a term row only for the
  // tags that need one.
  EXPECT_EQ(cond_over(ev("t"), kScope).text,
            "CASE WHEN T IS NULL THEN NULL WHEN (T & 15) = 6 THEN (T >> 4) = 1 WHEN (T & 15) = 5 THEN (T >> 4) <> 0 "
            "WHEN (T & 15) = 9 THEN ((T >> 4) & 15) <> 0 WHEN (T & 15) = 10 THEN 1 WHEN (T & 15) = 11 THEN "
            "length((SELECT d3.lex FROM term AS d3 WHERE d3.id = (T >> 4))) > 0 WHEN (T & 15) = 12 THEN "
            "(SELECT qn_lit_ebv(qn_lit(d1.lex, (SELECT d2.lex FROM term AS d2 WHERE d2.id = (d1.dt >> 4)), 0)) FROM term "
            "AS d1 WHERE d1.id = (T >> 4)) WHEN (T & 15) IN (13, 14) THEN "
            "CASE WHEN (T & 15) = 5 THEN (T >> 4) WHEN (T & 15) IN (12, 13, 14) THEN (SELECT CASE (T & 15) WHEN 12 THEN "
            "qn_typed_num(d0.lex, d0.num) WHEN 13 THEN COALESCE(qn_typed_num(d0.lex, d0.num), X'05FFFFFFFFFFFFFFFF0000000000000000') "
            "ELSE d0.num END FROM term AS d0 WHERE "
            "d0.id = (T >> 4)) END NOT IN (0, X'05FFFFFFFFFFFFFFFF0000000000000000') END");
}

TEST(SqlgenCompare, ConstantsMirrorAndBindAsParameters) {
  // The constant on the left moves to the right with the operator flipped: 5 < N becomes N > ?1.
  auto r = cond_over(cmp(CmpOp::Lt, ec(Value::integer(5)), ev("n")), kScope);
  EXPECT_EQ(r.text, "(N > ?1)");
  EXPECT_EQ(r.params, ints({5}));
  // A constant needle is written once per element.
  auto in = cond_over(PExpr::In{ec(Value::str("k")), {ev("s"), ev("a")}, true}, kScope);
  EXPECT_EQ(in.text, "NOT (S = ?1 OR A = ?2)");
  EXPECT_EQ(in.params.size(), 2u);
  // Strings order against numbers by kind class: different classes give NULL.
  auto mixed = cond_over(cmp(CmpOp::Lt, ev("s"), ev("n")), kScope);
  // qn_vkind and qn_vkey take a second argument tied to each column's native kind (9 for S, 5 for
  // N); keys compare only when both kinds agree.
  EXPECT_EQ(mixed.text, "CASE WHEN qn_vkind(S, 9) = qn_vkind(N, 5) THEN qn_vkey(S, 9) < qn_vkey(N, 5) END");
  // A double may be NaN, its key, a blob SQLite orders after every number.
  EXPECT_EQ(cond_over(cmp(CmpOp::Le, ev("n"), ev("d")), kScope).text, "(N <= D AND max(N, D) < X'05FFFFFFFFFFFFFFFF0000000000000000')");
  // Sort keys are compared only when the term's kind class equals the constant's, 9 here; the
  // constant travels as its value_key blob.
  auto term_order = cond_over(cmp(CmpOp::Ge, ev("t"), ec(Value::str("m"), ObjectId(0x6d19))), kScope);
  EXPECT_EQ(term_order.text,
            "CASE CASE WHEN (T & 15) = 12 THEN (SELECT qn_typed_class(d2.lex, (SELECT d3.lex FROM term AS d3 WHERE "
            "d3.id = (d2.dt >> 4))) FROM term AS d2 WHERE d2.id = (T >> 4)) ELSE qn_kind(T) END WHEN 9 THEN CASE WHEN (T & "
            "15) IN (0, 10, 11, 12, 13, 14) THEN (SELECT qn_sortkey(T, d0.lex, d0.num, CASE WHEN (T & 15) = 12 THEN "
            "(SELECT d1.lex FROM term AS d1 WHERE d1.id = (d0.dt >> 4)) ELSE d0.lang END) FROM term AS d0 WHERE d0.id = "
            "(T >> 4)) ELSE qn_sortkey(T, NULL, NULL, NULL) END >= ?1 END");
  EXPECT_EQ(term_order.params[0], SqlValue::blob(udf::value_key(Value::str("m"))));
  // The constant's kind is known, so only B's kind is tested before the keys compare.
  auto native_order = cond_over(cmp(CmpOp::Gt, ev("b"), ec(Value::boolean(false))), kScope);
  EXPECT_EQ(native_order.text, "CASE qn_vkind(B, 6) WHEN 6 THEN qn_vkey(B, 6) > ?1 END");
}

TEST(SqlgenCompare, DateTimeEqualityIsARange) {
  const std::int64_t ms = 1000;
  // The id packs the milliseconds above bit 15, 60 + 841 in bits 4 to 14, and 7 in the low four
  // bits.
  PExpr dt = ec(v::DateTime{ms, 60}, ObjectId(static_cast<std::uint64_t>((ms << 15) | ((60 + 841) << 4) | 7)));
  // Equality becomes a range over raw ids, ms * 32768 + 7 to ms * 32768 + 32759, which is
  // 32768007..32800759 for ms = 1000. The range covers every value of bits 4 to 14 under tag 7, so
  // only the milliseconds decide.
  auto eq = cond_over(cmp(CmpOp::Eq, ev("t"), dt), kScope, true);
  EXPECT_EQ(eq.text, "(T BETWEEN ?1 AND ?2 AND (T & 15) = 7)");
  EXPECT_EQ(eq.params, ints({ms * 32768 + 7, ms * 32768 + 32759}));
  // Ne instead compares T >> 15 with the bare ms inside NOT, with NULL for an unbound T and false
  // for any other tag.
  auto ne = cond_over(cmp(CmpOp::Ne, ev("t"), dt), kScope, true);
  EXPECT_EQ(ne.text, "NOT (CASE WHEN T IS NULL THEN NULL WHEN (T & 15) = 7 THEN (T >> 15) = ?1 ELSE 0 END)");
  EXPECT_EQ(ne.params, ints({ms}));
  // Le takes the top of the range, so every id of the same millisecond counts as equal, while Lt
  // takes the bottom. With the third argument false, Lt shifts T instead of comparing raw ids.
  EXPECT_EQ(cond_over(cmp(CmpOp::Le, ev("t"), dt), kScope, true).params, ints({ms * 32768 + 32759}));
  EXPECT_EQ(cond_over(cmp(CmpOp::Lt, ev("t"), dt), kScope, true).text, "((T & 15) = 7 AND T < ?1)");
  EXPECT_EQ(cond_over(cmp(CmpOp::Lt, ev("t"), dt), kScope, false).text, "CASE WHEN (T & 15) = 7 THEN (T >> 15) < ?1 END");
}

TEST(SqlgenCompare, EqualityAcrossDomains) {
  // A stored term equals the number only if its kind class is 5; its number is then read from the
  // id or from its term row. The double travels as a real parameter.
  auto num = cond_over(cmp(CmpOp::Eq, ev("t"), ec(v::Double{1.0}, ObjectId(0x1d))), kScope);
  EXPECT_EQ(num.text,
            "CASE WHEN T IS NULL THEN NULL WHEN CASE WHEN (T & 15) = 12 THEN (SELECT qn_typed_class(d1.lex, (SELECT "
            "d2.lex FROM term AS d2 WHERE d2.id = (d1.dt >> 4))) FROM term AS d1 WHERE d1.id = (T >> 4)) ELSE qn_kind(T) "
            "END = 5 THEN CASE WHEN (T & 15) = 5 THEN (T >> 4) WHEN (T & 15) IN (12, 13, 14) THEN (SELECT CASE (T & 15) WHEN 12 THEN "
            "qn_typed_num(d0.lex, d0.num) WHEN 13 THEN COALESCE(qn_typed_num(d0.lex, d0.num), X'05FFFFFFFFFFFFFFFF0000000000000000') "
            "ELSE d0.num END FROM term AS d0 WHERE "
            "d0.id = (T >> 4)) END = ?1 ELSE 0 END");
  EXPECT_EQ(num.params[0], SqlValue::real(1.0));
  // Equal only under tag 6, comparing the id's upper bits with B; NULL on either side stays NULL.
  EXPECT_EQ(cond_over(cmp(CmpOp::Eq, ev("t"), ev("b")), kScope).text,
            "CASE WHEN T IS NULL OR B IS NULL THEN NULL WHEN (T & 15) = 6 THEN (T >> 4) = B ELSE 0 END");
  // A constant without a native form never equals a native value.
  EXPECT_EQ(cond_over(cmp(CmpOp::Eq, ev("a"), ec(Value::lang_str("x", "en"), ObjectId(0x1b))), kScope).text,
            "CASE WHEN A IS NULL THEN NULL ELSE 0 END");
  // A term the dictionary lacks is found by its synthetic identifier.
  const ObjectId syn(0x400000000000000bULL);
  // The lang string is found among the synthetic pairs, so equality is a plain id comparison with
  // its synthetic id.
  auto s = cond_over(cmp(CmpOp::Eq, ev("t"), ec(Value::lang_str("x", "en"))), kScope, true, {},
                     {{syn, Value::lang_str("x", "en")}});
  EXPECT_EQ(s.text, "T = ?1");
  EXPECT_EQ(s.params, ints({syn.as_i64()}));
  // A lang string that is neither stored nor among the synthetic terms equals nothing: false, or
  // NULL for an unbound T.
  EXPECT_EQ(cond_over(cmp(CmpOp::Eq, ev("t"), ec(Value::lang_str("y", "en"))), kScope).text,
            "CASE WHEN T IS NULL THEN NULL ELSE 0 END");
}

// Term identity across domains (a stored term and a computed value, numbers of two kinds) is
// checked by its answers in the Python tests; here the forms that stay plain.
TEST(SqlgenCompare, SameTermOfOneDomainIsEquality) {
  // The same column on both sides, or a constant against a native string, stays plain equality,
  // with the constant bound as ?1.
  EXPECT_EQ(cond_over(PExpr::SameTerm{ev("s"), ev("s")}, kScope).text, "S = S");
  EXPECT_EQ(cond_over(PExpr::SameTerm{ev("t"), ev("t")}, kScope).text, "T = T");
  EXPECT_EQ(cond_over(PExpr::SameTerm{ec(Value::str("x")), ev("s")}, kScope).text, "S = ?1");
  // A constant that no computed value of the column's kind can be, and one the dictionary lacks.
  EXPECT_EQ(cond_over(PExpr::SameTerm{ev("n"), ec(v::Decimal{"3.0"}, ObjectId(0x3e))}, kScope).text,
            "CASE WHEN N IS NULL THEN NULL ELSE 0 END");
  EXPECT_EQ(cond_over(PExpr::SameTerm{ev("t"), ec(Value::iri("urn:x"))}, kScope).text, "CASE WHEN T IS NULL THEN NULL ELSE 0 END");
}

// One run of Gen::value: the SQL text, domain, nullability and parameters, or only the error
// message on failure.
struct ValRun {
  std::string sql;
  Dom dom;
  bool nullable = false;
  std::vector<SqlValue> params;
  std::string error;
};
// A fresh Gen for each call, so parameters number from ?1 every time.
ValRun value_of(const PExpr& e, std::vector<std::pair<ObjectId, Value>> synthetic = {}) {
  Gen gen({});
  gen.set_synthetic(std::move(synthetic));
  auto val = gen.value(e, kScope);
  ValRun out;
  if (!val) {
    out.error = val.error().message();
    return out;
  }
  out.sql = gen.val_sql(*val);
  out.dom = val->dom;
  out.nullable = val->nullable;
  out.params = gen.params().values();
  return out;
}

TEST(SqlgenValue, ArithmeticKinds) {
  using qn_ir::expr::ArithOp;
  auto div = value_of(PExpr::Arith{ArithOp::Div, ec(Value::integer(1)), ec(Value::integer(2))});
  // The left operand is cast to REAL because SQLite divides two integers with truncation, so 1 / 2
  // would give 0.
  EXPECT_EQ(div.sql, "(CAST(?1 AS REAL) / ?2)");
  EXPECT_EQ(div.dom, Dom::native(NativeKind::Double));
  EXPECT_EQ(value_of(PExpr::Arith{ArithOp::Mul, ev("n"), ev("n")}).dom, Dom::native(NativeKind::Int));
  EXPECT_EQ(value_of(PExpr::Arith{ArithOp::Sub, ev("n"), ev("d")}).dom, Dom::native(NativeKind::Double));
  // Integers add in SQL; a double or a value of unknown kind goes through qn_arith, which keeps
  // the infinities and NaN that SQLite's own operators turn into NULL.
  EXPECT_EQ(value_of(PExpr::Arith{ArithOp::Mul, ev("n"), ev("n")}).sql, "(N * N)");
  auto real = value_of(PExpr::Arith{ArithOp::Div, ev("d"), ev("n")});
  EXPECT_EQ(real.sql, "qn_arith(D, N, 4)");
  EXPECT_EQ(real.dom, Dom::native(NativeKind::Double));
  // A string constant is no number, so that operand becomes NULL without a parameter and the
  // result kind is unknown.
  auto str = value_of(PExpr::Arith{ArithOp::Add, ev("n"), ec(Value::str("x"))});
  EXPECT_EQ(str.sql, "qn_arith(N, NULL, 1)");
  EXPECT_EQ(str.dom, Dom::native(NativeKind::Any));
  EXPECT_TRUE(str.params.empty());
  EXPECT_EQ(value_of(PExpr::Neg{ec(Value::integer(3), ObjectId::make(Tag::INT, 3))}).dom, Dom::native(NativeKind::Any));
}

TEST(SqlgenValue, CoalesceArities) {
  // SQLite refuses COALESCE with fewer than two arguments.
  auto none = value_of(PExpr::Coalesce{{}});
  // Zero arguments give NULL typed as a term; one argument is returned itself, keeping its domain
  // and its non-null flag.
  EXPECT_EQ(none.sql, "NULL");
  EXPECT_EQ(none.dom, Dom::term());
  auto one = value_of(PExpr::Coalesce{{ev("n")}});
  EXPECT_EQ(one.sql, "N");
  EXPECT_EQ(one.dom, Dom::native(NativeKind::Int));
  EXPECT_FALSE(one.nullable);
  auto two = value_of(PExpr::Coalesce{{ev("u"), ev("n"), ec(Value::integer(4))}});
  // u's column text NULL is passed through as an argument; mixing a stored term with a native
  // value is refused.
  EXPECT_EQ(two.sql, "COALESCE(NULL, N, ?1)");
  EXPECT_EQ(value_of(PExpr::Coalesce{{ev("t"), ev("n")}}).error,
            "unsupported: an expression mixing stored terms and computed values");
}

TEST(SqlgenValue, CoalesceOfABooleanBesideOtherKinds) {
  // Beside a stored term a computed boolean becomes its inline term.
  auto term = value_of(PExpr::Coalesce{{ev("t"), ev("b")}});
  // True and false are pushed as the inline ids of their encoded values, so both CASE branches
  // yield a term id like T.
  EXPECT_EQ(term.sql, "COALESCE(T, CASE WHEN B IS NULL THEN NULL WHEN B THEN ?1 ELSE ?2 END)");
  EXPECT_EQ(term.dom, Dom::term());
  EXPECT_EQ(term.params[0], SqlValue::integer(qn_core::codec::encode(Value::boolean(true)).inline_id().as_i64()));
  EXPECT_EQ(term.params[1], SqlValue::integer(qn_core::codec::encode(Value::boolean(false)).inline_id().as_i64()));
  // Beside numbers and strings it is held as its key, a constant one too.
  auto any = value_of(PExpr::Coalesce{{ev("b"), ev("s"), ec(Value::boolean(false))}});
  // In the Any form, B is replaced by its key and the constant false by its value_key blob.
  EXPECT_EQ(any.sql, "COALESCE(qn_vkey(B, 6), S, ?1)");
  EXPECT_EQ(any.dom, Dom::native(NativeKind::Any));
  EXPECT_EQ(any.params[0], SqlValue::blob(udf::value_key(Value::boolean(false))));
  EXPECT_EQ(value_of(PExpr::Coalesce{{ev("t"), ev("s")}}).error,
            "unsupported: an expression mixing stored terms and computed values");
  EXPECT_EQ(value_of(PExpr::Coalesce{{ev("b"), call(Func::Iri, {ev("s")})}}).error,
            "unsupported: an expression mixing computed booleans and computed IRIs");
}

TEST(SqlgenValue, ConditionalsListsAndLookups) {
  auto iff = value_of(PExpr::If{PExpr(PExpr::Bound{var("t")}), ev("s"), ec(Value::str("z"))});
  // The condition is evaluated once inside NOT: 0 selects the then-branch and 1 the else. A NULL
  // condition matches neither and gives NULL.
  EXPECT_EQ(iff.sql, "CASE NOT (T IS NOT NULL) WHEN 0 THEN S WHEN 1 THEN ?1 END");
  // An empty list is an empty JSON array of term domain; a list mixing numbers and strings is
  // refused.
  EXPECT_EQ(value_of(PExpr::List{{}}).sql, "json_array()");
  EXPECT_EQ(value_of(PExpr::List{{}}).dom, Dom::list(Dom::term()));
  EXPECT_EQ(value_of(PExpr::List{{ev("n"), ev("s")}}).error, "unsupported: an expression mixing computed numbers and computed strings");

  // The single-valued lookup takes the lowest-eid statement with a NULL t_ret and falls back to
  // the volatile table, reusing ?1 for the key.
  PExpr one = PExpr::Lookup{ResolvedView::now(), iri(5), ev("t"), false, true};
  auto l = value_of(one);
  EXPECT_EQ(l.sql, "COALESCE((SELECT x0.o FROM triple AS x0 WHERE x0.s = T AND x0.p = ?1 AND x0.t_ret IS NULL ORDER BY "
                   "x0.eid LIMIT 1), (SELECT v0.value FROM volatile AS v0 WHERE v0.s = T AND v0.key = ?1))");
  PExpr many = PExpr::Lookup{ResolvedView::now(1000), iri(5), ev("t"), true, true};
  auto m = value_of(many);
  // With several values allowed, no match gives NULL, one match gives the value itself, and more
  // give a JSON array, hence the term-or-list domain.
  EXPECT_EQ(m.sql.substr(0, 95),
            "(SELECT CASE count(*) WHEN 0 THEN NULL WHEN 1 THEN min(q0.o) ELSE json_group_array(q0.o) END FR");
  EXPECT_EQ(m.sql.find("volatile"), std::string::npos);  // valid time: statements only
  EXPECT_EQ(m.dom, Dom::term_or_list());
}

// Forms that write their operand several times (the truth value of a stored term reads it
// about ten times) would grow the text of nested expressions geometrically.
TEST(SqlgenValue, NestedExpressionsGrowTheirTextLinearly) {
  auto nested_if = [](int depth) {
    PExpr e = ev("t");
    // Each level makes the previous expression the condition of an If, whose truth-value form
    // would repeat it many times if copied.
    for (int i = 0; i < depth; ++i) e = PExpr::If{std::move(e), ev("t"), ec(Value::integer(i), iri(100 + i))};
    return cmp(CmpOp::Eq, std::move(e), ev("t"));
  };
  std::vector<std::size_t> sizes;
  for (int depth = 3; depth <= 8; ++depth) {
    auto run = cond_over(nested_if(depth), kScope);
    ASSERT_EQ(run.error, "") << depth;
    sizes.push_back(run.text.size());
  }
  // The growth from depth 3 to 4 sets the step, and each later step may exceed it by at most half;
  // geometric growth would pass that bound within a few levels.
  const std::size_t step = sizes[1] - sizes[0];
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    EXPECT_GT(sizes[i], sizes[i - 1]);
    EXPECT_LE(sizes[i] - sizes[i - 1], step + step / 2) << "depth " << i + 3;
  }

  // A needle that is no column is written once, whatever the number of items.
  PExpr str = call(Func::Str, {ev("t")});
  std::vector<PExpr> items;
  for (int i = 0; i < 200; ++i) items.push_back(ec(Value::str("w" + std::to_string(i))));
  // Checked at 2 items and at 200, on either side of 64, past which the list also becomes one
  // rarray parameter.
  for (std::size_t n : {std::size_t{2}, std::size_t{200}}) {
    std::vector<PExpr> list(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n));
    auto run = cond_over(PExpr::In{str, std::move(list), false}, kScope);
    ASSERT_EQ(run.error, "");
    std::size_t reads = 0;
    for (auto at = run.text.find("qn_str("); at != std::string::npos; at = run.text.find("qn_str(", at + 1)) ++reads;
    EXPECT_EQ(reads, 1u) << n;
    // (a long list's values are pushed once more, as the one array the statement then names)
    EXPECT_EQ(run.params.size(), n > 64 ? n + 1 : n) << n;
    EXPECT_EQ(run.text.find("rarray(") != std::string::npos, n > 64) << n;
  }
  // The number constants of a list, short or long, travel as one array: a stored term's kind
  // and number are read once, not once per item.
  for (std::size_t n : {std::size_t{2}, std::size_t{20}, std::size_t{100}}) {
    // n integers with inline ids plus the double 0.5, so the single array parameter holds n + 1
    // values.
    std::vector<PExpr> list;
    for (std::size_t i = 0; i < n; ++i)
      list.push_back(ec(Value::integer(static_cast<std::int64_t>(i)), ObjectId::make(Tag::INT, i)));
    list.push_back(ec(v::Double{0.5}));
    auto run = cond_over(PExpr::In{ev("t"), std::move(list), false}, kScope);
    ASSERT_EQ(run.error, "");
    std::size_t kinds = 0;
    for (auto at = run.text.find("qn_kind("); at != std::string::npos; at = run.text.find("qn_kind(", at + 1)) ++kinds;
    EXPECT_EQ(kinds, 1u) << n << ": " << run.text;
    ASSERT_EQ(run.params.size(), 1u) << n << ": " << run.text;
    EXPECT_EQ(run.params[0].as_value_array()->size(), n + 1) << n;
  }
}

TEST(SqlgenValue, ExistsIsCorrelatedOnSharedVariables) {
  Node sub = triple(tv("t"), tid(iri(1)), tv("u"));
  Gen gen({});
  // true asks for NOT EXISTS. The shared variable t correlates through (T IS NULL OR T = t0.s), so
  // an unbound outer T lets any subject match.
  auto e = gen.exists(sub, true, kScope);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "NOT EXISTS (SELECT 1 AS c0 FROM triple AS t0 WHERE t0.p = ?1 AND t0.t_ret IS NULL AND (T IS NULL OR "
                "T = t0.s))");
}

TEST(SqlgenFunc, Arity) {
  // The arity error gives the function, its inclusive range and the count received; an empty
  // CONCAT needs no call and is the empty string.
  EXPECT_EQ(value_of(call(Func::Strlen, {ev("s"), ev("s")})).error, "invalid query: STRLEN takes 1..=1 arguments, got 2");
  EXPECT_EQ(value_of(call(Func::Regex, {ev("s")})).error, "invalid query: REGEX takes 2..=3 arguments, got 1");
  EXPECT_EQ(value_of(call(Func::Concat, {})).sql, "''");
}

TEST(SqlgenFunc, Forms) {
  struct Case {
    PExpr e;
    std::string sql;
    Dom dom;
  };
  const Dom str = Dom::native(NativeKind::Str), boolean = Dom::native(NativeKind::Bool);
  // Optional arguments are filled in (regex flags '', substr length NULL), and a boolean joins
  // text as 'true' or 'false'. IsBlank on a native string is false unless NULL, and Year of an Any
  // value folds to NULL.
  const Case cases[] = {
      {call(Func::Concat, {ev("s")}), "(S)", str},
      {call(Func::Concat, {ev("s"), ev("b")}),
       "qn_concat(S, CASE WHEN B IS NULL THEN NULL WHEN B THEN 'true' ELSE 'false' END)", str},
      {call(Func::Regex, {ev("s"), ev("s")}), "qn_regex(S, S, '')", boolean},
      {call(Func::Replace, {ev("s"), ev("s"), ev("s")}), "qn_replace(S, S, S, '')", str},
      {call(Func::Substr, {ev("s"), ev("n")}), "qn_substr(S, N, NULL)", str},
      {call(Func::StrAfter, {ev("s"), ev("a")}),
       "qn_strafter(S, qn_vlex(A, 6))", str},
      {call(Func::Strlen, {ev("s")}), "qn_strlen(S)", Dom::native(NativeKind::Int)},
      {call(Func::IsIri, {ev("t")}), "((T & 15) IN (0, 1, 3, 4))", boolean},
      {call(Func::IsEntity, {ev("t")}), "((T & 15) <= 2)", boolean},
      {call(Func::IsNode, {ev("t")}), "((T & 15) <= 3)", boolean},
      {call(Func::IsBlank, {ev("s")}), "CASE WHEN S IS NULL THEN NULL ELSE 0 END", boolean},
      {call(Func::Year, {ev("a")}), "NULL", Dom::native(NativeKind::Int)},
      {call(Func::Seconds, {ev("t")}), "qn_dt(T, 5)", Dom::native(NativeKind::Any)},
      // A cast keeps the integer domain where no row's text names an integer past 64 bits;
      // a decimal is a boxed literal and a date the Mixed cell of its term.
      {call(Func::XsdInteger, {ev("n")}), "qn_cast(qn_vlex(N, 0), 1)", Dom::native(NativeKind::Int)},
      {call(Func::XsdInteger, {ec(Value::str("42"))}), "qn_cast(?1, 1)", Dom::native(NativeKind::Int)},
      {call(Func::XsdInteger, {ec(Value::str("9223372036854775808"))}), "qn_cast(?1, 1)", Dom::native(NativeKind::Mixed)},
      {call(Func::XsdInteger, {ev("s")}), "qn_cast(S, 1)", Dom::native(NativeKind::Mixed)},
      {call(Func::XsdDecimal, {ev("s")}), "qn_cast(S, 6)", Dom::native(NativeKind::Literal)},
      {call(Func::XsdDate, {ev("s")}), "qn_cast(S, 4)", Dom::native(NativeKind::Mixed)},
      {call(Func::XsdDateTime, {ev("s")}), "qn_cast(S, 5)", Dom::term()},
      {call(Func::Round, {ev("d")}), "qn_round(D)", Dom::native(NativeKind::Double)},
      {call(Func::Abs, {ec(Value::integer(-2))}), "abs(?1)", Dom::native(NativeKind::Int)},
      // the least integer's absolute value is past 64 bits: the double 2^63, not SQLite's error
      {call(Func::Abs, {ev("n")}), "CASE N WHEN -9223372036854775808 THEN 9223372036854775808.0 ELSE abs(N) END",
       Dom::native(NativeKind::Int)},
      {call(Func::StrLang, {ev("s"), ev("s")}), "qn_mixed_canon(qn_mixed(qn_lit(S, S, 1), 3), NULL, NULL, NULL)",
       Dom::native(NativeKind::Mixed)},
  };
  for (const auto& c : cases) {
    auto r = value_of(c.e);
    EXPECT_EQ(r.sql, c.sql);
    EXPECT_EQ(r.dom, c.dom) << c.sql;
  }
  // A computed value's datatype is read by its native kind, not by the SQL type that holds it.
  auto dt = value_of(call(Func::Datatype, {ev("n")}));
  // The 0 is tied to N's native kind, not read from a row, so no parameter is pushed.
  EXPECT_EQ(dt.sql, "qn_vdatatype(N, 0)");
  EXPECT_TRUE(dt.params.empty());
}

// More arguments than one SQL call takes: a chain of calls, each passing the text so far on as
// the first argument of the next, every call within SQLite's limit, the arguments in order.
TEST(SqlgenFunc, ConcatOfManyArgumentsIsAChain) {
  // Sizes below, at, just past and well past 1000 arguments per call.
  for (std::size_t n : {std::size_t{2}, std::size_t{1000}, std::size_t{1001}, std::size_t{2500}}) {
    std::vector<PExpr> args;
    for (std::size_t i = 0; i < n; ++i) args.push_back(ec(Value::str(std::to_string(i))));
    auto r = value_of(call(Func::Concat, std::move(args)));
    ASSERT_EQ(r.error, "") << n;
    ASSERT_EQ(r.params.size(), n);
    EXPECT_TRUE(r.sql.starts_with("qn_concat(")) << n;
    // Walk the calls: each counts its placeholders and the call nested in it.
    std::vector<std::size_t> open;
    std::size_t next = 1, calls = 0;
    for (std::size_t at = 0; at < r.sql.size();) {
      // A new call may open only as the first argument of the call around it, so nesting always
      // runs down the leftmost argument.
      if (r.sql.compare(at, 15, "qn_concat_part(") == 0 || r.sql.compare(at, 10, "qn_concat(") == 0) {
        ASSERT_TRUE(open.empty() || open.back() == 0) << "a nested call comes first: " << n;
        open.push_back(0);
        ++calls;
        at = r.sql.find('(', at) + 1;
      } else if (r.sql[at] == '?') {
        std::size_t end = r.sql.find_first_not_of("0123456789", at + 1);
        ASSERT_FALSE(open.empty());
        // Placeholders must run ?1, ?2, ... in text order, so the arguments keep their order
        // across calls.
        EXPECT_EQ(r.sql.substr(at + 1, end - at - 1), std::to_string(next++));
        ++open.back();
        at = end;
      } else if (r.sql[at] == ')') {
        ASSERT_FALSE(open.empty());
        // The closing call's count, its placeholders plus one for a nested call, must stay within
        // 1000; the closed call then counts as one argument of its parent.
        EXPECT_LE(open.back(), 1000u) << n;
        open.pop_back();
        if (!open.empty()) ++open.back();
        ++at;
      } else {
        // Anything else between arguments must be the ", " separator.
        EXPECT_EQ(r.sql.compare(at, 2, ", "), 0) << r.sql.substr(at, 20);
        at += 2;
      }
    }
    EXPECT_TRUE(open.empty());
    EXPECT_EQ(next, n + 1);
    // Each call after the first spends one slot on the nested call and so adds 999 fresh
    // arguments: 1001 needs (1001 + 998) / 999 = 2 calls, and 2500 needs 3498 / 999 = 3.
    EXPECT_EQ(calls, n <= 1000 ? 1u : (n + 998) / 999) << n;
  }
}

TEST(SqlgenFunc, DatatypeOfStoredAndSyntheticTerms) {
  const std::string stored =
      "(SELECT (SELECT d1.lex FROM term AS d1 WHERE d1.id = (d0.dt >> 4)) FROM term AS d0 WHERE d0.id = (T >> 4))";
  // The datatype term row is read only for tags 12, 13 and 14; any other tag passes NULL to
  // qn_datatype.
  EXPECT_EQ(value_of(call(Func::Datatype, {ev("t")})).sql,
            "qn_datatype(T, CASE WHEN (T & 15) IN (12, 13, 14) THEN " + stored + " END)");
  // A typed literal the dictionary lacks has no datatype term: its row holds the IRI itself.
  const ObjectId syn(0x400000000000000cULL);
  auto r = value_of(call(Func::Datatype, {ev("t")}), {{syn, Value::typed("x", "urn:dt")}});
  // With a synthetic term present, the row comes from the \x03terms\x04 source, and dt is used
  // directly when typeof reports text.
  EXPECT_EQ(r.sql, "qn_datatype(T, CASE WHEN (T & 15) IN (12, 13, 14) THEN (SELECT CASE WHEN typeof(d0.dt) = 'text' THEN "
                   "d0.dt ELSE (SELECT d1.lex FROM term AS d1 WHERE d1.id = (d0.dt >> 4)) END FROM \x03terms\x04 AS d0 "
                   "WHERE d0.id = (T >> 4)) END)");
  EXPECT_EQ(r.params, (std::vector<SqlValue>{}));
}

}  // namespace
}  // namespace qn_exec::sqlgen::testing
