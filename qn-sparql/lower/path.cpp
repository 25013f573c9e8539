// Property paths. A path is spelt out as triple patterns joined and unioned, exactly as if the
// query had written them, so the planner treats it like any BGP; each repetition (*, + or ?) in
// it goes to the native path engine as one PathPattern. Where only distinct solutions count, a
// path with a repetition anywhere and a bound end goes to the engine whole.

#include <algorithm>

#include "qn-ir/vocab.h"
#include "qn-sparql/error.h"
#include "qn-sparql/lower/lowerer.h"
#include "qn-sparql/terms.h"

namespace qn_sparql::lower {

using qn_ir::Op;
using qn_ir::PathExpr;
using qn_ir::TermOrVar;
using qn_ir::Var;
using PK = syntax::PropertyPath::Kind;

namespace {

qn_core::Error negated_sets() { return error::unsupported("negated property sets"); }

}  // namespace

bool path::recursive(const syntax::PropertyPath& p) {
  switch (p.kind) {
    case PK::Link:
    case PK::NegatedSet: return false;
    case PK::ZeroOrMore:
    case PK::OneOrMore:
    case PK::ZeroOrOne: return true;
    default: break;
  }
  return std::any_of(p.args.begin(), p.args.end(), [](const auto& a) { return recursive(a); });
}

std::optional<std::pair<std::string, std::uint32_t>> path::repeated_link(const syntax::PropertyPath& p) {
  if (p.kind == PK::Link) return std::make_pair(p.iri.iri, std::uint32_t{1});
  if (p.kind != PK::Sequence) return std::nullopt;
  auto l = repeated_link(p.args[0]);
  auto r = repeated_link(p.args[1]);
  if (!l || !r || l->first != r->first) return std::nullopt;
  return std::make_pair(std::move(l->first), l->second + r->second);
}

PathExpr path::seq_or_alt(PathExpr left, PathExpr right, bool sequence) {
  std::vector<PathExpr> items;
  for (PathExpr* part : {&left, &right}) {
    std::vector<PathExpr>* inner = nullptr;
    if (sequence) {
      if (auto* s = std::get_if<PathExpr::Seq>(&part->node)) inner = &s->items;
    } else if (auto* a = std::get_if<PathExpr::Alt>(&part->node)) {
      inner = &a->items;
    }
    if (!inner) {
      items.push_back(std::move(*part));
      continue;
    }
    for (auto& x : *inner) items.push_back(std::move(x));
  }
  return sequence ? PathExpr::seq(std::move(items)) : PathExpr::alt(std::move(items));
}

Result<PathExpr> path::expr(const syntax::PropertyPath& p) {
  switch (p.kind) {
    case PK::Link: return PathExpr::iri(p.iri.iri);
    case PK::NegatedSet: return std::unexpected(negated_sets());
    default: break;
  }
  QN_TRY_ASSIGN(PathExpr first, expr(p.args[0]));
  switch (p.kind) {
    case PK::Inverse: return std::move(first).inverse();
    case PK::ZeroOrMore: return PathExpr::zero_or_more(std::move(first));
    case PK::OneOrMore: return PathExpr::one_or_more(std::move(first));
    case PK::ZeroOrOne: return PathExpr::zero_or_one(std::move(first));
    default: break;
  }
  QN_TRY_ASSIGN(PathExpr second, expr(p.args[1]));
  return seq_or_alt(std::move(first), std::move(second), p.kind == PK::Sequence);
}

Result<TermOrVar> Lowerer::simple_position(const syntax::TermPattern& t) {
  if (const auto* iri = std::get_if<syntax::NamedNode>(&t)) return TermOrVar(terms::named_node(iri->iri));
  if (const auto* b = std::get_if<syntax::BlankNode>(&t)) return TermOrVar(bnode_var(b->label));
  if (const auto* lit = std::get_if<syntax::Literal>(&t)) {
    QN_TRY_ASSIGN(auto v, terms::literal(*lit));
    return TermOrVar(std::move(v));
  }
  if (const auto* v = std::get_if<syntax::Variable>(&t)) return TermOrVar(Var(v->name));
  return std::unexpected(error::unsupported("property path"));
}

Result<Op> Lowerer::path(const syntax::TermPattern& subject, const syntax::PropertyPath& p,
                         const syntax::TermPattern& object, const qn_ir::view::View& view) {
  QN_TRY_ASSIGN(TermOrVar start, simple_position(subject));
  QN_TRY_ASSIGN(TermOrVar end, simple_position(object));
  if (!path::recursive(p)) {
    // Where only distinct endpoints count, a chain of one predicate from a fixed node is a
    // search that visits each node once per hop, where the join of its links would walk every
    // path of that length.
    auto chain = set_semantics && (!start.is_var() || !end.is_var()) ? path::repeated_link(p) : std::nullopt;
    if (!chain || chain->second < 2 || qn_ir::vocab::is_virtual(chain->first)) return expand(start, p, end, view);
    PathExpr pe = PathExpr::repeat(PathExpr::iri(chain->first), chain->second, chain->second);
    return qn_ir::op::PathPattern{view, chain->second, std::move(start), std::move(end), std::move(pe), std::nullopt,
                                  qn_ir::PathMode::Reach};
  }
  // A sequence is a join on a hidden variable and an alternative a union, each counting the
  // rows of its steps; only a repetition yields each pair of endpoints once. Where only
  // distinct solutions count, a path with a bound end is one search (spelt out, each
  // repetition in it can start from the steps around it, so a path whose ends nothing beside
  // it binds stays spelt out whatever counts).
  const bool repetition = p.kind == PK::ZeroOrMore || p.kind == PK::OneOrMore || p.kind == PK::ZeroOrOne;
  const bool anchored = !start.is_var() || !end.is_var() || path_anchored;
  if (repetition || (set_semantics && anchored)) return search(start, p, end, view);
  return expand(start, p, end, view);
}

Result<Op> Lowerer::search(const TermOrVar& start, const syntax::PropertyPath& p, const TermOrVar& end,
                           const qn_ir::view::View& view) {
  QN_TRY_ASSIGN(PathExpr pe, path::expr(p));
  return qn_ir::op::PathPattern{view, std::nullopt, start, end, std::move(pe), std::nullopt, qn_ir::PathMode::Reach};
}

Result<Op> Lowerer::expand(const TermOrVar& start, const syntax::PropertyPath& p, const TermOrVar& end,
                           const qn_ir::view::View& view) {
  switch (p.kind) {
    case PK::Link: {
      auto tp = qn_ir::op::TriplePattern::make(start, qn_core::Value::iri(p.iri.iri), end);
      tp.view = view;
      return tp;
    }
    case PK::Inverse:
      return expand(end, p.args[0], start, view);
    case PK::Sequence: {
      TermOrVar mid(vars.fresh('p'));
      QN_TRY_ASSIGN(Op l, expand(start, p.args[0], mid, view));
      QN_TRY_ASSIGN(Op r, expand(mid, p.args[1], end, view));
      return qn_ir::op::Join{{std::move(l), std::move(r)}, {}};
    }
    case PK::Alternative: {
      QN_TRY_ASSIGN(Op l, expand(start, p.args[0], end, view));
      QN_TRY_ASSIGN(Op r, expand(start, p.args[1], end, view));
      return qn_ir::op::Union{{std::move(l), std::move(r)}};
    }
    case PK::ZeroOrMore:
    case PK::OneOrMore:
    case PK::ZeroOrOne:
      return search(start, p, end, view);
    default:
      break;
  }
  return std::unexpected(negated_sets());
}

}  // namespace qn_sparql::lower
