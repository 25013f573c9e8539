// Expressions in value position, the conversions every other expression builds on (SQL text,
// number, string, kind class, comparison key), property lookups and EXISTS.

#include "qn-exec/sqlgen/mod.h"

#include "qn-exec/sqlgen/expr.h"

namespace qn_exec::sqlgen {

namespace v = qn_core::value;

namespace {

// The native kind of a constant's value.
NativeKind const_kind(const Value& c) {
  if (c.is<v::Iri>()) return NativeKind::Iri;
  if (c.is<v::Int>()) return NativeKind::Int;
  if (c.is<v::Bool>()) return NativeKind::Bool;
  if (c.is<v::Double>() || c.is<v::Decimal>()) return NativeKind::Double;
  return NativeKind::Str;
}

std::optional<SqlValue> const_num(const Value& c) { return expr::number(c); }

const char* arith_code(qn_ir::expr::ArithOp op) {
  switch (op) {
    case qn_ir::expr::ArithOp::Add: return "1";
    case qn_ir::expr::ArithOp::Sub: return "2";
    case qn_ir::expr::ArithOp::Mul: return "3";
    case qn_ir::expr::ArithOp::Div: return "4";
  }
  return "1";
}

const char* arith_text(qn_ir::expr::ArithOp op) {
  switch (op) {
    case qn_ir::expr::ArithOp::Add: return "+";
    case qn_ir::expr::ArithOp::Sub: return "-";
    case qn_ir::expr::ArithOp::Mul: return "*";
    case qn_ir::expr::ArithOp::Div: return "/";
  }
  return "+";
}

}  // namespace

// Many forms write their operand several times (its kind, then its number or key), so an
// operand would grow the text of nested expressions geometrically. An operand longer than this
// is written once, in a one-row subquery that the expression reads as often as it needs; a
// shorter one stays in place, where SQLite sees the columns and indexes it reads.
constexpr std::size_t kSharedText = 512;
// An expression past this size is refused before its text outgrows memory.
constexpr std::size_t kMaxExprText = std::size_t{4} << 20;

namespace {

// The mark of a shared operand in the text of the expression being compiled: control characters
// that no SQL text holds.
std::string operand_mark(std::size_t n) { return "\x01" + std::to_string(n) + "\x02"; }

std::size_t occurrences(const std::string& text, const std::string& mark) {
  std::size_t n = 0;
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + mark.size())) ++n;
  return n;
}

// A term made per row from what the dictionary holds (a cast or STRDT of a stored term's text):
// every reader takes it apart by its form, reading it several times, so it is computed once.
bool made_per_row(const Gen::Val& v) {
  const auto* n = v.dom.as<Dom::Native>();
  return n && n->kind == NativeKind::Mixed && v.sql->find("(SELECT ") != std::string::npos;
}

}  // namespace

Result<Gen::Val> Gen::value(const PExpr& e, const Rel& scope) {
  operands_.emplace_back();
  auto val = value_text(e, scope);
  auto operands = std::move(operands_.back());
  operands_.pop_back();
  if (!val) return val;
  if (val->sql) *val->sql = close_operands(std::move(*val->sql), std::move(operands));
  if (val->sql && val->sql->size() > kMaxExprText)
    return qn_core::fail(qn_core::error::Unsupported{"an expression whose SQL text passes 4 MiB"});
  if (val->sql && (val->sql->size() > kSharedText || made_per_row(*val))) return shared(std::move(*val));
  return val;
}

Gen::Val Gen::shared(Val v) {
  // Only an operand of an expression being compiled can be shared: a whole expression is
  // written where its caller puts it.
  if (!v.sql || operands_.empty() || share_off_ || v.sql->starts_with('\x01')) return v;
  std::string mark = operand_mark(marks_++);
  operands_.back().emplace_back(mark, std::move(*v.sql));
  v.sql = std::move(mark);
  return v;
}

std::string Gen::close_operands(std::string text, std::vector<std::pair<std::string, std::string>> operands) {
  // An operand may be made of one shared before it, so the last is put in first; one read
  // several times gets a one-row subquery of its own, around which the earlier ones close.
  for (auto it = operands.rbegin(); it != operands.rend(); ++it) {
    auto& [mark, sql] = *it;
    const std::size_t uses = occurrences(text, mark);
    if (uses == 0) continue;
    if (uses == 1) {
      replace_all(text, mark, sql);
      continue;
    }
    const std::string q = alias('q');
    replace_all(text, mark, q + ".c0");
    // The offset keeps SQLite from flattening the row, which would copy the operand into every use.
    text = "(SELECT " + text + " FROM (SELECT " + sql + " AS c0 LIMIT -1 OFFSET 0) AS " + q + ")";
  }
  return text;
}

