/*
 * Computes operator scopes bottom-up and validates operator trees. scope() gets each child's scope
 * first and then combine() derives the node's scope according to its kind; check_tree does the
 * same walk once, running each node's own check against its children's scopes. A node's own
 * violation is reported before any of its children's, and among children the first failing one in
 * children() order wins. check_expr walks expressions, and an Exists inside one validates its
 * subtree through check_op.
 */
#include "qn-ir/validate.h"

#include <algorithm>
#include <set>
#include <string>

#include "qn-ir/vocab.h"

namespace qn_ir::validate {

using qn_core::Result;
using qn_core::error::InvalidQuery;

// Deduplicates by name, so a Scope never lists a variable twice; with the linear search, building
// a scope of n variables takes up to n squared comparisons.
void Scope::push(const Var& v) {
  if (!binds(v)) vars.push_back(v);
}

bool Scope::binds(const Var& v) const {
  return std::find(vars.begin(), vars.end(), v) != vars.end();
}

namespace {

// Variables are bound in position order subject, predicate, object, then eid, then a graph
// variable; none are maybe, since a matched pattern binds all of them.
Scope scope_of(const op::TriplePattern& p) {
  Scope s;
  for (const auto* t : {&p.subject, &p.predicate, &p.object})
    if (const auto* v = t->as_var()) s.push(*v);
  if (p.eid) s.push(*p.eid);
  if (const auto* g = p.graph.as_var()) s.push(g->var);
  return s;
}

Scope scope_of(const op::PathPattern& p) {
  Scope s;
  if (const auto* v = p.start.as_var()) s.push(*v);
  if (const auto* v = p.end.as_var()) s.push(*v);
  if (p.path_var) s.push(*p.path_var);
  return s;
}

// A column is maybe if any row is too short for it or leaves its cell empty; with no rows nothing
// is maybe. Short rows are rejected by check_own, but the scope is still computed.
Scope scope_of(const op::Values& p) {
  Scope s;
  for (std::size_t i = 0; i < p.vars.size(); ++i) {
    s.push(p.vars[i]);
    bool gap = std::any_of(p.rows.begin(), p.rows.end(),
                           [i](const auto& row) { return i >= row.size() || !row[i]; });
    if (gap) s.maybe.insert(p.vars[i]);
  }
  return s;
}

// The scopes of operators with inputs are made from their inputs' scopes, `kids` in the order
// of `Op::children`.
Scope scope_of(const op::Join&, const std::vector<Scope>& members) {
  // Variables are taken member by member in order; one is maybe only if each member either does
  // not bind it or may leave it unbound, so a single certain binder makes it certain. An empty
  // join binds nothing.
  Scope s;
  for (const auto& m : members)
    for (const auto& v : m.vars) s.push(v);
  for (const auto& v : s.vars) {
    bool always_maybe = std::all_of(members.begin(), members.end(), [&](const Scope& m) {
      return !m.binds(v) || m.is_maybe(v);
    });
    if (always_maybe) s.maybe.insert(v);
  }
  return s;
}

// The left scope is kept as it is, maybe set included; variables only the right side binds are
// appended and marked maybe, while shared ones keep the left side's status.
Scope scope_of(const op::LeftJoin&, Scope s, const Scope& right) {
  for (const auto& v : right.vars) {
    if (s.binds(v)) continue;
    s.vars.push_back(v);
    s.maybe.insert(v);
  }
  return s;
}

// Unlike Join, a variable is maybe as soon as any branch lacks it or may leave it unbound.
Scope scope_of(const op::Union&, const std::vector<Scope>& members) {
  Scope s;
  for (const auto& m : members)
    for (const auto& v : m.vars) s.push(v);
  for (const auto& v : s.vars) {
    bool sometimes_unbound = std::any_of(members.begin(), members.end(), [&](const Scope& m) {
      return !m.binds(v) || m.is_maybe(v);
    });
    if (sometimes_unbound) s.maybe.insert(v);
  }
  return s;
}

// Only a constant, a parameter or an input variable that is certain makes the new variable
// certain; any other expression marks it maybe. If the input already binds the variable (a
// violation check_own reports), its status is left as the input's.
Scope scope_of(const op::Extend& e, Scope s) {
  bool surely_bound = false;
  if (e.expr.is<Expr::Const>() || e.expr.is<Expr::Param>()) {
    surely_bound = true;
  } else if (const auto* v = e.expr.as<Expr::Var>()) {
    surely_bound = s.binds(v->var) && !s.is_maybe(v->var);
  }
  bool fresh = !s.binds(e.var);
  s.push(e.var);
  if (fresh && !surely_bound) s.maybe.insert(e.var);
  return s;
}

// The input's variables are dropped except the grouping ones, which keep the input's certainty;
// aggregate outputs of count and collect kinds are certain, every other kind is marked maybe.
// Repeated names are skipped.
Scope scope_of(const op::Aggregate& a, const Scope& input) {
  Scope s;
  for (const auto& g : a.group_by) {
    if (s.binds(g)) continue;
    s.push(g);
    if (!input.binds(g) || input.is_maybe(g)) s.maybe.insert(g);
  }
  for (const auto& agg : a.aggs) {
    if (s.binds(agg.var)) continue;
    s.push(agg.var);
    auto k = agg.func.kind;
    if (k != agg::AggFunc::Kind::Count && k != agg::AggFunc::Kind::Collect) s.maybe.insert(agg.var);
  }
  return s;
}

// Only the listed variables remain, in list order and once each; one not certain in the input, or
// not bound by it at all, is maybe.
Scope scope_of(const op::Project& p, const Scope& input) {
  Scope s;
  for (const auto& v : p.vars) {
    if (s.binds(v)) continue;
    s.push(v);
    if (!input.binds(v) || input.is_maybe(v)) s.maybe.insert(v);
  }
  return s;
}

// Used for Unnest and RowNumber, whose variable is appended as certain.
Scope with_fresh(Scope s, const Var& v) {
  s.push(v);
  return s;
}

// The scope of `o` from the scopes of its children.
Scope combine(const op::Op& o, std::vector<Scope> kids) {
  // kids follows the order of o.children(): LeftJoin reads two entries, the single-input operators
  // the first one. The last branch serves Aggregate and Project.
  return std::visit(
      [&](const auto& n) -> Scope {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, op::TriplePattern> || std::is_same_v<T, op::PathPattern> ||
                      std::is_same_v<T, op::Values>) {
          return scope_of(n);
        } else if constexpr (std::is_same_v<T, op::Join> || std::is_same_v<T, op::Union>) {
          return scope_of(n, kids);
        } else if constexpr (std::is_same_v<T, op::LeftJoin>) {
          return scope_of(n, std::move(kids[0]), kids[1]);
        } else if constexpr (std::is_same_v<T, op::Unnest> || std::is_same_v<T, op::RowNumber>) {
          return with_fresh(std::move(kids[0]), n.var);
        } else if constexpr (std::is_same_v<T, op::Filter> || std::is_same_v<T, op::OrderLimit>) {
          return std::move(kids[0]);
        } else if constexpr (std::is_same_v<T, op::Extend>) {
          return scope_of(n, std::move(kids[0]));
        } else {
          return scope_of(n, kids[0]);
        }
      },
      o.node);
}

}  // namespace

