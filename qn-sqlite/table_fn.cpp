/*
 * Implements two kinds of SQLite virtual-table module: table-valued functions, whose Spec reaches
 * SQLite as the module's aux data, and list readers over arrays bound as pointer values. For a
 * function, connect declares the schema, and best_index defers to plan_index to pick the
 * constraints that become call arguments and encodes that choice in idxNum and idxStr. filter
 * decodes the same encoding, builds the argument vector in the order the plan assigned, and runs
 * the body once to fill the cursor's rows; next, eof, column and rowid only walk that vector. A
 * failing body leaves its message in the table's zErrMsg, and a connection-bound body also stores
 * its Error in the shared slot. The list readers walk the bound array in place and narrow a keyed
 * list to one key's rows by binary search.
 */
#include "qn-sqlite/table_fn.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <ranges>

#include "qn-sqlite/error.h"

namespace qn_sqlite::table_fn {

using qn_core::Error;
using qn_core::fail;
using qn_core::exec::TableRows;

namespace {

// SQLite only ever sees the `base` member; the structs are laid out with it first.
struct FnTab {
  sqlite3_vtab base{};
  // A copy of the module's shared_ptr, so the Spec stays alive for as long as this table exists.
  std::shared_ptr<Spec> spec;
};

struct FnCursor {
  sqlite3_vtab_cursor base{};
  Spec* spec = nullptr;  // lives as long as the table the cursor belongs to
  // Every row of the current scan, made in one call by fn_filter; `index` walks it.
  TableRows rows;
  std::size_t index = 0;
  std::vector<SqlValue> args;  // reused across scans of this cursor
};

// SQLite reports the table's zErrMsg as the statement's error text, so any earlier message is
// freed before it is replaced. sqlite3_free accepts null.
int fail_scan(FnCursor* cur, const std::string& message) {
  sqlite3_vtab* tab = cur->base.pVtab;
  sqlite3_free(tab->zErrMsg);
  tab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
  return SQLITE_ERROR;
}

int fn_connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char** err) {
  if (aux == nullptr) {
    *err = sqlite3_mprintf("table function without body");
    return SQLITE_ERROR;
  }
  // `aux` is the heap-held shared_ptr that add() passed to sqlite3_create_module_v2, and it lives
  // as long as the module.
  const auto& spec = *static_cast<std::shared_ptr<Spec>*>(aux);
  // SQLite requires an innocuous table before the function may be used from views and triggers
  // when trusted_schema is off.
  int rc = sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
  if (rc != SQLITE_OK) return rc;
  const std::string text = schema(*spec);
  // sqlite3_declare_vtab reads a C string, so a NUL inside a quoted name would cut the declared
  // schema short.
  if (text.find('\0') != std::string::npos) {
    *err = sqlite3_mprintf("table function %s: a column or argument name holds a NUL byte", spec->name.c_str());
    return SQLITE_ERROR;
  }
  rc = sqlite3_declare_vtab(db, text.c_str());
  if (rc != SQLITE_OK) return rc;
  auto* tab = new (std::nothrow) FnTab;
  if (tab == nullptr) return SQLITE_NOMEM;
  tab->spec = spec;
  *out = &tab->base;
  return SQLITE_OK;
}

int fn_best_index(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  try {
    // FnTab begins with its sqlite3_vtab, so the pointer SQLite holds is the FnTab itself.
    const Spec& spec = *reinterpret_cast<FnTab*>(vtab)->spec;
    std::vector<Constraint> cs;
    cs.reserve(static_cast<std::size_t>(info->nConstraint));
    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& c = info->aConstraint[i];
      cs.push_back({c.iColumn, c.usable != 0, c.op == SQLITE_INDEX_CONSTRAINT_EQ});
    }
    // The argument counts come from the Spec, so the plan's idxNum bits and argv order match what
    // fn_filter expects for the same Spec.
    const IndexPlan plan = plan_index(spec.columns.size(), spec.args.size(), spec.eq_positions, cs,
                                      spec.lazy_positions, static_cast<std::uint64_t>(info->colUsed));
    // SQLITE_CONSTRAINT from xBestIndex rejects only this plan, and SQLite goes on to try other
    // join orders.
    if (plan.unusable) return SQLITE_CONSTRAINT;
    if (!plan.reads.empty()) {
      info->idxStr = sqlite3_mprintf("%s", plan.reads.c_str());
      if (info->idxStr == nullptr) return SQLITE_NOMEM;
      // Tells SQLite to release idxStr with sqlite3_free once the plan is no longer needed.
      info->needToFreeIdxStr = 1;
    }
    for (int i = 0; i < info->nConstraint; ++i) {
      info->aConstraintUsage[i].argvIndex = plan.argv_index[static_cast<std::size_t>(i)];
      info->aConstraintUsage[i].omit = plan.omit[static_cast<std::size_t>(i)] ? 1 : 0;
    }
    info->idxNum = plan.idx_num;
    info->estimatedCost = plan.cost;
    info->estimatedRows = plan.rows;
    return SQLITE_OK;
  } catch (...) {
    return SQLITE_NOMEM;
  }
}

