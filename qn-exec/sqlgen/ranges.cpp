// Index ranges for numeric filters. A comparison of a stored object with a number is written
// as a test on the object's comparison key, which SQLite cannot read from an index, so every
// statement of the pattern is tested. Beside that exact test a filter gets a looser one that
// SQLite can answer from indexes: inline integers are identifiers whose order is their numeric
// order within the INT tag, so a bound on the number is a bound on the identifier in the index
// of statements by predicate and object; doubles, decimals and integers too large to be inline
// live in the term table, whose numbers are indexed, and join by identifier. The looser test never drops a row the exact one
// keeps; the exact test stays and decides. A filter on a term's text gets the same kind of
// looser test: the term rows of that lexical form, found through the terms' own index, and the
// inline values whose form it is.

#include <algorithm>
#include <cmath>
#include <limits>

#include "qn-exec/sqlgen/mod.h"

#include "qn-core/codec.h"

#include "qn-exec/sqlgen/expr.h"
#include "qn-exec/udf.h"

namespace qn_exec::sqlgen {

namespace v = qn_core::value;
using qn_ir::expr::CmpOp;

std::optional<double> expr::key_double(const Value& c) {
  std::optional<double> d;
  if (const auto* i = c.as<v::Int>()) d = static_cast<double>(i->v);
  else if (const auto* x = c.as<v::Double>()) d = x->v;
  else if (const auto* m = c.as<v::Decimal>()) d = qn_core::value::parse_number(m->text);
  if (!d || std::isnan(*d)) return std::nullopt;
  return d;
}

bool expr::is_nan(const Value& c) {
  if (const auto* x = c.as<v::Double>()) return std::isnan(x->v);
  if (const auto* t = c.as<v::Typed>()) {
    auto x = v::typed_number(t->lex, t->datatype);
    return x && std::isnan(*x);
  }
  return false;
}

namespace {

// A column of a triple row's object: the only place a numeric range meets an index.
bool object_column(const std::string& sql) {
  if (sql.size() < 4 || sql[0] != 't' || !sql.ends_with(".o")) return false;
  for (std::size_t i = 1; i + 2 < sql.size(); ++i)
    if (sql[i] < '0' || sql[i] > '9') return false;
  return true;
}

// Inline integers have 60-bit signed payloads.
constexpr std::int64_t kIntMin = -(std::int64_t{1} << 59);
constexpr std::int64_t kIntMax = (std::int64_t{1} << 59) - 1;
constexpr double kExact = 9007199254740992.0;  // 2^53: every integer below is a double

std::int64_t clamp_int(double whole) {
  if (whole >= -static_cast<double>(kIntMin)) return kIntMax;
  if (whole <= static_cast<double>(kIntMin)) return kIntMin;
  return static_cast<std::int64_t>(whole);
}

std::int64_t clamp_int(std::int64_t n) { return std::clamp(n, kIntMin, kIntMax); }

// The lowest identifier of an inline integer whose double is at least d. From 2^53 on, an
// integer may round up to d from below (2^53 + 1 rounds to 2^53); doubles of inline size lie
// at most 2^7 apart.
std::int64_t int_id_from(double d) {
  std::int64_t i = clamp_int(std::floor(d));
  if (std::abs(d) >= kExact) i = std::max(i - 256, kIntMin);
  return i * 16;
}

// The highest identifier of an inline integer whose double is at most d.
std::int64_t int_id_to(double d) {
  std::int64_t i = clamp_int(std::ceil(d));
  if (std::abs(d) >= kExact) i = std::min(i + 256, kIntMax);
  return i * 16 + 15;
}

// `e` as f(?x) = constant, either way round: the column of ?x in `scope` and the constant.
std::optional<std::pair<const Col*, const Value*>> call_eq(const PExpr& e, qn_ir::expr::Func f, const Rel& scope) {
  const auto* cmp = e.as<PExpr::Cmp>();
  if (!cmp || cmp->op != CmpOp::Eq) return std::nullopt;
  const PExpr* call = &*cmp->lhs;
  const PExpr* cst = &*cmp->rhs;
  if (call->is<PExpr::Const>()) std::swap(call, cst);
  const auto* c = call->as<PExpr::Call>();
  const auto* k = cst->as<PExpr::Const>();
  if (!c || !k || c->func != f || c->args.size() != 1) return std::nullopt;
  const auto* x = c->args.front().as<PExpr::Var>();
  const Col* col = x ? scope.col(x->var) : nullptr;
  if (!col) return std::nullopt;
  return std::pair{col, &k->value.value};
}

}  // namespace

std::optional<Gen::NumBound> Gen::num_bound(const PExpr& e, const Rel& scope) {
  const auto* cmp = e.as<PExpr::Cmp>();
  if (!cmp || cmp->op == CmpOp::Ne) return std::nullopt;
  const PExpr* var = &*cmp->lhs;
  const PExpr* cst = &*cmp->rhs;
  CmpOp op = cmp->op;
  if (var->is<PExpr::Const>() && cst->is<PExpr::Var>()) {
    std::swap(var, cst);
    if (op == CmpOp::Lt || op == CmpOp::Le) op = op == CmpOp::Lt ? CmpOp::Gt : CmpOp::Ge;
    else if (op == CmpOp::Gt || op == CmpOp::Ge) op = op == CmpOp::Gt ? CmpOp::Lt : CmpOp::Le;
  }
  const auto* x = var->as<PExpr::Var>();
  const auto* c = cst->as<PExpr::Const>();
  if (!x || !c) return std::nullopt;
  const Col* col = scope.col(x->var);
  if (!col || !col->dom.as<Dom::Term>() || !object_column(col->sql)) return std::nullopt;
  auto d = expr::key_double(c->value.value);
  if (!d) return std::nullopt;
  // An integer constant bounds the inline integers exactly: its double may lie on either side
  // of it.
  const auto* n = c->value.value.as<v::Int>();
  NumBound b{col->sql, {}, {}, {}, {}};
  if (op != CmpOp::Lt && op != CmpOp::Le) {
    b.lo = *d;
    b.lo_id = n ? clamp_int(n->v) * 16 : int_id_from(*d);
  }
  if (op != CmpOp::Gt && op != CmpOp::Ge) {
    b.hi = *d;
    b.hi_id = n ? clamp_int(n->v) * 16 + 15 : int_id_to(*d);
  }
  return b;
}

std::vector<Gen::NumBound> Gen::num_bounds(const std::vector<const PExpr*>& conjuncts, const Rel& scope) {
  std::vector<NumBound> out;
  for (const PExpr* e : conjuncts)
    if (auto b = num_bound(*e, scope)) out.push_back(std::move(*b));
  for (const PExpr* e : conjuncts) {
    const auto eq = call_eq(*e, qn_ir::expr::Func::Datatype, scope);
    const auto* dt = eq ? eq->second->as<v::Iri>() : nullptr;
    if (!dt || (dt->iri != v::kXsdDecimal && dt->iri != v::kXsdDouble)) continue;
    const Col* col = eq->first;
    for (auto& b : out)
      if (b.col == col->sql) b.stored_only = true;
  }
  return out;
}

std::vector<std::string> Gen::range_conds(const std::vector<NumBound>& bounds) {
  // One range per column, from its tightest bounds.
  std::vector<NumBound> cols;
  for (const auto& b : bounds) {
    NumBound* acc = nullptr;
    for (auto& c : cols)
      if (c.col == b.col) acc = &c;
    if (!acc) {
      cols.push_back(b);
      continue;
    }
    // Each part bounds its own kind of object, so each takes its tightest bound.
    acc->stored_only = acc->stored_only || b.stored_only;
    if (b.lo) acc->lo = acc->lo ? std::max(*acc->lo, *b.lo) : *b.lo;
    if (b.hi) acc->hi = acc->hi ? std::min(*acc->hi, *b.hi) : *b.hi;
    if (b.lo_id) acc->lo_id = acc->lo_id ? std::max(*acc->lo_id, *b.lo_id) : *b.lo_id;
    if (b.hi_id) acc->hi_id = acc->hi_id ? std::min(*acc->hi_id, *b.hi_id) : *b.hi_id;
  }
  std::vector<std::string> out;
  for (const auto& b : cols) {
    const std::string& x = b.col;
    std::string ints, nums;
    auto id = [&](std::int64_t i) { return b.stored_only ? std::string() : push(SqlValue::integer(i)); };
    if (b.lo && b.hi) {
      std::string lo = id(*b.lo_id);
      std::string hi = id(*b.hi_id);
      ints = x + " BETWEEN " + lo + " AND " + hi;
      std::string a = push(SqlValue::real(*b.lo));
      std::string z = push(SqlValue::real(*b.hi));
      nums = "BETWEEN " + a + " AND " + z;
    } else if (b.lo) {
      ints = x + " >= " + id(*b.lo_id);
      nums = ">= " + push(SqlValue::real(*b.lo));
    } else {
      ints = x + " <= " + id(*b.hi_id);
      nums = "<= " + push(SqlValue::real(*b.hi));
    }
    std::string d = alias('d');
    std::string stored = x + " IN (SELECT (" + d + ".id << 4) | " + d + ".tag FROM term AS " + d + " WHERE " + d +
                         ".num " + nums + " AND " + d + ".tag IN (12, 13, 14))";
    if (b.stored_only) {
      out.push_back("(" + stored + ")");
      continue;
    }
    std::string text = "(" + ints + " OR " + stored + ")";
    num_ranges_.push_back(NumRange{x, ints, "(" + stored + ")", text});
    out.push_back(std::move(text));
  }
  return out;
}

std::optional<std::string> Gen::text_bound(const PExpr& e, const Rel& scope) {
  const auto eq = call_eq(e, qn_ir::expr::Func::Str, scope);
  const auto* text = eq ? eq->second->as<v::Str>() : nullptr;
  const Col* col = eq ? eq->first : nullptr;
  if (!text || !col->dom.as<Dom::Term>() || !object_column(col->sql)) return std::nullopt;
  const std::string& s = text->s;
  // The inline values whose lexical form is the text: a short string, and whatever the text
  // reads as for the inline datatypes and the identifier forms.
  std::vector<Value> forms{Value::str(s)};
  for (std::string_view dt : {v::kXsdInteger, v::kXsdBoolean, v::kXsdDate, v::kXsdDateTime})
    forms.push_back(Value::literal(s, dt, std::nullopt));
  if (auto id = qn_core::codec::parse_skolem(s)) forms.push_back(std::move(*id));
  std::vector<std::string> ids;
  for (const Value& f : forms) {
    const auto enc = qn_core::codec::encode(f);
    if (enc.is_inline() && f.canonical().lexical() == s)
      ids.push_back(push(SqlValue::integer(enc.inline_id().as_i64())));
  }
  // One IN over one subquery: SQLite then looks each identifier up in the object's index,
  // where an OR of two would leave it a choice it may make for a scan.
  const std::string d = alias('d');
  std::string out = col->sql + " IN (SELECT (" + d + ".id << 4) | " + d + ".tag FROM term AS " + d + " WHERE " + d +
                    ".tag IN (0, 10, 11, 12, 13, 14) AND " + d + ".lex = " + push(SqlValue::text(s));
  for (const auto& id : ids) out += " UNION ALL SELECT " + id;
  return out + ")";
}

}  // namespace qn_exec::sqlgen
