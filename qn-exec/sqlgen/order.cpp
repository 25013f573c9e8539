// ORDER BY terms. Keys are comparison keys, so values of every kind order consistently; where
// an unbound value sorts follows the query's join semantics.

#include "qn-exec/sqlgen/mod.h"

namespace qn_exec::sqlgen {

std::string Gen::direction(bool desc) const {
  if (!desc) return flags_.strict_joins ? "ASC NULLS LAST" : "ASC NULLS FIRST";
  return flags_.strict_joins ? "DESC NULLS FIRST" : "DESC NULLS LAST";
}

Result<std::vector<std::pair<std::string, bool>>> Gen::sort_key_exprs(const std::vector<PKey>& keys,
                                                                       const Rel& scope) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& k : keys) {
    auto val = value(k.expr, scope);
    if (!val) return std::unexpected(std::move(val).error());
    std::string x = val_sql(*val);
    out.emplace_back(key_of(*val, x), k.desc);
  }
  return out;
}

Result<std::vector<std::string>> Gen::sort_keys(const std::vector<PKey>& keys, const Rel& scope) {
  auto exprs = sort_key_exprs(keys, scope);
  if (!exprs) return std::unexpected(std::move(exprs).error());
  std::vector<std::string> out;
  for (const auto& [sql, desc] : *exprs) out.push_back(sql + " " + direction(desc));
  return out;
}

}  // namespace qn_exec::sqlgen