int fn_disconnect(sqlite3_vtab* vtab) {
  delete reinterpret_cast<FnTab*>(vtab);
  return SQLITE_OK;
}

int fn_open(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out) {
  auto* cur = new (std::nothrow) FnCursor;
  if (cur == nullptr) return SQLITE_NOMEM;
  cur->spec = reinterpret_cast<FnTab*>(vtab)->spec.get();
  *out = &cur->base;
  return SQLITE_OK;
}

int fn_close(sqlite3_vtab_cursor* c) {
  delete reinterpret_cast<FnCursor*>(c);
  return SQLITE_OK;
}

int run_conn(FnCursor* cur, const ConnBody& body) {
  const Spec& spec = *cur->spec;
  // try_lock, not lock: the mutex serialises bodies that share the bound executor.
  std::unique_lock lock(body.exec->mu, std::try_to_lock);
  // Held means this connection's body is running and its own queries reached the function
  // again; waiting would never end.
  if (!lock.owns_lock()) return fail_scan(cur, spec.name + ": re-entrant call");
  // The body gets every entry of `args`: the arguments, then the equality values, then the lazy
  // 0/1 flags.
  auto rows = (*body.fn)(*body.exec->exec, cur->args);
  // The lock is released before the result is turned into a message, so only the body itself runs
  // under the lock.
  lock.unlock();
  if (rows) {
    cur->rows = std::move(*rows);
    cur->index = 0;
    return SQLITE_OK;
  }
  Error e = std::move(rows).error();
  const auto* sq = e.as<qn_core::error::Sqlite>();
  // A wrapped SQLite error contributes its own message. For example, a name of "paths" and a
  // message of "no such node" give "paths: no such node", and a message already starting with
  // "paths:" is left as it is.
  std::string message = sq != nullptr ? sq->message : e.message();
  const std::string prefix = spec.name + ":";
  if (!message.starts_with(prefix)) message = prefix + " " + message;
  {
    std::lock_guard slot_lock(body.slot->mu);
    // SQLite carries only the text, so the structured Error is parked in the slot under its own
    // mutex for the statement's caller to pick up.
    body.slot->error = std::move(e);
  }
  return fail_scan(cur, message);
}

