#pragma once

// SPARQL through a view: the result of `View::sparql` and the conversion of the query engine's
// rows into SPARQL solutions. `View::sparql` itself is defined in sparql.cpp.

#include <variant>
#include <vector>

#include "qn-core/engine/tx.h"
#include "qn-core/fn_ref.h"
#include "qn-core/report.h"
#include "qn-exec/result.h"
#include "qn-sparql/results/solutions.h"
#include "qn-sparql/results/term.h"

namespace quarnel::sparql {

struct Select {
  qn_sparql::results::Solutions solutions;
};
struct Ask {
  bool value = false;
};
struct Graph {
  std::vector<qn_sparql::results::term::RdfTriple> triples;
};
struct Update {
  qn_core::report::TxReport report;
};

// What one SPARQL request answers: SELECT solutions, an ASK boolean, CONSTRUCT triples, or
// the report of an update's transaction.
using SparqlResult = std::variant<Select, Ask, Graph, Update>;

// Sees an update's error inside its transaction, before the rollback takes the terms the
// update wrote: the terms its message names can still be read there.
using FailureHook = qn_core::FnRef<void(qn_core::engine::Tx&, const qn_core::Error&)>;
inline constexpr auto kNoFailureHook = [](qn_core::engine::Tx&, const qn_core::Error&) {};

// The rows of a query as solutions: the column names and every cell copied, an absent cell
// unbound. Fails with Unsupported "a list value in a SPARQL result" for a cell holding a list.
[[nodiscard]] qn_core::Result<qn_sparql::results::Solutions> to_solutions(qn_exec::result::QueryResult result);

}  // namespace quarnel::sparql
