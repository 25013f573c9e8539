// The call point of the built-in scalar functions: the value functions live in `funcs`; the
// entity functions, which need the statement's runner and graph reads, are answered here.

#include <fmt/format.h>

#include "qn-cypher/exec/funcs.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/funcs.h"

namespace qn_cypher::exec {
namespace {

using Kind = Val::Kind;

value::ValList keys_of(const value::ValMap& m) {
  value::ValList out;
  out.reserve(m.size());
  for (const auto& [k, v] : m) out.push_back(Val::str(k));
  return out;
}

}  // namespace

Result<Val> Exec::call(std::string_view name, std::vector<Val> args, span::Span span) {
  const std::string lname = qn_cypher::funcs::lower_ascii(name);
  auto value = funcs::call_value(funcs::CallEnv{now, counter}, lname, args, span);
  if (!value) return std::unexpected(std::move(value).error());
  if (*value) return std::move(**value);

  // Entity functions: exactly one argument, null already answered by the null rule.
  auto one = funcs::arity(lname, args.size(), 1, 1);
  if (!one) return std::unexpected(std::move(one).error());
  const Val& v = args[0];
  if (v.kind() == Kind::Node || v.kind() == Kind::Rel) {
    auto live = check_not_deleted(v);
    if (!live) return std::unexpected(std::move(live).error());
  }
  if (lname == "id" && v.kind() == Kind::Node) {
    auto id = runner->object_id(v.as_node());
    if (!id) return std::unexpected(CypherError(std::move(id).error()));
    return *id ? Val::integer(**id) : Val::null();
  }
  if (lname == "id" && v.kind() == Kind::Rel) return Val::integer(v.as_rel().as_i64());
  if (lname == "elementid" && v.kind() == Kind::Node) return Val::str(v.as_node().lexical());
  if (lname == "elementid" && v.kind() == Kind::Rel) return Val::str(v.to_display());
  if ((lname == "keys" || lname == "properties") && v.kind() == Kind::Map)
    return lname == "keys" ? Val::list(keys_of(v.as_map())) : v;
  if ((lname == "keys" || lname == "properties") && (v.kind() == Kind::Node || v.kind() == Kind::Rel)) {
    auto props = all_props(v);
    if (!props) return std::unexpected(std::move(props).error());
    return lname == "keys" ? Val::list(keys_of(*props)) : Val::map(std::move(*props));
  }
  const bool entity_arg = v.kind() == Kind::Node || v.kind() == Kind::Rel;
  if (entity_arg && (lname == "labels" || lname == "type" || lname == "startnode" || lname == "endnode"))
    return std::unexpected(CypherError::unsupported(fmt::format("{}() of stored entities", lname), span));
  return funcs::bad(lname, v);
}

}  // namespace qn_cypher::exec
