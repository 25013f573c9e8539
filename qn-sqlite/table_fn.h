#pragma once

// Table-valued functions as eponymous SQLite virtual tables: a function's output columns come
// first, then one hidden column "arg_<name>" per argument, so `f(a, b)` in SQL binds the
// hidden columns by equality. The body makes all rows of a scan at once; the cursor walks them.
// A connection-bound function runs its body on a second executor over the same handle; the
// shared error the body fails with goes through the connection's error slot to the caller of
// the statement, since SQLite itself carries only a message.
//
// `rarray(?)` turns a list of integers bound as one `IntArray` parameter, or of values bound as
// one `ValueArray`, into rows (`value`, in list order, rowids from 1). The binding passes the
// list as an SQLite pointer value of type "rarray" (or "rarray_values") that points at the
// caller's parameter list, which outlives the statement's run: nothing is copied.
//
// `qn_term_rows(?)` reads one `ValueArray` as rows of five values (`id`, `lex`, `num`, `lang`,
// `dt`: the columns of the term table), ascending by `id`, an integer; an equality on `id` finds
// its row by halving. Terms a query names that the dictionary does not hold reach every reader
// of the term table this way, bound once however many readers the statement has.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qn-core/exec.h"
#include "qn-sqlite/lib.h"

struct sqlite3;

namespace qn_sqlite::table_fn {

// The pointer type under which an IntArray parameter reaches `rarray`.
inline constexpr const char* kRarrayPointerType = "rarray";
// The pointer type under which a ValueArray parameter reaches `rarray`.
inline constexpr const char* kRarrayValuesPointerType = "rarray_values";

struct ConnBody {
  std::shared_ptr<const std::function<Result<qn_core::exec::TableRows>(qn_core::Executor&,
                                                                       std::span<const SqlValue>)>>
      fn;
  std::shared_ptr<BoundExec> exec;
  std::shared_ptr<ErrorSlot> slot;
};
using PlainBody = std::shared_ptr<
    const std::function<std::expected<qn_core::exec::TableRows, std::string>(std::span<const SqlValue>)>>;

// One registered table function; shared by the SQLite module and its tables, dropped when the
// connection releases the module.
struct Spec {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> columns;
  // Output columns whose equality constraints reach the body after the arguments.
  std::vector<unsigned> eq_positions;
  std::variant<PlainBody, ConnBody> body;
  // Output columns whose use by the statement reaches the body after the equality values.
  std::vector<unsigned> lazy_positions;
};

// `text` between double quotes, inner double quotes doubled.
std::string quote(std::string_view text);

// The declared schema: the quoted output columns, then each argument as a quoted
// "arg_<name>" HIDDEN column.
std::string schema(const Spec& spec);

// The planner's view of one constraint of a scan.
struct Constraint {
  int column;  // -1 for the rowid
  bool usable;
  bool eq;
};

// The answer to SQLite's planner: `unusable` refuses the plan (SQLITE_CONSTRAINT); otherwise
// `argv_index[i]` (from 1, 0 for none) and `omit[i]` per constraint, `idx_num` with bit i set
// for each supplied entry i of the argument list (modulo 32), and the estimates.
struct IndexPlan {
  bool unusable = false;
  std::vector<int> argv_index;
  std::vector<bool> omit;
  int idx_num = 0;
  double cost = 10.0;
  std::int64_t rows = 10;
  // Per lazy column, '1' when the statement reads it and '0' when not; SQLite carries it to
  // the scan as the plan's idxStr.
  std::string reads;
};

// Arguments are taken from usable equalities on their hidden columns (the last one wins) and
// are not checked again by SQLite; equalities on `eq_positions` columns are handed over too
// but checked again. An argument column with only unusable constraints makes the plan
// unusable when any argument goes unsupplied, so SQLite tries an order that supplies it.
// `col_used` is SQLite's mask of the columns the statement reads (bit 63 standing for every
// column from 63 on); it decides `reads` for the `lazy_positions`.
IndexPlan plan_index(std::size_t n_columns, std::size_t n_args, std::span<const unsigned> eq_positions,
                     std::span<const Constraint> constraints, std::span<const unsigned> lazy_positions = {},
                     std::uint64_t col_used = ~std::uint64_t{0});

// Register on `db`; a failure comes back as SQLite's error (the Spec is then dropped).
[[nodiscard]] Result<void> register_plain(sqlite3* db, qn_core::exec::TableFunction f);
[[nodiscard]] Result<void> register_conn(sqlite3* db, qn_core::exec::ConnTableFunction f,
                                         std::shared_ptr<BoundExec> exec, std::shared_ptr<ErrorSlot> slot);
[[nodiscard]] Result<void> add(sqlite3* db, std::unique_ptr<Spec> spec);
// Registers `rarray` and `qn_term_rows`.
[[nodiscard]] Result<void> register_rarray(sqlite3* db);

}  // namespace qn_sqlite::table_fn
