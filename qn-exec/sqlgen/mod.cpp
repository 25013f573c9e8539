#include "qn-exec/sqlgen/mod.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "qn-core/codec.h"
#include "qn-core/overloaded.h"
#include "qn-exec/sqlgen/columns.h"
#include "qn-exec/sqlgen/expr.h"
#include "qn-exec/udf.h"

namespace qn_exec::sqlgen {

namespace v = qn_core::value;

std::string ParamAlloc::push(SqlValue value) {
  values_.push_back(std::move(value));
  return "?" + std::to_string(values_.size());
}

namespace expr {

std::optional<int> kind_class(const Value& value) {
  auto c = udf::value_class(value);
  return c ? std::optional(static_cast<int>(*c)) : std::nullopt;
}

int kind_hint(NativeKind k) {
  switch (k) {
    case NativeKind::Int:
    case NativeKind::Double: return 5;
    case NativeKind::Str: return 9;
    case NativeKind::Bool: return 6;
    case NativeKind::Iri: return 2;
    case NativeKind::Literal: return 10;  // read as the term its box holds
    case NativeKind::Any:
    case NativeKind::Mixed: return 0;
  }
  return 0;
}

bool sql_eq_is_identity(const Dom& d) {
  const auto* n = d.as<Dom::Native>();
  return !n || !(n->kind == NativeKind::Int || n->kind == NativeKind::Double || n->kind == NativeKind::Any ||
                 n->kind == NativeKind::Mixed);
}

bool is_mixed(const Dom& d) {
  const auto* n = d.as<Dom::Native>();
  return n && n->kind == NativeKind::Mixed;
}

std::string identity_key(const Dom& d, const std::string& x) {
  if (sql_eq_is_identity(d)) return x;
  const bool doubles = d.as<Dom::Native>()->kind == NativeKind::Double;
  return "qn_term_key(" + x + (doubles ? ", 1)" : ", 0)");
}

}  // namespace expr

std::string join_text(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

void replace_all(std::string& text, std::string_view mark, std::string_view by) {
  std::string out;
  out.reserve(text.size() + by.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, from)) {
    out.append(text, from, at - from);
    out += by;
    from = at + mark.size();
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

namespace {

// SQLite parses `a AND b AND c ...` into a tree as deep as the chain is long and refuses a tree
// deeper than 1000. AND and OR are associative in three-valued logic too, and || is with its
// NULLs, so a long chain is written as a balanced tree of parenthesised halves; a short one
// keeps its flat text.
constexpr std::size_t kFlatChain = 32;

std::string chain_range(const std::vector<std::string>& parts, std::size_t from, std::size_t to,
                        std::string_view sep) {
  std::string out;
  if (to - from <= kFlatChain) {
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) out += sep;
      out += parts[i];
    }
    return out;
  }
  std::size_t mid = from + (to - from) / 2;
  return "(" + chain_range(parts, from, mid, sep) + ")" + std::string(sep) + "(" + chain_range(parts, mid, to, sep) + ")";
}

}  // namespace

std::string logic_chain(const std::vector<std::string>& parts, std::string_view sep) {
  return chain_range(parts, 0, parts.size(), sep);
}

// Whether SQL text is a literal or a placeholder: a constant sorts nothing, and an integer
// literal in ORDER BY would name a column by its position.
bool is_constant_sql(std::string_view sql) {
  if (sql == "NULL") return true;
  if (!sql.empty() && sql.front() == '?') sql.remove_prefix(1);
  return !sql.empty() && std::all_of(sql.begin(), sql.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether SQL text names one column of a FROM item ("t0.s", "q1.c2").
bool is_column_sql(std::string_view sql) {
  const auto dot = sql.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == sql.size()) return false;
  return std::all_of(sql.begin(), sql.end(), [](char c) {
    return c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  });
}

namespace {

Col null_col() { return Col{std::nullopt, "NULL", Dom::term(), true}; }

// Whether an expression may read `var`; EXISTS counts as reading every variable.
bool reads_var(const PExpr& e, const Var& var) {
  auto any = [&](const std::vector<PExpr>& items) {
    return std::any_of(items.begin(), items.end(), [&](const PExpr& m) { return reads_var(m, var); });
  };
  return std::visit(qn_core::Overloaded{
                        [&](const PExpr::Var& x) { return x.var.name() == var.name(); },
                        [&](const PExpr::Bound& x) { return x.var.name() == var.name(); },
                        [&](const PExpr::Cmp& x) { return reads_var(*x.lhs, var) || reads_var(*x.rhs, var); },
                        [&](const PExpr::SameTerm& x) { return reads_var(*x.lhs, var) || reads_var(*x.rhs, var); },
                        [&](const PExpr::Arith& x) { return reads_var(*x.lhs, var) || reads_var(*x.rhs, var); },
                        [&](const PExpr::And& x) { return any(x.items); },
                        [&](const PExpr::Or& x) { return any(x.items); },
                        [&](const PExpr::Coalesce& x) { return any(x.items); },
                        [&](const PExpr::List& x) { return any(x.items); },
                        [&](const PExpr::Call& x) { return any(x.args); },
                        [&](const PExpr::Not& x) { return reads_var(*x.operand, var); },
                        [&](const PExpr::Neg& x) { return reads_var(*x.operand, var); },
                        [&](const PExpr::In& x) { return reads_var(*x.needle, var) || any(x.list); },
                        [&](const PExpr::If& x) {
                          return reads_var(*x.cond, var) || reads_var(*x.then, var) || reads_var(*x.otherwise, var);
                        },
                        [&](const PExpr::Lookup& x) { return reads_var(*x.subject, var); },
                        [&](const PExpr::Exists&) { return true; },
                        [&](const auto&) { return false; },
                    },
                    e.v);
}

// Whether SQL text names one column of a derived table ("q3.c1") more than once.
bool reads_a_derived_column_twice(std::string_view sql) {
  auto digits = [&](std::size_t i) {
    while (i < sql.size() && sql[i] >= '0' && sql[i] <= '9') ++i;
    return i;
  };
  std::vector<std::string_view> seen;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != 'q' || (i > 0 && (std::isalnum(static_cast<unsigned char>(sql[i - 1])) || sql[i - 1] == '_')))
      continue;
    std::size_t j = digits(i + 1);
    if (j == i + 1 || j + 1 >= sql.size() || sql[j] != '.' || sql[j + 1] != 'c') continue;
    const std::size_t end = digits(j + 2);
    if (end == j + 2) continue;
    std::string_view name = sql.substr(i, end - i);
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return true;
    seen.push_back(name);
    i = end - 1;
  }
  return false;
}

// Keeps only the parameters whose placeholders the text names, renumbered in pushed order.
// Values pushed for an expression the statement dropped again (a BIND the projection leaves
// out) would otherwise outnumber the placeholders SQLite counts.
void drop_unused_params(std::string& sql, qn_core::exec::Params& params) {
  struct Mark {
    std::size_t at, len, number;
  };
  std::vector<Mark> marks;
  marks.reserve(params.size());
  std::vector<bool> used(params.size() + 1, false);
  // The text is long and its quotes are few: jump from placeholder to placeholder, and past
  // each quoted literal or name (doubled quotes reopen it) that starts before the next one.
  // The first quote at or after `from`, which only grows: two scans by memchr beat one by a set
  // of characters, and each kind's next quote is kept, so that a text of many quotes of one kind
  // and none of the other is not scanned to its end at each of them.
  std::size_t single = sql.find('\''), dbl = sql.find('"');
  auto next_quote = [&](std::size_t from) {
    if (single < from) single = sql.find('\'', from);
    if (dbl < from) dbl = sql.find('"', from);
    return std::min(single, dbl);
  };
  std::size_t quote = next_quote(0);
  bool unclosed = false;  // nothing after an unclosed quote is a placeholder
  for (std::size_t i = sql.find('?'); i != std::string::npos; i = sql.find('?', i + 1)) {
    while (quote < i && !unclosed) {
      const std::size_t end = sql.find(sql[quote], quote + 1);
      unclosed = end == std::string::npos;
      if (unclosed) break;
      if (end > i) i = sql.find('?', end + 1);
      quote = next_quote(end + 1);
    }
    if (unclosed || i == std::string::npos) break;
    std::size_t j = i + 1;
    std::size_t number = 0;
    while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') number = number * 10 + static_cast<std::size_t>(sql[j++] - '0');
    if (j == i + 1 || number == 0 || number > params.size()) continue;
    marks.push_back({i, j - i, number});
    used[number] = true;
    i = j - 1;
  }
  if (std::all_of(used.begin() + 1, used.end(), [](bool u) { return u; })) return;
  std::vector<std::size_t> renumbered(used.size(), 0);
  std::vector<SqlValue> kept;
  for (std::size_t n = 1; n < used.size(); ++n) {
    if (!used[n]) continue;
    kept.push_back(std::move(params[n - 1]));
    renumbered[n] = kept.size();
  }
  std::string out;
  out.reserve(sql.size());
  std::size_t from = 0;
  for (const Mark& m : marks) {
    out.append(sql, from, m.at - from);
    out += "?" + std::to_string(renumbered[m.number]);
    from = m.at + m.len;
  }
  out.append(sql, from, std::string::npos);
  sql = std::move(out);
  params = qn_core::exec::Params(std::move(kept));
}

}  // namespace

