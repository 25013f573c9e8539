// The statement's side of a function call: the entity functions, which read identifiers and
// properties through the statement, and the order of the rules that come before any function
// proper (the null rule, then the deleted-entity check).

#include "qn-cypher/exec/funcs_impl.h"

#include <fmt/format.h>

#include "qn-cypher/exec/mod.h"
#include "qn-cypher/funcs.h"

namespace qn_cypher::exec::funcs {

namespace {

using Kind = Val::Kind;

// The stored statement a relationship, or a node that is a statement, stands for.
std::optional<qn_core::Value> statement_of(const Val& v) {
  if (v.kind() == Kind::Rel) return qn_core::Value(qn_core::value::Stmt{qn_core::id::Eid(v.as_rel())});
  if (v.kind() == Kind::Node && v.as_node().is<qn_core::value::Stmt>()) return v.as_node();
  return std::nullopt;
}

Result<Val> id_fn(Exec& ex, const Call& c, const Val& v) {
  if (v.kind() == Kind::Rel) return Val::integer(v.as_rel().as_i64());
  if (v.kind() != Kind::Node) return bad(c.name, v);
  auto id = ex.runner->object_id(v.as_node());
  if (!id) return std::unexpected(CypherError(std::move(id).error()));
  return *id ? Val::integer(**id) : Val::null();
}

Result<Val> elementid_fn(const Call& c, const Val& v) {
  if (v.kind() == Kind::Node) return Val::str(v.as_node().lexical());
  if (auto stmt = statement_of(v)) return Val::str(stmt->lexical());
  return bad(c.name, v);
}

Result<Val> keys_fn(Exec& ex, const Call& c, const Val& v) {
  if (v.kind() != Kind::Map && v.kind() != Kind::Node && v.kind() != Kind::Rel) return bad(c.name, v);
  value::ValMap props;
  if (v.kind() != Kind::Map) {
    auto all = ex.all_props(v);
    if (!all) return std::unexpected(std::move(all).error());
    props = std::move(*all);
  }
  const value::ValMap& m = v.kind() == Kind::Map ? v.as_map() : props;
  if (c.name == "properties") return Val::map(m);
  value::ValList keys;
  keys.reserve(m.size());
  for (const auto& [k, _] : m) keys.push_back(Val::str(k));
  return Val::list(std::move(keys));
}

}  // namespace

Result<Val> call(Exec& ex, std::string_view written, std::vector<Val> args, Span span) {
  const std::string name = qn_cypher::funcs::lower_ascii(written);
  auto done = call_value(CallEnv{ex.now, ex.counter}, name, args, span);
  if (!done) return std::unexpected(std::move(done).error());
  if (*done) return std::move(**done);
  // An entity function; the null rule has been applied.
  if ((name == "labels" || name == "keys" || name == "properties" || name == "type") && !args.empty()) {
    auto live = ex.check_not_deleted(args[0]);
    if (!live) return std::unexpected(std::move(live).error());
  }
  if (auto r = arity(name, args.size(), 1, 1); !r) return std::unexpected(std::move(r).error());
  const CallEnv env{ex.now, ex.counter};
  const Call c{env, name, span};
  const Val& v = args[0];
  if (name == "id") return id_fn(ex, c, v);
  if (name == "elementid") return elementid_fn(c, v);
  if (name == "keys" || name == "properties") return keys_fn(ex, c, v);
  if (name == "labels") {
    if (v.kind() == Kind::Node && !v.as_node().datatype().empty()) return Val::null();  // a literal
    if (v.kind() != Kind::Node && v.kind() != Kind::Rel) return bad(name, v);
    const qn_core::Value entity = v.kind() == Kind::Node ? v.as_node() : *statement_of(v);
    auto labels = ex.labels_of(entity, ex.top_view());
    if (!labels) return std::unexpected(std::move(labels).error());
    value::ValList out;
    out.reserve(labels->size());
    for (auto& l : *labels) out.push_back(Val::str(std::move(l)));
    return Val::list(std::move(out));
  }
  auto stmt = statement_of(v);
  if (!stmt) return bad(name, v);
  // Statement parts are read whatever the current view, so a relationship that the view no
  // longer shows still answers.
  auto parts = ex.stmt_parts(stmt->as<qn_core::value::Stmt>()->eid.id().bits());
  if (!parts) return std::unexpected(std::move(parts).error());
  if (!*parts) return Val::null();
  if (name == "type") return Val::str(ex.vocab.render((*parts)->type));
  return Val::from_entity(name == "startnode" ? (*parts)->start : (*parts)->end);
}

}  // namespace qn_cypher::exec::funcs
