// Graph patterns: the recursive dispatch over the algebra, joins, OPTIONAL, UNION, MINUS,
// VALUES, GRAPH and SERVICE. Each triple and path pattern gets the effective view of its level:
// the scope's parts where set (FROM or SERVICE time IRIs), else the Env view's.

#include <algorithm>

#include "qn-core/vocab.h"
#include "qn-ir/validate.h"
#include "qn-sparql/error.h"
#include "qn-sparql/lower/lowerer.h"
#include "qn-sparql/terms.h"

namespace qn_sparql::lower {

using qn_ir::Expr;
using qn_ir::Op;
using qn_ir::TermOrVar;
using qn_ir::Var;
using pattern::Operand;

namespace pattern {

// Values with no variables and no rows. join_of returns it when any operand is empty, and
// is_empty_relation recognises exactly this shape.
Op empty_relation() { return qn_ir::op::Values{}; }

// A Values with variables but no rows does not count as empty here, so join_of leaves it in place
// rather than collapsing the join.
bool is_empty_relation(const Op& op) {
  const auto* v = op.as<qn_ir::op::Values>();
  return v && v->vars.empty() && v->rows.empty();
}

// A Join with no operands. pattern returns it for an empty BGP, and join_of produces it when every
// operand splices away to nothing.
Op unit_relation() { return qn_ir::op::Join{}; }

// Decides whether GRAPH <iri> needs an existence check. A join needs one named-graph triple among
// its operands. A union needs one in every branch and must have at least one branch. Each
// single-input wrapper defers to its input. Any other operator, such as Values or a PathPattern,
// counts as not matching.
bool matches_named_triple(const Op& op) {
  using namespace qn_ir::op;
  if (const auto* t = op.as<TriplePattern>()) return !t->graph.is_default();
  if (const auto* j = op.as<Join>()) return std::any_of(j->ops.begin(), j->ops.end(), matches_named_triple);
  if (const auto* u = op.as<Union>())
    return !u->ops.empty() && std::all_of(u->ops.begin(), u->ops.end(), matches_named_triple);
  // The optional right side can match nothing, so only the required left side can prove that the
  // graph exists.
  if (const auto* l = op.as<LeftJoin>()) return matches_named_triple(*l->left);
  if (op.is<Filter>() || op.is<Extend>() || op.is<Project>() || op.is<OrderLimit>() || op.is<Unnest>() ||
      op.is<RowNumber>())
    return matches_named_triple(*op.children().front());
  return false;
}

// Flattens nested joins left to right and merges consecutive BGPs into one operand. For example,
// `{ ?a :p ?b } { ?b :q ?c }` becomes a single BGP of two triples. Any other pattern becomes its
// own operand, borrowed by pointer, and ends the run.
void flatten_join(const syntax::GraphPattern& p, std::vector<Operand>& out) {
  if (const auto* j = std::get_if<syntax::Join>(&p.node)) {
    flatten_join(*j->left, out);
    flatten_join(*j->right, out);
    return;
  }
  if (const auto* b = std::get_if<syntax::Bgp>(&p.node)) {
    // Only a BGP directly after another BGP merges with it; a BGP that follows a FILTER or
    // OPTIONAL operand starts a new one.
    auto* last = out.empty() ? nullptr : std::get_if<Operand::Bgp>(&out.back().node);
    if (last) last->triples.insert(last->triples.end(), b->triples.begin(), b->triples.end());
    else out.push_back(Operand{Operand::Bgp{b->triples}});
    return;
  }
  out.push_back(Operand{Operand::Pattern{&p}});
}

// Nested unions become one flat list of branches in textual order, so pattern builds a single
// n-ary Union.
void flatten_union(const syntax::GraphPattern& p, std::vector<const syntax::GraphPattern*>& out) {
  if (const auto* u = std::get_if<syntax::Union>(&p.node)) {
    flatten_union(*u->left, out);
    flatten_union(*u->right, out);
    return;
  }
  out.push_back(&p);
}

// Splices one level of plain joins, those whose null_safe list is empty; a join that has null_safe
// entries stays whole. For example, [Join{a, b}, c] gives Join{a, b, c}, [a, Values{}] gives the
// empty relation, and [Join{}] splices to nothing and yields the unit relation.
Op join_of(std::vector<Op> ops) {
  std::vector<Op> list;
  for (auto& op : ops) {
    auto* j = std::get_if<qn_ir::op::Join>(&op.node);
    if (j && j->null_safe.empty()) {
      for (auto& inner : j->ops) list.push_back(std::move(inner));
    } else {
      list.push_back(std::move(op));
    }
  }
  if (std::any_of(list.begin(), list.end(), is_empty_relation)) return empty_relation();
  if (list.size() == 1) return std::move(list.front());
  return qn_ir::op::Join{std::move(list), {}};
}

}  // namespace pattern

Result<Op> Lowerer::pattern(const syntax::GraphPattern& p, const dataset::ViewScope& scope) {
  using namespace syntax;
  // The view is computed once for this level and is used by BGPs and paths. Every other node
  // recurses with the same scope and computes its own view.
  const qn_ir::view::View view = scope.effective(env.view);
  return std::visit(
      [&](const auto& node) -> Result<Op> {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Bgp>) {
          // An empty group `{}` has one empty solution, not none, so it lowers to the unit
          // relation rather than the empty one.
          if (node.triples.empty()) return pattern::unit_relation();
          return bgp(node.triples, view);
        } else if constexpr (std::is_same_v<T, PathPattern>) {
          // A property path is refused while GRAPH has set an active graph; paths lower only
          // against the default graph.
          if (!active_graph.is_default()) return std::unexpected(error::unsupported("named graph path"));
          return path(node.subject, node.path, node.object, view);
        } else if constexpr (std::is_same_v<T, Join>) {
          // The whole pattern is passed on so that join can flatten the chain of nested joins
          // itself.
          return join(p, scope);
        } else if constexpr (std::is_same_v<T, LeftJoin>) {
          QN_TRY_ASSIGN(Op left, pattern(*node.left, scope));
          QN_TRY_ASSIGN(Op right, pattern(*node.right, scope));
          std::optional<Expr> cond;
          if (node.condition) {
            QN_TRY_ASSIGN(Expr c, expr(*node.condition, scope));
            cond = std::move(c);
          }
          return Op::left_join(std::move(left), std::move(right), std::move(cond));
        } else if constexpr (std::is_same_v<T, Filter>) {
          QN_TRY_ASSIGN(Op inner, pattern(*node.inner, scope));
          QN_TRY_ASSIGN(Expr cond, expr(node.condition, scope));
          return Op::filter(std::move(inner), std::move(cond));
        } else if constexpr (std::is_same_v<T, Union>) {
          std::vector<const GraphPattern*> branches;
          // Flattening turns `A UNION B UNION C` into one Union of three branches rather than a
          // nested pair.
          pattern::flatten_union(p, branches);
          std::vector<Op> ops;
          for (const auto* b : branches) {
            QN_TRY_ASSIGN(Op op, pattern(*b, scope));
            ops.push_back(std::move(op));
          }
          return qn_ir::op::Union{std::move(ops)};
        } else if constexpr (std::is_same_v<T, Graph>) {
          return graph(node, scope);
        } else if constexpr (std::is_same_v<T, Extend>) {
          QN_TRY_ASSIGN(Op inner, pattern(*node.inner, scope));
          QN_TRY_ASSIGN(Expr e, expr(node.expr, scope));
          Var v = var(node.variable.name);
          return qn_ir::op::Extend{std::move(inner), std::move(v), std::move(e)};
        } else if constexpr (std::is_same_v<T, Minus>) {
          return minus(node, scope);
        } else if constexpr (std::is_same_v<T, Values>) {
          return values(node);
        } else if constexpr (std::is_same_v<T, Group>) {
          return group(node, scope);
        } else if constexpr (std::is_same_v<T, Service>) {
          return service(node, scope);
        } else {
          return modifiers(p, scope);  // OrderBy, Project, Distinct, Reduced, Slice
        }
      },
      p.node);
}