Gen::Cols Gen::distinct_rows(const Cols& cols, Select& sel) {
  // One term may come as a stored term on one row and computed on another: its canonical cell
  // keys the row, while the row keeps the cell its readers know how to take apart. SQL's
  // DISTINCT can only keep what it compares, so such rows are grouped by their keys instead.
  if (std::any_of(cols.begin(), cols.end(), [](const auto& c) { return expr::is_mixed(c.second.dom); })) {
    for (const auto& [var, c] : cols)
      sel.group_by.push_back(expr::sql_eq_is_identity(c.dom) ? c.sql : identity_key(c.dom, c.sql));
    return {};
  }
  sel.distinct = true;
  Cols out;
  for (const auto& [var, c] : cols) {
    if (expr::sql_eq_is_identity(c.dom)) continue;
    out.emplace_back(Var("__t" + std::to_string(out.size())),
                     Col{std::nullopt, expr::identity_key(c.dom, c.sql), Dom::native(NativeKind::Any), true});
  }
  return out;
}

std::string Gen::identity_key(const Dom& d, const std::string& x) {
  return expr::identity_key(d, expr::is_mixed(d) ? mixed_canon(x) : x);
}

std::string Gen::mixed_canon(const std::string& x) {
  const std::string part = "qn_mixed_part(" + x + ")";
  std::string ts = term_source();
  std::string d = alias('d');
  const std::string stored = "(SELECT qn_mixed_canon(" + x + ", " + d + ".lex, CASE WHEN (" + part + " & 15) = 12 THEN " +
                             typed_datatype(d + ".dt") + " END, " + d + ".lang) FROM " + ts + " AS " + d +
                             " WHERE " + d + ".id = (" + part + " >> 4))";
  return "CASE WHEN qn_mixed_form(" + x + ") = 1 AND (" + part + " & 15) IN (0, 10, 11, 12, 13, 14) THEN COALESCE(" +
         stored + ", " + x + ") ELSE qn_mixed_canon(" + x + ", NULL, NULL, NULL) END";
}

