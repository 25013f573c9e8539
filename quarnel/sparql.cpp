#include "quarnel/sparql.h"

namespace quarnel::sparql {

using qn_core::Result;

Result<qn_sparql::results::Solutions> to_solutions(qn_exec::result::QueryResult result) {
  qn_sparql::results::Solutions out;
  out.vars.reserve(result.vars.size());
  for (const auto& v : result.vars) out.vars.emplace_back(v.name());
  out.rows.reserve(result.rows.size());
  for (auto& row : result.rows) {
    auto& cells = out.rows.emplace_back();
    cells.reserve(row.size());
    for (auto& cell : row) {
      if (!cell) {
        cells.emplace_back();
        continue;
      }
      qn_core::Value* v = cell->as_value();
      if (!v) return qn_core::fail(qn_core::error::Unsupported{"a list value in a SPARQL result"});
      cells.emplace_back(std::move(*v));
    }
  }
  return out;
}

}  // namespace quarnel::sparql