// First records the variables in subject or object position of every merged BGP, across all
// operands and before anything is lowered. A path operand whose subject or object is one of those
// variables lowers with path_anchored set, which lets path search a whole path under set
// semantics.
Result<Op> Lowerer::join(const syntax::GraphPattern& p, const dataset::ViewScope& scope) {
  std::vector<Operand> operands;
  pattern::flatten_join(p, operands);
  std::vector<std::string> bound;
  auto note = [&](const syntax::TermPattern& t) {
    if (const auto* v = std::get_if<syntax::Variable>(&t)) bound.push_back(v->name);
  };
  for (const auto& operand : operands)
    if (const auto* b = std::get_if<Operand::Bgp>(&operand.node))
      for (const auto& t : b->triples) {
        note(t.subject);
        note(t.object);
      }
  auto is_bound = [&](const syntax::TermPattern& t) {
    const auto* v = std::get_if<syntax::Variable>(&t);
    return v && std::find(bound.begin(), bound.end(), v->name) != bound.end();
  };
  std::vector<Op> ops;
  for (const auto& operand : operands) {
    if (const auto* b = std::get_if<Operand::Bgp>(&operand.node)) {
      // An empty BGP adds nothing, which matches joining the unit relation.
      if (b->triples.empty()) continue;
      QN_TRY_ASSIGN(Op op, bgp(b->triples, scope.effective(env.view)));
      ops.push_back(std::move(op));
    } else {
      const syntax::GraphPattern& inner = *std::get<Operand::Pattern>(operand.node).pattern;
      const auto* path = std::get_if<syntax::PathPattern>(&inner.node);
      // The flag covers only this operand's lowering. It is cleared before the result is checked,
      // so a failure does not leave it set for later patterns.
      path_anchored = path && (is_bound(path->subject) || is_bound(path->object));
      auto op = pattern(inner, scope);
      path_anchored = false;
      if (!op) return op;
      ops.push_back(std::move(*op));
    }
  }
  return pattern::join_of(std::move(ops));
}

