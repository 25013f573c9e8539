// Joins, optional joins, unions, constant tables, unnesting, filters and aggregates.

#include "qn-exec/sqlgen/mod.h"

#include <algorithm>
#include <functional>

#include "qn-exec/sqlgen/columns.h"

namespace qn_exec::sqlgen {

namespace {

// Up to this many cells a constant table is written as SQL VALUES, whose plan SQLite knows best.
constexpr std::size_t kInlineValuesCells = 512;

bool compatible_preds(const IsoPat& a, const IsoPat& b) {
  return !a.pred || !b.pred || *a.pred == *b.pred;
}

// A joined variable whose sides are a stored term and a computed value, where neither side is
// bound in every row.
std::unexpected<qn_core::Error> mixed_join() {
  return qn_core::fail(qn_core::error::Unsupported{"a join mixing stored terms and computed values that may be unbound"});
}

bool stored_beside_computed(const Col& a, const Col& b) {
  return (a.dom.as<Dom::Term>() != nullptr) != (b.dom.as<Dom::Term>() != nullptr);
}

bool is_listed(const std::vector<Var>& vars, const Var& v) {
  for (const auto& x : vars)
    if (x == v) return true;
  return false;
}

// The variable a comparison of one variable with a constant bounds.
const Var* bounded_var(const PExpr& e) {
  const auto* cmp = e.as<PExpr::Cmp>();
  if (!cmp || cmp->op == qn_ir::expr::CmpOp::Ne) return nullptr;
  const PExpr* l = &*cmp->lhs;
  const PExpr* r = &*cmp->rhs;
  if (l->is<PExpr::Const>()) std::swap(l, r);
  const auto* x = l->as<PExpr::Var>();
  return x && r->is<PExpr::Const>() ? &x->var : nullptr;
}

// Whether `m` is a pattern that binds `v` and is no class test.
bool binds_plainly(const Node& m, const Var& v) {
  const auto* t = m.as<Node::Triple>();
  if (!t || t->class_test) return false;
  const auto *s = t->s.if_var(), *o = t->o.if_var();
  return (s && *s == v) || (o && *o == v);
}

// Whether member `m` of `members` binds `v` to few rows of its own: a path that ends there
// from a start that stays bound without the class tests, a pattern with a constant subject,
// a constant object other than a class, or an object that a filter over the join compares
// with a constant.
bool narrows(const Node& m, const Var& v, const std::vector<Node>& members,
             const std::vector<const PExpr*>& conjuncts) {
  if (const auto* p = m.as<Node::Path>()) {
    const auto *start = p->start.if_var(), *end = p->end.if_var();
    if (!end || *end != v || (start && *start == v)) return false;
    return !start || std::any_of(members.begin(), members.end(),
                                 [&](const Node& other) { return binds_plainly(other, *start); });
  }
  const auto* t = m.as<Node::Triple>();
  if (!t) return false;
  if (const auto* o = t->o.if_var(); o && *o == v) return !t->s.is_var();
  const auto* s = t->s.if_var();
  if (!s || *s != v) return false;
  if (!t->o.is_var()) return !t->class_test;
  return std::any_of(conjuncts.begin(), conjuncts.end(), [&](const PExpr* e) {
    const Var* b = bounded_var(*e);
    return b && *b == *t->o.if_var();
  });
}

// The alias of a FROM item.
std::string_view item_alias(std::string_view text) {
  const auto at = text.rfind(" AS ");
  return at == std::string_view::npos ? std::string_view{} : text.substr(at + 4);
}

// Whether a column's SQL is unbound wherever the FROM item `text` is null-extended: one of the
// item's own columns, or NULL.
bool reads_item(std::string_view sql, std::string_view text) {
  if (sql == "NULL") return true;
  const std::string_view alias = item_alias(text);
  if (alias.empty() || sql.size() <= alias.size() + 1 || !sql.starts_with(alias) || sql[alias.size()] != '.')
    return false;
  const std::string_view name = sql.substr(alias.size() + 1);
  if (name.size() > 2 && name.front() == '"' && name.back() == '"')
    return name.substr(1, name.size() - 2).find('"') == std::string_view::npos;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// Whether a relation of one item binds a variable to a value that does not come from that
// item (a constant, or a value computed from nothing it holds).
bool loose_cols(const Rel& rel) {
  return std::any_of(rel.cols.begin(), rel.cols.end(),
                     [&](const auto& c) { return !reads_item(c.second.sql, rel.items[0].text); });
}

// A column of a table item that is bound on every row it yields, so that it is unbound exactly
// where a left join finds no row of it; none for other items.
std::optional<std::string> match_marker(const Item& item) {
  const std::string_view alias = item_alias(item.text);
  if (item.text.starts_with("triple AS ")) return std::string(alias) + ".eid";
  if (item.text.starts_with("qn_path(")) return std::string(alias) + ".\"end\"";
  return std::nullopt;
}

}  // namespace

const Node::Triple* Gen::class_probe(const Node& m, const std::vector<Node>& members,
                                     const std::vector<const PExpr*>& conjuncts) const {
  const auto* t = m.as<Node::Triple>();
  if (!t || !t->class_test || t->eid || flags_.statement_rows || (flags_.distinct_rels && t->iso)) return nullptr;
  const Var* s = t->s.if_var();
  if (!s) return nullptr;
  for (const auto& other : members)
    if (&other != &m && narrows(other, *s, members, conjuncts)) return t;
  return nullptr;
}

Result<Rel> Gen::join(const std::vector<Node>& members, const std::vector<Var>& vars) {
  Rel acc;
  // The filter's conjuncts reach this join only, not the joins inside its members.
  const std::vector<const PExpr*> conjuncts = std::exchange(join_conjuncts_, {});
  // A class test on a subject that another member narrows is a probe of the index per row
  // of the others (the others bind the subject in every row, so the test's one statement
  // per subject leaves each row once or drops it). Joined as a table, SQLite may start from
  // the class, which usually holds for many subjects, whatever the other members keep.
  std::vector<const Node::Triple*> probes;
  // A member whose paths start from variables that only its siblings bind (a union branch
  // compiled into a derived table) is compiled last, from a seed of the siblings.
  std::vector<const Node*> seeded;
  Node::Join siblings{{}, vars};
  for (const auto& m : members) {
    if (m.is<Node::VirtualPattern>() || m.is<Node::Path>()) continue;
    if (const auto* probe = class_probe(m, members, conjuncts)) {
      probes.push_back(probe);
      continue;
    }
    const std::size_t params_before = params_.size();
    auto rel = compile(m);
    if (!rel && is_unbound_start(rel.error())) {
      params_.values().resize(params_before);
      seeded.push_back(&m);
      continue;
    }
    if (!rel) return rel;
    if (auto r = merge(acc, std::move(*rel), vars); !r) return std::unexpected(std::move(r).error());
    siblings.members.push_back(m);
  }
  for (const Node* m : seeded) {
    auto rel = compile_seeded(*m, siblings, acc, unbound_start());
    if (!rel) return rel;
    if (auto r = merge(acc, std::move(*rel), vars); !r) return std::unexpected(std::move(r).error());
  }
  for (const auto& m : members) {
    const auto* vp = m.as<Node::VirtualPattern>();
    if (!vp) continue;
    // A virtual pattern over a statement already joined reads that row instead of joining
    // the triple table again.
    std::optional<std::string> stmt_alias;
    if (const auto* var = vp->s.if_var())
      if (const Col* c = acc.col(*var); c && c->stmt && c->stmt->second == vp->view)
        stmt_alias = c->stmt->first;
    Rel rel = virtual_pattern(*vp, stmt_alias ? &*stmt_alias : nullptr);
    if (auto r = merge(acc, std::move(rel), vars); !r) return std::unexpected(std::move(r).error());
  }
  std::vector<const Node::Path*> paths;
  for (const auto& m : members)
    if (const auto* p = m.as<Node::Path>()) paths.push_back(p);
  while (!paths.empty()) {
    // A path starts from a bound endpoint, so one whose start is already joined goes first.
    std::size_t pick = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const auto* var = paths[i]->start.if_var();
      if (!var || acc.col(*var)) {
        pick = i;
        break;
      }
    }
    const Node::Path* p = paths[pick];
    paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(pick));
    auto rel = path(*p, acc);
    if (!rel) return rel;
    if (auto r = merge(acc, std::move(*rel), vars); !r) return std::unexpected(std::move(r).error());
  }
  for (const Node::Triple* t : probes) {
    Node::Triple probe = *t;
    probe.dedup = false;  // one visible statement of the triple is enough
    if (const Col* c = acc.col(*t->s.if_var()); c && !c->nullable) {
      QN_TRY_ASSIGN(std::string test, exists(Node(std::move(probe)), false, acc));
      acc.conds.push_back(std::move(test));
    } else if (auto r = merge(acc, triple(*t), vars); !r) {
      return std::unexpected(std::move(r).error());
    }
  }
  if (acc.items.empty()) acc.items = unit().items;
  return acc;
}

