#pragma once

// The semantic checks of a Cypher statement: they run over the syntax tree after parsing and
// before a program is built, refuse what the statement may not say with a positioned error
// (the first violation met), and otherwise leave the tree as it is. Compile-time only: no
// storage is touched and nothing is kept between calls.
//
// Every walk here recurses along the tree, which the parser has kept within its depth limits;
// the checks count their own nesting too (`kMaxNesting`), so a tree built some other way
// fails with an error instead of exhausting the stack.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qn-cypher/ast.h"
#include "qn-cypher/error.h"
#include "qn-cypher/sema/scope.h"

namespace qn_cypher::sema::check {

using ast::Span;
using scope::BindingKind;
using scope::Scope;

// Nesting of the checks' own recursion (expressions, subqueries, sort expressions). The
// parser allows an expression height of 500 at the top level and half of the level above in
// each `CALL { }` body, so a tree it accepts stays well below this; past it the checks fail
// with "query nests too deeply" rather than recurse further.
inline constexpr unsigned kMaxNesting = 2000;

// The context of the checks: the parameter names the statement was compiled with (without
// `$`) and whether it may write. One per statement and thread: `depth` is the nesting of the
// walk in progress, raised and restored by the checks themselves.
struct CheckCtx {
  std::set<std::string, std::less<>> params;
  bool writable = false;
  mutable unsigned depth = 0;
};

// Where an expression stands. `aggregate_allowed`: a projection item. `inside_aggregate`: an
// argument of an aggregate call. `pattern_allowed`: (part of) a WHERE condition.
struct Flags {
  bool aggregate_allowed = false;
  bool inside_aggregate = false;
  bool pattern_allowed = false;
};

// One output column of a projection: its name, the item's span (the projection's for columns
// from `*`) and the kind its name gets in the next scope.
struct Col {
  std::string name;
  Span span;
  BindingKind kind = BindingKind::Value;
};

// The scope after a projection and its columns.
struct Projected {
  Scope scope;
  std::vector<Col> cols;
};

// A write clause: its name as the messages give it ("CREATE", "DETACH DELETE", ...) and span.
struct Write {
  std::string_view name;
  Span span;
};

// ----- statements, clauses and projections -----

// The entry: refuses a write on a read-only context or under a time selection, then checks
// the query with an empty scope.
[[nodiscard]] error::Result<void> check(const ast::Query& query, const CheckCtx& ctx);

// The first write clause of the query, searching `CALL { }` bodies but not `EXISTS { }`; none
// when the query does not write. A procedure call never writes.
std::optional<Write> first_write(const ast::Query& query);

// Checks a query (a statement, a `CALL { }` body or an `EXISTS { }` subquery) whose variables
// in scope are `scope`; returns the columns of its first branch (none without RETURN).
[[nodiscard]] error::Result<std::vector<Col>> check_query(const ast::Query& query, const Scope& scope,
                                                          const CheckCtx& ctx);

// Checks the projection of a WITH (`with` set) or RETURN against the incoming scope.
[[nodiscard]] error::Result<Projected> check_projection(const ast::Projection& projection, const Scope& scope,
                                                        const CheckCtx& ctx, bool with);

// Checks the SKIP or LIMIT expression; `name` is "SKIP" or "LIMIT".
[[nodiscard]] error::Result<void> check_limit(const ast::Expr& expr, std::string_view name, const Scope& scope,
                                              const CheckCtx& ctx);

// Checks one item of SET, ON CREATE SET or ON MATCH SET.
[[nodiscard]] error::Result<void> check_set_item(const ast::SetItem& item, const Scope& scope, const CheckCtx& ctx);

// Checks a sort expression of a DISTINCT or aggregating projection: a part whose canonical
// text is one of `texts` (the projected expressions') passes whatever it holds; `scope` holds
// the projected names only.
[[nodiscard]] error::Result<void> check_order_expr(const ast::Expr& expr, const Scope& scope,
                                                   std::span<const std::string> texts, const CheckCtx& ctx,
                                                   bool aggregate_allowed);

// The span of the first variable reached through unary and binary operands, property bases
// and function arguments; none when there is none there.
std::optional<Span> is_const_arg(const ast::Expr& expr);

// ----- expressions -----

// Checks one expression; returns whether it contains an aggregate call (`count(*)` included),
// not counting the condition and mapping of list comprehensions and `EXISTS` bodies.
[[nodiscard]] error::Result<bool> check_expr(const ast::Expr& expr, const Scope& scope, const CheckCtx& ctx,
                                             Flags flags);

// Whether an aggregate call at `span` may stand where `flags` say.
[[nodiscard]] error::Result<void> agg_position(Span span, Flags flags);

// Refuses a projection item that combines grouping keys and an aggregate so that the grouping
// key is not a plain variable or property (`n.x * 2 + count(*)`).
[[nodiscard]] error::Result<void> ambiguous_aggregation(const ast::Expr& expr);

// Whether the expression refers to a variable outside aggregate calls, looking through lists,
// operators, property bases, indexes and scalar calls only.
bool has_free_var(const ast::Expr& expr);

// The canonical text by which ORDER BY recognises a projected expression; never shown to a
// user. Kinds without a canonical form give their span, so they equal only themselves.
std::string shape(const ast::Expr& expr);

// ----- patterns -----

// The clause a pattern stands in: CREATE and MERGE may write what the pattern names, so
// neither may add labels or properties to a node the query already bound; only CREATE's
// relationships follow the creation rules (MERGE checks its own).
enum class PatternUse { Match, Create, Merge };

// Binds the variables of the pattern parts of one clause in `scope` and enforces the rules a
// written pattern must obey. On failure the bindings made so far stay in `scope`.
[[nodiscard]] error::Result<void> bind_pattern(std::span<const ast::PatternPart> parts, Scope& scope,
                                               const CheckCtx& ctx, PatternUse use);

}  // namespace qn_cypher::sema::check