// The whole subtree is walked again on every call; nothing is cached.
Scope scope(const op::Op& o) {
  std::vector<Scope> kids;
  for (const auto* child : o.children()) kids.push_back(scope(*child));
  return combine(o, std::move(kids));
}

std::vector<Var> output_vars(const op::Op& op) { return scope(op).vars; }

// ---- validation ----------------------------------------------------------------------------

namespace {

std::unexpected<qn_core::Error> invalid(std::string text) {
  return qn_core::fail(InvalidQuery{std::move(text)});
}

// Returns a pointer into the predicate's own IRI, and only for a constant IRI that
// vocab::is_virtual accepts; any other predicate gives null.
const std::string* virtual_iri(const TermOrVar& predicate) {
  const auto* c = predicate.as_const();
  if (!c) return nullptr;
  const auto* iri = c->as<qn_core::value::Iri>();
  if (!iri || !vocab::is_virtual(iri->iri)) return nullptr;
  return &iri->iri;
}

// The graph set is checked before the virtual predicate, so an empty set on a virtual pattern
// reports the set. Variables and object ids are rejected as set members.
Result<void> check_own(const op::TriplePattern& p, const std::vector<Scope>&) {
  if (const auto* set = p.graph.as_set()) {
    if (set->graphs.empty()) return invalid("a graph set must name at least one graph");
    for (const auto& g : set->graphs)
      if (g.is_var() || g.is_id()) return invalid("a graph set holds constants and parameters only");
  }
  if (const auto* iri = virtual_iri(p.predicate)) {
    if (!p.graph.is_default())
      return invalid("virtual predicate <" + *iri + "> cannot be selected by graph");
    if (p.eid)
      return invalid("virtual predicate <" + *iri + "> cannot bind an eid (" + p.eid->display() + ")");
  }
  return {};
}

// Rows are checked in order, each for its length before its cells; repeated variables are checked
// only after all rows, so a length error is reported first.
Result<void> check_own(const op::Values& v, const std::vector<Scope>&) {
  for (std::size_t r = 0; r < v.rows.size(); ++r) {
    const auto& row = v.rows[r];
    if (row.size() != v.vars.size())
      return invalid("Values row " + std::to_string(r) + " has " + std::to_string(row.size()) +
                     " cells for " + std::to_string(v.vars.size()) + " variables");
    for (const auto& cell : row)
      if (cell && cell->is_var())
        return invalid("Values cell cannot be a variable (" + cell->as_var()->display() + ")");
  }
  std::set<Var> seen;
  for (const auto& var : v.vars)
    if (!seen.insert(var).second) return invalid("Values repeats variable " + var.display());
  return {};
}

// Each ordering key's expression is checked in order, stopping at the first failure.
Result<void> check_keys(const std::vector<agg::Key>& keys) {
  for (const auto& k : keys) QN_TRY(check_expr(k.expr));
  return {};
}

// The unnested variable must be new to the input's scope; the list expression is checked after.
Result<void> check_own(const op::Unnest& u, const std::vector<Scope>& kids) {
  if (kids[0].binds(u.var)) return invalid("Unnest rebinds " + u.var.display());
  return check_expr(u.list);
}

Result<void> check_own(const op::LeftJoin& j, const std::vector<Scope>&) {
  if (j.cond) return check_expr(*j.cond);
  return {};
}

Result<void> check_own(const op::Filter& f, const std::vector<Scope>&) { return check_expr(f.cond); }

// A rebinding is reported before anything in the expression.
Result<void> check_own(const op::Extend& e, const std::vector<Scope>& kids) {
  if (kids[0].binds(e.var))
    return invalid("Extend binds " + e.var.display() + " which its input already binds");
  return check_expr(e.expr);
}

// taken starts with the grouping variables, so a repeated grouping variable is not itself an
// error, but each output must differ from every grouping variable and earlier output. Only a Count
// aggregate may omit its argument.
Result<void> check_own(const op::Aggregate& a, const std::vector<Scope>&) {
  std::set<Var> taken(a.group_by.begin(), a.group_by.end());
  for (const auto& agg : a.aggs) {
    if (!taken.insert(agg.var).second)
      return invalid("aggregate output " + agg.var.display() +
                     " collides with a grouping or aggregate variable");
    if (!agg.arg) {
      if (agg.func.kind != agg::AggFunc::Kind::Count)
        return invalid(std::string(agg.func.name()) + " needs an argument");
    } else {
      QN_TRY(check_expr(*agg.arg));
    }
  }
  return {};
}

// Checked in the order skip, limit, then ordering keys.
Result<void> check_own(const op::OrderLimit& o, const std::vector<Scope>&) {
  if (o.skip) QN_TRY(check_count(*o.skip, "skip"));
  if (o.limit) QN_TRY(check_count(*o.limit, "limit"));
  return check_keys(o.keys);
}

Result<void> check_own(const op::RowNumber& r, const std::vector<Scope>& kids) {
  if (kids[0].binds(r.var)) return invalid("RowNumber rebinds " + r.var.display());
  return check_keys(r.keys);
}

// Chosen for node kinds with no more specific overload.
template <class T>
Result<void> check_own(const T&, const std::vector<Scope>&) {
  return {};  // PathPattern, Join, Union and Project have no checks of their own
}

// The tree's scope, made once from the bottom up, with its first violation in the order of a
// walk that checks each operator before its children.
struct Checked {
  Scope scope;
  Result<void> verdict;
};

// Every child is walked fully even after an earlier one fails, because combine needs all their
// scopes; first_below keeps only the first failing child's error, and a default Result<void> is
// success.
Checked check_tree(const op::Op& o) {
  std::vector<Scope> kids;
  Result<void> first_below;
  for (const auto* child : o.children()) {
    Checked c = check_tree(*child);
    if (first_below && !c.verdict) first_below = std::move(c.verdict);
    kids.push_back(std::move(c.scope));
  }
  // The node's own check runs before combine, which takes kids by move.
  Result<void> own = std::visit([&](const auto& n) { return check_own(n, kids); }, o.node);
  Scope s = combine(o, std::move(kids));
  // The node's own failure replaces any failure found below it.
  return {std::move(s), own ? std::move(first_below) : std::move(own)};
}

}  // namespace