void Gen::set_synthetic(std::vector<std::pair<ObjectId, Value>> terms) {
  std::sort(terms.begin(), terms.end(),
            [](const auto& a, const auto& b) { return a.first.as_i64() < b.first.as_i64(); });
  synthetic_ = std::move(terms);
  synthetic_rows_ = std::any_of(synthetic_.begin(), synthetic_.end(),
                                [](const auto& t) { return !qn_core::codec::encode(t.second).is_inline(); });
  synthetic_typed_ = std::any_of(synthetic_.begin(), synthetic_.end(),
                                 [](const auto& t) { return t.first.has_tag(qn_core::Tag::TYPED); });
}

std::optional<ObjectId> Gen::synthetic_id(const Value& value) const {
  // By the term, as the planner handed them out: `==` would miss NaN and take -0.0 for 0.0.
  for (const auto& [id, val] : synthetic_)
    if (v::same_term(val, value)) return id;
  return std::nullopt;
}

std::string Gen::alias(char letter) {
  std::size_t slot = 5;
  switch (letter) {
    case 't': slot = 0; break;
    case 'd': slot = 1; break;
    case 'p': slot = 2; break;
    case 'q': slot = 3; break;
    case 'x': slot = 4; break;
    default: break;
  }
  return std::string(1, letter) + std::to_string(counters_[slot]++);
}

