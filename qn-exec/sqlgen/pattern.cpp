// Patterns over stored statements: plain triple patterns, virtual predicates (columns of the
// statement row itself) and volatile entries.

#include <algorithm>
#include <limits>

#include "qn-exec/sqlgen/mod.h"
#include "qn-exec/virtual_pred.h"

namespace qn_exec::sqlgen {

namespace {

// Joins WHERE conjuncts with " AND ".
std::string join_and(const std::vector<std::string>& parts) { return join_text(parts, " AND "); }

// A stored-term column that is never null and carries no statement row link; callers set `stmt`
// themselves when they need it.
Col term_col(std::string sql) { return Col{std::nullopt, std::move(sql), Dom::term(), false}; }

}  // namespace

// Scans one triple row under a fresh alias. Each position is tied to a column this same Rel
// already bound, or binds a new variable, or is tested against a constant pushed as a parameter.
// Then come the statement identifier, the view filter, optional deduplication and the isomorphism
// mark.
Rel Gen::triple(const Node::Triple& n) {
  std::string t = alias('t');
  Rel rel;
  rel.items.push_back(Item{"triple AS " + t, std::nullopt});
  // Positions run s, p, o. For ?x <p> ?x, the s position binds ?x to t1.s and the o position adds
  // t1.o = t1.s.
  const std::pair<const plan::PTerm*, const char*> positions[] = {{&n.s, "s"}, {&n.p, "p"}, {&n.o, "o"}};
  for (const auto& [term, column] : positions) {
    std::string col = t + "." + column;
    if (const auto* var = term->if_var()) {
      if (const Col* bound = rel.col(*var)) rel.conds.push_back(col + " = " + bound->sql);
      else bind_read(rel, *var, term_col(col));
    } else {
      // A constant here is expected to be a stored identifier (as_id), written as a bound
      // parameter.
      std::string eq = col + " = " + push(SqlValue::integer(term->as_id().as_i64()));
      // SQLite plans without the values, so every (predicate, object) pair looks equally
      // selective; a class usually has many members, and another constant should drive.
      if (n.class_test && column == std::string_view("o")) eq = "likelihood(" + eq + ", 0.5)";
      rel.conds.push_back(std::move(eq));
    }
  }
  // The statement variable is either compared with a column bound earlier in this pattern or bound
  // to the row's eid.
  if (n.eid) {
    if (const Col* bound = rel.col(*n.eid)) {
      rel.conds.push_back(t + ".eid = " + bound->sql);
    } else {
      Col c = term_col(t + ".eid");
      // Records the alias and view so that a virtual pattern over this statement can pass the
      // alias and read this row, without scanning the triple table again.
      c.stmt = std::make_pair(t, n.view);
      bind_read(rel, *n.eid, std::move(c));
    }
  }
  // Keeps only the rows visible under the pattern's view.
  for (auto& c : scan::view_predicates(t, n.view, params_)) rel.conds.push_back(std::move(c));
  if (n.dedup) {
    // Several visible statements may carry the same triple; the lowest statement stands for
    // them so each triple is one row.
    std::string x = alias('x');
    // The correlated subquery matches rows with the same s, p and o under the same view, so
    // min(eid) is taken only over visible duplicates.
    std::vector<std::string> w = {x + ".s = " + t + ".s", x + ".p = " + t + ".p", x + ".o = " + t + ".o"};
    for (auto& c : scan::view_predicates(x, n.view, params_)) w.push_back(std::move(c));
    rel.conds.push_back(t + ".eid = (SELECT min(" + x + ".eid) FROM triple AS " + x + " WHERE " + join_and(w) + ")");
  }
  // Marks the alias for the distinct-relationship check. The predicate is recorded only when it is
  // a constant, and the mark is never optional from here.
  if (flags_.distinct_rels && n.iso) {
    std::optional<ObjectId> pred;
    if (const auto* id = n.p.if_id()) pred = *id;
    rel.isos.push_back(IsoPat{pred, t, *n.iso, false});
  }
  return rel;
}

// With stmt_alias, columns of a row already scanned and filtered by its own triple pattern are
// read, so no FROM item or view filter is added. Without it, a fresh triple row is scanned, with
// the subject as its eid.
Rel Gen::virtual_pattern(const Node::VirtualPattern& n, const std::string* stmt_alias) {
  Rel rel;
  std::string a;
  if (stmt_alias) {
    a = *stmt_alias;
  } else {
    a = alias('t');
    rel.items.push_back(Item{"triple AS " + a, std::nullopt});
    if (const auto* var = n.s.if_var()) {
      Col c = term_col(a + ".eid");
      c.stmt = std::make_pair(a, n.view);
      bind_read(rel, *var, std::move(c));
    } else {
      rel.conds.push_back(a + ".eid = " + push(SqlValue::integer(n.s.as_id().as_i64())));
    }
    for (auto& c : scan::view_predicates(a, n.view, params_)) rel.conds.push_back(std::move(c));
  }
  std::string column = a + "." + std::string(virtual_pred::column(n.pred));
  // This depends on the enum order: every predicate from TxRetracted onward reads a column that
  // may be NULL, and only rows where it is set match.
  if (static_cast<int>(n.pred) >= static_cast<int>(virtual_pred::VirtualPred::TxRetracted))
    rel.conds.push_back(column + " IS NOT NULL");
  // As of a transaction, a retraction made after it has not happened yet.
  const bool retraction = n.pred == virtual_pred::VirtualPred::TxRetracted || n.pred == virtual_pred::VirtualPred::RetractKind;
  if (retraction && n.view.tx == scan::ResolvedView::Tx::AsOf) {
    // Clamps as_of so the signed cast cannot wrap. For example, a u64 max becomes i64 max, and
    // every retraction then passes.
    auto t = std::min<std::uint64_t>(n.view.as_of, std::numeric_limits<std::int64_t>::max());
    rel.conds.push_back(a + ".t_ret <= " + push(SqlValue::integer(static_cast<std::int64_t>(t))));
  }
  // A variable object reads object_expr, while a constant is compared against the raw column as an
  // integer.
  if (const auto* var = std::get_if<Var>(&n.o)) {
    std::string e = virtual_pred::object_expr(n.pred, a);
    if (const Col* bound = rel.col(*var)) rel.conds.push_back(e + " = " + bound->sql);
    else bind_read(rel, *var, term_col(e));
  } else {
    rel.conds.push_back(column + " = " + push(SqlValue::integer(std::get<std::int64_t>(n.o))));
  }
  return rel;
}

// Yields (s, o) rows from current statements of predicate p, unioned with volatile entries of key
// p. Both sides use the current view, not a view taken from the node. Constant subject and object
// restrict both sides. Filters on a variable object are pushed in as looser index tests.
Rel Gen::volatile_pattern(const Node::Volatile& n, const std::vector<const PExpr*>* conjuncts) {
  std::string t = alias('t');
  std::string v = alias('v');
  std::string x = alias('x');
  std::string p = push(SqlValue::integer(n.p.as_i64()));
  const auto now = scan::ResolvedView::now();
  std::vector<std::string> stmt_side = {t + ".p = " + p};
  for (auto& c : scan::view_predicates(t, now, params_)) stmt_side.push_back(std::move(c));
  std::vector<std::string> vol_side = {v + ".key = " + p};
  if (const auto* id = n.s.if_id()) {
    std::string s = push(SqlValue::integer(id->as_i64()));
    stmt_side.push_back(t + ".s = " + s);
    vol_side.push_back(v + ".s = " + s);
  }
  if (const auto* id = n.o.if_id()) {
    std::string o = push(SqlValue::integer(id->as_i64()));
    stmt_side.push_back(t + ".o = " + o);
    vol_side.push_back(v + ".value = " + o);
  }
  if (const auto* var = n.o.if_var(); var && conjuncts) {
    Rel scope;
    // Binds the variable to t.o in a scratch scope, so the bound builders see a triple object
    // column.
    scope.set(*var, term_col(t + ".o"));
    std::vector<NumBound> bounds = num_bounds(*conjuncts, scope);
    for (auto& r : range_conds(bounds)) stmt_side.push_back(std::move(r));
    // Text bounds go only on the statement side; the volatile side gets numeric ranges alone.
    for (const PExpr* e : *conjuncts)
      if (auto text = text_bound(*e, scope)) stmt_side.push_back(std::move(*text));
    // Reuses the same bounds on the volatile value column; range_conds then writes them a second
    // time for that column.
    for (auto& b : bounds) b.col = v + ".value";
    for (auto& r : range_conds(bounds)) vol_side.push_back(std::move(r));
  }
  // A volatile entry counts only while no current statement has its subject and predicate.
  std::vector<std::string> w = {x + ".s = " + v + ".s", x + ".p = " + v + ".key"};
  for (auto& c : scan::view_predicates(x, now, params_)) w.push_back(std::move(c));
  // Correlated on v.s and v.key, so a volatile entry is shadowed by any visible current statement
  // with that subject and predicate.
  vol_side.push_back("NOT EXISTS (SELECT 1 FROM triple AS " + x + " WHERE " + join_and(w) + ")");
  std::string q = alias('q');
  Rel rel;
  // UNION ALL keeps duplicates; the derived table exposes only s and o under alias q.
  rel.items.push_back(Item{"(SELECT " + t + ".s AS s, " + t + ".o AS o FROM triple AS " + t + " WHERE " +
                               join_and(stmt_side) + " UNION ALL SELECT " + v + ".s, " + v +
                               ".value FROM volatile AS " + v + " WHERE " + join_and(vol_side) +
                               ") AS " + q,
                           std::nullopt});
  // Nothing is bound in this fresh Rel yet, so a subject variable always binds.
  if (const auto* var = n.s.if_var()) bind_read(rel, *var, term_col(q + ".s"));
  if (const auto* var = n.o.if_var()) {
    // For ?x p ?x, the subject has just bound ?x to q.s, so this adds q.o = q.s.
    if (const Col* bound = rel.col(*var)) rel.conds.push_back(q + ".o = " + bound->sql);
    else bind_read(rel, *var, term_col(q + ".o"));
  }
  return rel;
}

}  // namespace qn_exec::sqlgen
