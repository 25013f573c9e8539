#pragma once

// CONSTRUCT: the template instantiated once per solution. Template blank nodes get fresh labels
// per solution ("b" + row index + "_" + label); a triple with an unbound or ill-placed position
// is left out for that solution; a triple already produced is not repeated.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "qn-core/error.h"
#include "qn-sparql/results/solutions.h"
#include "qn-sparql/results/term.h"
#include "qn-sparql/syntax/algebra.h"

namespace qn_sparql::construct {

using results::term::RdfTerm;
using results::term::RdfTriple;

// The triples of `templ` over every solution, first occurrences only, in solution order and
// within a solution in template order. Fails only with the error of a template literal (a
// directional language-tagged string), and only when there is a solution.
[[nodiscard]] qn_core::Result<std::vector<RdfTriple>> instantiate(std::span<const syntax::TriplePattern> templ,
                                                                  const results::Solutions& solutions);

// One solution during instantiation. Borrows the solutions for its lifetime.
class Ctx {
 public:
  Ctx(const results::Solutions& solutions, std::size_t row) : solutions_(&solutions), row_(row) {}

  // The term of one template position in this solution; none when a variable is unbound.
  [[nodiscard]] qn_core::Result<std::optional<RdfTerm>> term(const syntax::TermPattern& t);
  // The triple in this solution; none when a position is missing or ill-placed.
  [[nodiscard]] qn_core::Result<std::optional<RdfTriple>> triple(const syntax::TriplePattern& t);

 private:
  std::optional<RdfTerm> variable(const std::string& name) const;
  RdfTerm blank(const std::string& label);
  [[nodiscard]] qn_core::Result<std::optional<RdfTriple>> parts(const syntax::TermPattern& s,
                                                                const syntax::NamedNodePattern& p,
                                                                const syntax::TermPattern& o);

  const results::Solutions* solutions_;
  std::size_t row_;
  std::unordered_map<std::string, std::string> bnodes_;  // template label -> label of this row
};

}  // namespace qn_sparql::construct