Result<void> Gen::merge(Rel& acc, Rel other, const std::vector<Var>& vars) {
  for (auto& it : other.items) acc.items.push_back(std::move(it));
  for (auto& c : other.conds) acc.conds.push_back(std::move(c));
  const std::size_t before = acc.isos.size();
  for (const auto& q : other.isos)
    for (std::size_t i = 0; i < before; ++i) {
      const IsoPat& r = acc.isos[i];
      if (r.part != q.part || !compatible_preds(r, q)) continue;
      std::string ne = r.alias + ".eid <> " + q.alias + ".eid";
      if (r.optional || q.optional)
        ne = "(" + r.alias + ".eid IS NULL OR " + q.alias + ".eid IS NULL OR " + ne + ")";
      acc.conds.push_back(std::move(ne));
    }
  for (auto& q : other.isos) acc.isos.push_back(std::move(q));
  for (auto& [var, b] : other.cols) {
    const Col* a = acc.col(var);
    if (!a) {
      acc.cols.emplace_back(var, std::move(b));
      continue;
    }
    auto eq = join_eq(*a, b, is_listed(vars, var));
    if (!eq) return std::unexpected(std::move(eq).error());
    acc.conds.push_back(std::move(eq->first));
    acc.set(var, std::move(eq->second));
  }
  return {};
}

