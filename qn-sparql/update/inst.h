#pragma once

// Template triples instantiated against one WHERE solution (or none, for ground data). An
// unbound or ill-placed position is no error: the triple is left out for that solution.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "qn-core/box.h"
#include "qn-core/error.h"
#include "qn-core/value.h"
#include "qn-sparql/syntax/term.h"
#include "qn-sparql/results/solutions.h"

namespace qn_sparql::update::inst {

using qn_core::Result;
using qn_core::Value;
using results::Solutions;

struct TripleN;

// A blank-node label of a template; the runner gives it its identity.
struct Blank {
  std::string label;
  friend bool operator==(const Blank&, const Blank&) = default;
};

// One instantiated term: a value, a template blank node, or a triple term.
struct Node {
  std::variant<Value, Blank, qn_core::Box<TripleN>> v;
  friend bool operator==(const Node&, const Node&) = default;
};

struct TripleN {
  Node s;
  Value p;  // always an Iri
  Node o;
  friend bool operator==(const TripleN&, const TripleN&) = default;
};

// The solution a template is instantiated against: none for ground data.
struct Row {
  const Solutions* solutions = nullptr;
  std::size_t index = 0;
  // The value of the first column named `var`, when the row binds it.
  const Value* get(const std::string& var) const;
};

// One term; none when it is unbound. A literal that does not convert fails.
[[nodiscard]] Result<std::optional<Node>> node(const syntax::TermPattern& term, const Row& row);
// One triple; none when a position is unbound, the predicate is not an IRI, or the subject is
// a literal or a triple term.
[[nodiscard]] Result<std::optional<TripleN>> instantiate(const syntax::TermPattern& s,
                                                         const syntax::NamedNodePattern& p,
                                                         const syntax::TermPattern& o, const Row& row);

// The debug text of a triple (and a graph): equal texts mean equal items.
std::string debug(const TripleN& t);

}  // namespace qn_sparql::update::inst
