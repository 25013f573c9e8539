// Pattern binding: the variables of one clause's pattern parts enter the scope, and the rules
// a written pattern must obey are enforced, before the parts' property maps are checked.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "qn-core/shown.h"
#include "qn-cypher/sema/check.h"
#include "qn-cypher/sema/errors.h"

namespace qn_cypher::sema::check {
namespace {

std::string variable(const ast::Name& name) { return "variable " + qn_core::shown::between(name.text); }

// Pass 1: the element variables of all parts (nodes, then relationships, part by part). A
// relationship variable may occur once in the whole clause; node variables may repeat.
error::Result<std::vector<std::string_view>> element_variables(std::span<const ast::PatternPart> parts) {
  std::vector<std::string_view> all;
  std::vector<std::string_view> rels;
  for (const auto& part : parts) {
    for (const auto& node : part.nodes)
      if (node.variable) all.push_back(node.variable->text);
    for (const auto& rel : part.rels) {
      if (!rel.variable) continue;
      const std::string_view name = rel.variable->text;
      if (std::find(rels.begin(), rels.end(), name) != rels.end())
        return syntax_error("relationship " + variable(*rel.variable) + " is used twice in one pattern", rel.variable->span);
      rels.push_back(name);
      all.push_back(name);
    }
  }
  return all;
}

error::Result<void> bind_created_rel(const ast::RelPat& rel, Scope& scope) {
  if (rel.length)
    return std::unexpected(CypherError::unsupported("a variable-length relationship in CREATE or MERGE", rel.length->span));
  if (rel.variable) {
    if (scope.contains(rel.variable->text)) return syntax_error(variable(*rel.variable) + " already declared", rel.variable->span);
    QN_TRY(scope.bind_rel(*rel.variable));
  }
  if (rel.types.size() != 1) return syntax_error("a created relationship needs exactly one type", rel.span);
  if (rel.direction == ast::Direction::Either) return syntax_error("a created relationship needs a direction", rel.span);
  return {};
}

error::Result<void> bind_matched_rel(const ast::RelPat& rel, Scope& scope) {
  if (!rel.variable) return {};
  if (!rel.length) return scope.bind_rel(*rel.variable);
  // A variable-length relationship binds a list of relationships, a plain value.
  if (scope.contains(rel.variable->text)) return syntax_error(variable(*rel.variable) + " is already bound", rel.variable->span);
  scope.declare_value(rel.variable->text);
  return {};
}

// Pass 2 for one part.
error::Result<void> bind_part(const ast::PatternPart& part, const std::vector<std::string_view>& elements,
                              Scope& scope, PatternUse use) {
  if (part.variable) {
    const auto& path = *part.variable;
    if (scope.contains(path.text) || std::find(elements.begin(), elements.end(), path.text) != elements.end())
      return syntax_error(variable(path) + " is already bound", path.span);
  }
  for (const auto& node : part.nodes) {
    if (!node.variable) continue;
    if (use != PatternUse::Match && scope.contains(node.variable->text) && (!node.labels.empty() || node.properties))
      return syntax_error(variable(*node.variable) + " is already bound; labels and properties cannot be added",
                    node.variable->span);
    QN_TRY(scope.bind_node(*node.variable));
  }
  for (const auto& rel : part.rels) QN_TRY(use == PatternUse::Create ? bind_created_rel(rel, scope) : bind_matched_rel(rel, scope));
  if (part.variable) scope.set(part.variable->text, BindingKind::Path);
  return {};
}

}  // namespace

error::Result<void> bind_pattern(std::span<const ast::PatternPart> parts, Scope& scope, const CheckCtx& ctx,
                                 PatternUse use) {
  QN_TRY_ASSIGN(const auto elements, element_variables(parts));
  for (const auto& part : parts) QN_TRY(bind_part(part, elements, scope, use));
  // Property maps see every variable of the clause, so `CREATE (a {k: a.x})` is accepted.
  for (const auto& part : parts) {
    for (const auto& node : part.nodes)
      if (node.properties) QN_TRY(check_expr(*node.properties, scope, ctx, Flags{}));
    for (const auto& rel : part.rels)
      if (rel.properties) QN_TRY(check_expr(*rel.properties, scope, ctx, Flags{}));
  }
  return {};
}

}  // namespace qn_cypher::sema::check
