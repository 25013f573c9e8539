/*
 * Instantiates update template terms against one WHERE solution row. A Row looks up a variable by
 * column name, and node converts one term pattern, going back through instantiate for a nested
 * triple term. instantiate assembles subject, predicate and object and gives an empty optional,
 * not an error, when a position is unbound or badly placed. Only a literal that fails to convert
 * is an error. debug renders a triple as text that callers compare to test equality.
 */
#include "qn-sparql/update/inst.h"

#include "qn-core/overloaded.h"
#include "qn-sparql/terms.h"

namespace qn_sparql::update::inst {

namespace {

namespace qv = qn_core::value;

// A subject must name something: an IRI, a node, a blank node, a statement or a transaction.
bool can_be_subject(const Node& n) {
  const auto* v = std::get_if<Value>(&n.v);
  // A non-Value node that is a Blank may be a subject, but a triple term may not.
  if (!v) return std::holds_alternative<Blank>(n.v);
  return v->is<qv::Iri>() || v->is<qv::Node>() || v->is<qv::BNode>() || v->is<qv::Stmt>() || v->is<qv::Tx>();
}

void debug_node(const Node& n, std::string& out) {
  std::visit(qn_core::Overloaded{
                 [&](const Value& v) { out += v.debug(); },
                 [&](const Blank& b) { out += "_:" + b.label; },
                 [&](const qn_core::Box<TripleN>& t) { out += "<<( " + debug(*t) + " )>>"; },
             },
             n.v);
}

}  // namespace

const Value* Row::get(const std::string& var) const {
  // A default Row has no solutions, as for ground data, so every variable reads as unbound; an
  // index past the last row does the same.
  if (!solutions || index >= solutions->rows.size()) return nullptr;
  const auto& cells = solutions->rows[index];
  for (std::size_t i = 0; i < solutions->vars.size(); ++i) {
    // The first column with a matching name decides; if that row is shorter than the column list
    // or its cell is empty, the variable counts as unbound.
    if (solutions->vars[i] != var) continue;
    if (i >= cells.size() || !cells[i]) return nullptr;
    return &*cells[i];
  }
  return nullptr;
}

Result<std::optional<Node>> node(const syntax::TermPattern& term, const Row& row) {
  using Out = Result<std::optional<Node>>;
  return std::visit(qn_core::Overloaded{
                        [](const syntax::NamedNode& n) -> Out { return Node{terms::named_node(n.iri)}; },
                        [](const syntax::BlankNode& b) -> Out { return Node{Blank{b.label}}; },
                        [](const syntax::Literal& l) -> Out {
                          QN_TRY_ASSIGN(Value v, terms::literal(l));
                          return Node{std::move(v)};
                        },
                        [&](const syntax::Variable& v) -> Out {
                          const Value* bound = row.get(v.name);
                          if (!bound) return std::optional<Node>();
                          return Node{*bound};
                        },
                        [&](const qn_core::Box<syntax::TripleTerm>& t) -> Out {
                          // A nested triple is instantiated with the same row; if any of its
                          // positions drops out, the whole triple term is unbound and so is the
                          // outer position.
                          QN_TRY_ASSIGN(auto inner, instantiate(t->subject, t->predicate, t->object, row));
                          if (!inner) return std::optional<Node>();
                          return Node{qn_core::Box<TripleN>(std::move(*inner))};
                        },
                    },
                    term);
}

Result<std::optional<TripleN>> instantiate(const syntax::TermPattern& s, const syntax::NamedNodePattern& p,
                                           const syntax::TermPattern& o, const Row& row) {
  QN_TRY_ASSIGN(auto subject, node(s, row));
  std::optional<Value> predicate;
  if (const auto* iri = std::get_if<syntax::NamedNode>(&p)) {
    predicate = Value::iri(iri->iri);
  } else if (const Value* bound = row.get(std::get<syntax::Variable>(p).name); bound && bound->is<qv::Iri>()) {
    predicate = *bound;
  }
  // The object is converted even when the subject is already absent, so a literal in the object
  // that fails to convert still surfaces as an error.
  QN_TRY_ASSIGN(auto object, node(o, row));
  // Example: ?x bound to the literal 5 in the subject gives a Value that can_be_subject rejects,
  // so the triple is left out for this row.
  if (!subject || !predicate || !object || !can_be_subject(*subject)) return std::optional<TripleN>();
  return TripleN{std::move(*subject), std::move(*predicate), std::move(*object)};
}

// Parts are joined by single spaces; a blank node prints as _:label and a triple term as <<( s p o
// )>>.
std::string debug(const TripleN& t) {
  std::string out;
  debug_node(t.s, out);
  out += ' ';
  out += t.p.debug();
  out += ' ';
  debug_node(t.o, out);
  return out;
}

}  // namespace qn_sparql::update::inst