namespace {

// The mark of the term source in a statement's text until `Gen::attach_terms` puts it in: control
// characters that no SQL text holds.
constexpr std::string_view kTermsMark = "\x03terms\x04";

}  // namespace

std::string Gen::term_source() { return synthetic_rows_ ? std::string(kTermsMark) : std::string("term"); }

void Gen::attach_terms(std::string& sql) {
  if (sql.find(kTermsMark) == std::string::npos) return;
  // A synthetic term reaches a cell only as a parameter or in a table of constants; an array
  // parameter only ever holds identifiers to compare a cell with. Every other synthetic term,
  // whose constant is only ever compared by value, needs no row.
  std::unordered_set<std::int64_t> held(json_ids_.begin(), json_ids_.end());
  for (const auto& p : params_.values())
    if (const auto* i = p.as_integer()) held.insert(*i);
  // The rows go as one list, bound once however many readers the statement has: a source
  // written out per reader multiplies the statement by its readers, and one written once as a
  // common table expression runs into SQLite's limit on the cursors of a statement that expands
  // it, at a few dozen readers. `synthetic_` ascends by identifier, as `qn_term_rows` wants.
  qn_core::exec::ValueArray rows;
  for (const auto& [id, val] : synthetic_) {
    if (!held.contains(id.as_i64())) continue;
    auto enc = qn_core::codec::encode(val);
    if (enc.is_inline()) continue;
    const auto& spec = enc.spec();
    // The dt column of a synthetic typed literal holds its datatype IRI itself, which the
    // dictionary may not hold (see `typed_datatype`).
    const auto* typed = val.as<v::Typed>();
    rows.push_back(SqlValue::integer(id.as_i64() >> 4));
    rows.push_back(SqlValue::text(spec.lex));
    rows.push_back(spec.num ? SqlValue::real(*spec.num) : SqlValue::null());
    rows.push_back(spec.lang ? SqlValue::text(*spec.lang) : SqlValue::null());
    rows.push_back(typed && id.has_tag(qn_core::Tag::TYPED) ? SqlValue::text(typed->datatype) : SqlValue::null());
  }
  if (rows.empty()) {
    replace_all(sql, kTermsMark, "term");
    return;
  }
  const std::string list = push(SqlValue::value_array(std::move(rows)));
  replace_all(sql, kTermsMark,
              "(SELECT id, lex, num, lang, dt FROM term UNION ALL SELECT id, lex, num, lang, dt FROM qn_term_rows(" + list +
                  "))");
}

std::string Gen::from_clause(const std::vector<Item>& items) {
  if (items.empty()) return "(SELECT 1) AS " + alias('q');
  auto on_text = [](const std::vector<std::string>& on) {
    return on.empty() ? std::string("1") : logic_chain(on, " AND ");
  };
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    if (!it.on) {
      if (i) out += ", ";
      out += it.text;
      continue;
    }
    if (i == 0) out += "(SELECT 1) AS lj";
    out += " LEFT JOIN " + it.text + " ON " + on_text(*it.on);
  }
  return out;
}

std::string Gen::select(const Rel& rel, const Select& sel) {
  std::string list;
  if (sel.items.empty()) {
    list = "1 AS c0";
  } else {
    for (std::size_t i = 0; i < sel.items.size(); ++i) {
      if (i) list += ", ";
      list += sel.items[i].first + " AS " + sel.items[i].second;
    }
  }
  std::string out = "SELECT ";
  if (sel.distinct) out += "DISTINCT ";
  out += list + " FROM " + from_clause(rel.items);
  if (!rel.conds.empty()) out += " WHERE " + logic_chain(rel.conds, " AND ");
  // A literal key groups or sorts nothing, and SQLite reads an integer there as a column's
  // position; a grouping by literals alone still has no group without rows.
  auto literal = [](std::string_view k) { return is_constant_sql(k) && !k.starts_with('?'); };
  if (!sel.group_by.empty()) {
    std::vector<std::string> keys;
    for (const auto& k : sel.group_by)
      if (!literal(k)) keys.push_back(k);
    out += " GROUP BY " + (keys.empty() ? std::string("''") : join_text(keys, ", "));
  }
  if (!sel.having.empty()) out += " HAVING " + logic_chain(sel.having, " AND ");
  std::vector<std::string> order;
  for (const auto& k : sel.order_by) {
    const auto space = k.find(' ');
    const std::string tail = space == std::string::npos ? "" : k.substr(space + 1);
    if (!literal(k.substr(0, space)) || !(tail.empty() || tail == direction(false) || tail == direction(true)))
      order.push_back(k);
  }
  if (!order.empty()) out += " ORDER BY " + join_text(order, ", ");
  if (sel.limit && sel.offset) out += " LIMIT " + *sel.limit + " OFFSET " + *sel.offset;
  else if (sel.limit) out += " LIMIT " + *sel.limit;
  else if (sel.offset) out += " LIMIT -1 OFFSET " + *sel.offset;
  return out;
}