Result<Gen::Val> Gen::value_text(const PExpr& e, const Rel& scope) {
  const Dom kBool = Dom::native(NativeKind::Bool);
  if (const auto* x = e.as<PExpr::Var>()) {
    const Col* c = scope.col(x->var);
    if (!c) c = substituted(x->var);
    if (c) return Val::of_sql(c->sql, c->dom, c->nullable);
    return Val::of_sql("NULL", Dom::term(), true);
  }
  if (const auto* x = e.as<PExpr::Const>()) {
    Dom d = x->value.id ? Dom::term() : Dom::native(const_kind(x->value.value));
    return Val{x->value, std::nullopt, std::move(d), false};
  }
  if (const auto* x = e.as<PExpr::Bool>()) return Val::of_sql(x->value ? "1" : "0", kBool, false);
  if (e.is<PExpr::Null>()) return Val::of_sql("NULL", Dom::term(), true);
  if (e.is<PExpr::Cmp>() || e.is<PExpr::SameTerm>() || e.is<PExpr::And>() || e.is<PExpr::Or>() ||
      e.is<PExpr::Not>() || e.is<PExpr::In>() || e.is<PExpr::Bound>() || e.is<PExpr::Exists>()) {
    auto c = cond(e, scope, false);
    if (!c) return std::unexpected(std::move(c).error());
    bool nullable = !(e.is<PExpr::Bound>() || e.is<PExpr::Exists>());
    return Val::of_sql(std::move(*c), kBool, nullable);
  }
  if (const auto* x = e.as<PExpr::Arith>()) {
    auto l = value(*x->lhs, scope);
    if (!l) return l;
    auto r = value(*x->rhs, scope);
    if (!r) return r;
    std::string nl = num_val(*l);
    std::string nr = num_val(*r);
    auto side_kind = [](const Val& s) {
      if (s.is_const()) return s.constant->value.is<v::Typed>() ? NativeKind::Any : const_kind(s.constant->value);
      const auto* n = s.dom.as<Dom::Native>();
      return n ? n->kind : NativeKind::Any;
    };
    NativeKind kl = side_kind(*l), kr = side_kind(*r);
    if (kl == NativeKind::Int && kr == NativeKind::Int) {
      if (x->op == qn_ir::expr::ArithOp::Div)
        return Val::of_sql("(CAST(" + nl + " AS REAL) / " + nr + ")", Dom::native(NativeKind::Double), true);
      return Val::of_sql("(" + nl + " " + arith_text(x->op) + " " + nr + ")", Dom::native(NativeKind::Int), true);
    }
    // A double operand makes IEEE arithmetic, whose infinities and NaN SQLite's own operators
    // would turn into NULL.
    const bool real = x->op == qn_ir::expr::ArithOp::Div || kl == NativeKind::Double || kr == NativeKind::Double;
    NativeKind k = real ? NativeKind::Double : NativeKind::Any;
    return Val::of_sql("qn_arith(" + nl + ", " + nr + ", " + arith_code(x->op) + ")", Dom::native(k), true);
  }
  if (const auto* x = e.as<PExpr::Neg>()) {
    auto o = value(*x->operand, scope);
    if (!o) return o;
    NativeKind k = NativeKind::Any;
    if (const auto* n = o->dom.as<Dom::Native>())
      if (n->kind == NativeKind::Int || n->kind == NativeKind::Double) k = n->kind;
    if (k == NativeKind::Int) return Val::of_sql("(-" + num_val(*o) + ")", Dom::native(k), true);
    // -1 times keeps NaN and gives -0.0 for 0.0.
    return Val::of_sql("qn_arith(-1, " + num_val(*o) + ", 3)", Dom::native(k), true);
  }
  if (const auto* x = e.as<PExpr::Coalesce>()) {
    if (x->items.size() > kMaxSqlArgs)
      return qn_core::fail(qn_core::error::Unsupported{"COALESCE of " + std::to_string(x->items.size()) +
                                                       " arguments: it takes at most " + std::to_string(kMaxSqlArgs)});
    std::vector<Val> vals;
    for (const auto& m : x->items) {
      auto val = value(m, scope);
      if (!val) return val;
      vals.push_back(std::move(*val));
    }
    auto dom = unify_dom(vals);
    if (!dom) return std::unexpected(std::move(dom).error());
    bool nullable = true;
    for (const auto& val : vals) nullable = nullable && val.nullable;
    // SQLite's COALESCE needs two arguments or more.
    if (vals.empty()) return Val::of_sql("NULL", *dom, true);
    if (vals.size() == 1) return Val::of_sql(val_sql(vals[0]), *dom, nullable);
    std::string text = "COALESCE(";
    for (std::size_t i = 0; i < vals.size(); ++i) text += (i ? ", " : "") + val_sql(vals[i]);
    return Val::of_sql(text + ")", *dom, nullable);
  }
  if (const auto* x = e.as<PExpr::If>()) {
    auto c = cond(*x->cond, scope, false);
    if (!c) return std::unexpected(std::move(c).error());
    auto t = value(*x->then, scope);
    if (!t) return t;
    auto f = value(*x->otherwise, scope);
    if (!f) return f;
    std::vector<Val> branches{std::move(*t), std::move(*f)};
    auto dom = unify_dom(branches);
    if (!dom) return std::unexpected(std::move(dom).error());
    std::string ts = val_sql(branches[0]);
    std::string fs = val_sql(branches[1]);
    // NOT gives 0, 1 or NULL for any condition, so the condition is written once.
    return Val::of_sql("CASE NOT (" + *c + ") WHEN 0 THEN " + ts + " WHEN 1 THEN " + fs + " END", *dom, true);
  }
  if (const auto* x = e.as<PExpr::Call>()) return func(x->func, x->args, scope);
  if (const auto* x = e.as<PExpr::Lookup>()) return lookup(*x, scope);
  const auto& list = std::get<PExpr::List>(e.v);
  std::vector<Val> vals;
  for (const auto& m : list.items) {
    auto val = value(m, scope);
    if (!val) return val;
    vals.push_back(std::move(*val));
  }
  auto dom = common_dom(vals);
  if (!dom) return std::unexpected(std::move(dom).error());
  std::string text = "json_array(";
  for (std::size_t i = 0; i < vals.size(); ++i) text += (i ? ", " : "") + val_sql(vals[i]);
  return Val::of_sql(text + ")", Dom::list(*dom), false);
}

