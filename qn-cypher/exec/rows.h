#pragma once

// Reading the rows of the graph mapping's IR queries. Every query runs through the
// statement's runner with all three query flags set and no parameters; cells are found by
// column name and a cell of an unexpected kind is skipped by the caller, never an error.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "qn-core/value.h"
#include "qn-cypher/error.h"
#include "qn-cypher/runner.h"
#include "qn-cypher/value.h"
#include "qn-ir/op.h"
#include "qn-ir/term.h"

namespace qn_cypher::exec {

// Object kinds (variant indexes of a `Value`) up to this one are entities: IRI, node, blank
// node, statement and transaction; the later ones are literals.
inline constexpr std::size_t kLastEntityKind = 4;

// Runs `root` as an IR query through `r`; a store error comes back as `CypherError::Core`.
[[nodiscard]] error::Result<runner::Rows> run(runner::Runner& r, qn_ir::Op root);
// The position of the named column; `fallback` when no column has the name.
std::optional<std::size_t> column(const runner::Rows& rows, std::string_view name,
                                  std::optional<std::size_t> fallback = std::nullopt);
// The cell at `i`, or nullptr when it is unbound or missing. Valid while `row` is.
const qn_core::Value* cell(const std::vector<std::optional<qn_core::Value>>& row, std::size_t i);
// An entity in subject or object position: a statement by its identifier, else the constant.
qn_ir::TermOrVar subject_of(const qn_core::Value& entity);
// Appends `v` to the values of one property unless the list holds a value of the same key (1
// and 1.0 are one value).
void push_unique(std::vector<value::Val>& list, value::Val v);

}  // namespace qn_cypher::exec
