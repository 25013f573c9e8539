/*
 * Holds a scope's name-to-kind map and its two pattern-binding rules. `set` inserts or overwrites,
 * and `get` and `contains` look names up by view through the transparent comparator. `bind_node`
 * and `bind_rel` read the current kind first, then bind, upgrade or refuse. Refusals are built as
 * syntax errors that quote the name.
 */
#include "qn-cypher/sema/scope.h"

#include <utility>

#include "qn-core/shown.h"

namespace qn_cypher::sema::scope {
namespace {

std::unexpected<CypherError> fail(std::string message, span::Span span) {
  return std::unexpected(CypherError::syntax(std::move(message), span));
}

std::string quoted(std::string_view name) { return "variable " + qn_core::shown::between(name); }

}  // namespace

// Looks the name up first, so an existing entry is overwritten in place and a `std::string` key is
// built only for a new name.
void Scope::set(std::string_view name, BindingKind kind) {
  auto it = names_.find(name);
  if (it == names_.end())
    names_.emplace(std::string(name), kind);
  else
    it->second = kind;
}

std::optional<BindingKind> Scope::get(std::string_view name) const {
  auto it = names_.find(name);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

// A name already bound as Node, Entity or Value is accepted unchanged; only Path is refused.
error::Result<void> Scope::bind_node(const ast::Name& name) {
  const auto kind = get(name.text);
  if (!kind) {
    set(name.text, BindingKind::Node);
  } else if (*kind == BindingKind::Relationship) {
    set(name.text, BindingKind::Entity);
  } else if (*kind == BindingKind::Path) {
    return fail(quoted(name.text) + " is not a node", name.span);
  }
  return {};
}

// Relationship, Entity and Value pass unchanged, so a name bound as a value (such as a
// variable-length relationship list) is not refused here.
error::Result<void> Scope::bind_rel(const ast::Name& name) {
  const auto kind = get(name.text);
  if (!kind) {
    set(name.text, BindingKind::Relationship);
  } else if (*kind == BindingKind::Node || *kind == BindingKind::Path) {
    // A path is refused with the node text too: from a relationship's position the two
    // mistakes read alike.
    return fail(quoted(name.text) + " was bound as a node and cannot be used as a relationship", name.span);
  }
  return {};
}

CypherError Scope::undefined(std::string_view name, span::Span span) {
  return CypherError::syntax(quoted(name) + " is not defined", span);
}

}  // namespace qn_cypher::sema::scope