std::string Gen::val_sql(const Val& val) {
  if (!val.is_const()) return *val.sql;
  const PConst& c = *val.constant;
  if (val.dom.as<Dom::Term>() && c.id) return push(SqlValue::integer(c.id->as_i64()));
  if (auto nat = expr::native(c.value)) return push(std::move(*nat));
  return "NULL";
}

Col Gen::val_col(const Val& val) {
  std::string sql = val_sql(val);
  return Col{std::nullopt, std::move(sql), val.dom, val.nullable};
}

std::string Gen::num_val(const Val& val) {
  if (!val.is_const()) return num_of(val, val_sql(val));
  auto n = const_num(val.constant->value);
  return n ? push(std::move(*n)) : "NULL";
}

std::string Gen::str_val(const Val& val) {
  if (!val.is_const()) return str_of(val, val_sql(val));
  return push(SqlValue::text(val.constant->value.lexical()));
}

std::string Gen::num_of(const Val& val, const std::string& x) {
  if (expr::is_mixed(val.dom)) return per_form(x, [&](const Val& p) { return num_of(p, *p.sql); });
  if (val.dom.as<Dom::Term>()) {
    // A typed literal has a number only when it denotes one (an integer too large to be
    // inline); such an integer is exact while it fits 64 bits. A double's number is read with
    // the sign of its lexical form, as the column holds a negative zero as 0 (and NaN as NULL).
    std::string ts = term_source();
    std::string d = alias('d');
    return "CASE WHEN (" + x + " & 15) = 5 THEN (" + x + " >> 4) WHEN (" + x +
           " & 15) IN (12, 13, 14) THEN (SELECT CASE (" + x + " & 15) WHEN 12 THEN qn_typed_num(" + d + ".lex, " + d +
           ".num) WHEN 13 THEN COALESCE(qn_typed_num(" + d + ".lex, " + d + ".num), " + expr::kNanSql + ") ELSE " + d + ".num END FROM " +
           ts + " AS " + d + " WHERE " + d + ".id = (" + x + " >> 4)) END";
  }
  if (const auto* nk = val.dom.as<Dom::Native>()) {
    switch (nk->kind) {
      case NativeKind::Int:
      case NativeKind::Double: return x;
      case NativeKind::Any:
        return "CASE WHEN typeof(" + x + ") IN ('integer', 'real') OR " + x + " = " + expr::kNanSql + " THEN " + x + " END";
      case NativeKind::Literal: return "qn_lit_num(" + x + ")";
      default: return "CASE WHEN " + x + " IS NULL THEN NULL END";
    }
  }
  return x;
}