namespace {

// Join compatibility is term identity, which SQL's = is for most domains.
std::string plain_eq(Gen& gen, const Col& a, const Col& b) {
  return gen.term_eq(Gen::Val::of_sql(a.sql, a.dom, a.nullable), a.sql, Gen::Val::of_sql(b.sql, b.dom, b.nullable), b.sql);
}

}  // namespace

std::string Gen::compatible(const Col& a, const Col& b) {
  std::string eq = plain_eq(*this, a, b);
  if (!(a.nullable || b.nullable) || flags_.strict_joins) return eq;
  // An unbound value is compatible with any value.
  std::string c = "(";
  if (a.nullable) c += a.sql + " IS NULL OR ";
  if (b.nullable) c += b.sql + " IS NULL OR ";
  return c + eq + ")";
}

Result<std::pair<std::string, Col>> Gen::join_eq(const Col& a, const Col& b, bool null_safe) {
  const std::string coalesce = "COALESCE(" + a.sql + ", " + b.sql + ")";
  // Where the two columns differ in domain and either may be the bound one, the merged column
  // holds the term of each in the Mixed domain.
  auto merged = [&](bool nullable) -> std::optional<Col> {
    auto m = a.dom == b.dom ? std::optional(Col{std::nullopt, coalesce, a.dom, nullable}) : either(a, b);
    if (m) m->nullable = nullable;
    return m;
  };
  if (null_safe) {
    std::string c = a.dom == b.dom && expr::sql_eq_is_identity(a.dom)
                        ? a.sql + " IS " + b.sql
                        : "((" + a.sql + " IS NULL AND " + b.sql + " IS NULL) OR " + plain_eq(*this, a, b) + ")";
    if (auto probe = term_probe(a, b, false)) c += " AND " + *probe;
    auto m = merged(a.nullable && b.nullable);
    if (!m) m = Col{std::nullopt, coalesce, a.dom, a.nullable && b.nullable};
    return std::make_pair(std::move(c), std::move(*m));
  }
  std::string c = compatible(a, b);
  if (auto probe = term_probe(a, b, !flags_.strict_joins)) c += " AND " + *probe;
  if ((a.nullable || b.nullable) && !flags_.strict_joins) {
    if (a.nullable && b.nullable) {
      auto m = merged(true);
      if (m) return std::make_pair(std::move(c), std::move(*m));
      if (stored_beside_computed(a, b)) return mixed_join();
    } else if (stored_beside_computed(a, b)) {
      // The side bound in every row carries the value alone, as the other side equals it
      // wherever that one is bound.
      Col bound = a.nullable ? b : a;
      bound.stmt.reset();
      return std::make_pair(std::move(c), std::move(bound));
    }
    if (a.nullable) return std::make_pair(std::move(c), Col{std::nullopt, coalesce, a.dom, b.nullable});
    return std::make_pair(std::move(c), a);
  }
  Col bound = a;
  bound.nullable = false;
  return std::make_pair(std::move(c), std::move(bound));
}

