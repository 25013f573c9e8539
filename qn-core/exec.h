#pragma once

// The interfaces between the engine and its SQL library. The store, the term dictionary, the
// read primitives and the SQL generator are written only against these; the one implementation
// is the SQLite binding in qn-sqlite.

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "qn-core/error.h"
#include "qn-core/fn_ref.h"

namespace qn_core::exec {

struct Null {
  friend bool operator==(Null, Null) = default;
};
using Blob = std::vector<std::uint8_t>;
using IntArray = std::vector<std::int64_t>;
class SqlValue;
// Values of any scalar kind in one list; an array in it reads as NULL.
using ValueArray = std::vector<SqlValue>;

// One SQL parameter or cell. IntArray and ValueArray are only ever bound as parameters (for
// `rarray`); they never come back from a query.
class SqlValue {
 public:
  using Variant = std::variant<Null, std::int64_t, double, std::string, Blob, IntArray, ValueArray>;
  enum class Kind : std::uint8_t { Null, Integer, Real, Text, Blob, IntArray, ValueArray };

  SqlValue() = default;
  static SqlValue null() { return SqlValue(); }
  static SqlValue integer(std::int64_t v) { return SqlValue(Variant(std::in_place_index<1>, v)); }
  static SqlValue real(double v) { return SqlValue(Variant(std::in_place_index<2>, v)); }
  static SqlValue text(std::string v) { return SqlValue(Variant(std::in_place_index<3>, std::move(v))); }
  static SqlValue blob(Blob v) { return SqlValue(Variant(std::in_place_index<4>, std::move(v))); }
  static SqlValue int_array(IntArray v) { return SqlValue(Variant(std::in_place_index<5>, std::move(v))); }
  static SqlValue value_array(ValueArray v) { return SqlValue(Variant(std::in_place_index<6>, std::move(v))); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  const std::int64_t* as_integer() const { return std::get_if<1>(&v_); }
  const double* as_real() const { return std::get_if<2>(&v_); }
  const std::string* as_text() const { return std::get_if<3>(&v_); }
  const Blob* as_blob() const { return std::get_if<4>(&v_); }
  const IntArray* as_int_array() const { return std::get_if<5>(&v_); }
  const ValueArray* as_value_array() const { return std::get_if<6>(&v_); }
  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }

  // Null, Integer(5), Real(1.5), Text("a\"b"), Blob([1, 2]), IntArray([1, 2]),
  // ValueArray([Integer(1), Text("2")]).
  std::string debug() const;

  friend bool operator==(const SqlValue&, const SqlValue&) = default;