std::string Gen::int_of(const Val& val, const std::string& x) {
  if (expr::is_mixed(val.dom)) return per_form(x, [&](const Val& p) { return int_of(p, *p.sql); });
  if (val.dom.as<Dom::Term>()) {
    // Only a typed literal holds an integer past the inline range, and only one that denotes a
    // number has a number in its row.
    std::string ts = term_source();
    std::string d = alias('d');
    return "CASE (" + x + " & 15) WHEN 5 THEN (" + x + " >> 4) WHEN 12 THEN (SELECT qn_typed_int(" + d + ".lex, " + d +
           ".num) FROM " + ts + " AS " + d + " WHERE " + d + ".id = (" + x + " >> 4)) END";
  }
  if (const auto* nk = val.dom.as<Dom::Native>()) {
    switch (nk->kind) {
      // An integer computed past 64 bits is a double, which SQLite's + - * and ABS make a real:
      // a cell of the integer kind may hold one, and a double has no exact integer.
      case NativeKind::Int:
      case NativeKind::Any: return "CASE WHEN typeof(" + x + ") = 'integer' THEN " + x + " END";
      case NativeKind::Literal: return "qn_lit_int(" + x + ")";
      default: break;
    }
  }
  return "CASE WHEN " + x + " IS NULL THEN NULL END";
}

std::string Gen::str_of(const Val& val, const std::string& x) {
  if (expr::is_mixed(val.dom)) return per_form(x, [&](const Val& p) { return str_of(p, *p.sql); });
  if (val.dom.as<Dom::Term>()) return term_str(x, false);
  if (const auto* nk = val.dom.as<Dom::Native>()) {
    switch (nk->kind) {
      case NativeKind::Str:
      case NativeKind::Iri: return x;
      case NativeKind::Bool: return "CASE WHEN " + x + " IS NULL THEN NULL WHEN " + x + " THEN 'true' ELSE 'false' END";
      case NativeKind::Literal: return "qn_lit_lex(" + x + ")";
      // The lexical form of the term the query returns: SQL's text of the double 2.5 is "2.5",
      // the term's "2.5E0".
      default: return "qn_vlex(" + x + ", " + std::to_string(static_cast<int>(nk->kind)) + ")";
    }
  }
  return "CAST(" + x + " AS TEXT)";
}

// A stored term's text is read straight from the dictionary, not passed through qn_str, which
// would copy it twice; an inline term's text is decoded from its identifier. With `bytes`, the
// text's length in bytes, which SQLite reads from a stored text's header without its content.
std::string Gen::term_str(const std::string& x, bool bytes) {
  const std::string inline_text = "qn_str(" + x + ", NULL)";
  return "CASE WHEN (" + x + " & 15) IN (0, 10, 11, 12, 13, 14) THEN " + dict(x, "lex", bytes ? "octet_length" : "") +
         " ELSE " + (bytes ? "octet_length(" + inline_text + ")" : inline_text) + " END";
}

std::optional<std::string> Gen::term_bytes(const Val& val) {
  if (!val.is_const() && !expr::is_mixed(val.dom) && val.dom.as<Dom::Term>()) return term_str(val_sql(val), true);
  return std::nullopt;
}

std::string Gen::term_class(const std::string& x) {
  // A typed literal's class needs its datatype: a number, a zoned date, another literal, or
  // none for an ill-typed one.
  std::string ts = term_source();
  std::string d = alias('d');
  return "CASE WHEN (" + x + " & 15) = 12 THEN (SELECT qn_typed_class(" + d + ".lex, " + typed_datatype(d + ".dt") +
         ") FROM " + ts + " AS " + d + " WHERE " + d + ".id = (" + x + " >> 4)) ELSE qn_kind(" + x + ") END";
}

std::string Gen::kind_of(const Val& val, const std::string& x) {
  if (expr::is_mixed(val.dom)) return per_form(x, [&](const Val& p) { return kind_of(p, *p.sql); });
  if (val.dom.as<Dom::Term>()) return term_class(x);
  if (const auto* nk = val.dom.as<Dom::Native>())
    return "qn_vkind(" + x + ", " + std::to_string(expr::kind_hint(nk->kind)) + ")";
  return "NULL";
}

