#pragma once

// The variables visible at one point of a statement, as the semantic checks see them, and
// what each was bound as. Compile-time only: nothing of a scope survives the compile.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qn-cypher/ast.h"
#include "qn-cypher/error.h"

namespace qn_cypher::sema::scope {

// What a name was bound as. `Entity` is a name first bound by a fixed-length relationship
// pattern and then used in a node pattern: from then on it is accepted in both positions.
enum class BindingKind : std::uint8_t { Relationship, Entity, Node, Value, Path };

// An ordered map from variable name (byte-wise order) to its kind; a name occurs once and
// binding it again replaces its kind. A plain value: copies are independent, which is how the
// checks give nested constructs (branches, subqueries, comprehensions, ORDER BY) their own.
class Scope {
 public:
  using Map = std::map<std::string, BindingKind, std::less<>>;

  // Binds `name` as a value, replacing any earlier binding.
  void declare_value(std::string_view name) { set(name, BindingKind::Value); }
  // Binds `name` with `kind`, replacing any earlier binding.
  void set(std::string_view name, BindingKind kind);
  // The kind `name` is bound as, if it is bound.
  std::optional<BindingKind> get(std::string_view name) const;
  // Binds every name of `other` with its kind there: names of `other` win.
  void overlay(const Scope& other) {
    for (const auto& [name, kind] : other.names_) set(name, kind);
  }
  bool contains(std::string_view name) const { return names_.find(name) != names_.end(); }

  // Records that `name` stands in a node pattern: an unbound name becomes a node, a
  // relationship becomes an entity. Fails for a path variable ("is not a node").
  [[nodiscard]] error::Result<void> bind_node(const ast::Name& name);
  // Records that `name` stands in a fixed-length relationship pattern: an unbound name becomes
  // a relationship. Fails for a node or a path ("was bound as a node ...").
  [[nodiscard]] error::Result<void> bind_rel(const ast::Name& name);

  // The error for a name that must be bound and is not; built, not raised.
  static CypherError undefined(std::string_view name, span::Span span);

  bool empty() const { return names_.empty(); }
  // In name order.
  Map::const_iterator begin() const { return names_.begin(); }
  Map::const_iterator end() const { return names_.end(); }

 private:
  Map names_;
};

}  // namespace qn_cypher::sema::scope