 private:
  explicit SqlValue(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

// A row handed to a callback; valid only during the call.
using Row = std::span<const SqlValue>;
using RowFn = FnRef<Result<void>(Row)>;
using IntRowFn = FnRef<Result<void>(std::span<const std::int64_t>)>;

// The numbered parameters of one statement: entry i binds "?" i+1.
class Params {
 public:
  Params() = default;
  explicit Params(std::vector<SqlValue> values) : values_(std::move(values)) {}
  // Appends and returns the placeholder: "?1" for the first value.
  std::string push(SqlValue v);
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  const std::vector<SqlValue>& values() const { return values_; }
  std::vector<SqlValue>& values() { return values_; }
  const SqlValue& operator[](std::size_t i) const { return values_[i]; }
  SqlValue& operator[](std::size_t i) { return values_[i]; }

 private:
  std::vector<SqlValue> values_;
};

struct Capabilities {
  bool separate_readers = false;
  bool functions = false;
  bool vtab = false;
  bool stat4 = false;
  bool fts5 = false;
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// The running state of one aggregate group; finish() is called exactly once per group, also
// for a group no row reached.
class AggregateState {
 public:
  virtual ~AggregateState() = default;
  // An error message fails the statement.
  virtual std::expected<void, std::string> step(std::span<const SqlValue> args) = 0;
  virtual std::expected<SqlValue, std::string> finish() = 0;
};

// The rows a table function returns, their cells one after the other in one block: a row
// costs no allocation of its own, which matters for functions that return thousands. The
// blocks of spent rows are kept for the next rows of the thread: fresh memory costs a page
// fault per page on first touch.
class TableRows {
 public:
  TableRows() = default;
  TableRows(std::initializer_list<std::initializer_list<SqlValue>> rows) {
    for (const auto& r : rows) {
      const std::span<SqlValue> cells = add_row(r.size());
      std::copy(r.begin(), r.end(), cells.begin());
    }
  }
  TableRows(const TableRows&) = default;
  TableRows(TableRows&&) noexcept = default;
  TableRows& operator=(const TableRows&) = default;
  TableRows& operator=(TableRows&& o) noexcept {
    if (this != &o) {
      recycle();
      cells_ = std::move(o.cells_);
      starts_ = std::move(o.starts_);
    }
    return *this;
  }
  ~TableRows() { recycle(); }

  // Appends a row of `width` NULL cells and returns them to fill; valid until the next row.
  std::span<SqlValue> add_row(std::size_t width) {
    if (starts_.capacity() == 0) reuse();
    starts_.push_back(cells_.size());
    cells_.resize(cells_.size() + width);
    return std::span<SqlValue>(cells_).last(width);
  }
  void push_back(std::vector<SqlValue> row) {
    const std::span<SqlValue> cells = add_row(row.size());
    std::move(row.begin(), row.end(), cells.begin());
  }

  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  std::span<const SqlValue> operator[](std::size_t i) const {
    const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : cells_.size();
    return std::span<const SqlValue>(cells_).subspan(starts_[i], end - starts_[i]);
  }
  void clear() {
    cells_.clear();
    starts_.clear();
  }

 private:
  // Takes kept blocks, when the thread has some; hands these back.
  void reuse();
  void recycle() noexcept;

  std::vector<SqlValue> cells_;
  std::vector<std::size_t> starts_;  // where each row's cells begin
};

// The shared functions below are called from whatever thread runs a statement on a connection
// they are registered on: they must be thread-safe.
struct ScalarFunction {
  std::string name;
  std::shared_ptr<const std::function<std::expected<SqlValue, std::string>(std::span<const SqlValue>)>> func;
  std::int32_t n_args = -1;
  bool deterministic = false;
};

struct AggregateFunction {
  std::string name;
  std::shared_ptr<const std::function<std::unique_ptr<AggregateState>()>> factory;
  std::int32_t n_args = -1;
};

struct TableFunction {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> columns;
  std::shared_ptr<const std::function<std::expected<TableRows, std::string>(std::span<const SqlValue>)>> body;
};

class Executor;

struct ConnTableFunction {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> columns;
  // Output columns whose equality constraints reach the body as extra arguments.
  std::vector<std::string> eq_columns;
  std::shared_ptr<const std::function<Result<TableRows>(Executor&, std::span<const SqlValue>)>> body;
  // Output columns too costly to fill for a statement that never reads them: after the
  // arguments and the equality values the body receives one Integer per such column, 1 when
  // the statement reads it and 0 when the body may leave it NULL.
  std::vector<std::string> lazy_columns;
};

// Registration of application-defined functions on one connection.
class HostRegistry {
 public:
  virtual ~HostRegistry() = default;
  [[nodiscard]] virtual Result<void> register_scalar(ScalarFunction f) = 0;
  [[nodiscard]] virtual Result<void> register_aggregate(AggregateFunction f) = 0;
  [[nodiscard]] virtual Result<void> register_table(TableFunction f) = 0;
  [[nodiscard]] virtual Result<void> register_conn_table(ConnTableFunction f) = 0;
};

// Answers a connection keeps between its transactions because they follow from the stored
// content alone (terms by value, schema flags, settings): one object of each type, all dropped
// together when the content may have changed. Used by one thread at a time, like its connection.
class ContentMemos {
 public:
  // The memo of type T, default-made on first use.
  template <class T>
  T& get() {
    std::shared_ptr<void>& slot = slots_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }
  // Drops every memo unless they were made for the content `stamp` names.
  void keep_for(std::uint64_t stamp) {
    if (stamp_ == stamp) return;
    slots_.clear();
    stamp_ = stamp;
  }

 private:
  std::optional<std::uint64_t> stamp_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

// One SQL connection. Serves one thread at a time; may be handed between threads.
class Executor {
 public:
  virtual ~Executor() = default;

  // Names the stored content the connection reads in its current read transaction: the same
  // number, on this connection, means the same content, and every commit (of this connection
  // or of any other, in any process) changes it. None outside a read-only transaction: in
  // autocommit mode each statement may read other content, and inside a write transaction the
  // content changes with every write while the number does not. The default keeps nothing.
  [[nodiscard]] virtual std::optional<std::uint64_t> content_stamp() { return std::nullopt; }
  // The memos of the content the connection reads now (see `content_stamp`); null where none
  // may be kept. Valid until the read transaction ends.
  ContentMemos* content_memos() {
    const auto stamp = content_stamp();
    if (!stamp) return nullptr;
    memos_.keep_for(*stamp);
    return &memos_;
  }

  virtual Capabilities capabilities() const = 0;
  // Runs one statement; returns the number of rows changed.
  [[nodiscard]] virtual Result<std::uint64_t> execute(std::string_view sql, const Params& params) = 0;
  // Calls `on_row` once per result row, in SQLite's order; the row is valid only during the
  // call. An error returned by `on_row` stops the query and comes back unchanged.
  [[nodiscard]] virtual Result<void> query(std::string_view sql, const Params& params, RowFn on_row) = 0;
  // For hot loops over integer columns: calls `on_row` with the cells of each row whose cells
  // are all Integers, and skips the other rows. The cells are valid only during the call. The
  // default converts through `query`; a binding may read the integers directly.
  [[nodiscard]] virtual Result<void> query_ints(std::string_view sql, const Params& params, IntRowFn on_row);
  // One or more statements without parameters.
  [[nodiscard]] virtual Result<void> execute_batch(std::string_view sql) = 0;
  [[nodiscard]] virtual Result<void> begin_immediate() = 0;
  [[nodiscard]] virtual Result<void> begin_read() = 0;
  [[nodiscard]] virtual Result<void> commit() = 0;
  [[nodiscard]] virtual Result<void> rollback() = 0;
  [[nodiscard]] virtual Result<void> savepoint(std::string_view name) = 0;
  [[nodiscard]] virtual Result<void> rollback_to(std::string_view name) = 0;
  [[nodiscard]] virtual Result<void> release(std::string_view name) = 0;
  // Copies the database as the connection reads it (inside a read transaction: that
  // transaction's snapshot) into the empty file at `path`, which the caller created under a
  // name no other copy can take, and removes when the copy fails. The default supports no
  // copies.
  [[nodiscard]] virtual Result<void> copy_into(std::string_view path);
  // The registry of this connection, or null when it supports neither functions nor tables.
  virtual HostRegistry* registry() = 0;

  // Every row, copied.
  [[nodiscard]] Result<std::vector<std::vector<SqlValue>>> rows(std::string_view sql, const Params& params);
  // The first row, or none; the query still runs to its end.
  [[nodiscard]] Result<std::optional<std::vector<SqlValue>>> first_row(std::string_view sql, const Params& params);
  // The first cell of the first row when it is an Integer; none otherwise.
  [[nodiscard]] Result<std::optional<std::int64_t>> query_i64(std::string_view sql, const Params& params);
  // Inserts `count` rows of `width` cells with "INSERT INTO " `into` " VALUES (...), ...", many
  // rows a statement, in order; `cells(i, out)` appends the cells of row i. Stops at the first
  // failing statement; the rows of that statement are then not inserted, those before it are.
  [[nodiscard]] Result<void> insert_rows(std::string_view into, std::size_t width, std::size_t count,
                                         FnRef<void(std::size_t, std::vector<SqlValue>&)> cells);

 private:
  ContentMemos memos_;
};

// The SQL library: opens connections to a database file.
class Host {
 public:
  virtual ~Host() = default;
  virtual Capabilities capabilities() const = 0;
  // Read-write; creates the file when missing.
  [[nodiscard]] virtual Result<std::unique_ptr<Executor>> open_writer(std::string_view path,
                                                                      std::chrono::milliseconds busy_timeout) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<Executor>> open_reader(std::string_view path,
                                                                      std::chrono::milliseconds busy_timeout) = 0;
};

}  // namespace qn_core::exec

namespace qn_core {
using exec::Executor;
using exec::Params;
using exec::SqlValue;
}  // namespace qn_core