std::string Gen::key_of(const Val& val, const std::string& x) {
  if (expr::is_mixed(val.dom)) return per_form(x, [&](const Val& p) { return key_of(p, *p.sql); });
  if (const auto* nk = val.dom.as<Dom::Native>())
    return "qn_vkey(" + x + ", " + std::to_string(expr::kind_hint(nk->kind)) + ")";
  if (!val.dom.as<Dom::Term>()) return x;
  std::string ts = term_source();
  std::string d = alias('d');
  // The last argument is the language of a language-tagged string, the datatype of a typed
  // literal (a zoned date keys by its instant).
  return "CASE WHEN (" + x + " & 15) IN (0, 10, 11, 12, 13, 14) THEN (SELECT qn_sortkey(" + x + ", " + d + ".lex, " +
         d + ".num, CASE WHEN (" + x + " & 15) = 12 THEN " + typed_datatype(d + ".dt") + " ELSE " + d +
         ".lang END) FROM " + ts + " AS " + d + " WHERE " + d + ".id = (" + x + " >> 4)) ELSE qn_sortkey(" + x +
         ", NULL, NULL, NULL) END";
}

std::string Gen::dict(const std::string& x, std::string_view column, std::string_view wrap) {
  std::string ts = term_source();
  std::string d = alias('d');
  std::string read = d + "." + std::string(column);
  if (!wrap.empty()) read = std::string(wrap) + "(" + read + ")";
  return "(SELECT " + read + " FROM " + ts + " AS " + d + " WHERE " + d + ".id = (" + x + " >> 4))";
}

Result<Gen::Val> Gen::lookup(const PExpr::Lookup& l, const Rel& scope) {
  auto subject = value(*l.subject, scope);
  if (!subject) return subject;
  std::string s = val_sql(*subject);
  std::string t = alias('x');
  std::string p = push(SqlValue::integer(l.pred.as_i64()));
  std::string w = t + ".s = " + s + " AND " + t + ".p = " + p;
  for (const auto& c : scan::view_predicates(t, l.view, params_)) w += " AND " + c;
  std::optional<std::string> vol;
  if (l.volatile_ && l.view.tx == scan::ResolvedView::Tx::Now && !l.view.valid_at) {
    std::string v2 = alias('v');
    vol = "(SELECT " + v2 + ".value FROM volatile AS " + v2 + " WHERE " + v2 + ".s = " + s + " AND " + v2 +
          ".key = " + p + ")";
  }
  std::string text;
  Dom dom = Dom::term();
  if (l.many) {
    std::string q = alias('q');
    text = "(SELECT CASE count(*) WHEN 0 THEN NULL WHEN 1 THEN min(" + q + ".o) ELSE json_group_array(" + q +
           ".o) END FROM (SELECT " + t + ".o AS o, min(" + t + ".eid) AS e FROM triple AS " + t + " WHERE " + w +
           " GROUP BY " + t + ".o ORDER BY e) AS " + q + ")";
    dom = Dom::term_or_list();
  } else {
    text = "(SELECT " + t + ".o FROM triple AS " + t + " WHERE " + w + " ORDER BY " + t + ".eid LIMIT 1)";
  }
  // A statement wins over a volatile entry.
  if (vol) text = "COALESCE(" + text + ", " + *vol + ")";
  return Val::of_sql(std::move(text), std::move(dom), true);
}

Result<std::string> Gen::exists(const Node& node, bool negated, const Rel& scope, bool substitute) {
  // The sub-select is correlated: its paths may start from the current row's columns.
  auto sub = [&] {
    OuterScope outer(*this, scope.cols, false);
    if (substitute) substituted_.push_back(&scope.cols);
    // The sub-select's expressions share their operands within it, not with the expression
    // around the EXISTS.
    auto around = std::exchange(operands_, {});
    auto rel = compile(node);
    operands_ = std::move(around);
    if (substitute) substituted_.pop_back();
    return rel;
  }();
  if (!sub) return std::unexpected(std::move(sub).error());
  Rel rel = std::move(*sub);
  for (const auto& [var, c] : rel.cols) {
    const Col* outer = scope.col(var);
    if (!outer || outer->sql == "NULL" || outer->sql == c.sql) continue;
    auto eq = join_eq(*outer, c, false);
    if (!eq) return std::unexpected(std::move(eq).error());
    rel.conds.push_back(std::move(eq->first));
  }
  Select sel;
  sel.items.emplace_back("1", "c0");
  std::string text = "EXISTS (" + select(rel, sel) + ")";
  return negated ? "NOT " + text : text;
}

const Col* Gen::substituted(const Var& var) const {
  for (auto it = substituted_.rbegin(); it != substituted_.rend(); ++it)
    for (const auto& [v2, c] : **it)
      if (v2 == var) return c.sql == "NULL" ? nullptr : &c;
  return nullptr;
}

void Gen::bind_read(Rel& rel, const Var& var, Col col) {
  if (const Col* outer = substituted(var)) rel.conds.push_back(compatible(*outer, col));
  rel.set(var, std::move(col));
}

}  // namespace qn_exec::sqlgen