int fn_filter(sqlite3_vtab_cursor* c, int idx_num, const char* idx_str, int argc, sqlite3_value** argv) {
  auto* cur = reinterpret_cast<FnCursor*>(c);
  try {
    const Spec& spec = *cur->spec;
    const std::size_t k = spec.args.size();
    const std::size_t passed = k + spec.eq_positions.size();
    const std::size_t total = passed + spec.lazy_positions.size();
    const auto bits = static_cast<unsigned>(idx_num);
    // The old rows are cleared first, so a scan that fails here reads as empty.
    cur->rows.clear();
    cur->index = 0;
    // The vector is resized, not rebuilt, so repeated scans on this cursor reuse its storage.
    cur->args.resize(total);
    int next = 0;
    // Without the plan's string (it cannot be made) every column counts as read.
    const std::string_view reads = idx_str != nullptr ? std::string_view(idx_str) : std::string_view();
    for (std::size_t j = 0; j < spec.lazy_positions.size(); ++j)
      cur->args[passed + j] = SqlValue::integer(j < reads.size() && reads[j] == '0' ? 0 : 1);
    for (std::size_t i = 0; i < passed; ++i) {
      SqlValue& arg = cur->args[i];
      // Bit i of idx_num says whether plan_index gave entry i an argv slot. Slots were numbered in
      // the same order, so `next` walks argv in step with the set bits. For example, with two
      // arguments and one equality, where argument 0 and the equality are supplied, bits are
      // 0b101: argv[0] goes to entry 0, entry 1 becomes NULL, and argv[1] goes to entry 2.
      if (((bits >> (i % 32)) & 1U) == 0 || next >= argc) {
        arg.variant().emplace<qn_core::exec::Null>();
        continue;
      }
      if (!convert::read_value_strict(argv[next++], arg))
        return fail_scan(cur, spec.name + ": argument text is not valid UTF-8");
    }
    if (const auto* plain = std::get_if<PlainBody>(&spec.body)) {
      // A plain body sees only the k declared arguments, not the equality values or lazy flags.
      auto rows = (**plain)(std::span<const SqlValue>(cur->args).first(k));
      if (!rows) return fail_scan(cur, rows.error());
      cur->rows = std::move(*rows);
      cur->index = 0;
      return SQLITE_OK;
    }
    return run_conn(cur, std::get<ConnBody>(spec.body));
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (...) {
    // `cur->spec` was set in fn_open and is still valid here, since the cursor's table holds the
    // Spec.
    return fail_scan(cur, cur->spec->name + ": failed with an exception");
  }
}

int fn_next(sqlite3_vtab_cursor* c) {
  ++reinterpret_cast<FnCursor*>(c)->index;
  return SQLITE_OK;
}

int fn_eof(sqlite3_vtab_cursor* c) {
  const auto* cur = reinterpret_cast<FnCursor*>(c);
  // The scan ends once `index` passes the last row, so an empty row set reads as end-of-table at
  // once.
  return cur->index >= cur->rows.size() ? 1 : 0;
}

int fn_column(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int col) {
  const auto* cur = reinterpret_cast<FnCursor*>(c);
  const auto n = cur->spec->columns.size();
  // Out-of-range columns, including the hidden argument columns, read as NULL. A short row is
  // handled the same way below.
  if (col < 0 || static_cast<std::size_t>(col) >= n || cur->index >= cur->rows.size()) {
    sqlite3_result_null(ctx);
    return SQLITE_OK;
  }
  const auto& row = cur->rows[cur->index];
  if (static_cast<std::size_t>(col) >= row.size()) {
    sqlite3_result_null(ctx);
    return SQLITE_OK;
  }
  convert::set_result(ctx, row[static_cast<std::size_t>(col)]);
  return SQLITE_OK;
}

int fn_rowid(sqlite3_vtab_cursor* c, sqlite3_int64* out) {
  *out = static_cast<sqlite3_int64>(reinterpret_cast<FnCursor*>(c)->index);
  return SQLITE_OK;
}

// Only xConnect and the read entries: with no xCreate the table exists only under the
// function's name (CREATE VIRTUAL TABLE is refused), with no xUpdate it is read-only.
sqlite3_module make_fn_module() {
  sqlite3_module m{};
  m.iVersion = 1;
  m.xConnect = fn_connect;
  m.xBestIndex = fn_best_index;
  m.xDisconnect = fn_disconnect;
  m.xOpen = fn_open;
  m.xClose = fn_close;
  m.xFilter = fn_filter;
  m.xNext = fn_next;
  m.xEof = fn_eof;
  m.xColumn = fn_column;
  m.xRowid = fn_rowid;
  return m;
}
// sqlite3_create_module_v2 keeps a pointer to the module, so the module has static storage.
const sqlite3_module kFnModule = make_fn_module();

// Only the holder is deleted here; the Spec itself dies once every table's shared_ptr copy is
// released as well.
void destroy_spec(void* p) { delete static_cast<std::shared_ptr<Spec>*>(p); }

// ---- rarray and qn_term_rows ----

// A list bound as one parameter, read as rows of `width` values each. A keyed list ascends by
// its first column, an integer, so an equality on that column is found by halving.
struct ListShape {
  const char* schema;
  // The number of visible columns. The hidden `pointer` column comes right after them, at index
  // `width`.
  std::size_t width;
  bool keyed;
};
constexpr ListShape kRarrayShape{"CREATE TABLE x(value,pointer hidden)", 1, false};
// The term table's column types: a union of the two is flattened into its reader, which then
// finds a row by its key in either, only where each column has one affinity in both.
constexpr ListShape kTermRowsShape{
    "CREATE TABLE x(id INTEGER,lex TEXT,num REAL,lang TEXT,dt INTEGER,pointer hidden)", 5, true};

struct ListTab {
  sqlite3_vtab base{};
  const ListShape* shape = nullptr;
};

struct RarrayCursor {
  sqlite3_vtab_cursor base{};
  const ListShape* shape = nullptr;
  const qn_core::exec::IntArray* list = nullptr;  // one of the two lists, or neither
  const qn_core::exec::ValueArray* values = nullptr;
  std::size_t index = 0;  // the current row
  std::size_t end = 0;    // one past the last row of the scan

  // An IntArray takes priority when both are set, and a ValueArray holds `width` values per row.
  std::size_t rows() const { return list ? list->size() : values ? values->size() / shape->width : 0; }
};

int rarray_connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
  const auto* shape = static_cast<const ListShape*>(aux);
  const int rc = sqlite3_declare_vtab(db, shape->schema);
  if (rc != SQLITE_OK) return rc;
  auto* tab = new (std::nothrow) ListTab;
  if (tab == nullptr) return SQLITE_NOMEM;
  tab->shape = shape;
  *out = &tab->base;
  return SQLITE_OK;
}