std::optional<std::string> Gen::to_mixed(const Col& c) {
  if (c.dom.as<Dom::Term>()) return "qn_mixed(" + c.sql + ", 1)";
  const auto* nk = c.dom.as<Dom::Native>();
  if (!nk) return std::nullopt;
  switch (nk->kind) {
    case NativeKind::Int:
    case NativeKind::Str:
    case NativeKind::Any:
    case NativeKind::Mixed: return c.sql;
    // An integer cell of a double column is the double of its value.
    case NativeKind::Double:
      return "CASE WHEN typeof(" + c.sql + ") = 'integer' THEN CAST(" + c.sql + " AS REAL) ELSE " + c.sql + " END";
    case NativeKind::Bool: return key_of(Val::of_sql(c.sql, c.dom, true), c.sql);
    case NativeKind::Iri: return "qn_mixed(" + c.sql + ", 2)";
    case NativeKind::Literal: return "qn_mixed(" + c.sql + ", 3)";
  }
  return std::nullopt;
}

std::optional<Col> Gen::either(const Col& first, const Col& second) {
  auto a = to_mixed(first);
  auto b = to_mixed(second);
  if (!a || !b) return std::nullopt;
  return Col{std::nullopt, "COALESCE(" + *a + ", " + *b + ")", Dom::native(NativeKind::Mixed), true};
}

std::array<Gen::Val, udf_fn::kMixedForms> Gen::forms(const std::string& x) {
  const std::string part = "qn_mixed_part(" + x + ")";
  return {Val::of_sql(part, Dom::term(), true), Val::of_sql(part, Dom::native(NativeKind::Iri), true),
          Val::of_sql(part, Dom::native(NativeKind::Literal), true), Val::of_sql(x, Dom::native(NativeKind::Any), true)};
}

std::string Gen::form_case(const std::string& x, const std::array<std::string, udf_fn::kMixedForms>& per) {
  return "CASE qn_mixed_form(" + x + ") WHEN 1 THEN " + per[0] + " WHEN 2 THEN " + per[1] + " WHEN 3 THEN " + per[2] +
         " ELSE " + per[3] + " END";
}

std::string Gen::per_form(const std::string& x, const std::function<std::string(const Val&)>& read) {
  std::array<std::string, udf_fn::kMixedForms> per;
  const auto vals = forms(x);
  for (std::size_t i = 0; i < vals.size(); ++i) per[i] = read(vals[i]);
  return form_case(x, per);
}

Result<Rel> Gen::left_join(const Node& left, const Node& right, const std::optional<PExpr>& cond) {
  auto l = compile(left);
  if (!l) return l;
  auto r = compile_optional(right, left, *l);
  if (!r) return r;

  Item opt;
  std::vector<std::string> on;
  Cols opt_cols;
  std::vector<IsoPat> opt_isos;
  // A constant, or a value computed from nothing the optional side's item holds, would keep its
  // value on the rows the item does not match: a table item tells those rows by a column it always
  // binds; any other item is wrapped as a derived table, whose columns are all its own.
  std::optional<std::string> marker;
  bool one_item = r->items.size() == 1 && !r->items[0].on;
  if (one_item && loose_cols(*r)) {
    marker = match_marker(r->items[0]);
    one_item = marker.has_value();
  }
  if (one_item) {
    opt.text = std::move(r->items[0].text);
    on = std::move(r->conds);
    opt_cols = std::move(r->cols);
    opt_isos = std::move(r->isos);
  } else {
    Rel d = derive(std::move(*r), Select{}, {});
    opt.text = std::move(d.items[0].text);
    opt_cols = std::move(d.cols);
  }
  // The optional side's columns as the result reads them: unbound where it does not match.
  Cols matched_cols;
  for (const auto& [var, rc] : opt_cols) {
    Col c = rc;
    if (marker && !reads_item(c.sql, opt.text)) c.sql = "CASE WHEN " + *marker + " IS NOT NULL THEN " + c.sql + " END";
    matched_cols.emplace_back(var, std::move(c));
  }

  Rel out = std::move(*l);
  const Rel left_scope{{}, {}, out.cols, {}};
  for (const auto& [var, rc] : matched_cols) {
    const Col* lc = left_scope.col(var);
    if (!lc) {
      Col c = rc;
      c.stmt.reset();
      c.nullable = true;
      out.set(var, std::move(c));
      continue;
    }
    // Where the optional side does not match its columns are unbound, so a possibly unbound
    // left column and one of another domain may each be the bound one.
    std::optional<Col> merged;
    if (lc->nullable && !flags_.strict_joins && !(lc->dom == rc.dom)) {
      merged = either(*lc, rc);
      if (!merged && stored_beside_computed(*lc, rc)) return mixed_join();
    }
    auto eq = join_eq(*lc, rc, false);
    if (!eq) return std::unexpected(std::move(eq).error());
    on.push_back(std::move(eq->first));
    if (lc->nullable && !flags_.strict_joins) {
      Col c = merged ? std::move(*merged) : std::move(eq->second);
      c.nullable = true;
      out.set(var, std::move(c));
    }
  }
  if (cond) {
    // The condition sees the optional side's own columns, not their nullable outer copies.
    Rel scope{{}, {}, out.cols, {}};
    std::vector<std::pair<Var, std::pair<Col, Col>>> split;
    for (const auto& [var, rc] : opt_cols) {
      const Col* lc = left_scope.col(var);
      if (!lc) scope.set(var, rc);
      else if (lc->nullable && !flags_.strict_joins && !(lc->dom == rc.dom)) split.push_back({var, {*lc, rc}});
    }
    // A shared variable whose left column may be unbound and whose two columns differ in domain:
    // the condition reads the left column where it is bound and the optional side's own
    // elsewhere, each in its own domain. Each such variable doubles the condition's text, so
    // past a few they read the merged column.
    constexpr std::size_t kMaxSplit = 3;
    if (split.size() > kMaxSplit) split.clear();
    std::function<Result<std::string>(std::size_t)> read = [&](std::size_t i) -> Result<std::string> {
      if (i == split.size()) return this->cond(*cond, scope, false);
      const auto& [var, sides] = split[i];
      scope.set(var, sides.second);
      auto unbound = read(i + 1);
      if (!unbound) return unbound;
      scope.set(var, sides.first);
      auto bound = read(i + 1);
      if (!bound) return bound;
      return "CASE WHEN " + sides.first.sql + " IS NULL THEN " + *unbound + " ELSE " + *bound + " END";
    };
    auto c = read(0);
    if (!c) return std::unexpected(std::move(c).error());
    on.push_back(std::move(*c));
  }
  for (auto& q : opt_isos) {
    for (const auto& r2 : out.isos)
      if (r2.part == q.part && compatible_preds(r2, q))
        on.push_back(r2.alias + ".eid <> " + q.alias + ".eid");
    q.optional = true;
    out.isos.push_back(std::move(q));
  }
  opt.on = std::move(on);
  out.items.push_back(std::move(opt));
  return out;
}

