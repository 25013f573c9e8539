// The call of the path engine's table function for an oriented path pattern.

#include "qn-exec/sqlgen/mod.h"

namespace qn_exec::sqlgen {

Result<Rel> Gen::path(const Node::Path& n, const Rel& joined) {
  std::string start;
  if (const auto* var = n.start.if_var()) {
    const Col* c = joined.col(*var);
    if (!c)
      return qn_core::fail(qn_core::error::Unsupported{
          "a path whose bound endpoint is not bound by a pattern joined with it"});
    start = c->sql;
  } else {
    start = push(SqlValue::integer(n.start.as_id().as_i64()));
  }
  std::string p = alias('p');
  std::string path_text = push(SqlValue::text(n.path));
  std::string mode = push(SqlValue::text(n.mode));
  std::string hops = push(n.max_hops ? SqlValue::integer(*n.max_hops) : SqlValue::null());
  std::string view = push(SqlValue::text(n.view_text));
  Rel rel;
  rel.items.push_back(Item{"qn_path(" + start + ", " + path_text + ", " + mode + ", " + hops + ", " +
                               view + ") AS " + p,
                           std::nullopt});
  std::string end = p + ".\"end\"";
  if (const auto* var = n.end.if_var())
    rel.set(*var, Col{std::nullopt, end, Dom::term(), false});
  else
    rel.conds.push_back(end + " = " + push(SqlValue::integer(n.end.as_id().as_i64())));
  if (n.path_var)
    rel.set(*n.path_var, Col{std::nullopt, p + ".path_json", Dom::path(n.dir == Node::kReversed), false});
  return rel;
}

}  // namespace qn_exec::sqlgen