// idxNum: bit 1 when the list is supplied (argument 1), bit 2 when a wanted key is too (the
// next argument). SQLite checks the key again, so a key of another type only scans them all.
int rarray_best_index(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  const ListShape& shape = *reinterpret_cast<ListTab*>(vtab)->shape;
  int list = -1, key = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.usable == 0 || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    // Column `width` is the hidden pointer column, through which the bound list arrives.
    if (c.iColumn == static_cast<int>(shape.width)) list = i;
    else if (c.iColumn == 0 && shape.keyed) key = i;
  }
  if (list < 0) {
    // Without its list the table is empty; the cost keeps SQLite from choosing that.
    info->idxNum = 0;
    info->estimatedCost = 2147483647.0;
    info->estimatedRows = 2147483647;
    return SQLITE_OK;
  }
  info->aConstraintUsage[list].argvIndex = 1;
  // The pointer column has no value to compare against, so SQLite is told not to check that
  // equality again.
  info->aConstraintUsage[list].omit = 1;
  info->idxNum = 1;
  info->estimatedCost = 1.0;
  info->estimatedRows = 100;
  if (key >= 0) {
    info->aConstraintUsage[key].argvIndex = 2;
    info->idxNum |= 2;
    info->estimatedRows = 1;
  }
  return SQLITE_OK;
}

int rarray_disconnect(sqlite3_vtab* tab) {
  delete reinterpret_cast<ListTab*>(tab);
  return SQLITE_OK;
}

int rarray_open(sqlite3_vtab* tab, sqlite3_vtab_cursor** out) {
  auto* cur = new (std::nothrow) RarrayCursor;
  if (cur == nullptr) return SQLITE_NOMEM;
  cur->shape = reinterpret_cast<ListTab*>(tab)->shape;
  *out = &cur->base;
  return SQLITE_OK;
}

int rarray_close(sqlite3_vtab_cursor* c) {
  delete reinterpret_cast<RarrayCursor*>(c);
  return SQLITE_OK;
}

int rarray_filter(sqlite3_vtab_cursor* c, int idx_num, const char*, int argc, sqlite3_value** argv) {
  auto* cur = reinterpret_cast<RarrayCursor*>(c);
  const bool given = (idx_num & 1) != 0 && argc > 0;
  const std::size_t width = cur->shape->width;
  // sqlite3_value_pointer returns null unless argv[0] carries a pointer of exactly that type. A
  // single-column list may arrive as either type, and qn_term_rows accepts only a ValueArray.
  cur->list = given && width == 1
                  ? static_cast<const qn_core::exec::IntArray*>(sqlite3_value_pointer(argv[0], kRarrayPointerType))
                  : nullptr;
  cur->values = given ? static_cast<const qn_core::exec::ValueArray*>(
                            sqlite3_value_pointer(argv[0], kRarrayValuesPointerType))
                      : nullptr;
  cur->index = 0;
  cur->end = cur->rows();
  if (cur->values && (idx_num & 2) != 0 && argc > 1 && sqlite3_value_type(argv[1]) == SQLITE_INTEGER) {
    const auto& v = *cur->values;
    auto key = [&](std::size_t row) {
      // A first cell that is not an integer takes the smallest key, which keeps the order
      // equal_range relies on. SQLite re-checks the key, so such a row is never returned as a
      // match.
      const auto* k = v[row * width].as_integer();
      return k ? *k : std::numeric_limits<std::int64_t>::min();
    };
    const auto rows = std::views::iota(std::size_t{0}, cur->end);
    const auto found = std::ranges::equal_range(rows, std::int64_t{sqlite3_value_int64(argv[1])}, {}, key);
    // equal_range over row numbers projected to their keys. For example, keys 1, 3, 3, 7 and a
    // wanted key of 3 give index 1 and end 3, so two rows are read.
    cur->index = static_cast<std::size_t>(found.begin() - rows.begin());
    cur->end = static_cast<std::size_t>(found.end() - rows.begin());
  }
  return SQLITE_OK;
}