Result<Rel> Gen::union_(const std::vector<Node>& branches) {
  std::vector<Rel> rels;
  for (const auto& b : branches) {
    auto rel = compile(b);
    if (!rel) return rel;
    rels.push_back(std::move(*rel));
  }
  std::vector<Var> vars;
  for (const auto& rel : rels)
    for (const auto& [var, c] : rel.cols)
      if (!is_listed(vars, var)) vars.push_back(var);
  std::vector<Col> cols;
  for (std::size_t i = 0; i < vars.size(); ++i) {
    std::optional<Dom> dom;
    bool nullable = false;
    for (const auto& rel : rels) {
      const Col* c = rel.col(vars[i]);
      if (!c || c->nullable) nullable = true;
      if (!c || c->sql == "NULL") continue;
      if (!dom) dom = c->dom;
      else if (!(*dom == c->dom))
        return qn_core::fail(qn_core::error::Unsupported{"a Union column mixing stored terms and computed values"});
    }
    cols.push_back(Col{std::nullopt, "", dom.value_or(Dom::term()), nullable});
  }
  std::string body;
  for (std::size_t b = 0; b < rels.size(); ++b) {
    Select sel;
    sel.items = columns::union_select(rels[b], vars, 0);
    if (b) body += " UNION ALL ";
    body += select(rels[b], sel);
  }
  std::string q = alias('q');
  Rel out;
  out.items.push_back(Item{"(" + body + ") AS " + q, std::nullopt});
  for (std::size_t i = 0; i < vars.size(); ++i) {
    cols[i].sql = q + ".c" + std::to_string(i);
    out.cols.emplace_back(vars[i], std::move(cols[i]));
  }
  return out;
}