Rel Gen::derive(Rel rel, Select sel, const Cols& extra) {
  sel.items.clear();
  Cols taken;
  auto take = [&](const Var& var, const Col& col) {
    for (const auto& [v2, c2] : taken)
      if (v2 == var) return;
    sel.items.emplace_back(col.sql, columns::c_alias(taken.size()));
    taken.emplace_back(var, col);
  };
  for (const auto& [var, col] : rel.cols) take(var, col);
  for (const auto& [var, col] : extra) take(var, col);
  std::string text = select(rel, sel);
  std::string q = alias('q');
  Rel out;
  out.items.push_back(Item{"(" + text + ") AS " + q, std::nullopt});
  for (std::size_t k = 0; k < taken.size(); ++k) {
    const Col& c = taken[k].second;
    out.cols.emplace_back(taken[k].first, Col{std::nullopt, q + ".c" + std::to_string(k), c.dom, c.nullable});
  }
  return out;
}

Rel Gen::unit() {
  Rel out;
  out.items.push_back(Item{"(SELECT 1) AS " + alias('q'), std::nullopt});
  return out;
}

Result<Rel> Gen::compile(const Node& node) {
  // Only a bind passes on who reads its columns; below any other node that is not known.
  const std::optional<Readers> readers = std::exchange(readers_, std::nullopt);
  if (const auto* n = node.as<Node::Empty>()) {
    Rel rel = unit();
    rel.conds.push_back("0");
    for (const auto& var : n->vars) rel.set(var, null_col());
    return rel;
  }
  if (const auto* n = node.as<Node::Triple>()) return triple(*n);
  if (const auto* n = node.as<Node::VirtualPattern>()) return virtual_pattern(*n, nullptr);
  if (const auto* n = node.as<Node::Volatile>()) return volatile_pattern(*n);
  if (const auto* n = node.as<Node::Path>()) return path(*n, Rel{});
  if (const auto* n = node.as<Node::Values>()) return values(n->values);
  if (const auto* n = node.as<Node::Unnest>()) return unnest(*n->input, n->list, n->var);
  if (const auto* n = node.as<Node::Join>()) return join(n->members, n->vars);
  if (const auto* n = node.as<Node::LeftJoin>()) return left_join(*n->left, *n->right, n->cond);
  if (const auto* n = node.as<Node::Filter>()) return filter(*n->input, n->cond);
  if (const auto* n = node.as<Node::Union>()) return union_(n->branches);
  if (const auto* n = node.as<Node::Extend>()) {
    const std::size_t uses_before = beside_uses_;
    if (readers) {
      readers_ = readers;
      readers_->exprs.push_back(&n->expr);
    }
    auto rel = compile(*n->input);
    if (!rel) return rel;
    auto val = value(n->expr, *rel);
    if (!val) return std::unexpected(std::move(val).error());
    Col col = val_col(*val);
    // A relation that reads the columns of a scope beside it must stay one FROM item.
    if (is_constant_sql(col.sql) || is_column_sql(col.sql) || beside_uses_ != uses_before) {
      rel->set(n->var, std::move(col));
      return rel;
    }
    // Every use of the variable reads one column of a derived table: copying the expression
    // into each use would grow the text exponentially along a chain of binds that read the
    // variables bound before them. SQLite's flattener would copy it all the same, so a table
    // whose expression reads a derived column more than once is kept from it (a subquery with
    // an OFFSET is never flattened).
    Select sel;
    if (reads_a_derived_column_twice(col.sql)) {
      sel.limit = "-1";
      sel.offset = "0";
      // SQLite works out the declared type of a column that names a column of a table below by
      // following it down, for every column at every level: cubic along a chain of binds. A
      // no-op operator ends the walk; such a table is never flattened, so no index is lost.
      for (auto& [var, c] : rel->cols)
        if (is_column_sql(c.sql)) c.sql = "+" + c.sql;
    }
    std::erase_if(rel->cols, [&](const auto& c) { return c.first.name() == n->var.name(); });
    // The table carries only the columns read above it: a chain of binds would otherwise carry
    // every column bound before into every table, its text growing in the square of its length.
    if (readers)
      std::erase_if(rel->cols, [&](const auto& c) {
        const auto& outs = *readers->outputs;
        return std::find(outs.begin(), outs.end(), c.first) == outs.end() &&
               std::none_of(readers->exprs.begin(), readers->exprs.end(),
                            [&](const PExpr* e) { return reads_var(*e, c.first); });
      });
    return derive(std::move(*rel), std::move(sel), Cols{{n->var, std::move(col)}});
  }
  if (const auto* n = node.as<Node::Aggregate>()) return aggregate(*n->input, n->group, n->aggs, nullptr);
  if (const auto* n = node.as<Node::Project>()) {
    auto in = compile(*n->input);
    if (!in) return in;
    Rel rel;
    rel.items = std::move(in->items);
    rel.conds = std::move(in->conds);
    rel.isos = std::move(in->isos);
    for (const auto& var : n->vars) {
      const Col* c = in->col(var);
      rel.set(var, c ? *c : null_col());
    }
    if (!n->distinct) return rel;
    Select sel;
    // The keys only decide which rows are distinct; no variable reads them afterwards.
    const std::size_t vars = rel.cols.size();
    Cols keys = distinct_rows(rel.cols, sel);
    Rel out = derive(std::move(rel), std::move(sel), std::move(keys));
    if (out.cols.size() > vars) out.cols.erase(out.cols.begin() + static_cast<std::ptrdiff_t>(vars), out.cols.end());
    return out;
  }
  if (const auto* n = node.as<Node::Slice>()) {
    auto rel = compile(*n->input);
    if (!rel) return rel;
    auto terms = sort_keys(n->keys, *rel);
    if (!terms) return std::unexpected(std::move(terms).error());
    Select sel;
    sel.order_by = std::move(*terms);
    if (n->limit) sel.limit = push(SqlValue::integer(static_cast<std::int64_t>(*n->limit)));
    if (n->skip) sel.offset = push(SqlValue::integer(static_cast<std::int64_t>(*n->skip)));
    return derive(std::move(*rel), std::move(sel), {});
  }
  if (const auto* n = node.as<Node::RowNumber>()) {
    auto rel = compile(*n->input);
    if (!rel) return rel;
    std::vector<std::string> parts;
    if (!n->partition.empty()) {
      std::vector<std::string> cols;
      for (const auto& var : n->partition) {
        const Col* c = rel->col(var);
        cols.push_back(c ? c->sql : "NULL");
      }
      parts.push_back("PARTITION BY " + join_text(cols, ", "));
    }
    if (!n->keys.empty()) {
      auto terms = sort_keys(n->keys, *rel);
      if (!terms) return std::unexpected(std::move(terms).error());
      parts.push_back("ORDER BY " + join_text(*terms, ", "));
    }
    std::string window = "ROW_NUMBER() OVER (" + join_text(parts, " ") + ")";
    Cols extra;
    extra.emplace_back(n->var, Col{std::nullopt, window, Dom::native(NativeKind::Int), false});
    return derive(std::move(*rel), Select{}, extra);
  }
  const auto& pad = std::get<Node::Pad>(node.v);
  auto rel = compile(*pad.input);
  if (!rel) return rel;
  for (const auto& var : pad.vars)
    if (!rel->col(var)) rel->set(var, null_col());
  return rel;
}

