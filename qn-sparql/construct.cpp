/*
 * Instantiates a CONSTRUCT template against query solutions. instantiate makes one Ctx per
 * solution row and asks it for each template triple. The Ctx resolves positions through term,
 * which reads variables from its row, maps blank labels to labels of that row, and recurses into
 * triple terms through parts. A triple that cannot be formed comes back as none rather than an
 * error. instantiate keeps only first occurrences by way of a hash set.
 */
#include "qn-sparql/construct.h"

#include <unordered_set>

#include "qn-sparql/terms.h"

namespace qn_sparql::construct {

using qn_core::Result;
namespace rt = results::term;

// Finds the variable's column by name in the solution header. A name absent from the header, a row
// shorter than the header or an empty cell all give none.
std::optional<RdfTerm> Ctx::variable(const std::string& name) const {
  const auto& vars = solutions_->vars;
  for (std::size_t i = 0; i < vars.size(); ++i) {
    if (vars[i] != name) continue;
    const auto& row = solutions_->rows[row_];
    if (i >= row.size() || !row[i]) return std::nullopt;
    return rt::render(*row[i]);
  }
  return std::nullopt;
}

RdfTerm Ctx::blank(const std::string& label) {
  // The row label is built on the first sight of a label and reused after that, so one template
  // label names one node within a solution. For example, label x in row 3 becomes b3_x.
  auto [it, fresh] = bnodes_.try_emplace(label);
  if (fresh) it->second = "b" + std::to_string(row_) + "_" + label;
  return rt::BlankNode{it->second};
}

Result<std::optional<RdfTerm>> Ctx::term(const syntax::TermPattern& t) {
  if (const auto* n = std::get_if<syntax::NamedNode>(&t)) return rt::render(terms::named_node(n->iri));
  if (const auto* b = std::get_if<syntax::BlankNode>(&t)) return blank(b->label);
  if (const auto* l = std::get_if<syntax::Literal>(&t)) {
    auto v = terms::literal(*l);
    if (!v) return std::unexpected(std::move(v).error());
    return rt::render(*v);
  }
  if (const auto* v = std::get_if<syntax::Variable>(&t)) return variable(v->name);
  const auto& inner = *std::get<syntax::Box<syntax::TripleTerm>>(t);
  auto tr = parts(inner.subject, inner.predicate, inner.object);
  if (!tr) return std::unexpected(std::move(tr).error());
  if (!*tr) return std::nullopt;
  return RdfTerm(rt::TripleTerm{std::move(**tr)});
}

Result<std::optional<RdfTriple>> Ctx::triple(const syntax::TriplePattern& t) {
  return parts(t.subject, t.predicate, t.object);
}

Result<std::optional<RdfTriple>> Ctx::parts(const syntax::TermPattern& s, const syntax::NamedNodePattern& p,
                                            const syntax::TermPattern& o) {
  auto subject = term(s);
  if (!subject) return std::unexpected(std::move(subject).error());
  std::optional<RdfTerm> predicate;
  if (const auto* v = std::get_if<syntax::Variable>(&p))
    predicate = variable(v->name);
  else
    predicate = rt::render(terms::named_node(std::get<syntax::NamedNode>(p).iri));
  auto object = term(o);
  if (!object) return std::unexpected(std::move(object).error());
  // An unbound position drops the triple. So does a subject that is not an IRI or blank node, or a
  // predicate that is not an IRI. No error is raised in either case.
  if (!*subject || !predicate || !*object) return std::nullopt;
  bool subject_ok = std::holds_alternative<rt::Iri>(**subject) || std::holds_alternative<rt::BlankNode>(**subject);
  if (!subject_ok || !std::holds_alternative<rt::Iri>(*predicate)) return std::nullopt;
  return RdfTriple{std::move(**subject), std::move(*predicate), std::move(**object)};
}

Result<std::vector<RdfTriple>> instantiate(std::span<const syntax::TriplePattern> templ,
                                           const results::Solutions& solutions) {
  std::vector<RdfTriple> out;
  std::unordered_set<RdfTriple, rt::TripleHash> seen;
  for (std::size_t i = 0; i < solutions.rows.size(); ++i) {
    Ctx ctx(solutions, i);
    for (const auto& t : templ) {
      auto tr = ctx.triple(t);
      if (!tr) return std::unexpected(std::move(tr).error());
      if (!*tr) continue;
      auto [it, fresh] = seen.insert(std::move(**tr));
      if (fresh) out.push_back(*it);
    }
  }
  return out;
}

}  // namespace qn_sparql::construct