Rel Gen::values(const plan::PValues& table) {
  std::string q = alias('q');
  Rel out;
  if (table.vars.empty()) {
    std::string rows;
    for (std::size_t i = 0; i < std::max<std::size_t>(table.rows.size(), 1); ++i) rows += i ? ", (1)" : "(1)";
    out.items.push_back(Item{"(SELECT 1 AS c0 FROM (VALUES " + rows + ")) AS " + q, std::nullopt});
    return out;
  }
  const std::size_t n = table.vars.size();
  std::vector<bool> has_int(n), has_list(n), has_null(n);
  // A large table travels as one JSON parameter read by json_each: one SQL parameter per cell
  // would run into SQLite's limit on parameters and make a statement text as large as the data.
  const bool as_json = table.rows.size() * n > kInlineValuesCells;
  std::string rows;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    if (r) rows += as_json ? "," : ", ";
    rows += as_json ? "[" : "(";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) rows += as_json ? "," : ", ";
      const auto& cell = i < table.rows[r].size() ? table.rows[r][i] : std::nullopt;
      if (!cell) {
        has_null[i] = true;
        rows += as_json ? "null" : "NULL";
        continue;
      }
      switch (cell->kind) {
        case plan::Cell::Kind::Id:
          if (as_json) json_ids_.push_back(cell->word);
          rows += as_json ? std::to_string(cell->word) : push(SqlValue::integer(cell->word));
          break;
        case plan::Cell::Kind::Int:
          has_int[i] = true;
          rows += as_json ? std::to_string(cell->word) : push(SqlValue::integer(cell->word));
          break;
        case plan::Cell::Kind::EmptyList:
          has_list[i] = true;
          rows += as_json ? "\"[]\"" : push(SqlValue::text("[]"));
          break;
      }
    }
    rows += as_json ? "]" : ")";
  }
  std::string list;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) list += ", ";
    list += as_json ? "value ->> " + std::to_string(i) : "column" + std::to_string(i + 1);
    list += " AS c" + std::to_string(i);
  }
  if (as_json)
    out.items.push_back(
        Item{"(SELECT " + list + " FROM json_each(" + push(SqlValue::text("[" + rows + "]")) + ")) AS " + q,
             std::nullopt});
  else
    out.items.push_back(Item{"(SELECT " + list + " FROM (VALUES " + rows + ")) AS " + q, std::nullopt});
  for (std::size_t i = 0; i < n; ++i) {
    Dom dom = has_int[i] ? Dom::native(NativeKind::Int) : has_list[i] ? Dom::list(Dom::term()) : Dom::term();
    bind_read(out, table.vars[i], Col{std::nullopt, q + ".c" + std::to_string(i), dom, bool(has_null[i])});
  }
  return out;
}

Result<Rel> Gen::unnest(const Node& input, const PExpr& list, const Var& var) {
  auto rel = compile(input);
  if (!rel) return rel;
  auto val = value(list, *rel);
  if (!val) return std::unexpected(std::move(val).error());
  std::string text = val_sql(*val);
  Dom elem = Dom::term();
  if (const auto* nk = val->dom.as<Dom::Native>()) elem = Dom::native(nk->kind);
  else if (const auto* l = val->dom.as<Dom::List>()) elem = *l->element;
  else if (val->dom.as<Dom::Path>()) elem = Dom::native(NativeKind::Any);
  std::string q = alias('q');
  rel->items.push_back(Item{"json_each(" + text + ") AS " + q, std::nullopt});
  Col c{std::nullopt, q + ".value", elem, false};
  if (const Col* existing = rel->col(var)) {
    auto eq = join_eq(*existing, c, false);
    if (!eq) return std::unexpected(std::move(eq).error());
    rel->conds.push_back(std::move(eq->first));
    rel->set(var, std::move(eq->second));
  } else {
    bind_read(*rel, var, std::move(c));
  }
  return rel;
}

Result<Rel> Gen::filter(const Node& input, const PExpr& c) {
  if (const auto* agg = input.as<Node::Aggregate>()) return aggregate(*agg->input, agg->group, agg->aggs, &c);
  std::vector<const PExpr*> conjuncts;
  if (const auto* a = c.as<PExpr::And>()) {
    for (const auto& e : a->items) conjuncts.push_back(&e);
  } else {
    conjuncts.push_back(&c);
  }
  const auto* vol = input.as<Node::Volatile>();
  if (input.is<Node::Join>()) join_conjuncts_ = conjuncts;
  auto rel = vol ? Result<Rel>(volatile_pattern(*vol, &conjuncts)) : compile(input);
  join_conjuncts_.clear();
  if (!rel) return rel;
  for (auto& r : range_conds(num_bounds(conjuncts, *rel))) rel->conds.push_back(std::move(r));
  for (const PExpr* e : conjuncts)
    if (auto t = text_bound(*e, *rel)) rel->conds.push_back(std::move(*t));
  for (const PExpr* e : conjuncts) {
    auto text = cond(*e, *rel, true);
    if (!text) return std::unexpected(std::move(text).error());
    rel->conds.push_back(std::move(*text));
  }
  return rel;
}

