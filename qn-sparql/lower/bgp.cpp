// Basic graph patterns. Every stored statement has an identifier: an RDF 1.2 triple term is
// the stored statement with that subject, predicate and object, so it becomes a triple pattern
// whose statement variable binds the statement, and a reifier named with rdf:reifies is that
// statement's identifier (rdf:reifies makes no pattern of its own).

#include <algorithm>

#include "qn-ir/vocab.h"
#include "qn-sparql/error.h"
#include "qn-sparql/lower/lowerer.h"
#include "qn-sparql/terms.h"

namespace qn_sparql::lower {

using qn_ir::Op;
using qn_ir::TermOrVar;
using qn_ir::Var;
using qn_ir::op::TriplePattern;
using bgp::BgpState;
using bgp::Reifier;

namespace {

// Builds one pattern bound to the view. eid, when set, is the variable that binds the matched
// statement's identifier.
TriplePattern make_pattern(const qn_ir::view::View& view, TermOrVar s, TermOrVar p, TermOrVar o,
                           std::optional<Var> eid) {
  TriplePattern tp = TriplePattern::make(std::move(s), std::move(p), std::move(o));
  tp.view = view;
  tp.eid = std::move(eid);
  return tp;
}

// Predicates are taken as written: a node or statement IRI in predicate position stays an IRI.
TermOrVar predicate_of(const syntax::NamedNodePattern& p) {
  if (const auto* v = std::get_if<syntax::Variable>(&p)) return TermOrVar(Var(v->name));
  return TermOrVar(qn_core::Value::iri(std::get<syntax::NamedNode>(p).iri));
}

bool is_triple_term(const syntax::TermPattern& t) { return std::holds_alternative<qn_core::Box<syntax::TripleTerm>>(t); }

}  // namespace

// Lowers a subject or object position. Named nodes and literals become terms, and blank nodes
// become their variable. A triple term becomes a fresh statement variable once its own pattern has
// been added to st. Literal conversion errors propagate.
Result<TermOrVar> Lowerer::position(const syntax::TermPattern& t, const qn_ir::view::View& view, BgpState& st) {
  return std::visit(
      [&](const auto& term) -> Result<TermOrVar> {
        using T = std::decay_t<decltype(term)>;
        if constexpr (std::is_same_v<T, syntax::NamedNode>) {
          return TermOrVar(terms::named_node(term.iri));
        } else if constexpr (std::is_same_v<T, syntax::BlankNode>) {
          return TermOrVar(bnode_var(term.label));
        } else if constexpr (std::is_same_v<T, syntax::Literal>) {
          QN_TRY_ASSIGN(auto v, terms::literal(term));
          return TermOrVar(std::move(v));
        } else if constexpr (std::is_same_v<T, syntax::Variable>) {
          return TermOrVar(Var(term.name));
        } else {
          // The nested statement gets a fresh e variable as its reifier. The outer position then
          // refers to that statement through e, which the inner pattern binds.
          Var e = vars.fresh('e');
          QN_TRY(triple_term(*term, Reifier{Reifier::Var{e}}, view, st));
          return TermOrVar(std::move(e));
        }
      },
      t);
}

// The reifier decides how the statement is bound. A variable binds it directly. A constant
// statement gets a fresh variable plus a sameTerm filter against the constant. Never marks the
// whole BGP as matching nothing and adds no pattern.
Result<void> Lowerer::triple_term(const syntax::TripleTerm& t, const Reifier& reifier, const qn_ir::view::View& view,
                                  BgpState& st) {
  Var eid("");
  if (const auto* v = std::get_if<Reifier::Var>(&reifier.node)) {
    eid = v->var;
  } else if (const auto* c = std::get_if<Reifier::Const>(&reifier.node)) {
    eid = vars.fresh('e');
    st.filters.push_back(qn_ir::expr::Expr::SameTerm{qn_ir::Expr::Var{eid}, qn_ir::Expr::constant(c->value)});
  } else {
    // Returning without lowering the parts is harmless, because bgp discards every pattern once
    // never_matches is set.
    st.never_matches = true;
    return {};
  }
  QN_TRY_ASSIGN(TermOrVar s, position(t.subject, view, st));
  TermOrVar p = predicate_of(t.predicate);
  QN_TRY_ASSIGN(TermOrVar o, position(t.object, view, st));
  st.patterns.push_back(make_pattern(view, std::move(s), std::move(p), std::move(o), std::move(eid)));
  return {};
}

namespace {

// The reifier a subject of rdf:reifies names; variables (and blank nodes) are also listed so
// that statements about them are matched in every graph.
Reifier reifier_of(Lowerer& lw, const syntax::TermPattern& subject, BgpState& st) {
  // An IRI subject is a reifier only when it names a statement. Any other IRI can never be one, so
  // the pattern matches nothing.
  if (const auto* iri = std::get_if<syntax::NamedNode>(&subject)) {
    qn_core::Value v = terms::named_node(iri->iri);
    if (v.is<qn_core::value::Stmt>()) return Reifier{Reifier::Const{std::move(v)}};
    return Reifier{Reifier::Never{}};
  }
  std::optional<Var> var;
  if (const auto* b = std::get_if<syntax::BlankNode>(&subject)) var = lw.bnode_var(b->label);
  if (const auto* v = std::get_if<syntax::Variable>(&subject)) var = Var(v->name);
  if (!var) return Reifier{Reifier::Never{}};
  st.reifiers.push_back(*var);
  return Reifier{Reifier::Var{std::move(*var)}};
}

bool is_reifies(const syntax::NamedNodePattern& p) {
  const auto* iri = std::get_if<syntax::NamedNode>(&p);
  return iri && iri->iri == syntax::kRdfReifies;
}

}  // namespace

Result<Op> Lowerer::bgp(const std::vector<syntax::TriplePattern>& triples, const qn_ir::view::View& view) {
  BgpState st;
  for (const auto& t : triples) {
    // rdf:reifies requires a triple term as its object; anything else is refused.
    if (is_reifies(t.predicate)) {
      const auto* quoted = std::get_if<qn_core::Box<syntax::TripleTerm>>(&t.object);
      if (!quoted) return std::unexpected(error::unsupported("rdf:reifies without triple term"));
      Reifier r = reifier_of(*this, t.subject, st);
      QN_TRY(triple_term(**quoted, r, view, st));
      continue;
    }
    QN_TRY_ASSIGN(TermOrVar s, position(t.subject, view, st));
    TermOrVar p = predicate_of(t.predicate);
    if (p.is_var() && is_triple_term(t.object))
      return std::unexpected(error::unsupported("variable predicate with triple term"));
    QN_TRY_ASSIGN(TermOrVar o, position(t.object, view, st));
    st.patterns.push_back(make_pattern(view, std::move(s), std::move(p), std::move(o), std::nullopt));
  }
  // This check runs after all triples, so errors in later triples are still reported. A reifier
  // that can never match empties the whole BGP.
  if (st.never_matches) return pattern::empty_relation();
  bgp::eliminate_redundant(st.patterns);

  std::vector<Op> ops;
  for (auto& tp : st.patterns) ops.push_back(select_graph(std::move(tp), st.reifiers));
  // A single pattern needs no Join. The filters from constant reifiers wrap the joined result so
  // they can read every pattern's variables.
  Op out = ops.size() == 1 ? std::move(ops.front()) : Op(qn_ir::op::Join{std::move(ops), {}});
  for (auto& f : st.filters) out = Op::filter(std::move(out), std::move(f));
  return out;
}

// A pattern stays outside the active graph in two cases. One is when it has no statement variable
// and its subject is a listed reifier variable. The other is when its predicate is a virtual IRI.
// Every other pattern is scoped to the active graph, and each scoping through a graph variable is
// counted.
Op Lowerer::select_graph(TriplePattern tp, const std::vector<Var>& reifiers) {
  if (!tp.eid && tp.subject.is_var() &&
      std::find(reifiers.begin(), reifiers.end(), *tp.subject.as_var()) != reifiers.end())
    return tp;
  if (const auto* c = tp.predicate.as_const(); c && c->is<qn_core::value::Iri>() &&
                                               qn_ir::vocab::is_virtual(c->as<qn_core::value::Iri>()->iri))
    return tp;
  if (active_graph.as_var()) ++graph_var_uses;
  return std::move(tp).in_graph(active_graph);
}

// A plain pattern is dropped when a statement-binding pattern has the same subject, predicate,
// object and view. Matching that pattern already requires the same statement. For example, a
// triple that is both asserted and quoted keeps only the quoted pattern.
void bgp::eliminate_redundant(std::vector<TriplePattern>& patterns) {
  std::vector<TriplePattern> candidates;
  for (const auto& tp : patterns)
    if (tp.eid) candidates.push_back(tp);
  if (candidates.empty()) return;
  std::erase_if(patterns, [&](const TriplePattern& tp) {
    if (tp.eid) return false;
    return std::any_of(candidates.begin(), candidates.end(), [&](const TriplePattern& c) {
      return c.subject == tp.subject && c.predicate == tp.predicate && c.object == tp.object && c.view == tp.view;
    });
  });
}

}  // namespace qn_sparql::lower