Result<Op> Lowerer::graph(const syntax::Graph& g, const dataset::ViewScope& scope) {
  if (const auto* v = std::get_if<syntax::Variable>(&g.name)) return graph_var_block(v->name, *g.inner, scope);
  const std::string& iri = std::get<syntax::NamedNode>(g.name).iri;
  // A GRAPH name in the time namespace is refused with its own error; time IRIs only scope views
  // through FROM or SERVICE.
  if (iri.starts_with(dataset::kTimeNs)) return std::unexpected(error::time_iri_in_graph(iri));
  return graph_block(iri, *g.inner, scope);
}

Result<Op> Lowerer::graph_block(const std::string& iri, const syntax::GraphPattern& inner,
                                const dataset::ViewScope& scope) {
  QN_TRY_ASSIGN(qn_core::Value g, dataset::graph_name(iri));
  const auto& named = dataset.named_graphs;
  // When the dataset names its graphs, any graph outside that list is excluded. An empty optional
  // means no FROM NAMED was given, and then every graph is allowed.
  const bool excluded = named && std::find(named->begin(), named->end(), g) == named->end();
  // The inner triple patterns read graph g. The previous selection is restored right after
  // lowering, whether it succeeded or failed.
  qn_ir::op::GraphSel saved = std::exchange(active_graph, qn_ir::op::GraphSel::Set{{TermOrVar(g)}});
  auto op = pattern(inner, scope);
  active_graph = std::move(saved);
  if (!op) return op;
  // An excluded graph still has its pattern lowered, so errors in it are reported, but a constant
  // false filter removes every row.
  if (excluded) return Op::filter(std::move(*op), Expr::constant(qn_core::Value::boolean(false)));
  // If every solution already matched a triple of g, the graph is known to exist and needs no
  // extra check.
  if (pattern::matches_named_triple(*op)) return op;
  // A pattern that can match without reading the graph (an empty one, a BIND, VALUES) matches
  // only while the graph exists: it has a member or is declared.
  const qn_ir::view::View view = scope.effective(env.view);
  // The existence test is a union of two patterns: any triple inside g, using three fresh
  // variables, or g typed as a graph, read without a graph selection of its own.
  Var s = vars.fresh('g'), p = vars.fresh('g'), o = vars.fresh('g');
  qn_ir::op::TriplePattern member = qn_ir::op::TriplePattern::make(TermOrVar(s), TermOrVar(p), TermOrVar(o));
  member.view = view;
  member = std::move(member).in_graph(qn_ir::op::GraphSel::Set{{TermOrVar(g)}});
  qn_ir::op::TriplePattern declared = qn_ir::op::TriplePattern::make(
      TermOrVar(g), TermOrVar(qn_core::Value::iri(std::string(qn_core::vocab::kRdfType))),
      TermOrVar(qn_core::Value::iri(std::string(qn_core::vocab::kGraph))));
  declared.view = view;
  std::vector<Op> either;
  either.emplace_back(std::move(member));
  either.emplace_back(std::move(declared));
  return Op::filter(std::move(*op), Expr::exists(qn_ir::op::Union{std::move(either)}));
}