Result<Rel> Gen::aggregate(const Node& input, const std::vector<Var>& group,
                           const std::vector<plan::PAgg>& aggs, const PExpr* having) {
  using Kind = qn_ir::agg::AggFunc::Kind;
  if (auto early = count_first(input, group, aggs, having)) return std::move(*early);
  auto in = compile(input);
  if (!in) return in;
  Cols outs;
  Select sel;
  for (const auto& var : group) {
    if (const Col* c = in->col(var)) {
      outs.emplace_back(var, Col{std::nullopt, c->sql, c->dom, c->nullable});
      sel.group_by.push_back(identity_key(c->dom, c->sql));
    } else {
      outs.emplace_back(var, Col{std::nullopt, "NULL", Dom::term(), true});
      sel.group_by.push_back("NULL");
    }
  }
  // SPARQL gives the concatenation of no values as "": so answers a group whose argument is
  // unbound in every row, as does the one group without grouping keys that no row reaches.
  // (qn_sum and qn_avg give 0 themselves for a group without numbers.)
  auto of_nothing = [](const std::string& sql, const std::string& x, const std::string& nothing) {
    return "CASE WHEN count(" + x + ") = 0 THEN " + nothing + " ELSE " + sql + " END";
  };
  for (const auto& a : aggs) {
    if (!a.arg) {
      outs.emplace_back(a.var, Col{std::nullopt, "count(*)", Dom::native(NativeKind::Int), false});
      continue;
    }
    if (a.func.kind == Kind::GroupConcat && a.distinct)
      return qn_core::fail(qn_core::error::Unsupported{"group_concat(DISTINCT \u2026) with a separator"});
    auto val = value(*a.arg, *in);
    if (!val) return std::unexpected(std::move(val).error());
    const std::string d = a.distinct ? "DISTINCT " : "";
    std::string x = val_sql(*val);
    Col out{std::nullopt, "", val->dom, true};
    switch (a.func.kind) {
      case Kind::Count:
        out = Col{std::nullopt, "count(" + d + (a.distinct ? identity_key(val->dom, x) : x) + ")",
                  Dom::native(NativeKind::Int), false};
        break;
      case Kind::Sum: {
        NativeKind k = NativeKind::Any;
        if (const auto* nk = val->dom.as<Dom::Native>())
          if (nk->kind == NativeKind::Int || nk->kind == NativeKind::Double) k = nk->kind;
        out = Col{std::nullopt, "qn_sum(" + d + num_of(*val, x) + ")", Dom::native(k), true};
        break;
      }
      case Kind::Avg:
        // Any: the 0 of a group without numbers stays an integer, an average is always a real.
        out = Col{std::nullopt, "qn_avg(" + d + num_of(*val, x) + ")", Dom::native(NativeKind::Any), true};
        break;
      case Kind::Min:
        out.sql = "qn_min_by(" + x + ", " + key_of(*val, x) + ")";
        break;
      case Kind::Max:
        out.sql = "qn_max_by(" + x + ", " + key_of(*val, x) + ")";
        break;
      case Kind::Sample:
        out.sql = "min(" + x + ")";
        break;
      case Kind::GroupConcat: {
        std::string s = str_of(*val, x);
        std::string p = push(SqlValue::text(a.func.separator));
        out = Col{std::nullopt, of_nothing("group_concat(" + s + ", " + p + ")", x, "''"), Dom::native(NativeKind::Str),
                  true};
        break;
      }
      case Kind::Collect:
        out = Col{std::nullopt, "json_group_array(" + d + x + ") FILTER (WHERE " + x + " IS NOT NULL)",
                  Dom::list(val->dom), false};
        break;
    }
    outs.emplace_back(a.var, std::move(out));
  }
  return grouped(*in, outs, std::move(sel), having);
}

Result<Rel> Gen::grouped(const Rel& in, const Cols& outs, Select sel, const PExpr* having) {
  bool outside = false;
  if (having) {
    // A condition on an aggregate's variable reads the aggregate expression itself.
    Rel scope{in.items, in.conds, outs, {}};
    // A one-row subquery around an expression would take the aggregates in as its own.
    const bool share_off = std::exchange(share_off_, true);
    auto c = cond(*having, scope, true);
    share_off_ = share_off;
    if (!c) return std::unexpected(std::move(c).error());
    // So would any other subquery (a term's text read from the dictionary): such a condition
    // reads the grouped rows from outside instead.
    outside = c->find("SELECT ") != std::string::npos;
    if (!outside) sel.having.push_back(std::move(*c));
  }
  for (std::size_t i = 0; i < outs.size(); ++i) sel.items.emplace_back(outs[i].second.sql, columns::c_alias(i));
  std::string text = select(in, sel);
  std::string q = alias('q');
  Rel rel;
  rel.items.push_back(Item{"(" + text + ") AS " + q, std::nullopt});
  for (std::size_t i = 0; i < outs.size(); ++i)
    rel.cols.emplace_back(outs[i].first, Col{std::nullopt, q + ".c" + std::to_string(i), outs[i].second.dom,
                                             outs[i].second.nullable});
  if (outside) {
    auto c = cond(*having, rel, true);
    if (!c) return std::unexpected(std::move(c).error());
    rel.conds.push_back(std::move(*c));
  }
  return rel;
}

