/*
 * Builds the SQL pieces a relation contributes to derived tables: positional select lists,
 * distinct-root key columns and ordering terms. Names are positional, so the start given to
 * key_columns must be passed again to ordering_terms for the "__k" names to line up. A variable
 * the relation lacks becomes the SQL literal NULL.
 */
#include "qn-exec/sqlgen/columns.h"

#include <cassert>

namespace qn_exec::sqlgen::columns {

namespace {
// A missing variable still yields an item, so union branches keep one column per requested
// variable even when a branch lacks one.
std::string sql_or_null(const Rel& rel, const qn_ir::Var& v) {
  const Col* c = rel.col(v);
  return c ? c->sql : std::string("NULL");
}
}  // namespace

std::string c_alias(std::size_t n) { return "c" + std::to_string(n); }
std::string key_name(std::size_t n) { return "__k" + std::to_string(n); }

std::vector<SelectItem> aggregate_inputs(const Rel& rel, std::size_t start) {
  std::vector<SelectItem> out;
  out.reserve(rel.cols.size());
  // Aliases follow column order, not variable names: with start 3 and two columns, the aliases are
  // c3 and c4.
  for (std::size_t i = 0; i < rel.cols.size(); ++i) out.emplace_back(rel.cols[i].second.sql, c_alias(start + i));
  return out;
}

std::vector<SelectItem> union_select(const Rel& rel, const std::vector<qn_ir::Var>& vars,
                                     std::size_t start) {
  std::vector<SelectItem> out;
  out.reserve(vars.size());
  for (std::size_t i = 0; i < vars.size(); ++i) out.emplace_back(sql_or_null(rel, vars[i]), c_alias(start + i));
  return out;
}

std::vector<std::string> requested(const Rel& rel, const std::vector<qn_ir::Var>& vars) {
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& v : vars) out.push_back(sql_or_null(rel, v));
  return out;
}

std::vector<std::pair<qn_ir::Var, Col>> key_columns(const std::vector<std::string>& exprs,
                                                    std::size_t start) {
  std::vector<std::pair<qn_ir::Var, Col>> out;
  out.reserve(exprs.size());
  for (std::size_t i = 0; i < exprs.size(); ++i)
    out.emplace_back(qn_ir::Var(key_name(start + i)),
                     Col{std::nullopt, exprs[i], Dom::native(NativeKind::Any), true});
  return out;
}

std::vector<std::pair<std::string, bool>> ordering_terms(const Rel& rel,
                                                         const std::vector<bool>& descending,
                                                         std::size_t start) {
  std::vector<std::pair<std::string, bool>> out;
  out.reserve(descending.size());
  for (std::size_t i = 0; i < descending.size(); ++i) {
    // The key is found by its generated name, so with start 2 the first flag reads column __k2.
    const Col* c = rel.col(qn_ir::Var(key_name(start + i)));
    assert(c && "ordering_terms needs the key columns of key_columns");
    // When assertions are compiled out, a missing key column orders by NULL instead.
    out.emplace_back(c ? c->sql : std::string("NULL"), descending[i]);
  }
  return out;
}

}  // namespace qn_exec::sqlgen::columns