Result<Op> Lowerer::graph_var_block(const std::string& name, const syntax::GraphPattern& inner,
                                    const dataset::ViewScope& scope) {
  // The user's variable is tied to a fresh variable g, which the inner triple patterns receive as
  // their graph selection. If graph_var_uses is unchanged after the inner pattern is lowered,
  // nothing read the graph, and the block is refused.
  Var user = var(name);
  Var g = vars.fresh('g');
  qn_ir::op::GraphSel saved = std::exchange(active_graph, qn_ir::op::GraphSel::Var{g});
  const std::uint32_t uses_before = graph_var_uses;
  auto lowered = pattern(inner, scope);
  active_graph = std::move(saved);
  if (!lowered) return lowered;
  Op op = std::move(*lowered);
  if (graph_var_uses == uses_before) return std::unexpected(error::unsupported("GRAPH ?g without a triple pattern"));
  const auto sc = qn_ir::validate::scope(op);
  // If nothing in the lowered scope binds g, for example because a subquery hid it, the block is
  // refused.
  if (!sc.binds(g)) return std::unexpected(error::unsupported("GRAPH ?g over a subquery"));
  // If the inner pattern binds the user variable itself, it must be the same term as the graph;
  // otherwise Extend binds it to the graph. For example, GRAPH ?g { ?g :p ?o } keeps only the rows
  // whose subject is the graph's own name.
  if (sc.binds(user)) op = Op::filter(std::move(op), Expr::SameTerm{Expr::Var{user}, Expr::Var{g}});
  else op = qn_ir::op::Extend{std::move(op), user, Expr::Var{g}};
  // With FROM NAMED given, the user variable must be one of the listed graphs.
  if (dataset.named_graphs) {
    std::vector<Expr> list;
    for (const auto& n : *dataset.named_graphs) list.push_back(Expr::constant(n));
    op = Op::filter(std::move(op), Expr::In{Expr::Var{user}, std::move(list), false});
  }
  return op;
}