Result<Statement> Gen::root(const Node& top, const std::vector<Var>& outputs) {
  // A projection at the root only decides DISTINCT; computed variables directly under it
  // become outer select expressions; a slice under those becomes the outer ORDER BY, LIMIT
  // and OFFSET.
  const Node* cur = &top;
  bool distinct = false;
  if (const auto* p = cur->as<Node::Project>()) {
    distinct = p->distinct;
    cur = &*p->input;
  }
  std::vector<const Node::Extend*> extends;
  while (const auto* e = cur->as<Node::Extend>()) {
    // A variable that an outer expression reads is computed once below, by compile.
    if (std::any_of(extends.begin(), extends.end(), [&](const Node::Extend* x) { return reads_var(x->expr, e->var); }))
      break;
    extends.push_back(e);
    cur = &*e->input;
  }
  const Node::Slice* slice = cur->as<Node::Slice>();
  if (slice) cur = &*slice->input;

  Readers readers{&outputs, {}};
  for (const auto* e : extends) readers.exprs.push_back(&e->expr);
  if (slice)
    for (const auto& k : slice->keys) readers.exprs.push_back(&k.expr);
  readers_ = std::move(readers);
  auto compiled = compile(*cur);
  if (!compiled) return std::unexpected(std::move(compiled).error());
  Rel rel = std::move(*compiled);

  Select outer;
  std::vector<std::pair<std::string, bool>> key_exprs;  // of an ordered slice without DISTINCT
  if (slice && distinct && (slice->skip || slice->limit)) {
    // DISTINCT must apply after the limit has picked the ordered rows, so the limit runs in a
    // subquery that carries the sort keys out as columns for the outer ordering.
    auto keys = sort_key_exprs(slice->keys, rel);
    if (!keys) return std::unexpected(std::move(keys).error());
    std::vector<std::string> exprs;
    std::vector<bool> desc;
    Select inner;
    for (const auto& [sql, d] : *keys) {
      exprs.push_back(sql);
      desc.push_back(d);
      inner.order_by.push_back(sql + " " + direction(d));
    }
    if (slice->limit) inner.limit = push(SqlValue::integer(static_cast<std::int64_t>(*slice->limit)));
    if (slice->skip) inner.offset = push(SqlValue::integer(static_cast<std::int64_t>(*slice->skip)));
    rel = derive(std::move(rel), std::move(inner), columns::key_columns(exprs, 0));
    for (const auto& [sql, d] : columns::ordering_terms(rel, desc, 0))
      outer.order_by.push_back(sql + " " + direction(d));
  } else if (slice) {
    auto keys = sort_key_exprs(slice->keys, rel);
    if (!keys) return std::unexpected(std::move(keys).error());
    for (const auto& [sql, d] : *keys) outer.order_by.push_back(sql + " " + direction(d));
    key_exprs = std::move(*keys);
    if (slice->limit) outer.limit = push(SqlValue::integer(static_cast<std::int64_t>(*slice->limit)));
    if (slice->skip) outer.offset = push(SqlValue::integer(static_cast<std::int64_t>(*slice->skip)));
  }

  for (auto it = extends.rbegin(); it != extends.rend(); ++it) {
    auto val = value((*it)->expr, rel);
    if (!val) return std::unexpected(std::move(val).error());
    rel.set((*it)->var, val_col(*val));
  }

  Statement out;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Col* c = rel.col(outputs[i]);
    outer.items.emplace_back(c ? c->sql : "NULL", columns::c_alias(i));
    out.doms.push_back(c ? c->dom : Dom::term());
  }
  // Rows that tie on the keys come out in the order of their values, so a limit picks the
  // same rows on every run.
  if (slice)
    for (const auto& [sql, name] : outer.items)
      if (!is_constant_sql(sql)) outer.order_by.push_back(sql);
  // Columns past the outputs are not read back: they only keep apart distinct rows whose
  // computed numbers SQL takes for equal.
  if (distinct) {
    Cols shown;
    for (const auto& var : outputs)
      if (const Col* c = rel.col(var)) shown.emplace_back(var, *c);
    for (const auto& [var, key] : distinct_rows(shown, outer))
      outer.items.emplace_back(key.sql, columns::c_alias(outer.items.size()));
  }
  std::optional<std::string> merged;
  if (!key_exprs.empty()) merged = ordered_merge(rel, outer, slice->keys, key_exprs);
  out.sql = merged ? std::move(*merged) : select(rel, outer);
  drop_unused_params(out.sql, params_);
  attach_terms(out.sql);
  return out;
}

}  // namespace qn_exec::sqlgen