int rarray_next(sqlite3_vtab_cursor* c) {
  ++reinterpret_cast<RarrayCursor*>(c)->index;
  return SQLITE_OK;
}

int rarray_eof(sqlite3_vtab_cursor* c) {
  const auto* cur = reinterpret_cast<RarrayCursor*>(c);
  return cur->index >= cur->end ? 1 : 0;
}

int rarray_column(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int col) {
  const auto* cur = reinterpret_cast<RarrayCursor*>(c);
  const std::size_t width = cur->shape->width;
  if (col >= 0 && static_cast<std::size_t>(col) < width && cur->index < cur->end) {
    // An IntArray has width 1, so only column 0 gets here and reads the integer itself.
    if (cur->list) sqlite3_result_int64(ctx, (*cur->list)[cur->index]);
    else convert::set_result(ctx, (*cur->values)[cur->index * width + static_cast<std::size_t>(col)]);
  } else {
    sqlite3_result_null(ctx);
  }
  return SQLITE_OK;
}

int rarray_rowid(sqlite3_vtab_cursor* c, sqlite3_int64* out) {
  *out = static_cast<sqlite3_int64>(reinterpret_cast<RarrayCursor*>(c)->index) + 1;
  return SQLITE_OK;
}

sqlite3_module make_rarray_module() {
  sqlite3_module m{};
  m.iVersion = 1;
  m.xConnect = rarray_connect;
  m.xBestIndex = rarray_best_index;
  m.xDisconnect = rarray_disconnect;
  m.xOpen = rarray_open;
  m.xClose = rarray_close;
  m.xFilter = rarray_filter;
  m.xNext = rarray_next;
  m.xEof = rarray_eof;
  m.xColumn = rarray_column;
  m.xRowid = rarray_rowid;
  return m;
}
const sqlite3_module kRarrayModule = make_rarray_module();

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Doubling the quote keeps the name a single identifier: a"b becomes "a""b".
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

std::string schema(const Spec& spec) {
  // For example, columns {src, dst} and argument {from} give CREATE TABLE x("src", "dst",
  // "arg_from" HIDDEN). The argument columns come after the output columns, at index n_columns
  // plus the argument's position.
  std::string out = "CREATE TABLE x(";
  bool first = true;
  for (const auto& col : spec.columns) {
    if (!first) out += ", ";
    first = false;
    out += quote(col);
  }
  for (const auto& arg : spec.args) {
    if (!first) out += ", ";
    first = false;
    out += quote("arg_" + arg);
    out += " HIDDEN";
  }
  out += ")";
  return out;
}

