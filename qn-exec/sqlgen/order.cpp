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
    if (!val->dom.as<Dom::Term>()) {
      out.emplace_back(key_of(*val, x), k.desc);
      continue;
    }
    // A stored term orders as its comparison key does, but most kinds need no key built: the
    // kind class first, then a value SQLite orders itself (a number, an instant, a day, a
    // boolean, an IRI's text; NaN, as text, after every number), and the key only for the
    // kinds that have no such value.
    // A typed literal that denotes a number (an integer too large to be inline) is a number,
    // exact while it fits 64 bits.
    const std::string tag = "(" + x + " & 15)";
    out.emplace_back("CASE " + tag +
                         " WHEN 0 THEN 2 WHEN 1 THEN 1 WHEN 2 THEN 1 WHEN 3 THEN 3 WHEN 4 THEN 4 WHEN 5 THEN 5 WHEN 6 "
                         "THEN 6 WHEN 7 THEN 7 WHEN 8 THEN 8 WHEN 9 THEN 9 WHEN 10 THEN 9 WHEN 11 THEN 10 WHEN 12 THEN "
                         "CASE WHEN " + dict(x, "num") + " IS NULL THEN 11 ELSE 5 END WHEN 13 THEN 5 WHEN 14 THEN 5 END",
                     k.desc);
    const std::string num = dict(x, "num");
    const std::string lex = dict(x, "lex");
    const std::string ts = term_source();
    const std::string d = alias('d');
    const std::string typed = "(SELECT qn_typed_num(" + d + ".lex, " + d + ".num) FROM " + ts + " AS " + d + " WHERE " +
                              d + ".id = (" + x + " >> 4))";
    out.emplace_back("CASE WHEN " + tag + " IN (5, 6, 8) THEN " + x + " >> 4 WHEN " + tag + " = 7 THEN " + x +
                         " >> 15 WHEN " + tag + " IN (13, 14) THEN COALESCE(" + num + ", '') WHEN " + tag + " = 0 THEN " +
                         lex + " WHEN " + tag + " = 12 THEN " + typed + " END",
                     k.desc);
    out.emplace_back("CASE WHEN " + tag + " IN (1, 2, 3, 4, 9, 10, 11, 12) THEN " + key_of(*val, x) + " END", k.desc);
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
