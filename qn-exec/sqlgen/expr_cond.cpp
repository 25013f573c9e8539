// Conditions: boolean SQL with three-valued meaning (1, 0, NULL), and the comparisons that
// let values of different domains meet: object identifiers, natively stored values and
// planned constants compare as values, not as representations.

#include "qn-exec/sqlgen/mod.h"

#include <algorithm>
#include <cmath>

#include "qn-exec/sqlgen/expr.h"
#include "qn-core/codec.h"
#include "qn-exec/udf.h"

namespace qn_exec::sqlgen {

namespace v = qn_core::value;
using qn_ir::expr::CmpOp;
using qn_ir::expr::mirror;

namespace {

// In a longer IN list the stored terms among the constants travel as one array parameter (see
// `Gen::in_list`).
constexpr std::size_t kInlineInItems = 64;

std::string no_match(const std::string& x) { return "CASE WHEN " + x + " IS NULL THEN NULL ELSE 0 END"; }

const char* op_text(CmpOp op) {
  switch (op) {
    case CmpOp::Lt: return "<";
    case CmpOp::Le: return "<=";
    case CmpOp::Gt: return ">";
    case CmpOp::Ge: return ">=";
    default: return "=";
  }
}

const NativeKind* native_kind(const Dom& d) {
  const auto* n = d.as<Dom::Native>();
  return n ? &n->kind : nullptr;
}

bool is_number(const Value& c) { return expr::number(c).has_value(); }

bool is_plain_sql(std::string_view sql) { return is_constant_sql(sql) || is_column_sql(sql); }

// The literal NULL stands for no value: it fits every domain.
bool live(const expr::Val& val) { return !(val.sql && *val.sql == "NULL"); }

std::string kind_words(NativeKind k) {
  switch (k) {
    case NativeKind::Int:
    case NativeKind::Double: return "numbers";
    case NativeKind::Str: return "strings";
    case NativeKind::Bool: return "booleans";
    case NativeKind::Iri: return "IRIs";
    case NativeKind::Literal: return "literals";
    case NativeKind::Any:
    case NativeKind::Mixed: return "values";
  }
  return "values";
}

// What the values of one branch are, in the words of a refusal.
std::string held_words(const expr::Val& val) {
  if (val.dom.as<Dom::Term>()) return val.is_const() ? "constants" : "stored terms";
  if (const NativeKind* k = native_kind(val.dom))
    return (val.is_const() ? "constant " : "computed ") + kind_words(*k);
  if (val.dom.as<Dom::List>()) return "lists";
  if (val.dom.as<Dom::Path>()) return "paths";
  return "stored terms or lists";
}

// Stored terms beside computed values of every kind keep their long-standing words.
std::unexpected<qn_core::Error> mixing(const expr::Val& a, const expr::Val& b) {
  std::string x = held_words(a), y = held_words(b);
  if (y == "stored terms") std::swap(x, y);
  if (x == "stored terms" && y.starts_with("computed ")) y = "computed values";
  return qn_core::fail(qn_core::error::Unsupported{"an expression mixing " + x + " and " + y});
}

// The lowest and highest identifier of a DATETIME at instant m: every zone code lies between.
std::int64_t datetime_lo(std::int64_t m) { return m * 32768 + 7; }
std::int64_t datetime_hi(std::int64_t m) { return m * 32768 + 32759; }

// No comparison holds for NaN, and only "!=" (the negated equality) is true: NaN is not less
// than, greater than or equal to anything, itself included. ORDER BY still wants NaN after
// every number, so the keys of NaN (a computed one, and a stored double without a number)
// are the highest number keys, and each comparison keeps them from holding.
constexpr std::string_view kStoredNanKey = "X'05FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF'";

// The key y of one side of a comparison of two keys, a NaN key replaced by one that fails the
// comparison whatever the other side holds: below every number on the left of > and >= and on
// the right of < and <=, above every number on the other sides (so two NaNs are never equal).
std::string cmp_key(const std::string& y, CmpOp op, bool left) {
  const bool low = (op == CmpOp::Lt || op == CmpOp::Le) != left;
  return "COALESCE(NULLIF(NULLIF(" + y + ", " + expr::kNanSql + "), " + std::string(kStoredNanKey) + "), " +
         (low ? "X'05'" : "X'06'") + ")";
}

bool numeric_kind(const NativeKind* k) { return k && (*k == NativeKind::Int || *k == NativeKind::Double); }

// The class `=` reads as term identity: a literal of a datatype the system does not read is
// equal only to itself (its key holds no datatype), and so is an ill-typed one, which has no
// class (taken as this one).
constexpr int kIdentityClass = static_cast<int>(udf::ValueClass::Typed);

// A native kind whose values may be NaN, carried as its key (expr::kNanSql) or boxed.
bool nan_kind(const NativeKind* k) {
  return k && (*k == NativeKind::Double || *k == NativeKind::Any || *k == NativeKind::Literal);
}

// Whether a value may be an integer, and whether it may be one past 64 bits, which SQL holds as
// its double: a stored term, or a literal made of its parts.
bool may_int(const expr::Val& v) {
  const NativeKind* k = native_kind(v.dom);
  return v.dom.as<Dom::Term>() || (k && *k != NativeKind::Double && *k != NativeKind::Str && *k != NativeKind::Bool &&
                                   *k != NativeKind::Iri);
}

bool may_big(const expr::Val& v) {
  const NativeKind* k = native_kind(v.dom);
  return v.dom.as<Dom::Term>() || (k && (*k == NativeKind::Literal || *k == NativeKind::Mixed));
}

}  // namespace

std::string Gen::num_eq(const Val& a, const std::string& a_sql, const Val& b, const std::string& b_sql) {
  const std::string na = num_of(a, a_sql);
  const std::string eq = na + " IS NULLIF(" + num_of(b, b_sql) + ", " + expr::kNanSql + ")";
  if (!(may_big(a) && may_int(b)) && !(may_big(b) && may_int(a))) return eq;
  // A stored term past the inline range is a typed literal; the exact integers are read only
  // where one side may be one.
  std::vector<std::string> inline_sides;
  bool always = false;
  auto side = [&](const Val& v, const std::string& x) {
    if (v.dom.as<Dom::Term>()) inline_sides.push_back("(" + x + " & 15) <> 12");
    else if (may_big(v)) always = true;
  };
  side(a, a_sql);
  side(b, b_sql);
  std::string exact = "COALESCE(" + int_of(a, a_sql) + " = " + int_of(b, b_sql) + ", 1)";
  if (!always) exact = "(" + join_text(inline_sides, " AND ") + " OR " + exact + ")";
  return "(" + eq + " AND " + exact + ")";
}

std::string Gen::exact_const(const Val& v, const std::string& x, const Value& c) {
  if (!expr::int_edge(c) || !may_int(v)) return "";
  return " AND COALESCE(" + int_of(v, x) + " = " + push(*expr::exact_integer(c)) + ", 1)";
}

std::string Gen::num_key_cmp(const std::string& y, CmpOp op, const Value& c) {
  if (expr::is_nan(c)) return "0";
  std::string o = op_text(op);
  udf::Key key = udf::value_key(c);
  if (op == CmpOp::Lt || op == CmpOp::Le) return y + " " + o + " " + push(SqlValue::blob(std::move(key)));
  // NaN keys lie above the key of +INF, the highest number; a key above the constant's own
  // begins with it and goes on.
  if (op == CmpOp::Gt) key.push_back(0);
  std::string lo = push(SqlValue::blob(std::move(key)));
  return y + " BETWEEN " + lo + " AND " + push(SqlValue::blob(udf::double_key(INFINITY)));
}

Result<std::string> Gen::cond(const PExpr& e, const Rel& scope, bool filter_pos) {
  operands_.emplace_back();
  auto text = cond_text(e, scope, filter_pos);
  auto operands = std::move(operands_.back());
  operands_.pop_back();
  if (!text) return text;
  return close_operands(std::move(*text), std::move(operands));
}

Result<std::string> Gen::cond_text(const PExpr& e, const Rel& scope, bool filter_pos) {
  if (const auto* b = e.as<PExpr::Bool>()) return std::string(b->value ? "1" : "0");
  if (e.is<PExpr::Null>()) return std::string("NULL");
  if (const auto* c = e.as<PExpr::Cmp>()) return compare(c->op, *c->lhs, *c->rhs, scope, filter_pos);
  if (const auto* s = e.as<PExpr::SameTerm>()) {
    auto l = value(*s->lhs, scope);
    if (!l) return std::unexpected(std::move(l).error());
    auto r = value(*s->rhs, scope);
    if (!r) return std::unexpected(std::move(r).error());
    return same_term(*l, *r);
  }
  const std::vector<PExpr>* list = nullptr;
  const char* sep = nullptr;
  if (const auto* a = e.as<PExpr::And>()) {
    if (a->items.empty()) return std::string("1");
    list = &a->items;
    sep = " AND ";
  } else if (const auto* o = e.as<PExpr::Or>()) {
    if (o->items.empty()) return std::string("0");
    list = &o->items;
    sep = " OR ";
  }
  if (list) {
    std::vector<std::string> parts;
    parts.reserve(list->size());
    for (const auto& item : *list) {
      auto c = cond(item, scope, filter_pos);
      if (!c) return c;
      parts.push_back(std::move(*c));
    }
    return "(" + logic_chain(parts, sep) + ")";
  }
  if (const auto* n = e.as<PExpr::Not>()) {
    auto c = cond(*n->operand, scope, false);
    if (!c) return c;
    return "NOT (" + *c + ")";
  }
  if (const auto* b = e.as<PExpr::Bound>()) {
    const Col* c = scope.col(b->var);
    if (!c) c = substituted(b->var);
    if (!c || c->sql == "NULL") return std::string("0");
    return c->sql + " IS NOT NULL";
  }
  if (const auto* in = e.as<PExpr::In>()) {
    if (in->list.empty()) return std::string(in->negated ? "1" : "0");
    auto out = in->same_term ? in_same_term(*in->needle, in->list, scope) : in_list(*in, scope);
    if (!out) return out;
    return in->negated ? "NOT " + *out : *out;
  }
  if (const auto* x = e.as<PExpr::Exists>()) return exists(*x->node, x->negated, scope, x->substitute);
  auto val = value(e, scope);
  if (!val) return std::unexpected(std::move(val).error());
  return effective_bool(*val);
}

std::string Gen::effective_bool(const Val& val) {
  if (val.is_const()) {
    const std::optional<bool> b = udf::effective_bool(val.constant->value);
    return b ? (*b ? "1" : "0") : "NULL";
  }
  const std::string x = val_sql(val);
  if (expr::is_mixed(val.dom)) return per_form(x, [&](const Val& p) { return effective_bool(p); });
  if (val.dom.as<Dom::Term>()) {
    std::string n = num_of(val, x);
    // A typed literal is read as a constant is: a large integer by its number, an ill-typed
    // boolean or number false, a literal of another datatype without a truth value.
    const std::string d = alias('d');
    const std::string typed = "(SELECT qn_lit_ebv(qn_lit(" + d + ".lex, " + typed_datatype(d + ".dt") + ", 0)) FROM " +
                              term_source() + " AS " + d + " WHERE " + d + ".id = (" + x + " >> 4))";
    return "CASE WHEN " + x + " IS NULL THEN NULL WHEN (" + x + " & 15) = 6 THEN (" + x + " >> 4) = 1 WHEN (" + x +
           " & 15) = 5 THEN (" + x + " >> 4) <> 0 WHEN (" + x + " & 15) = 9 THEN ((" + x + " >> 4) & 15) <> 0 WHEN (" +
           x + " & 15) = 10 THEN 1 WHEN (" + x + " & 15) = 11 THEN length(" + dict(x, "lex") + ") > 0 WHEN (" + x +
           " & 15) = 12 THEN " + typed + " WHEN (" + x + " & 15) IN (13, 14) THEN " + n + " NOT IN (0, " + expr::kNanSql +
           ") END";
  }
  if (const NativeKind* k = native_kind(val.dom)) {
    switch (*k) {
      case NativeKind::Int: return "(" + x + " <> 0)";
      case NativeKind::Double: return "(" + x + " NOT IN (0, " + expr::kNanSql + "))";  // NaN is false
      case NativeKind::Str: return "(length(" + x + ") > 0)";
      case NativeKind::Iri: return "NULL";  // an IRI has no truth value
      case NativeKind::Literal: return "qn_lit_ebv(" + x + ")";
      case NativeKind::Bool: return x;
      default: break;
    }
  }
  // A computed value of any kind carries NaN and a boolean as their keys: only true's is true.
  if (val.dom == Dom::native(NativeKind::Any))
    return "CASE typeof(" + x + ") WHEN 'text' THEN " + x + " <> '' WHEN 'blob' THEN " + any_true(x) + " ELSE " + x +
           " <> 0 END";
  return "CASE typeof(" + x + ") WHEN 'text' THEN length(" + x + ") > 0 ELSE " + x + " <> 0 END";
}

std::string Gen::any_true(const std::string& x) {
  return x + " = " + push(SqlValue::blob(udf::value_key(Value::boolean(true))));
}

std::string Gen::same_term(const Val& l, const Val& r) {
  const Val& first = l.is_const() ? r : l;
  const Val& second = l.is_const() ? l : r;
  std::string a = val_sql(first);
  if (!second.is_const()) return term_eq(first, a, second, val_sql(second));
  if (expr::is_mixed(first.dom)) return per_form(a, [&](const Val& p) { return same_term(p, second); });
  const PConst& c = *second.constant;
  const Value& cv = c.value;
  if (first.dom.as<Dom::Term>()) {
    // A constant the dictionary does not hold is in the column only as the query's own
    // synthetic term (a VALUES row, a BIND).
    const std::optional<ObjectId> id = c.id ? c.id : synthetic_id(cv);
    return id ? a + " = " + push(SqlValue::integer(id->as_i64())) : no_match(a);
  }
  // A computed value is the constant when it is a value of the constant's own datatype; an
  // integer past the inline range is a typed literal as a constant and an integer computed.
  const auto* typed = cv.as<v::Typed>();
  const auto typed_int = typed && typed->datatype == v::kXsdInteger ? expr::number(cv) : std::nullopt;
  const bool big_int = typed_int && typed_int->as_integer();
  const std::optional<NativeKind> own = cv.is<v::Int>() || big_int ? std::optional(NativeKind::Int)
                                        : cv.is<v::Double>()        ? std::optional(NativeKind::Double)
                                        : cv.is<v::Str>()           ? std::optional(NativeKind::Str)
                                        : cv.is<v::Bool>()          ? std::optional(NativeKind::Bool)
                                        : cv.is<v::Iri>()           ? std::optional(NativeKind::Iri)
                                                                    : std::nullopt;
  const NativeKind* kind = native_kind(first.dom);
  // A literal made of its parts is boxed in canonical form; the IRI of a node is the node.
  if (kind && *kind == NativeKind::Literal && !own) return lit_is(a, cv);
  if (kind && *kind == NativeKind::Iri && (cv.is<v::Node>() || cv.is<v::BNode>() || cv.is<v::Stmt>() || cv.is<v::Tx>()))
    return "CASE WHEN " + a + " IS NULL THEN NULL ELSE " + a + " = " + push(SqlValue::text(cv.lexical())) + " END";
  if (kind && own)
    if (auto nat = big_int ? typed_int : expr::native(cv)) {
      std::string b = push(std::move(*nat));
      return term_eq(first, a, Val::of_sql(b, Dom::native(*own), false), b);
    }
  return no_match(a);
}

std::string Gen::in_items_of(Val needle, const std::vector<Val>& items) {
  // Items that the needle equals by plain SQL equality are one IN list: an OR of many
  // equalities costs SQLite time in the square of their number to analyse.
  const std::string plain = needle.is_const() ? std::string() : *needle.sql + " = ?";
  std::vector<std::string> parts, placeholders;
  parts.reserve(items.size());
  for (const auto& item : items) {
    std::string eq = compare_vals(CmpOp::Eq, needle, item, false);
    const bool placeholder = !plain.empty() && eq.size() > plain.size() && eq.starts_with(plain) &&
                             std::all_of(eq.begin() + static_cast<std::ptrdiff_t>(plain.size()), eq.end(),
                                         [](char ch) { return ch >= '0' && ch <= '9'; });
    if (placeholder) placeholders.push_back(eq.substr(plain.size() - 1));
    else parts.push_back(std::move(eq));
  }
  if (placeholders.size() == 1) {
    parts.push_back(plain + placeholders[0].substr(1));
  } else if (placeholders.size() > kInlineInItems) {
    // A long list travels as one array parameter of the same values, which the statement then
    // names no more: one parameter each would run into SQLite's limit on parameters.
    qn_core::exec::ValueArray values;
    values.reserve(placeholders.size());
    for (const auto& p : placeholders) values.push_back(params_[std::stoul(p.substr(1)) - 1]);
    parts.push_back(*needle.sql + " IN " + rarray_rows(SqlValue::value_array(std::move(values))));
  } else if (!placeholders.empty()) {
    parts.push_back(*needle.sql + " IN (" + join_text(placeholders, ", ") + ")");
  }
  return "(" + logic_chain(parts, " OR ") + ")";
}

// The number constants of a list are read together whatever its length: the needle's number
// (and where it matters its exact integer) is read once and looked up in array parameters, where
// an equality per item would read it, and its type, once per item. In a long list the stored
// terms among the constants travel as one array parameter too: one comparison and one parameter
// per item would run into SQLite's limits on parameters and on expression depth. Every other
// item keeps its own comparison. An item that no value of the needle's domain can equal adds
// nothing: its comparison is NULL for a NULL needle, as the others' are, and false otherwise.
Result<std::string> Gen::in_list(const PExpr::In& in, const Rel& scope) {
  auto nv = value(*in.needle, scope);
  if (!nv) return std::unexpected(std::move(nv).error());
  Val needle = std::move(*nv);
  // The needle is written once however many items it meets.
  if (in.list.size() > 1 && !needle.is_const() && !is_plain_sql(*needle.sql)) needle = shared(std::move(needle));
  const bool term = needle.dom.as<Dom::Term>() != nullptr;
  const NativeKind* k = native_kind(needle.dom);
  // The domains whose values may be numbers; the others equal no number.
  const bool numbers = term || expr::is_mixed(needle.dom) ||
                       (k && *k != NativeKind::Str && *k != NativeKind::Bool);
  const bool long_list = in.list.size() > kInlineInItems;
  InNumbers nums;
  qn_core::exec::IntArray ids, instants;
  std::vector<Val> rest;
  for (const auto& item : in.list) {
    auto iv = value(item, scope);
    if (!iv) return std::unexpected(std::move(iv).error());
    if (!iv->is_const()) {
      rest.push_back(std::move(*iv));
      continue;
    }
    const Value& c = iv->constant->value;
    if (is_number(c)) {
      // NaN equals nothing, nor does a decimal that does not read as a double.
      auto n = expr::is_nan(c) ? std::nullopt : expr::number(c);
      if (!numbers || !n) continue;
      if (expr::int_edge(c)) {
        nums.edge.push_back(std::move(*n));
        nums.edge_ints.push_back(*expr::exact_integer(c));
      } else {
        nums.plain.push_back(std::move(*n));
      }
      continue;
    }
    // A stored date-time equals a date-time of its instant in any zone: the instants are one
    // array, as the numbers are.
    if (const auto* dt = c.as<v::DateTime>(); dt && term) {
      instants.push_back(dt->ms);
      continue;
    }
    // (a zoned date equals the zoned dates of its day's instant: it keeps its own comparison)
    if (long_list && term &&
        expr::kind_class(c) != static_cast<int>(udf::ValueClass::ZonedDate)) {
      // A constant with no identifier is no stored term: it equals nothing.
      if (std::optional<ObjectId> id = iv->constant->id ? iv->constant->id : synthetic_id(c)) ids.push_back(id->as_i64());
      continue;
    }
    rest.push_back(std::move(*iv));
  }
  if (rest.size() == in.list.size()) return in_items_of(std::move(needle), rest);
  // A constant needle meets the constants as its SQL value, as a constant meets a constant.
  const std::string x = val_sql(needle);
  const Val nx = Val::of_sql(x, needle.dom, needle.nullable);
  std::vector<std::string> parts;
  if (!ids.empty()) parts.push_back(x + " IN " + rarray_rows(SqlValue::int_array(std::move(ids))));
  if (!nums.plain.empty() || !nums.edge.empty()) parts.push_back(in_numbers(nx, x, nums));
  if (!instants.empty())
    parts.push_back("CASE WHEN " + x + " IS NULL THEN NULL WHEN (" + x + " & 15) = 7 THEN (" + x +
                    " >> 15) IN " + rarray_rows(SqlValue::int_array(std::move(instants))) + " ELSE 0 END");
  if (!rest.empty()) parts.push_back(in_items_of(std::move(needle), rest));
  return parts.empty() ? no_match(x) : "(" + logic_chain(parts, " OR ") + ")";
}

std::string Gen::in_set(InNumbers& nums, unsigned mask) {
  // (one array for each union of the sets that hold something)
  if (nums.plain.empty()) mask &= ~1u;
  if (nums.edge.empty()) mask &= ~6u;
  for (const auto& [m, text] : nums.pushed)
    if (m == mask) return text;
  std::vector<SqlValue> values;
  for (auto [bit, set] : {std::pair{1u, &nums.plain}, std::pair{2u, &nums.edge}, std::pair{4u, &nums.edge_ints}})
    if (mask & bit) values.insert(values.end(), set->begin(), set->end());
  std::string text = values.empty() ? "" : rarray_rows(SqlValue::value_array(std::move(values)));
  nums.pushed.emplace_back(mask, text);
  return text;
}

std::string Gen::in_numbers(const Val& v, const std::string& x, InNumbers& nums) {
  if (expr::is_mixed(v.dom)) return per_form(x, [&](const Val& p) { return in_numbers(p, *p.sql, nums); });
  auto in = [&](const std::string& n, unsigned mask) {
    const std::string set = in_set(nums, mask);
    return set.empty() ? std::string("0") : n + " IN " + set;
  };
  // Number n equals an item whose number decides when it is that number; it equals one at or
  // past an end of 64 bits when it is that number and, where n is an integer, when it is that
  // integer (i, the exact integer of n: i = exact(c) implies n = number(c)).
  const bool exact = !nums.edge.empty() && may_int(v);
  auto match = [&](const std::string& n, const std::string& i) {
    if (!exact) return in(n, 1 | 2);
    const std::string ns = *shared(Val::of_sql(n, Dom::native(NativeKind::Any), true)).sql;
    const std::string is = *shared(Val::of_sql(i, Dom::native(NativeKind::Any), true)).sql;
    // (a text is no number: a text cell equals no number, whatever its exact integer says)
    std::string edge = "CASE WHEN " + is + " IS NULL THEN " + in(ns, 2) + " WHEN typeof(" + ns + ") = 'text' THEN 0 ELSE " +
                       in(is, 4) + " END";
    return nums.plain.empty() ? edge : "(" + in(ns, 1) + " OR " + edge + ")";
  };
  const NativeKind* k = native_kind(v.dom);
  if (!v.dom.as<Dom::Term>() && (!k || *k == NativeKind::Str || *k == NativeKind::Bool)) return no_match(x);
  if (k && (*k == NativeKind::Int || *k == NativeKind::Double || *k == NativeKind::Any))
    return match(x, exact ? int_of(v, x) : "");
  // A typed literal is a number only when its datatype says so; a boxed literal, or an IRI
  // that may name a node, is a number as the term it holds.
  const std::string klass = k ? kind_of(v, x) : term_class(x);
  const std::string n = num_of(v, x);
  const std::string i = exact ? int_of(v, x) : "";
  const std::string m = match(n, i);
  if (k) return "CASE WHEN " + x + " IS NULL THEN NULL WHEN " + klass + " = 5 THEN " + m + " ELSE 0 END";
  // An inline integer is its own number and exact integer, which no integer at an end of 64
  // bits is.
  const std::string small = in("(" + x + " >> 4)", 1);
  return "CASE WHEN " + x + " IS NULL THEN NULL WHEN (" + x + " & 15) = 5 THEN " + small + " WHEN (" + x +
         " & 15) IN (12, 13, 14) AND " + klass + " = 5 THEN " + m + " ELSE 0 END";
}

Result<std::string> Gen::in_same_term(const PExpr& needle, const std::vector<PExpr>& list, const Rel& scope) {
  auto nv = value(needle, scope);
  if (!nv) return std::unexpected(std::move(nv).error());
  if (!nv->is_const() && !is_plain_sql(*nv->sql)) *nv = shared(std::move(*nv));
  const bool term = !nv->is_const() && nv->dom.as<Dom::Term>() != nullptr;
  qn_core::exec::IntArray ids;
  std::vector<std::string> parts;
  for (const auto& item : list) {
    auto iv = value(item, scope);
    if (!iv) return std::unexpected(std::move(iv).error());
    // A stored term is its identifier, as `same_term` compares it.
    if (term && iv->is_const() && iv->constant->id) {
      ids.push_back(iv->constant->id->as_i64());
      continue;
    }
    parts.push_back(same_term(*nv, *iv));
  }
  if (!ids.empty())
    parts.push_back(val_sql(*nv) + " IN " + rarray_rows(SqlValue::int_array(std::move(ids))));
  return "(" + logic_chain(parts, " OR ") + ")";
}

Result<std::string> Gen::compare(CmpOp op, const PExpr& le, const PExpr& re, const Rel& scope, bool filter_pos) {
  auto lv = value(le, scope);
  if (!lv) return std::unexpected(std::move(lv).error());
  auto rv = value(re, scope);
  if (!rv) return std::unexpected(std::move(rv).error());
  return compare_vals(op, std::move(*lv), std::move(*rv), filter_pos);
}

std::string Gen::compare_vals(CmpOp op, Val L, Val R, bool filter_pos) {
  if (L.is_const() && !R.is_const()) {
    std::swap(L, R);
    op = mirror(op);
  }
  if (!R.is_const()) {
    std::string a = val_sql(L);
    std::string b = val_sql(R);
    if (expr::is_mixed(L.dom)) return per_form(a, [&](const Val& p) { return compare_vals(op, p, R, filter_pos); });
    if (expr::is_mixed(R.dom)) return per_form(b, [&](const Val& p) { return compare_vals(op, L, p, filter_pos); });
    if (op == CmpOp::Eq) return value_eq(L, a, R, b);
    if (op == CmpOp::Ne) return "NOT (" + value_eq(L, a, R, b) + ")";
    const NativeKind* ka = native_kind(L.dom);
    const NativeKind* kb = native_kind(R.dom);
    if (numeric_kind(ka) && numeric_kind(kb)) {
      std::string text = "(" + a + " " + op_text(op) + " " + b;
      // SQLite orders the NaN blob after every number.
      if (nan_kind(ka) || nan_kind(kb)) text += " AND max(" + a + ", " + b + ") < " + expr::kNanSql;
      return text + ")";
    }
    if (ka && kb && *ka == NativeKind::Str && *kb == NativeKind::Str)
      return "(" + a + " " + op_text(op) + " " + b + ")";
    std::string kl = kind_of(L, a);
    std::string kr = kind_of(R, b);
    // Only a stored term or a computed double or value of any kind may be NaN, and only where
    // the other side may be a number too.
    auto may_nan = [](const Val& v) { return v.dom.as<Dom::Term>() || nan_kind(native_kind(v.dom)); };
    auto may_number = [&](const Val& v) { return may_nan(v) || numeric_kind(native_kind(v.dom)); };
    const bool nan_l = may_nan(L) && may_number(R);
    const bool nan_r = may_nan(R) && may_number(L);
    std::string yl = key_of(L, a);
    std::string yr = key_of(R, b);
    if (nan_l) yl = cmp_key(yl, op, true);
    if (nan_r) yr = cmp_key(yr, op, false);
    std::string text = "CASE WHEN " + kl + " = " + kr + " THEN " + yl + " " + op_text(op) + " " + yr;
    // A date and a zoned date order only where the date's unknown zone cannot matter; only a
    // term or a literal made of its parts may be either.
    auto may_date = [](const Val& v) {
      const NativeKind* k = native_kind(v.dom);
      return v.dom.as<Dom::Term>() || (k && *k == NativeKind::Literal);
    };
    if (may_date(L) && may_date(R))
      text += " WHEN " + kl + " + " + kr + " = 20 AND " + kl + " IN (8, 12) THEN qn_date_order(" + yl + ", " + yr + ", " +
              std::to_string(static_cast<int>(op)) + ")";
    return text + " END";
  }
  const PConst& c = *R.constant;
  std::string a = val_sql(L);
  if (expr::is_mixed(L.dom)) return per_form(a, [&](const Val& p) { return compare_vals(op, p, R, filter_pos); });
  Val left = Val::of_sql(a, L.dom, L.nullable);
  if (op == CmpOp::Eq) return eq_const(left, a, c, filter_pos);
  if (op == CmpOp::Ne) return "NOT (" + eq_const(left, a, c, false) + ")";
  const std::string o = op_text(op);
  const std::optional<int> klass = expr::kind_class(c.value);
  // An ill-typed literal compares with nothing.
  if (!klass) return "CASE WHEN " + a + " IS NULL THEN NULL END";
  const std::string cls = std::to_string(*klass);
  // The ordering of a key y of the constant's class with the constant's key.
  auto key_test = [&](const std::string& y) {
    if (cls == "5") return num_key_cmp(y, op, c.value);
    return y + " " + o + " " + push(SqlValue::blob(udf::value_key(c.value)));
  };
  // The arm of a CASE over a date's or zoned date's class y (key `y`) for the other of the two,
  // which orders only where the date's unknown zone cannot matter.
  auto date_cross = [&](const std::string& y) -> std::string {
    if (*klass != 8 && *klass != 12) return "";
    return std::string(" WHEN ") + (*klass == 8 ? "12" : "8") + " THEN qn_date_order(" + y + ", " +
           push(SqlValue::blob(udf::value_key(c.value))) + ", " + std::to_string(static_cast<int>(op)) + ")";
  };
  if (L.dom.as<Dom::Term>()) {
    if (const auto* dt = c.value.as<v::DateTime>()) {
      if (filter_pos) {
        std::int64_t bound = (op == CmpOp::Lt || op == CmpOp::Ge) ? datetime_lo(dt->ms) : datetime_hi(dt->ms);
        return "((" + a + " & 15) = 7 AND " + a + " " + o + " " + push(SqlValue::integer(bound)) + ")";
      }
      return "CASE WHEN (" + a + " & 15) = 7 THEN (" + a + " >> 15) " + o + " " + push(SqlValue::integer(dt->ms)) +
             " END";
    }
    if (auto d = is_number(c.value) ? expr::key_double(c.value) : std::nullopt) {
      // An inline integer compares exactly as its key does, so SQLite compares the number
      // itself; stored numbers keep the key (NaN orders after every number).
      const auto* i = c.value.as<v::Int>();
      std::string n = push(i ? SqlValue::integer(i->v) : SqlValue::real(*d));
      std::string y = num_key_cmp(key_of(left, a), op, c.value);
      return "CASE WHEN (" + a + " & 15) = 5 THEN (" + a + " >> 4) " + o + " " + n + " WHEN (" + a +
             " & 15) IN (13, 14) OR ((" + a + " & 15) = 12 AND " + dict(a, "num") + " IS NOT NULL) THEN " + y + " END";
    }
    std::string y = key_of(left, a);
    std::string text = "CASE " + term_class(a) + " WHEN " + cls + " THEN " + key_test(y);
    return text + date_cross(y) + " END";
  }
  if (const NativeKind* k = native_kind(L.dom)) {
    // A number and an integer past 64 bits order by their keys, as ORDER BY and stored terms do,
    // which keep an integer apart where its double does not. (The double -2^63 is the integer
    // -2^63 too, and orders as it does: above the integers below it, which = finds equal to it
    // as their double.)
    const auto exact = expr::exact_integer(c.value);
    const bool past_64_bits = exact && exact->as_text();
    bool direct = (numeric_kind(k) && is_number(c.value) && !expr::is_nan(c.value) && !past_64_bits) ||
                  (*k == NativeKind::Str && c.value.is<v::Str>());
    if (direct) {
      if (auto nat = c.value.is<v::Str>() ? expr::native(c.value) : expr::number(c.value)) {
        std::string text = "(" + a + " " + o + " " + push(std::move(*nat));
        // SQLite orders the NaN blob after every number, so a bound from above holds it off.
        if (*k == NativeKind::Double && (op == CmpOp::Gt || op == CmpOp::Ge)) text += " AND " + a + " < " + expr::kNanSql;
        return text + ")";
      }
    }
    std::string h = std::to_string(expr::kind_hint(*k));
    std::string y = "qn_vkey(" + a + ", " + h + ")";
    std::string text = "CASE qn_vkind(" + a + ", " + h + ") WHEN " + cls + " THEN " + key_test(y);
    return text + date_cross(y) + " END";
  }
  return std::string("NULL");
}

std::string Gen::eq_const(const Val& val, const std::string& x, const PConst& c, bool filter_pos) {
  if (expr::is_nan(c.value)) return no_match(x);
  if (expr::is_mixed(val.dom)) return per_form(x, [&](const Val& p) { return eq_const(p, *p.sql, c, false); });
  if (const NativeKind* k = native_kind(val.dom)) {
    // A boxed literal, or an IRI that may name a node, equals a constant of its class as the
    // term it holds.
    if (*k == NativeKind::Literal || (*k == NativeKind::Iri && !c.value.is<v::Iri>())) {
      const int klass = expr::kind_class(c.value).value_or(kIdentityClass);
      if (klass == kIdentityClass) return *k == NativeKind::Literal ? lit_is(x, c.value) : no_match(x);
      auto num = klass == 5 ? expr::number(c.value) : std::nullopt;
      const std::string same = num ? num_of(val, x) + " = " + push(std::move(*num)) + exact_const(val, x, c.value)
                                   : key_of(val, x) + " = " + push(SqlValue::blob(udf::value_key(c.value)));
      return "CASE WHEN " + x + " IS NULL THEN NULL WHEN " + kind_of(val, x) + " = " + std::to_string(klass) + " THEN " +
             same + " ELSE 0 END";
    }
    const bool numeric = *k == NativeKind::Int || *k == NativeKind::Double || *k == NativeKind::Any;
    auto nat = numeric && is_number(c.value) ? expr::number(c.value) : expr::held_as(*k, c.value);
    if (!nat) return no_match(x);
    std::string eq = x + " = " + push(std::move(*nat));
    std::string exact = numeric ? exact_const(val, x, c.value) : "";
    return exact.empty() ? eq : "(" + eq + exact + ")";
  }
  if (!val.dom.as<Dom::Term>()) return no_match(x);
  if (is_number(c.value)) {
    // Numbers are equal by value whatever their kind: the integer 1 equals the double 1.0.
    auto nat = expr::number(c.value);
    if (!nat) return no_match(x);
    std::string p = push(std::move(*nat));
    std::string n = num_of(val, x);
    return "CASE WHEN " + x + " IS NULL THEN NULL WHEN " + term_class(x) + " = 5 THEN " + n + " = " + p +
           exact_const(val, x, c.value) + " ELSE 0 END";
  }
  if (const auto* dt = c.value.as<v::DateTime>()) {
    // The same instant in any zone is the same date-time.
    if (filter_pos) {
      std::string lo = push(SqlValue::integer(datetime_lo(dt->ms)));
      std::string hi = push(SqlValue::integer(datetime_hi(dt->ms)));
      return "(" + x + " BETWEEN " + lo + " AND " + hi + " AND (" + x + " & 15) = 7)";
    }
    std::string p = push(SqlValue::integer(dt->ms));
    return "CASE WHEN " + x + " IS NULL THEN NULL WHEN (" + x + " & 15) = 7 THEN (" + x + " >> 15) = " + p +
           " ELSE 0 END";
  }
  if (expr::kind_class(c.value) == static_cast<int>(udf::ValueClass::ZonedDate)) {
    // A zoned date equals every zoned date whose day starts at the same instant.
    std::string k = term_class(x);
    std::string y = key_of(val, x);
    std::string p = push(SqlValue::blob(udf::value_key(c.value)));
    return "CASE WHEN " + x + " IS NULL THEN NULL WHEN (" + x + " & 15) = 12 AND " + k + " = 12 THEN " + y + " = " + p +
           " ELSE 0 END";
  }
  std::optional<ObjectId> id = c.id ? c.id : synthetic_id(c.value);
  if (id) return x + " = " + push(SqlValue::integer(id->as_i64()));
  return no_match(x);
}

std::string Gen::value_eq(const Val& a, const std::string& a_sql, const Val& b, const std::string& b_sql) {
  if (expr::is_mixed(a.dom)) return per_form(a_sql, [&](const Val& p) { return value_eq(p, *p.sql, b, b_sql); });
  if (expr::is_mixed(b.dom)) return per_form(b_sql, [&](const Val& p) { return value_eq(a, a_sql, p, *p.sql); });
  const Val* x = nullptr;
  const Val* y = nullptr;
  std::string xs, ys;
  if (a.dom.as<Dom::Term>()) {
    x = &a, y = &b, xs = a_sql, ys = b_sql;
  } else if (a.dom.as<Dom::Native>() && b.dom.as<Dom::Term>()) {
    x = &b, y = &a, xs = b_sql, ys = a_sql;
  } else {
    // A boolean among values of several kinds is held as its key.
    const NativeKind* ka = native_kind(a.dom);
    const NativeKind* kb = native_kind(b.dom);
    if (ka && kb && std::minmax(*ka, *kb) == std::minmax(NativeKind::Bool, NativeKind::Any))
      return key_of(a, a_sql) + " = " + key_of(b, b_sql);
    // A boxed literal, or an IRI that may name a node, is equal as the term it holds.
    auto by_term = [](const NativeKind* k) { return k && (*k == NativeKind::Literal || *k == NativeKind::Iri); };
    if (ka && kb && (by_term(ka) || by_term(kb)) && (*ka != *kb || *ka == NativeKind::Literal))
      return class_eq(a, a_sql, b, b_sql);
    // A boolean is no number.
    if ((ka && *ka == NativeKind::Bool && numeric_kind(kb)) || (kb && *kb == NativeKind::Bool && numeric_kind(ka)))
      return "CASE WHEN " + a_sql + " IS NULL OR " + b_sql + " IS NULL THEN NULL ELSE 0 END";
    // Two computed values: a NaN equals nothing.
    if (nan_kind(native_kind(a.dom)) || nan_kind(native_kind(b.dom)))
      return "(" + a_sql + " = " + b_sql + " AND " + a_sql + " <> " + expr::kNanSql + ")";
    return a_sql + " = " + b_sql;
  }
  if (y->dom.as<Dom::Term>()) {
    const std::string nums = num_eq(*x, xs, *y, ys);
    std::string cx = term_class(xs), cy = term_class(ys);
    std::string kx = key_of(*x, xs), ky = key_of(*y, ys);
    // Zoned dates are equal when their days start at the same instant, as they order; only
    // typed literals (tag 12) can be zoned dates.
    return "CASE WHEN " + cx + " = 5 AND " + cy + " = 5 THEN " + nums + " WHEN (" + xs + " & 15) = 7 AND (" + ys +
           " & 15) = 7 THEN (" + xs + " >> 15) = (" + ys + " >> 15) WHEN (" + xs + " & 15) = 12 AND (" + ys +
           " & 15) = 12 AND " + cx + " = 12 AND " + cy + " = 12 THEN " + kx + " = " + ky + " ELSE " + xs + " = " + ys +
           " END";
  }
  const NativeKind* k = native_kind(y->dom);
  if (!k) return xs + " = " + ys;
  std::string p = "CASE WHEN " + xs + " IS NULL OR " + ys + " IS NULL THEN NULL";
  switch (*k) {
    case NativeKind::Int:
    case NativeKind::Double:
      return p + " WHEN " + term_class(xs) + " = 5 THEN " + num_eq(*x, xs, *y, ys) + " ELSE 0 END";
    case NativeKind::Str:
      return p + " WHEN qn_kind(" + xs + ") = 9 THEN " + str_of(*x, xs) + " = " + ys + " ELSE 0 END";
    case NativeKind::Bool:
      return p + " WHEN (" + xs + " & 15) = 6 THEN (" + xs + " >> 4) = " + ys + " ELSE 0 END";
    case NativeKind::Iri:
      return p + " WHEN (" + xs + " & 15) = 0 THEN " + str_of(*x, xs) + " = " + ys + " WHEN (" + xs +
             " & 15) <= 4 THEN " + xs + " IS qn_iri_id(" + ys + ") ELSE 0 END";
    case NativeKind::Literal:  // as the term it holds, below
    case NativeKind::Any:
    case NativeKind::Mixed:  // taken apart above
      break;
  }
  return class_eq(*x, xs, *y, ys);
}

std::string Gen::class_eq(const Val& a, const std::string& a_sql, const Val& b, const std::string& b_sql) {
  const std::string ca = kind_of(a, a_sql), cb = kind_of(b, b_sql);
  const std::string identity = std::to_string(kIdentityClass);
  const std::string nums = num_eq(a, a_sql, b, b_sql);
  return "CASE WHEN " + a_sql + " IS NULL OR " + b_sql + " IS NULL THEN NULL ELSE CASE COALESCE(" + ca + ", " + identity +
         ") WHEN " + identity + " THEN (COALESCE(" + cb + ", " + identity + ") = " + identity + " AND " +
         term_eq(a, a_sql, b, b_sql) + ") WHEN 5 THEN (" + cb + " IS 5 AND " + nums + ") WHEN " + cb + " THEN " +
         key_of(a, a_sql) + " = " + key_of(b, b_sql) + " ELSE 0 END END";
}

std::string Gen::lit_is(const std::string& x, const Value& c) {
  return "CASE WHEN " + x + " IS NULL THEN NULL ELSE qn_mixed_canon(qn_mixed(" + x + ", 3), NULL, NULL, NULL) = " +
         push(udf_fn::canonical_mixed(c)) + " END";
}

Result<std::string> Gen::value_eq_cols(const Col& a, const Col& b) {
  return term_eq(Val::of_sql(a.sql, a.dom, a.nullable), a.sql, Val::of_sql(b.sql, b.dom, b.nullable), b.sql);
}

namespace {

// What RDF term a computed cell of a native kind is, by its SQL type where the kind holds
// several (as the result decoder reads it): 1 an integer, 2 a double (NaN is its key, a blob),
// 3 a string, 4 a boolean, 5 an IRI, 6 another literal.
std::string term_sort(NativeKind k, const std::string& x) {
  const std::string blob = "CASE WHEN " + x + " = " + expr::kNanSql + " THEN 2 ELSE 4 END";
  switch (k) {
    case NativeKind::Int: return "CASE typeof(" + x + ") WHEN 'integer' THEN 1 WHEN 'text' THEN 3 ELSE 2 END";
    case NativeKind::Double: return "CASE typeof(" + x + ") WHEN 'text' THEN 3 ELSE 2 END";
    case NativeKind::Any:
    case NativeKind::Mixed:  // taken apart before it gets here
      return "CASE typeof(" + x + ") WHEN 'integer' THEN 1 WHEN 'real' THEN 2 WHEN 'blob' THEN " + blob + " ELSE 3 END";
    case NativeKind::Str: return "3";
    case NativeKind::Bool: return "4";
    case NativeKind::Iri: return "5";
    case NativeKind::Literal: return "6";
  }
  return "6";
}

// Whether two equal doubles have the same sign: -0.0 and 0.0 are two terms that SQL's =
// does not tell apart, and 1 divided by each gives infinities of their signs.
std::string negative(const std::string& x) { return "(qn_arith(1.0, " + x + ", 4) < 0)"; }

}  // namespace

std::string Gen::term_eq(const Val& a, const std::string& a_sql, const Val& b, const std::string& b_sql) {
  if (a.dom == b.dom && expr::sql_eq_is_identity(a.dom)) return a_sql + " = " + b_sql;
  if (expr::is_mixed(a.dom)) return per_form(a_sql, [&](const Val& p) { return term_eq(p, *p.sql, b, b_sql); });
  if (expr::is_mixed(b.dom)) return per_form(b_sql, [&](const Val& p) { return term_eq(a, a_sql, p, *p.sql); });
  if (b.dom.as<Dom::Term>() && !a.dom.as<Dom::Term>()) return term_eq(b, b_sql, a, a_sql);
  const NativeKind* ka = native_kind(a.dom);
  const NativeKind* kb = native_kind(b.dom);
  if (!kb) return a_sql + " = " + b_sql;  // lists and paths
  const std::string& y = b_sql;
  std::string p = "CASE WHEN " + a_sql + " IS NULL OR " + y + " IS NULL THEN NULL";
  if (ka) {
    // Two computed values: the same sort of term, then the same value.
    std::string ta = term_sort(*ka, a_sql), tb = term_sort(*kb, y);
    auto bool_side = [&](const Val& v, const std::string& x, const NativeKind* k) {
      return *k == NativeKind::Bool ? key_of(v, x) : x;  // beside a value of any kind a boolean is its key
    };
    return p + " WHEN " + ta + " <> " + tb + " THEN 0 WHEN " + ta + " = 2 THEN (" + a_sql + " = " + y + " AND (" + a_sql +
           " <> 0 OR " + negative(a_sql) + " = " + negative(y) + ")) WHEN " + ta + " = 4 THEN " +
           bool_side(a, a_sql, ka) + " = " + bool_side(b, y, kb) + " ELSE " + a_sql + " = " + y + " END";
  }
  // A stored term x and a computed value y.
  const std::string& x = a_sql;
  const Val term = Val::of_sql(x, Dom::term(), true);
  const std::string str = "(qn_kind(" + x + ") = 9 AND " + str_of(term, x) + " = " + y + ")";
  switch (*kb) {
    case NativeKind::Str: return p + " WHEN " + str + " THEN 1 ELSE 0 END";
    case NativeKind::Bool: return p + " WHEN (" + x + " & 15) = 6 THEN (" + x + " >> 4) = " + y + " ELSE 0 END";
    case NativeKind::Iri:
      // The IRI of a node, blank node, statement or transaction is that term.
      return p + " WHEN (" + x + " & 15) = 0 THEN " + str_of(term, x) + " = " + y + " WHEN (" + x + " & 15) <= 4 THEN " + x +
             " IS qn_iri_id(" + y + ") ELSE 0 END";
    case NativeKind::Literal: {
      // A literal made of its parts is the stored one with the same parts; one of xsd:string
      // is a plain string.
      std::string lex = str_of(term, x) + " = qn_lit_lex(" + y + ")";
      std::string plain = push(SqlValue::text(std::string(v::kXsdString)));
      return p + " WHEN qn_kind(" + x + ") = 9 THEN qn_lit_dt(" + y + ") = " + plain + " AND " + lex + " WHEN (" + x +
             " & 15) IN (11, 12, 13, 14) THEN " + lex + " AND " + datatype_of_term(x) + " = qn_lit_dt(" + y + ") AND qn_lang(" +
             x + ", CASE WHEN (" + x + " & 15) = 11 THEN " + dict(x, "lang") + " END) = qn_lit_lang(" + y +
             ") ELSE 0 END";
    }
    default: break;
  }
  // A computed number is an integer (inline, or a typed literal past the inline range, which
  // only its exact integer tells from the integers that share its double), a double (NaN a
  // stored double without a number), or as its SQL type says.
  const std::string integer = "CASE (" + x + " & 15) WHEN 5 THEN (" + x + " >> 4) = " + y + " WHEN 12 THEN " +
                              int_of(term, x) + " IS " + y + " ELSE 0 END";
  const std::string ts = term_source();
  const std::string d = alias('d');
  // (a stored zero's sign is in its lexical form alone, which qn_typed_num reads)
  const std::string stored_sign = negative("qn_typed_num(" + d + ".lex, " + d + ".num)");
  const std::string dbl = "CASE WHEN (" + x + " & 15) <> 13 THEN 0 ELSE (SELECT CASE WHEN " + y + " = " + expr::kNanSql + " THEN " + d +
                          ".num IS NULL ELSE " + d + ".num IS " + y + " AND (" + y + " <> 0 OR " + stored_sign +
                          " = " + negative(y) + ") END FROM " + ts + " AS " + d + " WHERE " + d + ".id = (" + x +
                          " >> 4)) END";
  std::string text = p;
  if (*kb == NativeKind::Double) {
    text += " WHEN typeof(" + y + ") IN ('integer', 'real') OR " + y + " = " + expr::kNanSql + " THEN " + dbl;
  } else {
    text += " WHEN typeof(" + y + ") = 'integer' THEN " + integer + " WHEN typeof(" + y + ") = 'real' OR " + y + " = " +
            expr::kNanSql + " THEN " + dbl;
  }
  text += " WHEN typeof(" + y + ") = 'text' THEN " + str;
  if (*kb == NativeKind::Any)
    text += " WHEN typeof(" + y + ") = 'blob' THEN ((" + x + " & 15) = 6 AND ((" + x + " >> 4) = 1) = (" + any_true(y) + "))";
  return text + " ELSE 0 END";
}

Result<Dom> Gen::common_dom(const std::vector<Val>& values) {
  const Val* first = nullptr;
  for (const auto& val : values) {
    if (!live(val)) continue;
    if (!first) first = &val;
    else if (!(first->dom == val.dom)) return mixing(*first, val);
  }
  return first ? first->dom : Dom::term();
}

Result<Dom> Gen::unify_dom(std::vector<Val>& values) {
  auto same = common_dom(values);
  if (same) return same;
  // Beside stored terms a computed boolean takes its term: booleans are inline terms.
  if (std::ranges::any_of(values, [](const Val& val) { return live(val) && val.dom.as<Dom::Term>() && !val.is_const(); })) {
    for (const auto& val : values) {
      const NativeKind* k = native_kind(val.dom);
      if (live(val) && !val.dom.as<Dom::Term>() && !(k && *k == NativeKind::Bool)) return same;
    }
    auto term_of = [&](bool b) {
      return push(SqlValue::integer(qn_core::codec::encode(Value::boolean(b)).inline_id().as_i64()));
    };
    for (auto& val : values) {
      if (!live(val) || !native_kind(val.dom)) continue;
      std::string x = val_sql(val);
      std::string t = term_of(true);
      std::string f = term_of(false);
      val = Val::of_sql("CASE WHEN " + x + " IS NULL THEN NULL WHEN " + x + " THEN " + t + " ELSE " + f + " END", Dom::term(),
                        val.nullable);
    }
    return Dom::term();
  }
  // Computed values beside constants: a plain constant computes as well as it is stored, so it
  // takes its native form. Numbers, strings and booleans then share a column whose cells say
  // their kind by their SQL type, a boolean by being its comparison key.
  std::vector<Val> native = values;
  for (auto& val : native) {
    if (!live(val) || !val.is_const() || !val.dom.as<Dom::Term>()) continue;
    const Value& c = val.constant->value;
    if (!(c.is<v::Int>() || c.is<v::Double>() || c.is<v::Str>() || c.is<v::Bool>()) || !expr::native(c)) return same;
    val.dom = Dom::native(c.is<v::Int>()    ? NativeKind::Int
                          : c.is<v::Bool>() ? NativeKind::Bool
                          : c.is<v::Str>()  ? NativeKind::Str
                                            : NativeKind::Double);
  }
  auto unified = common_dom(native);
  if (unified) {
    values = std::move(native);
    return unified;
  }
  for (const auto& val : native) {
    const NativeKind* k = native_kind(val.dom);
    if (live(val) && !(k && (*k == NativeKind::Int || *k == NativeKind::Double || *k == NativeKind::Str ||
                             *k == NativeKind::Bool || *k == NativeKind::Any)))
      return unified;
  }
  for (auto& val : native) {
    if (!live(val) || *native_kind(val.dom) != NativeKind::Bool) continue;
    std::string x = val.is_const() ? push(SqlValue::blob(udf::value_key(val.constant->value))) : key_of(val, val_sql(val));
    val = Val::of_sql(std::move(x), Dom::native(NativeKind::Any), val.nullable);
  }
  values = std::move(native);
  return Dom::native(NativeKind::Any);
}

}  // namespace qn_exec::sqlgen