Result<void> check_op(const op::Op& o) { return check_tree(o).verdict; }

Result<void> validate(const op::Op& root) { return check_op(root); }

// One walk gives both the verdict and the root's scope; on failure the error is returned instead
// of the scope.
Result<Scope> checked_scope(const op::Op& root) {
  Checked c = check_tree(root);
  if (!c.verdict) return std::unexpected(std::move(c.verdict).error());
  return std::move(c.scope);
}

// A parameter passes unchecked; an integer constant passes at zero or above, and a negative one
// gives e.g. "negative skip -1". Any other term, variables included, gets the general message with
// the term's debug form.
Result<void> check_count(const TermOrVar& t, std::string_view name) {
  if (t.is_param()) return {};
  if (const auto* c = t.as_const()) {
    if (const auto* i = c->as<qn_core::value::Int>()) {
      if (i->v >= 0) return {};
      return invalid("negative " + std::string(name) + " " + std::to_string(i->v));
    }
  }
  return invalid(std::string(name) + " must be a non-negative integer, got " + t.debug());
}

// Only Lookup predicates and nested Exists subtrees can fail; every other kind is checked through
// its subexpressions left to right, stopping at the first failure.
Result<void> check_expr(const Expr& e) {
  return std::visit(
      [](const auto& n) -> Result<void> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Cmp> || std::is_same_v<T, Expr::SameTerm> ||
                      std::is_same_v<T, Expr::Arith>) {
          QN_TRY(check_expr(*n.lhs));
          return check_expr(*n.rhs);
        } else if constexpr (std::is_same_v<T, Expr::Not> || std::is_same_v<T, Expr::Neg>) {
          return check_expr(*n.operand);
        } else if constexpr (std::is_same_v<T, Expr::In>) {
          QN_TRY(check_expr(*n.needle));
          for (const auto& x : n.list) QN_TRY(check_expr(x));
          return {};
        } else if constexpr (std::is_same_v<T, Expr::If>) {
          QN_TRY(check_expr(*n.cond));
          QN_TRY(check_expr(*n.then));
          return check_expr(*n.otherwise);
        } else if constexpr (std::is_same_v<T, Expr::And> || std::is_same_v<T, Expr::Or> ||
                             std::is_same_v<T, Expr::Coalesce> || std::is_same_v<T, Expr::List>) {
          for (const auto& x : n.items) QN_TRY(check_expr(x));
          return {};
        } else if constexpr (std::is_same_v<T, Expr::Call>) {
          for (const auto& x : n.args) QN_TRY(check_expr(x));
          return {};
        } else if constexpr (std::is_same_v<T, Expr::Exists>) {
          // The subtree is validated on its own; the enclosing operator's scope plays no part.
          return check_op(*n.op);
        } else if constexpr (std::is_same_v<T, expr::Lookup>) {
          // A variable predicate is rejected before the subject expression is checked.
          if (const auto* v = n.predicate.as_var())
            return invalid("lookup predicate " + v->display() + " must be a constant");
          return check_expr(*n.subject);
        } else {
          return {};  // Var, Const, Param, Bound
        }
      },
      e.node);
}

}  // namespace qn_ir::validate