// A left solution is removed when some right solution is compatible with it and the two
// share a variable bound on both sides. EXISTS correlates on compatibility, which an unbound
// left variable always passes, so the shared variables are split:
//   keys: always bound on the left; a compatible right solution must bind one of them;
//   each other shared variable v: it counts only when the left row binds it (BOUND outside
//   the EXISTS) and the right solution does too (BOUND inside).
// A variable bound on both sides in every row needs no condition: NOT EXISTS of the right side.
Result<Op> Lowerer::minus(const syntax::Minus& m, const dataset::ViewScope& scope) {
  QN_TRY_ASSIGN(Op left, pattern(*m.left, scope));
  QN_TRY_ASSIGN(Op right, pattern(*m.right, scope));
  const auto sl = qn_ir::validate::scope(left);
  const auto sr = qn_ir::validate::scope(right);
  std::vector<Var> shared;
  for (const auto& v : sl.vars)
    if (sr.binds(v) && !v.name().starts_with("~g")) shared.push_back(v);
  // With no shared variable, MINUS removes nothing: the left side is returned as it is and the
  // right side is dropped.
  if (shared.empty()) return left;
  for (const auto& v : shared)
    if (!sl.is_maybe(v) && !sr.is_maybe(v)) return Op::filter(std::move(left), Expr::not_exists(std::move(right)));

  std::vector<Expr> keys;
  std::vector<Expr> removers;
  // For example, with ?x always bound on the left and ?y only sometimes bound, removed becomes
  // EXISTS(right FILTER BOUND(?x)) || (BOUND(?y) && EXISTS(right FILTER BOUND(?y))).
  for (const auto& v : shared) {
    if (!sl.is_maybe(v)) keys.push_back(Expr::Bound{v});
  }
  if (!keys.empty()) {
    Expr cond = keys.size() == 1 ? std::move(keys.front()) : Expr(Expr::Or{std::move(keys)});
    removers.push_back(Expr::exists(Op::filter(right, std::move(cond))));
  }
  for (const auto& v : shared) {
    if (!sl.is_maybe(v)) continue;
    Expr found = Expr::exists(Op::filter(right, Expr::Bound{v}));
    removers.push_back(Expr::And{{Expr::Bound{v}, std::move(found)}});
  }
  // A single remover is used as it is; two or more are combined into one Or.
  Expr removed = removers.size() == 1 ? std::move(removers.front()) : Expr(Expr::Or{std::move(removers)});
  return Op::filter(std::move(left), Expr::not_(std::move(removed)));
}

// Cells match the variables by position. An empty cell means UNDEF and stays empty, IRIs and
// literals become terms, and any other term refuses the whole VALUES.
Result<Op> Lowerer::values(const syntax::Values& v) {
  qn_ir::op::Values out;
  for (const auto& var : v.variables) out.vars.emplace_back(var.name);
  for (const auto& row : v.rows) {
    std::vector<std::optional<TermOrVar>> cells;
    for (const auto& cell : row) {
      if (!cell) {
        cells.emplace_back();
      } else if (const auto* iri = std::get_if<syntax::NamedNode>(&*cell)) {
        cells.emplace_back(terms::named_node(iri->iri));
      } else if (const auto* lit = std::get_if<syntax::Literal>(&*cell)) {
        QN_TRY_ASSIGN(auto val, terms::literal(*lit));
        cells.emplace_back(std::move(val));
      } else {
        return std::unexpected(error::unsupported("triple term in VALUES"));
      }
    }
    out.rows.push_back(std::move(cells));
  }
  return out;
}

// Only SERVICE with an IRI in the time namespace is accepted. Its inner pattern is lowered with
// the outer scope, replacing either the transaction selector or the valid-time instant and keeping
// the other part from the outer scope. Any other SERVICE is refused.
Result<Op> Lowerer::service(const syntax::Service& s, const dataset::ViewScope& scope) {
  const auto* iri = std::get_if<syntax::NamedNode>(&s.name);
  if (!iri) return std::unexpected(error::unsupported("SERVICE"));
  QN_TRY_ASSIGN(auto time, dataset::parse_time_iri(iri->iri));
  if (!time) return std::unexpected(error::unsupported("SERVICE"));
  dataset::ViewScope inner = scope;
  if (const auto* tx = std::get_if<dataset::TimeIri::Tx>(&time->node)) inner.tx = tx->selector;
  else inner.valid_at = std::get<dataset::TimeIri::ValidAt>(time->node).ms;
  return pattern(*s.inner, inner);
}

}  // namespace qn_sparql::lower