std::optional<Result<Rel>> Gen::count_first(const Node& input, const std::vector<Var>& group,
                                            const std::vector<plan::PAgg>& aggs, const PExpr* having) {
  using Kind = qn_ir::agg::AggFunc::Kind;
  const auto* join = input.as<Node::Join>();
  if (!join || join->members.size() < 2 || flags_.distinct_rels || group.empty() || aggs.empty())
    return std::nullopt;
  // The members whose every variable is a grouping key are joined after the count; the
  // others are counted first, grouped by the keys they bind.
  std::vector<Node> counted, after;
  std::vector<Var> counted_vars, after_vars;
  for (const auto& m : join->members) {
    const auto* t = m.as<Node::Triple>();
    if (!t) return std::nullopt;
    std::vector<Var> vs;
    for (const plan::PTerm* term : {&t->s, &t->p, &t->o})
      if (const auto* v = term->if_var()) vs.push_back(*v);
    if (t->eid) vs.push_back(*t->eid);
    const bool keys_only = !vs.empty() && std::all_of(vs.begin(), vs.end(), [&](const Var& v) { return is_listed(group, v); });
    if (keys_only) {
      after.push_back(m);
      for (auto& v : vs) after_vars.push_back(std::move(v));
    } else {
      counted.push_back(m);
      for (auto& v : vs)
        if (!is_listed(counted_vars, v)) counted_vars.push_back(std::move(v));
    }
  }
  if (counted.empty() || after.empty()) return std::nullopt;
  // The counted side groups by a key, or a count of nothing would still give a row.
  bool keyed = false;
  for (const auto& var : group) {
    if (!is_listed(counted_vars, var) && !is_listed(after_vars, var)) return std::nullopt;
    keyed = keyed || is_listed(counted_vars, var);
  }
  if (!keyed) return std::nullopt;
  for (const auto& a : aggs) {
    if (a.func.kind != Kind::Count || a.distinct) return std::nullopt;
    if (!a.arg) continue;
    const auto* v = a.arg->as<PExpr::Var>();
    if (!v || !is_listed(counted_vars, v->var)) return std::nullopt;
  }

  // Each row of the join is one counted row and one row of the rest that agree on the keys, so
  // a group's count is the sum, over its rows of the rest, of the counted rows of its keys.
  auto first = compile(Node{Node::Join{std::move(counted), join->vars}});
  if (!first) return first;
  Select pre;
  Cols keys;
  for (const auto& var : group) {
    const Col* c = first->col(var);
    if (!c) continue;
    pre.group_by.push_back(identity_key(c->dom, c->sql));
    pre.items.emplace_back(c->sql, columns::c_alias(pre.items.size()));
    keys.emplace_back(var, *c);
  }
  std::vector<std::string> counts;
  for (const auto& a : aggs) {
    const std::string x = a.arg ? first->col(a.arg->as<PExpr::Var>()->var)->sql : "*";
    counts.push_back(columns::c_alias(pre.items.size()));
    pre.items.emplace_back("count(" + x + ")", counts.back());
  }
  std::string q = alias('q');
  Rel rel;
  rel.items.push_back(Item{"(" + select(*first, pre) + ") AS " + q, std::nullopt});
  for (std::size_t i = 0; i < keys.size(); ++i)
    rel.cols.emplace_back(keys[i].first, Col{std::nullopt, q + ".c" + std::to_string(i), keys[i].second.dom, false});
  auto rest = compile(Node{Node::Join{std::move(after), join->vars}});
  if (!rest) return rest;
  if (auto r = merge(*rest, std::move(rel), join->vars); !r) return std::unexpected(std::move(r).error());

  Cols outs;
  Select sel;
  for (const auto& var : group) {
    const Col* c = rest->col(var);
    outs.emplace_back(var, Col{std::nullopt, c->sql, c->dom, c->nullable});
    sel.group_by.push_back(identity_key(c->dom, c->sql));
  }
  for (std::size_t i = 0; i < aggs.size(); ++i)
    outs.emplace_back(aggs[i].var, Col{std::nullopt, "sum(" + q + "." + counts[i] + ")", Dom::native(NativeKind::Int), false});
  return grouped(*rest, outs, std::move(sel), having);
}

}  // namespace qn_exec::sqlgen