IndexPlan plan_index(std::size_t n_columns, std::size_t n_args, std::span<const unsigned> eq_positions,
                     std::span<const Constraint> constraints, std::span<const unsigned> lazy_positions,
                     std::uint64_t col_used) {
  // For each argument, and for each equality column, this holds the index of the constraint that
  // supplies it; a later usable equality overwrites an earlier one.
  std::vector<std::optional<std::size_t>> arg_slot(n_args);
  std::vector<std::optional<std::size_t>> eq_slot(eq_positions.size());
  bool marked = false;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const Constraint& c = constraints[i];
    if (c.column < 0) continue;
    const auto col = static_cast<std::size_t>(c.column);
    if (col >= n_columns) {
      const std::size_t a = col - n_columns;
      if (a >= n_args) continue;
      if (!c.usable) {
        // Marks an argument column seen only through unusable constraints so far. Such a
        // constraint can become usable under another join order.
        if (!arg_slot[a]) marked = true;
      } else if (c.eq) {
        arg_slot[a] = i;
      }
    } else if (c.usable && c.eq) {
      const auto it = std::find(eq_positions.begin(), eq_positions.end(), col);
      if (it != eq_positions.end()) eq_slot[static_cast<std::size_t>(it - eq_positions.begin())] = i;
    }
  }

  IndexPlan plan;
  // The plan is refused only when some argument would then go missing; with every argument
  // supplied, the unusable constraint does not matter.
  if (marked && std::any_of(arg_slot.begin(), arg_slot.end(), [](const auto& s) { return !s; })) {
    plan.unusable = true;
    return plan;
  }
  plan.argv_index.assign(constraints.size(), 0);
  plan.omit.assign(constraints.size(), false);
  int next = 1;
  unsigned bits = 0;
  for (std::size_t a = 0; a < n_args; ++a) {
    if (!arg_slot[a]) continue;
    plan.argv_index[*arg_slot[a]] = next++;
    // Argument constraints are omitted because the body has already consumed them.
    plan.omit[*arg_slot[a]] = true;
    bits |= 1U << (a % 32);
  }
  bool eq_used = false;
  for (std::size_t j = 0; j < eq_slot.size(); ++j) {
    if (!eq_slot[j]) continue;
    // Equality constraints get an argv slot but are not omitted, so SQLite still filters the rows
    // the body returns.
    plan.argv_index[*eq_slot[j]] = next++;
    bits |= 1U << ((n_args + j) % 32);
    eq_used = true;
  }
  plan.idx_num = static_cast<int>(bits);
  // An equality column narrows the rows a call returns, not the work it does (a path search
  // walks as far for one wanted end as for all): the call costs the same, so SQLite never
  // runs it once per candidate of that column to save work it would not save.
  plan.cost = 10.0;
  plan.rows = eq_used ? 1 : 10;
  // Each lazy column adds one character. Columns from 63 on test bit 63, which SQLite sets when
  // any of them is read.
  for (unsigned col : lazy_positions) plan.reads += ((col_used >> std::min(col, 63U)) & 1U) != 0 ? '1' : '0';
  return plan;
}

Result<void> add(sqlite3* db, std::unique_ptr<Spec> spec) {
  // SQLite takes the name as a C string, so an inner NUL would register a shorter name.
  if (spec->name.find('\0') != std::string::npos)
    return fail(binding_err("the table function name holds a NUL byte"));
  const std::string name = spec->name;
  auto* holder = new std::shared_ptr<Spec>(std::move(spec));
  // SQLite owns `holder` from here and drops it with the module, on failure too.
  const int rc = sqlite3_create_module_v2(db, name.c_str(), &kFnModule, holder, destroy_spec);
  if (rc != SQLITE_OK) return fail(map_err(db, rc));
  return {};
}

Result<void> register_plain(sqlite3* db, qn_core::exec::TableFunction f) {
  // Both the shared_ptr and the std::function it holds must be non-empty.
  if (!f.body || !*f.body) return fail(binding_err("table function " + f.name + " has no body"));
  auto spec = std::make_unique<Spec>();
  spec->name = std::move(f.name);
  spec->args = std::move(f.args);
  spec->columns = std::move(f.columns);
  spec->body = PlainBody(std::move(f.body));
  return add(db, std::move(spec));
}

Result<void> register_conn(sqlite3* db, qn_core::exec::ConnTableFunction f, std::shared_ptr<BoundExec> exec,
                           std::shared_ptr<ErrorSlot> slot) {
  if (!f.body || !*f.body) return fail(binding_err("table function " + f.name + " has no body"));
  auto spec = std::make_unique<Spec>();
  for (const auto& name : f.eq_columns) {
    const auto it = std::find(f.columns.begin(), f.columns.end(), name);
    if (it != f.columns.end()) spec->eq_positions.push_back(static_cast<unsigned>(it - f.columns.begin()));
  }
  for (const auto& name : f.lazy_columns) {
    const auto it = std::find(f.columns.begin(), f.columns.end(), name);
    if (it != f.columns.end()) spec->lazy_positions.push_back(static_cast<unsigned>(it - f.columns.begin()));
  }
  spec->name = std::move(f.name);
  spec->args = std::move(f.args);
  spec->columns = std::move(f.columns);
  spec->body = ConnBody{std::move(f.body), std::move(exec), std::move(slot)};
  return add(db, std::move(spec));
}

Result<void> register_rarray(sqlite3* db) {
  for (const auto& [name, shape] : {std::pair{"rarray", &kRarrayShape}, std::pair{"qn_term_rows", &kTermRowsShape}}) {
    // Both names share one module and differ only in the ListShape given as aux. The shapes are
    // static constants that are only read, so no destructor is passed.
    const int rc = sqlite3_create_module_v2(db, name, &kRarrayModule, const_cast<ListShape*>(shape), nullptr);
    if (rc != SQLITE_OK) return fail(map_err(db, rc));
  }
  return {};
}

}  // namespace qn_sqlite::table_fn
