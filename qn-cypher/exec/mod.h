#pragma once

// The Cypher engine: the state of one running statement (`Exec`) and the statement driver.
// A statement runs as a list of rows passed from clause to clause; every expression is
// evaluated in memory against one row and, inside a grouping projection, its group. Storage,
// time and writes are reached only through the borrowed `Runner`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qn-core/mapping.h"
#include "qn-cypher/ast.h"
#include "qn-cypher/error.h"
#include "qn-cypher/result.h"
#include "qn-cypher/runner.h"
#include "qn-cypher/value.h"
#include "qn-ir/view.h"

namespace qn_cypher::exec {

using error::Result;
using value::Val;

// One row: variable name to value, ordered by name.
using Row = std::map<std::string, Val, std::less<>>;
// The rows of one group of a grouping projection; absent (nullptr) outside one.
using Group = std::vector<Row>;
// Parameters by name (without `$`), ordered by name.
using value::CypherParams;
using ValParams = std::map<std::string, Val, std::less<>>;

namespace write {
// The deletions of one statement: nodes deleted without DETACH, checked at the end of the
// statement, and the lexical forms of every deleted entity, which later reads refuse.
struct WriteState {
  std::vector<qn_core::Value> pending;
  std::unordered_set<std::string> deleted;
};
}  // namespace write

// Column names and rows of a query or a projection.
struct QueryOut {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

// The state of one statement. Created by `run`, used by one thread, dropped when the statement
// ends. `views` is never empty while a statement runs; its last entry is the current view.
class Exec {
 public:
  Exec(qn_core::mapping::Vocab vocab_in, qn_ir::view::View view, ValParams params_in, runner::Runner& runner_in,
       std::int64_t now_in)
      : vocab(std::move(vocab_in)), views{view}, runner(&runner_in), params(std::move(params_in)), now(now_in) {}

  qn_core::mapping::Vocab vocab;
  std::vector<qn_ir::view::View> views;
  write::WriteState write;
  runner::Runner* runner;
  ValParams params;
  std::int64_t now;
  std::uint64_t counter = 0;

  // The top of the view stack; the current state without a valid-time instant when empty.
  qn_ir::view::View top_view() const { return views.empty() ? qn_ir::view::View::now() : views.back(); }

  // --- driver and clause loop (mod.cpp) ---
  // Runs the UNION branches of `q`, each over its own copy of `rows`.
  [[nodiscard]] Result<QueryOut> run_query(const ast::Query& q, std::vector<Row> rows);
  // Runs the clauses of one branch in order; the columns are those of its RETURN.
  [[nodiscard]] Result<QueryOut> run_clauses(const std::vector<ast::Clause>& clauses, std::vector<Row> rows);

  // --- evaluator (eval.cpp, ops.cpp, access.cpp) ---
  // The value of `e` in `row`; `group` is the current group inside a grouping projection.
  [[nodiscard]] Result<Val> eval_g(const ast::Expr& e, const Row& row, const Group* group);
  // Evaluates both operands and applies a binary operator.
  [[nodiscard]] Result<Val> binary(ast::BinOp op, const ast::Expr& left, const ast::Expr& right, const Row& row,
                                   const Group* group);
  // `x.key`.
  [[nodiscard]] Result<Val> prop_access(const Val& v, const ast::Name& key);
  // `x[i]`.
  [[nodiscard]] Result<Val> index(const Val& v, const Val& i);
  // `base{.a, .*, v, k: e}`.
  [[nodiscard]] Result<Val> map_projection(const ast::Expr& base, const std::vector<ast::MapProjItem>& items,
                                           const Row& row, const Group* group);
  // Every property of a node or relationship; the empty map for any other value.
  [[nodiscard]] Result<value::ValMap> all_props(const Val& v);
  // Fails when `v` is an entity this statement deleted.
  [[nodiscard]] Result<void> check_not_deleted(const Val& v) const;
  // One call of a built-in scalar function; the arguments are evaluated already.
  [[nodiscard]] Result<Val> call(std::string_view name, std::vector<Val> args, span::Span span);

  // --- projection and aggregates (projection.cpp, agg.cpp) ---
  // A WITH or RETURN over `rows`; `where` only for WITH; `scope` is the `*` list, sorted.
  [[nodiscard]] Result<QueryOut> project(std::vector<Row> rows, const ast::Projection& p, const ast::Expr* where,
                                         const std::vector<std::string>& scope);
  // The value of a SKIP or LIMIT expression: a non-negative integer.
  [[nodiscard]] Result<std::uint64_t> count_arg(const ast::Expr& e, std::string_view word);
  // An aggregate call over the rows of a group.
  [[nodiscard]] Result<Val> aggregate(std::string_view name, bool distinct, const std::vector<ast::Expr>& args,
                                      const Group& group);

  // The result value of a runtime value.
  [[nodiscard]] Result<value::CypherValue> materialize(const Val& v);
};

// Runs a statement: reads the statement time once, builds the state under `view`, runs
// `query` over one empty row, checks deleted nodes and materializes the rows.
[[nodiscard]] Result<value::CypherResult> run_query_text(const ast::Query& query, const qn_ir::view::View& view,
                                                         const qn_core::mapping::Vocab& vocab,
                                                         const CypherParams& params, runner::Runner& runner);

// Keeps the first row of each key (the columns' key texts joined by U+0001), in input order.
std::vector<Row> dedupe(std::vector<Row> rows, const std::vector<std::string>& columns);
// A copy in ascending byte order.
std::vector<std::string> sorted(const std::vector<std::string>& names);
// Appends `name` unless the list holds it already.
void add_name(std::vector<std::string>& names, std::string_view name);
// The node variables, then the relationship variables, then the path variable of each part.
void add_pattern_names(std::vector<std::string>& names, const std::vector<ast::PatternPart>& parts);
// A parameter as a runtime value. A path keeps relationship i only while node i + 1 exists,
// so it always holds n relationships between n + 1 nodes.
Val param_val(const value::CypherValue& v);

}  // namespace qn_cypher::exec
